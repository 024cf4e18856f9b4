// A family group call on loopback with the real adapter: the child's controller and stand-in
// members meet on the stand-in backend's group-call relay, with test sources for every camera and
// microphone (no X server, no devices).
#include "groups/group_call.h"

#include "dev_backend.h"
#include "dev_relays.h"
#include "group_member.h"
#include "http_server.h"

#include <QTest>

#include <gtest/gtest.h>

namespace wdn::ui {
namespace {

using peer::GroupMember;
using peer::MemberOptions;

class GroupCallSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Test sources stand in for the child's camera and microphone.
        qputenv("WDN_TEST_SOURCES", "camera,microphone");
        ASSERT_TRUE(server.listen());
        relays.setGroups({dev::DevGroup{"g1", "Family", Json::array({"Dad", "Mum", "Lan", "Child"}), {}}});
        baseline = rtc::liveWebrtcElements();
    }

    GroupMember& member(const std::string& name, int pattern, double tone)
    {
        MemberOptions o;
        o.name = name;
        o.testPattern = pattern;
        o.toneHz = tone;
        members.push_back(std::make_unique<GroupMember>(rtc::gstRtcFactory(), o));
        return *members.back();
    }

    void makeChild(bool outgoing, bool joined, GroupCallEnv env = {})
    {
        env.micAccess = [](std::function<void(bool)> done) { done(true); };
        env.debugPrint = [this](const QString& t) { printed.push_back(t); };
        const std::string callId = call;
        child = std::make_unique<GroupCallController>(
            [this, callId, joined](GroupCallController::TicketDone done) {
                done(Json{{"callId", callId}, {"token", relays.joinToken(callId, "Child")}, {"ice", Json::array()},
                          {"joined", joined}},
                     {});
            },
            [this](const QString& token) {
                auto socket = pinnedSessionSockets()();
                socket->open(QUrl(relays.gcallUrl(token.toStdString())));
                return socket;
            },
            [this](bool on) { ringback.push_back(on); }, true, outgoing, env);
    }

    std::string childPeer(GroupMember& m) const { return m.peerNamed("Child"); }

    dev::HttpServer server;
    dev::DevBackend backend{server};
    dev::DevRelays relays{server, backend};
    std::string call;
    std::vector<std::unique_ptr<GroupMember>> members;
    std::unique_ptr<GroupCallController> child;
    std::vector<bool> ringback;
    std::vector<QString> printed;
    int baseline = 0;
};

TEST_F(GroupCallSession, TheChildJoinsTwoMembersAndEveryoneSeesEveryone)
{
    const auto ring = relays.ringGroup("g1", true, "Dad");
    call = ring.callId;
    GroupMember& dad = member("Dad", 0, 330);
    GroupMember& mum = member("Mum", 1, 550);
    ASSERT_TRUE(dad.join(QUrl(relays.gcallUrl(ring.token))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dad.joined(); }, 10000));
    ASSERT_TRUE(mum.join(QUrl(relays.gcallUrl(relays.joinToken(call, "Mum")))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dad.peerNamed("Mum").empty() && !mum.peerNamed("Dad").empty(); }, 10000));

    makeChild(false, true);
    child->start();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (child->phase() != GroupCallPhase::live || child->peers().size() != 2) return false;
        for (const auto& p : child->peers())
            if (!p->connected || !p->hasFrame) return false;
        return dad.framesFrom(childPeer(dad)) > 5 && mum.framesFrom(childPeer(mum)) > 5;
    }, 45000)) << dad.error() << mum.error() << printed.size();
    for (const auto& p : child->peers()) {
        EXPECT_EQ(p->renderer->frame().size(), QSize(320, 240)) << p->name.toStdString();
        EXPECT_TRUE(p->hasStream);
    }
    // The sound's first packets can come after the first pictures.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return dad.remotes().at(childPeer(dad)).audioTracks >= 1 && mum.remotes().at(childPeer(mum)).audioTracks >= 1;
    }, 15000)) << "a member gets no sound from the child";
    EXPECT_TRUE(ringback.empty());

    // What the child sends back on each member's sound, as the member's statistics show: no
    // retransmission requests (no section negotiates them for sound).
    QTest::qWait(6'000);  // a few report rounds
    for (GroupMember* m : {&dad, &mum}) {
        const Json stats = m->remotes().at(childPeer(*m)).pc->stats();
        std::string ids, ssrc;
        for (const auto& [id, s] : stats.items()) {
            ids += id + " ";
            if (s.is_object() && s.value("codec-type", "") == "encode" && s.value("mime-type", "") == "audio/OPUS")
                ssrc = std::to_string(s.value("ssrc", 0u));
        }
        ASSERT_FALSE(ssrc.empty()) << ids;
        const Json sent = stats.value("rtp-outbound-stream-stats_" + ssrc, Json::object()).value("gst-rtpsource-stats", Json::object());
        EXPECT_EQ(sent.value("recv-nack-count", 0u), 0u) << "retransmission requests on the sound";
    }

    // The child mutes: the members hear of it without a new offer.
    child->setMic(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dad.remotes().at(childPeer(dad)).mic; }, 5000));

    // Mum leaves: the child's grid shrinks to Dad.
    mum.leave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return child->peers().size() == 1; }, 10000));
    EXPECT_EQ(child->peers()[0]->name, "Dad");
    EXPECT_EQ(child->phase(), GroupCallPhase::live);

    // The child leaves: Dad hears of it, and the child keeps nothing.
    const std::string me = childPeer(dad);
    child->leave();
    EXPECT_EQ(child->phase(), GroupCallPhase::ended);
    EXPECT_FALSE(child->capturing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dad.peerNamed("Child").empty(); }, 10000));
    dad.leave();
    members.clear();
    child.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rtc::liveWebrtcElements() == baseline; }, 10000))
        << rtc::liveWebrtcElements() - baseline << " peer connections left";
}

// A call of eight, as many as the relay admits: the child joins seven members (voice only, to
// keep the mesh of 28 connections within one test) and connects to each, and each to the child.
TEST_F(GroupCallSession, TheChildJoinsACallOfEightAndConnectsEveryone)
{
    const auto ring = relays.ringGroup("g1", true, "M1");
    call = ring.callId;
    for (int i = 1; i <= 7; ++i) {
        MemberOptions o;
        o.name = "M" + std::to_string(i);
        o.video = false;
        o.toneHz = 250 + 50 * i;
        members.push_back(std::make_unique<GroupMember>(rtc::gstRtcFactory(), o));
        GroupMember& m = *members.back();
        ASSERT_TRUE(m.join(QUrl(relays.gcallUrl(i == 1 ? ring.token : relays.joinToken(call, o.name)))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m.joined(); }, 10000)) << o.name;
    }
    makeChild(false, true);
    child->start();
    auto everyone = [&] {
        if (child->peers().size() != members.size()) return false;
        for (const auto& p : child->peers())
            if (!p->connected) return false;
        for (const auto& m : members) {
            const std::string me = childPeer(*m);
            if (me.empty() || !m->remotes().at(me).connected) return false;
        }
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(everyone, 90000)) << child->peers().size() << " of 7 in the child's call";
    EXPECT_EQ(child->phase(), GroupCallPhase::live);
    EXPECT_TRUE(std::none_of(printed.begin(), printed.end(), [](const QString& t) { return t.contains("refused"); }));
    child->leave();
    EXPECT_FALSE(child->capturing());
    for (auto& m : members) m->leave();
    members.clear();
    child.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rtc::liveWebrtcElements() == baseline; }, 20000))
        << rtc::liveWebrtcElements() - baseline << " peer connections left";
}

TEST_F(GroupCallSession, AMemberWhoVanishesLeavesTheGrid)
{
    const auto ring = relays.ringGroup("g1", true, "Dad");
    call = ring.callId;
    GroupMember& dad = member("Dad", 0, 330);
    GroupMember& lan = member("Lan", 18, 440);
    ASSERT_TRUE(dad.join(QUrl(relays.gcallUrl(ring.token))));
    ASSERT_TRUE(lan.join(QUrl(relays.gcallUrl(relays.joinToken(call, "Lan")))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dad.joined() && lan.joined(); }, 10000));
    makeChild(false, true);
    child->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return child->peers().size() == 2 && child->peers()[1]->connected; }, 45000));
    lan.vanish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return child->peers().size() == 1; }, 10000));
    EXPECT_EQ(child->peers()[0]->name, "Dad");
}

TEST_F(GroupCallSession, TheChildStartsAndAnswersTheMembersWhoCome)
{
    const auto ring = relays.ringGroup("g1", true, "Child");
    call = ring.callId;
    makeChild(true, false);
    child->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return child->hasSocket() && !ringback.empty(); }, 10000));
    // Members come after the child: they offer, the child answers each.
    GroupMember& dad = member("Dad", 0, 330);
    ASSERT_TRUE(dad.join(QUrl(relays.gcallUrl(relays.joinToken(call, "Dad")))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return child->phase() == GroupCallPhase::live; }, 10000));
    EXPECT_EQ(ringback, (std::vector<bool>{true, false}));
    GroupMember& mum = member("Mum", 24, 550);
    ASSERT_TRUE(mum.join(QUrl(relays.gcallUrl(relays.joinToken(call, "Mum")))));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (child->peers().size() != 2) return false;
        for (const auto& p : child->peers())
            if (!p->connected || !p->hasFrame) return false;
        return dad.framesFrom(childPeer(dad)) > 5 && mum.framesFrom(childPeer(mum)) > 5;
    }, 45000)) << dad.error() << mum.error();
    child->leave();
    EXPECT_FALSE(child->capturing());
}

TEST_F(GroupCallSession, ACallNobodyAnswersEndsAfterItsLimit)
{
    const auto ring = relays.ringGroup("g1", true, "Child");
    call = ring.callId;
    VirtualTime vt;
    GroupCallEnv env;
    env.timers = &vt;
    makeChild(true, false, env);
    child->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return child->hasSocket() && !ringback.empty(); }, 10000));
    EXPECT_EQ(ringback, std::vector<bool>{true});
    QTest::qWait(200);
    vt.advance(GroupCallController::kNoAnswerMs);
    EXPECT_EQ(child->phase(), GroupCallPhase::failed);
    EXPECT_EQ(child->why(), QString("noAnswer"));
    EXPECT_FALSE(child->capturing());
    vt.advance(GroupCallController::kSocketCloseWaitMs);
}

}  // namespace
}  // namespace wdn::ui
