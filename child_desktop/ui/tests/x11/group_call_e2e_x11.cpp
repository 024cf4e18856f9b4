// Family group calls end to end on an X server: the stand-in backend, the real agent, the real UI
// and three stand-in members on the group-call relay, with a PulseAudio daemon of the test's own
// (what the child plays is recorded from its null sink and measured). The child's camera is a
// test source (no V4L2 device here).

#include "group_member.h"

#include "wdn/json.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

// Its X11 headers define names Qt uses: after Qt's.
#include "e2e_helpers.h"

using namespace wdn;
using namespace wdn::agent::test;

namespace {

const std::string kChild = "Bé Na";

// The group pages' buttons: found by a shorter run, clicked further into them.
std::optional<QPoint> button(const QImage& img, const QRect& area, QRgb rgb, int fromY = -1)
{
    return colourRun(img, area, rgb, fromY, 24, 10);
}

class GroupCallE2E : public CallE2EFixture {
protected:
    void SetUp() override
    {
        startPairedAgent(QString::fromStdString(kChild));
        if (IsSkipped() || HasFatalFailure()) return;
        be.relays.setGroups({dev::DevGroup{"g1", "Nhà mình", Json::array({"Bố", "Mẹ", "Lan", kChild}), {}}});
        ASSERT_TRUE(waitUntil([&] { return QFile(data.path() + "/public/groups.json").size() > 0; }, 15'000));
        startUi(true);
        if (HasFatalFailure()) return;
        QTest::qWait(2'000);
    }

    peer::GroupMember& member(const std::string& name, int pattern, double tone)
    {
        peer::MemberOptions o;
        o.name = name;
        o.testPattern = pattern;
        o.toneHz = tone;
        members.push_back(std::make_unique<peer::GroupMember>(rtc::gstRtcFactory(), o));
        return *members.back();
    }

    // The grid on the call page: the box of what is not black between the status line and the
    // buttons (the members' pictures reach its edges).
    static std::optional<QRect> gridBox(const QImage& img, const QRect& r)
    {
        QRect box;
        for (int y = r.top() + 135; y < r.bottom() - 175; y += 3)
            for (int x = r.left(); x < r.right(); x += 3) {
                const QRgb p = img.pixel(x, y);
                if (qRed(p) > 40 || qGreen(p) > 40 || qBlue(p) > 40) box |= QRect(x, y, 1, 1);
            }
        if (box.width() < 100 || box.height() < 100) return std::nullopt;
        return box;
    }
    static std::vector<QRect> quadrants(const QRect& box)
    {
        const int w = box.width() / 2, h = box.height() / 2;
        return {QRect(box.left(), box.top(), w, h), QRect(box.left() + w, box.top(), w, h),
                QRect(box.left(), box.top() + h, w, h), QRect(box.left() + w, box.top() + h, w, h)};
    }
    // The leftmost picture pixel across the grid's lower row.
    static int lowerRowLeft(const QImage& img, const QRect& box)
    {
        const int y = box.top() + box.height() * 3 / 4;
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qRed(p) > 40 || qGreen(p) > 40 || qBlue(p) > 40) return x;
        }
        return box.right();
    }

    std::vector<std::unique_ptr<peer::GroupMember>> members;
    QRect fourBox;
};

TEST_F(GroupCallE2E, TheChildJoinsARingingCallOfThreeMembersAndLeavesIt)
{
    // Dad calls the group; Mum and Lan are in the call before the child answers.
    const auto ring = be.relays.ringGroup("g1", true, "Bố");
    peer::GroupMember& dad = member("Bố", 0, 330);
    peer::GroupMember& mum = member("Mẹ", 24, 550);
    peer::GroupMember& lan = member("Lan", 13, 440);
    ASSERT_TRUE(dad.join(QUrl(be.relays.gcallUrl(ring.token))));
    ASSERT_TRUE(mum.join(QUrl(be.relays.gcallUrl(be.relays.joinToken(ring.callId, "Mẹ")))));
    ASSERT_TRUE(lan.join(QUrl(be.relays.gcallUrl(be.relays.joinToken(ring.callId, "Lan")))));
    ASSERT_TRUE(waitUntil([&] { return dad.remotes().size() == 2 && mum.remotes().size() == 2 && lan.remotes().size() == 2; },
                          20'000));

    // The ring brings up the incoming page: answer with video (the first green button).
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        return r && button(desktop.grab(), *r, kGreen).has_value();
    }, 20'000)) << "no incoming page";
    desktop.save("gcall_incoming.png");
    ASSERT_TRUE(clickUntil([](const QImage& img, const QRect& r) { return button(img, r, kGreen); },
                           [&] { return !dad.peerNamed(kChild).empty(); }, 30'000))
        << "the child did not join";

    // Every member decodes the child's video and the child decodes every member's.
    ASSERT_TRUE(waitUntil([&] {
        for (auto* m : {&dad, &mum, &lan})
            if (m->framesFrom(m->peerNamed(kChild)) < 5) return false;
        return true;
    }, 45'000)) << dad.error() << mum.error() << lan.error();
    // The sound's first packets can come after the first pictures.
    EXPECT_TRUE(waitUntil([&] {
        for (auto* m : {&dad, &mum, &lan})
            if (m->remotes().at(m->peerNamed(kChild)).audioTracks < 1) return false;
        return true;
    }, 15'000)) << "a member gets no sound from the child";
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        if (!r) return false;
        // The own tile shows the child's test camera (a ball: few colours); the members' many.
        const QImage img = desktop.grab();
        const auto box = gridBox(img, *r);
        if (!box) return false;
        int colourful = 0;
        for (const QRect& q : quadrants(*box)) colourful += colours(img, q) > 6 ? 1 : 0;
        fourBox = *box;
        return colourful >= 3;
    }, 30'000)) << "not every member's picture is on the child's screen";
    desktop.save("gcall_four.png");
    const auto heard = listenFromFirstSound("gcall_members.wav", 1'500);
    EXPECT_GT(heard.rms, 0.01) << "the members are not heard";

    // Mum leaves: the grid shrinks to three tiles (the lower row's one tile is centred).
    mum.leave();
    ASSERT_TRUE(waitUntil([&] { return lowerRowLeft(desktop.grab(), fourBox) > fourBox.left() + fourBox.width() / 5; },
                          20'000)) << "the grid did not shrink";
    desktop.save("gcall_three.png");

    // The child leaves: every member sees it go.
    ASSERT_TRUE(clickUntil([](const QImage& img, const QRect& r) { return button(img, r, kRed, r.top() + r.height() / 2); },
                           [&] { return dad.peerNamed(kChild).empty(); }))
        << "the child did not leave";
    EXPECT_TRUE(waitUntil([&] { return lan.peerNamed(kChild).empty(); }, 10'000));
    desktop.save("gcall_left.png");
}

TEST_F(GroupCallE2E, AGroupMessageThenACallNobodyAnswers)
{
    // A message opens the group's page over the status screen.
    be.relays.memberSays("g1", "Gọi nhé", "Bố");
    ASSERT_TRUE(waitUntil([&] { return windowRect().has_value(); }, 20'000));
    QTest::qWait(1'500);
    // The title bar's video-call button: the left one of the two icons at its end.
    const auto videoCall = [](const QImage& img, const QRect& r) -> std::optional<QPoint> {
        for (int x = r.right() - 8; x > r.right() - 160; --x)
            for (int y = r.top() + 8; y < r.top() + 60; ++y) {
                const QRgb p = img.pixel(x, y);
                if (qBlue(p) > 150 && qRed(p) < 110 && qGreen(p) < 170 && qGreen(p) > 60) {
                    // The phone icon is the rightmost; skip past it to the camera.
                    for (int x2 = x - 24; x2 > r.right() - 200; --x2)
                        for (int y2 = r.top() + 8; y2 < r.top() + 60; ++y2) {
                            const QRgb q = img.pixel(x2, y2);
                            if (qBlue(q) > 150 && qRed(q) < 110 && qGreen(q) < 170 && qGreen(q) > 60) return QPoint(x2 - 6, y2 + 4);
                        }
                    return std::nullopt;
                }
            }
        return std::nullopt;
    };
    desktop.save("gcall_group_page.png");
    ASSERT_TRUE(clickUntil(videoCall, [&] { return !be.relays.gcallRequests().empty(); })) << "no call started";
    EXPECT_EQ(be.relays.gcallRequests().back().value("op", ""), "start");
    // The caller's ringback plays while nobody answers; after 55 s the call ends with its text.
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        return r && button(desktop.grab(), *r, kRed, r->top() + r->height() / 2).has_value();
    }, 15'000));
    desktop.save("gcall_calling.png");
    QTest::qWait(56'000);
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        return r && !button(desktop.grab(), *r, kRed, r->top() + r->height() / 2).has_value();
    }, 10'000)) << "the call did not end";
    desktop.save("gcall_no_answer.png");
}

}  // namespace
