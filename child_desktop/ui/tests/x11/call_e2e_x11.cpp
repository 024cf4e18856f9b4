// One-to-one calls end to end on an X server: the stand-in backend, the real agent, the real UI
// and the stand-in parent, with a PulseAudio daemon of the test's own (the child's microphone is
// its tone; what the child plays is recorded from its null sink and measured). The camera
// is a test source (no V4L2 device here).

#include "parent_peer.h"

#include "wdn/json.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

// Its X11 headers define names Qt uses: after Qt's.
#include "e2e_helpers.h"

using namespace wdn;
using namespace wdn::agent::test;

namespace {

// The first row below p where the colour at p's column is no longer rgb (the end of a button).
int bottomOf(const QImage& img, QPoint p, QRgb rgb)
{
    // Down a column beside the button's centred label and icon, which are not its colour.
    p.rx() -= 100;
    int y = p.y();
    while (y + 1 < img.height() && (img.pixel(p.x(), y + 1) & 0xffffff) == rgb) ++y;
    return y + 2;
}

// Vertical runs, down column x of area, of at least minHeight pixels that differ from the
// area's background (its top-left pixel): the buttons filled with a colour.
std::vector<std::pair<int, int>> filledRuns(const QImage& img, const QRect& area, int x, int minHeight = 30)
{
    std::vector<std::pair<int, int>> out;
    const QRgb bg = img.pixel(area.left() + 2, area.top() + 2) & 0xffffff;
    int start = -1;
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        const bool filled = y <= area.bottom() && (img.pixel(x, y) & 0xffffff) != bg;
        if (filled && start < 0) start = y;
        if (!filled && start >= 0) {
            if (y - start >= minHeight) out.emplace_back(start, y - 1);
            start = -1;
        }
    }
    return out;
}

// The outlined button below the filled one of a call page's message ("again", then "back").
std::optional<QPoint> backButton(const QImage& img, const QRect& r)
{
    // Down the left of the full-width buttons, clear of the centred icon and texts.
    const int x = r.left() + 40;
    int y = r.top(), run = 0;
    for (; y <= r.bottom() && run < 30; ++y) run = isPrimary(img.pixel(x, y)) ? run + 1 : 0;
    if (run < 30) return std::nullopt;
    while (y <= r.bottom() && isPrimary(img.pixel(x, y))) ++y;
    const QRgb bg = img.pixel(r.left() + 2, y + 2) & 0xffffff;
    for (y += 4; y <= r.bottom(); ++y)
        if ((img.pixel(x, y) & 0xffffff) != bg) return QPoint(r.center().x(), y + 18);
    return std::nullopt;
}

class CallE2E : public CallE2EFixture {
protected:
    // "Audio only" of a ring: the second green button.
    static std::optional<QPoint> audioOnlyButton(const QImage& img, const QRect& r)
    {
        const auto answer = colourRun(img, r, kGreen);
        if (!answer) return std::nullopt;
        return colourRun(img, r, kGreen, bottomOf(img, *answer, kGreen));
    }

    void SetUp() override
    {
        startPairedAgent();
        if (IsSkipped() || HasFatalFailure()) return;
        be.relays.setParents(Json::array({Json{{"uid", "p1"}, {"name", "Mẹ"}}}));
        ASSERT_TRUE(waitUntil([&] { return QFile(data.path() + "/public/dial.json").size() > 0; }, 15'000));
    }

    // From the status screen: the call button, then the first parent's video button; the dial
    // request is written (the window shown first).
    void dialFirstParent()
    {
        openPickPage();
        if (HasFatalFailure()) return;
        // One click only once the page wrote its request: a second one would land on the ringing
        // page's cancel button while a busy agent is still relaying the ring.
        ASSERT_TRUE(clickUntil(videoButton, [&] { return !be.relays.dials().empty() || data.inInbox("dial-request.json"); }))
            << "the call page wrote no dial request";
    }

    // On the call page, the first parent's video button: the first filled run on the left.
    static std::optional<QPoint> videoButton(const QImage& img, const QRect& r)
    {
        const int x = r.left() + r.width() / 3;
        const auto runs = filledRuns(img, r.adjusted(0, r.height() / 4, 0, 0), x, 30);
        if (runs.empty()) return std::nullopt;
        return QPoint(x, (runs[0].first + runs[0].second) / 2);
    }

    // From the status screen, the call button: the page to choose whom to call.
    void openPickPage()
    {
        ASSERT_TRUE(waitUntil([&] { return windowRect().has_value(); }, 20'000));
        QTest::qWait(2'000);
        // The status screen's call button: below "Ask for more time" (the first primary button down
        // the left of the window) come the chat button and then the call button.
        const auto callButton = [](const QImage& img, const QRect& r) -> std::optional<QPoint> {
            const int x = r.left() + 40;
            int run = 0, askEnd = -1;
            for (int y = r.top(); y <= r.bottom() && askEnd < 0; ++y) {
                run = isPrimary(img.pixel(x, y)) ? run + 1 : 0;
                if (run < 30) continue;
                while (y + 1 <= r.bottom() && isPrimary(img.pixel(x, y + 1))) ++y;
                askEnd = y;
            }
            if (askEnd < 0) return std::nullopt;
            const auto runs = filledRuns(img, QRect(r.left(), askEnd + 4, r.width(), r.bottom() - askEnd - 4), x, 30);
            if (runs.size() < 2) return std::nullopt;
            return QPoint(r.center().x(), (runs[1].first + runs[1].second) / 2);
        };
        ASSERT_TRUE(clickUntil(callButton, [&] {
            const auto r = windowRect();
            return r && !callButton(desktop.grab(), *r).has_value();
        })) << "no call button";
        QTest::qWait(800);
        desktop.save("call_pick.png");
    }

    // Sound streams the child plays now.
    int playing() const
    {
        const auto out = pulse.pactl({"list", "short", "sink-inputs"});
        return out ? static_cast<int>(out->split('\n', Qt::SkipEmptyParts).size()) : -1;
    }

    QString publicFile(const char* name) const { return data.path() + "/public/" + name; }

    int framesFromChild(const std::string& token, const char* op)
    {
        int n = 0;
        for (const auto& f : be.sessions.frames(QString::fromStdString(token)))
            if (f.from == dev::RelaySide::child && !f.injected)
                if (auto j = json::parseObject(f.data.toStdString()); j && j->value("op", "") == op) ++n;
        return n;
    }

    // What crossed the relay, one line per frame, for a failure's message.
    std::string relayLog(const std::string& token)
    {
        std::string out;
        for (const auto& f : be.sessions.frames(QString::fromStdString(token)))
            out += std::string("\n") + (f.from == dev::RelaySide::child ? "child" : "parent") + (f.injected ? " (relay)" : "") + ": " +
                   f.data.left(300).toStdString();
        return out;
    }
};

TEST_F(CallE2E, TheChildCallsAParentWhoAnswersAndTheChildHangsUp)
{
    startUi(false);
    dialFirstParent();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return !be.relays.dials().empty(); }, 15'000)) << "no dial reached the backend";
    EXPECT_EQ(be.relays.dials().back(), (Json{{"op", "ring"}, {"to", "p1"}, {"video", true}}));
    // The ringback sounds while the parent's phone rings.
    EXPECT_TRUE(waitUntil([&] { return playing() > 0; }, 5'000));
    desktop.save("call_ringing.png");

    // The parent answers: the agent writes the offer, the child's poll takes it.
    const QElapsedTimer answered = [] { QElapsedTimer t; t.start(); return t; }();
    const auto session = be.relays.answerDial("Mẹ");
    ASSERT_TRUE(session);
    peer::ParentPeer parent(rtc::gstRtcFactory(), peer::callOptions());
    parent.start(QUrl(be.sessions.parentUrl(QString::fromStdString(session->token))));
    ASSERT_TRUE(waitUntil([&] { return parent.videoFrames() > 10; }, 30'000)) << parent.error();
    std::printf("parent's first frames %lld ms after the answer\n", static_cast<long long>(answered.elapsed()));
    ASSERT_TRUE(waitUntil([&] { return parent.remoteAudioTracks() > 0; }, 10'000));
    // The child's state on the parent's channel.
    ASSERT_TRUE(waitUntil([&] {
        auto* ch = parent.channel("call");
        return ch && !ch->texts.empty() && json::parseObject(ch->texts.back()) == Json{{"video", true}, {"mic", true}};
    }, 10'000));

    // The child shows the parent's colour bars, plays the parent's tone, and its clock runs.
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        return r && colours(desktop.grab(), r->adjusted(r->width() / 4, r->height() / 4, -r->width() / 4, -r->height() / 2)) > 6;
    }, 15'000)) << "the parent's picture is not on the child's screen";
    const auto heard = listenFromFirstSound("in_call.wav", 1'500);
    EXPECT_GT(heard.rms, 0.01) << "nothing plays on the child's output";
    EXPECT_NEAR(heard.frequencyHz, 330, 40) << "the child's output is not the parent's tone";
    const auto r = *windowRect();
    const QRect clock(r.left() + 8, r.top() + 8, 120, 40);
    const QImage before = desktop.grab().copy(clock);
    QTest::qWait(2'200);
    EXPECT_NE(desktop.grab().copy(clock), before) << "the call clock stands still";
    desktop.save("call_in_call.png");

    // The child hangs up: the parent gets the end.
    ASSERT_TRUE(clickUntil([](const QImage& img, const QRect& r) { return colourRun(img, r, kRed, r.top() + r.height() / 2); },
                           [&] { return parent.ended() || framesFromChild(session->token, "end") > 0; }))
        << "no end";
    EXPECT_TRUE(waitUntil([&] { return parent.ended(); }, 10'000));
    EXPECT_EQ(framesFromChild(session->token, "end"), 1);
}

TEST_F(CallE2E, AParentRingsTheChildAnswersAudioOnlyThenDeclinesASecondCall)
{
    startUi(true);
    QTest::qWait(2'000);
    const auto first = be.relays.startSession("call", "Bố@family.example", Json::array(), true);
    ASSERT_TRUE(waitUntil([&] { return windowRect().has_value(); }, 20'000)) << "no incoming page";
    // The ring sounds; the page shows the caller's name (kept as a screenshot).
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        return r && colourRun(desktop.grab(), *r, kGreen).has_value();
    }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return playing() > 0; }, 5'000));
    desktop.save("call_incoming.png");

    ASSERT_TRUE(clickUntil(audioOnlyButton, [&] {
        return be.sessions.isConnected(QString::fromStdString(first.token), dev::RelaySide::child);
    })) << "the child did not join the call";
    peer::ParentPeer parent(rtc::gstRtcFactory(), peer::callOptions());
    parent.start(QUrl(be.sessions.parentUrl(QString::fromStdString(first.token))));
    ASSERT_TRUE(waitUntil([&] { return parent.remoteAudioTracks() > 0; }, 30'000))
        << parent.error() << " recording: " << pulse.pactl({"list", "short", "source-outputs"}).value_or("?").toStdString() << " video frames " << parent.videoFrames() << " state "
        << (parent.channel("call") && !parent.channel("call")->texts.empty() ? parent.channel("call")->texts.back() : std::string("none"))
        << relayLog(first.token);
    ASSERT_TRUE(waitUntil([&] {
        auto* ch = parent.channel("call");
        return ch && !ch->texts.empty() && json::parseObject(ch->texts.back()) == Json{{"video", false}, {"mic", true}};
    }, 10'000)) << "no audio-only state";
    const auto heard = listenFromFirstSound("audio_only.wav", 1'500);
    EXPECT_GT(heard.rms, 0.01) << "nothing plays on the child's output";
    EXPECT_NEAR(heard.frequencyHz, 330, 40);
    desktop.save("call_audio_only.png");
    parent.stop(true);
    ASSERT_TRUE(waitUntil([&] { return !windowRect().has_value() || !colourRun(desktop.grab(), *windowRect(), kRed).has_value(); }, 10'000));
    be.relays.endSession(first.sid);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(publicFile("call.json")); }, 10'000));

    // A second call: declined; the parent's side gets exactly one "end".
    const auto second = be.relays.startSession("call", "Bố", Json::array(), true);
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        return r && colourRun(desktop.grab(), *r, kRed).has_value() && colourRun(desktop.grab(), *r, kGreen).has_value();
    }, 15'000)) << "no second incoming page";
    ASSERT_TRUE(clickUntil([](const QImage& img, const QRect& r) {
        const auto answer = colourRun(img, r, kGreen);
        return colourRun(img, r, kRed, answer ? bottomOf(img, *answer, kGreen) : -1);
    }, [&] { return framesFromChild(second.token, "end") > 0; })) << "no decline";
    QTest::qWait(3'000);
    EXPECT_EQ(framesFromChild(second.token, "end"), 1);
    EXPECT_FALSE(be.sessions.isConnected(QString::fromStdString(second.token), dev::RelaySide::child));
}

// A parent rings while another one browses the child's files: the strip gives way to the ring,
// the child answers on screen, and once the call is over the strip is back while the browsing
// goes on.
TEST_F(CallE2E, ARingDuringFileBrowsingIsAnsweredOnScreenAndTheStripComesBack)
{
    startUi(true);
    QTest::qWait(2'000);
    const auto files = be.relays.startSession("files", "Mẹ", Json::array());
    QTemporaryDir received;
    peer::ParentPeer browser(rtc::gstRtcFactory(), peer::browsingOptions(received.path()));
    browser.start(QUrl(be.sessions.parentUrl(QString::fromStdString(files.token))));
    const QSize strip(420, 34);
    const auto size = [&] { return windowRect().value_or(QRect()).size(); };
    ASSERT_TRUE(waitUntil([&] { return size() == strip; }, 30'000)) << size().width() << "x" << size().height();
    desktop.save("call_strip_before_ring.png");

    const auto call = be.relays.startSession("call", "Bố", Json::array(), true);
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        return r && r->size() == QSize(440, 680) && colourRun(desktop.grab(), *r, kGreen).has_value();
    }, 20'000)) << "the ring is not on screen: " << size().width() << "x" << size().height();
    desktop.save("call_ring_over_strip.png");
    ASSERT_TRUE(clickUntil(audioOnlyButton, [&] {
        return be.sessions.isConnected(QString::fromStdString(call.token), dev::RelaySide::child);
    })) << "the child did not join the call";
    peer::ParentPeer parent(rtc::gstRtcFactory(), peer::callOptions());
    parent.start(QUrl(be.sessions.parentUrl(QString::fromStdString(call.token))));
    ASSERT_TRUE(waitUntil([&] { return parent.remoteAudioTracks() > 0; }, 30'000)) << parent.error();

    // The parent hangs up: the strip is back, its session still running.
    parent.stop(true);
    be.relays.endSession(call.sid);
    ASSERT_TRUE(waitUntil([&] { return size() == strip; }, 20'000)) << size().width() << "x" << size().height();
    EXPECT_TRUE(be.sessions.isConnected(QString::fromStdString(files.token), dev::RelaySide::child));
    desktop.save("call_strip_after_call.png");
    be.relays.endSession(files.sid);
    EXPECT_TRUE(waitUntil([&] { return size().isEmpty(); }, 20'000));
}

// The parent answers the child's dial but the relay holds the child's socket for 1.5 s and then
// turns it away (by then a later poll found the call under way): the page says the call failed
// (no endless "Connecting…"), the child closes it, and the next ring shows.
TEST_F(CallE2E, ADialWhoseRelayFailsShowsTheFailureAndTheNextRingIsShown)
{
    // The sound daemon's own tone streams all along: the ringback comes on top of it.
    const int quiet = playing();
    startUi(false);
    dialFirstParent();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return !be.relays.dials().empty(); }, 15'000)) << "no dial reached the backend";
    EXPECT_TRUE(waitUntil([&] { return playing() > quiet; }, 5'000)) << "no ringback";
    const auto session = be.relays.answerDial("Mẹ");
    ASSERT_TRUE(session);
    be.sessions.refuse(QString::fromStdString(session->token), 503, 1'500);

    // The failure: no cancel button any more, the ringback silent, "Back" below "Again".
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        return r && !colourRun(desktop.grab(), *r, kRed).has_value() && backButton(desktop.grab(), *r).has_value();
    }, 15'000)) << "no failure on screen";
    EXPECT_TRUE(waitUntil([&] { return playing() == quiet; }, 5'000))
        << pulse.pactl({"list", "sink-inputs"}).value_or("?").toStdString();
    desktop.save("call_dial_failed.png");
    ASSERT_TRUE(clickUntil(backButton, [&] {
        const auto r = windowRect();
        return r && !backButton(desktop.grab(), *r).has_value();
    })) << "the page did not close";
    be.relays.endSession(session->sid);

    const auto next = be.relays.startSession("call", "Bố", Json::array(), true);
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        return r && colourRun(desktop.grab(), *r, kGreen).has_value() && colourRun(desktop.grab(), *r, kRed).has_value();
    }, 20'000)) << "the next ring is not shown";
    desktop.save("call_next_ring.png");
    ASSERT_TRUE(clickUntil([](const QImage& img, const QRect& r) {
        const auto answer = colourRun(img, r, kGreen);
        return colourRun(img, r, kRed, answer ? bottomOf(img, *answer, kGreen) : -1);
    }, [&] { return framesFromChild(next.token, "end") > 0; })) << "no decline";
}

// The child opened the page to choose whom to call, then the parents locked the computer: the
// lock screen covers the page, which waits under it. A parent's ring shows over the lock screen
// within 2 s of reaching the child all the same, and once declined the lock screen is back.
TEST_F(CallE2E, ARingShowsOverTheLockScreenThoughAPickPageWaitsUnderIt)
{
    startUi(false);
    openPickPage();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(videoButton(desktop.grab(), *windowRect()).has_value()) << "no pick page";

    be.backend.setPolicy(Json{{"lockedNow", true}});
    const QRect screen(QPoint(0, 0), desktop.screen());
    ASSERT_TRUE(waitUntil([&] { return windowRect() == screen; }, 20'000)) << "no lock screen";
    QTest::qWait(1'500);
    desktop.save("call_pick_under_lock.png");

    QElapsedTimer sinceRing;
    sinceRing.start();
    const auto call = be.relays.startSession("call", "Bố", Json::array(), true);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(publicFile("call.json")); }, 10'000)) << "the ring never reached the child";
    const qint64 reachedMs = sinceRing.elapsed();
    QElapsedTimer sinceReached;
    sinceReached.start();
    const auto ringShown = [&] {
        const auto r = windowRect();
        if (!r || *r != screen) return false;
        const QImage img = desktop.grab();
        return colourRun(img, *r, kGreen).has_value() && colourRun(img, *r, kRed).has_value();
    };
    ASSERT_TRUE(waitUntil(ringShown, 10'000)) << "the ring is not over the lock screen";
    const qint64 shownMs = sinceReached.elapsed();
    std::printf("ring in the child's folder %lld ms after the parent rang, over the lock screen %lld ms later\n",
                static_cast<long long>(reachedMs), static_cast<long long>(shownMs));
    EXPECT_LE(shownMs, 2'000);
    desktop.save("call_ring_over_lock.png");

    ASSERT_TRUE(clickUntil([](const QImage& img, const QRect& r) {
        const auto answer = colourRun(img, r, kGreen);
        return colourRun(img, r, kRed, answer ? bottomOf(img, *answer, kGreen) : -1);
    }, [&] { return framesFromChild(call.token, "end") > 0; })) << "no decline";
    // The lock screen again.
    ASSERT_TRUE(waitUntil([&] {
        const auto r = windowRect();
        return r == screen && !colourRun(desktop.grab(), *r, kGreen).has_value();
    }, 10'000));
    QTest::qWait(800);
    desktop.save("call_lock_after_ring.png");
}

}  // namespace
