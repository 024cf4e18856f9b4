// Host mode: one session at most, then the process ends.
#include "rc_host.h"
#include "remote_fixture.h"

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::test;

namespace {

class Host : public RemoteFixture {
public:
    void startHost()
    {
        host = std::make_unique<RcHost>(offerPath(), env, [this](int code) { exits.push_back({code, vt.now()}); });
        host->start();
        started = vt.now();
        settle();
    }
    void TearDown() override
    {
        host.reset();
        RemoteFixture::TearDown();
    }
    std::unique_ptr<RcHost> host;
    QDateTime started;
    std::vector<std::pair<int, QDateTime>> exits;
};

TEST_F(Host, WithoutAnOfferExitsAfterTwoMinutes)
{
    startHost();
    for (int i = 0; i < 59; ++i) poll(RcHost::kCheckMs);
    EXPECT_TRUE(exits.empty());
    poll(RcHost::kCheckMs);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].first, 0);
    EXPECT_EQ(started.msecsTo(exits[0].second), 120'000);
}

TEST_F(Host, ServesOneSessionAndExitsSoonAfterIt)
{
    writeOffer(offerJson("s1"));
    startHost();
    ASSERT_TRUE(host->model().offer());
    EXPECT_TRUE(host->seen());
    EXPECT_TRUE(logText().contains("phiên s1: nhận lời mời (host=true)"));
    socket().connected = true;
    socket().socket->onConnected();
    settle();
    EXPECT_TRUE(QFileInfo::exists(shared + "/rc_state.json"));
    // A second offer during the session is never taken.
    writeOffer(offerJson("s2"));
    poll(RcHost::kCheckMs);
    EXPECT_EQ(host->model().offer()->sid, "s1");
    relay(Json{{"op", "end"}});
    const QDateTime ended = vt.now();
    EXPECT_FALSE(QFileInfo::exists(shared + "/rc_state.json"));
    for (int i = 0; i < 2 && exits.empty(); ++i) poll(1000);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_LE(ended.msecsTo(exits[0].second), RcHost::kCheckMs);
    EXPECT_EQ(sockets.size(), 1u);
}

TEST_F(Host, FailedSetUpEndsTheHostAtTheNextCheck)
{
    rtc.screenList.clear();
    writeOffer(offerJson("s1"));
    startHost();
    EXPECT_FALSE(host->model().offer());
    poll(RcHost::kCheckMs);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(started.msecsTo(exits[0].second), RcHost::kCheckMs);
}

}  // namespace
