// Calls and group calls with real browsers on a lossy path: the process runs in a network
// namespace of its own (tools/browser_parent's LossyPath, as root), so the child, the stand-in
// relays and every headless Chromium talk over a loopback that drops 3 % of UDP packets, or all
// of them for a few seconds. The pictures must hold both ways: the parent decodes what the child
// sends, the child decodes every member, and after a cut key frames repair what retransmission
// cannot (the browsers keep only a few seconds of packets).

#include "browser_parent.h"
#include "call/call_session.h"
#include "dev_backend.h"
#include "dev_relays.h"
#include "groups/group_call.h"
#include "lossy_path.h"
#include "session_relay.h"

#include "wdn/testing/qt_wait.h"
#include "wdn/time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>

using namespace wdn;
using namespace wdn::ui;
using browser::LossyPath;
using wdn::test::waitUntil;

namespace {

// Namespaces belong to threads: the process moves before any thread starts.
const std::string& kLossyPath = LossyPath::enter();

constexpr double kLoss = 0.03;
constexpr int kReferenceMs = 8'000;        // without loss, just before
constexpr int kLossWindowMs = 15'000;
// The child sends no count of its frames, and its pictures are handed one at a time to a busy
// Qt thread: each stream is held to its own rate in the same call without loss.
constexpr double kMinShareDecoded = 0.8;
constexpr qint64 kMaxGapMs = 1'000;        // without a decoded frame, under loss
constexpr int kCutMs = 5'000;
constexpr qint64 kRecoverMs = 1'000;       // to the first decoded frame after a cut

// One direction of one picture over a window begun at markedAt (the test's clock): frames
// decoded (and sent, where the sender counts them), the longest time without a decoded frame,
// and when the first frame after the window's start was decoded.
struct Window {
    std::string stream;
    qint64 markedAt = 0;
    qint64 ms = 0;
    int sent = 0;
    int decoded = 0;
    qint64 maxGapMs = 0;
    std::optional<qint64> firstFrameMs;
    std::optional<int> keyFrames;  // known at the pages only

    double fps() const { return ms > 0 ? 1000.0 * decoded / ms : 0; }
    std::string text() const
    {
        char buf[320];
        std::snprintf(buf, sizeof buf,
                      "%s: %d frames decoded in %lld ms (%.1f fps; %s sent), longest gap %lld ms, first frame after %s ms, key frames %s",
                      stream.c_str(), decoded, static_cast<long long>(ms), fps(), sent ? std::to_string(sent).c_str() : "?",
                      static_cast<long long>(maxGapMs), firstFrameMs ? std::to_string(*firstFrameMs).c_str() : "-",
                      keyFrames ? std::to_string(*keyFrames).c_str() : "-");
        return buf;
    }
};

// The frames one of the child's renderers presents, timed as the parent page times its own.
class FrameWatch : public QObject {
public:
    FrameWatch(rtc::VideoRenderer* renderer, const QElapsedTimer& clock) : m_clock(clock)
    {
        connect(renderer, &rtc::VideoRenderer::frameChanged, this, [this] {
            const qint64 t = m_clock.elapsed();
            if (m_lastAt >= 0) m_maxGapMs = std::max(m_maxGapMs, t - m_lastAt);
            if (!m_first) m_first = t - m_markAt;
            m_lastAt = t;
            ++m_frames;
            ++m_total;
        });
    }
    void mark()
    {
        m_markAt = m_clock.elapsed();
        if (m_lastAt >= 0) m_lastAt = m_markAt;
        m_frames = 0;
        m_maxGapMs = 0;
        m_first.reset();
    }
    Window window(const std::string& stream) const
    {
        const qint64 t = m_clock.elapsed();
        Window w;
        w.stream = stream;
        w.markedAt = m_markAt;
        w.ms = t - m_markAt;
        w.decoded = m_frames;
        w.maxGapMs = std::max(m_maxGapMs, m_lastAt >= 0 ? t - m_lastAt : w.ms);
        w.firstFrameMs = m_first;
        return w;
    }
    int total() const { return m_total; }

private:
    const QElapsedTimer& m_clock;
    qint64 m_markAt = 0;
    qint64 m_lastAt = -1;
    qint64 m_maxGapMs = 0;
    int m_frames = 0;
    int m_total = 0;
    std::optional<qint64> m_first;
};

// The lossy path, the stand-in servers, the pages and the scenarios every kind of call shares:
// the kinds say how to mark and read each stream of theirs, and what key-frame requests of the
// child each page has seen.
class LossyBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (browser::Chromium::executable().isEmpty()) GTEST_SKIP() << "chromium is not installed";
        if (!LossyPath::active()) GTEST_SKIP() << "no lossy path: " << kLossyPath;
        ASSERT_TRUE(LossyPath::setLoss(0)) << LossyPath::lastError();
        qputenv("WDN_ICE_LOOPBACK", "1");
        qputenv("WDN_TEST_SOURCES", "camera,microphone");
        ASSERT_TRUE(server.listen());
        clock.start();
    }
    void TearDown() override
    {
        pages.clear();
        if (LossyPath::active()) {
            LossyPath::setCut(false);
            LossyPath::setLoss(0);
        }
        qunsetenv("WDN_TEST_SOURCES");
    }

    // Starts a new window on every stream's counters.
    virtual void markAll() = 0;
    // Every stream's window, in one order.
    virtual std::vector<Window> readAll() = 0;
    // What each page's video sender has had from the child (its "sent" video statistics: key-frame
    // and retransmission requests, packets sent again), by page.
    virtual std::map<std::string, Json> feedbackFromChild() = 0;

    void openPage(const std::string& id, const std::string& kind, const QString& relayUrl)
    {
        QUrlQuery q;
        q.addQueryItem("id", QString::fromStdString(id));
        q.addQueryItem("kind", QString::fromStdString(kind));
        q.addQueryItem("relay", relayUrl);
        pages.push_back(std::make_unique<browser::Chromium>(hub.pageUrl(q)));
    }

    // A new window on a page's counters, timed when the page said it began it.
    void markPage(const std::string& id)
    {
        const size_t before = hub.reports(id, "marked").size();
        hub.command(id, Json{{"do", "mark"}});
        EXPECT_TRUE(waitUntil([&] { return hub.reports(id, "marked").size() > before; }, 5'000)) << id;
        pageMarkedAt[id] = clock.elapsed();
    }

    // A page's window of one of its connections, from the "window" of its statistics.
    Window pageWindow(const std::string& id, const std::string& stream, const Json& stats) const
    {
        const Json w = stats.value("window", Json::object());
        Window out;
        out.stream = stream;
        out.markedAt = pageMarkedAt.count(id) ? pageMarkedAt.at(id) : 0;
        if (!w.is_object()) return out;
        out.ms = w.value("ms", 0);
        out.sent = w.value("sent", 0);
        out.decoded = w.value("decoded", 0);
        out.maxGapMs = w.value("maxGapMs", 0);
        out.keyFrames = w.value("keyFrames", 0);
        if (w.contains("firstFrameMs") && w["firstFrameMs"].is_number()) out.firstFrameMs = w["firstFrameMs"].get<qint64>();
        return out;
    }

    std::string why(const std::string& id)
    {
        std::string out = hub.errors(id);
        for (const auto& r : hub.reports(id)) out += json::dump(r).substr(0, 300) + "\n";
        return out + (pages.empty() ? QString() : pages.back()->output().right(3000)).toStdString();
    }

    // Every picture holds its rate and never pauses over a second at 3 % loss both ways.
    void holdsAtLoss()
    {
        const std::map<std::string, Json> feedbackBefore = feedbackFromChild();
        markAll();
        test::pause(kReferenceMs);
        const std::vector<Window> reference = readAll();
        ASSERT_TRUE(LossyPath::setLoss(kLoss)) << LossyPath::lastError();
        test::pause(1'000);
        markAll();
        test::pause(kLossWindowMs);
        const std::vector<Window> lossy = readAll();
        ASSERT_TRUE(LossyPath::setLoss(0));
        std::printf("%llu UDP packets dropped\n", static_cast<unsigned long long>(LossyPath::dropped()));
        for (const auto& [page, now] : feedbackFromChild()) {
            const Json& was = feedbackBefore.at(page);
            auto more = [&](const char* key) { return now.value(key, 0) - was.value(key, 0); };
            std::printf("the child asked %s for %d retransmissions (%d packets sent again) and %d key frames (%d PLI, %d FIR)\n", page.c_str(),
                        more("nackCount"), more("retransmittedPacketsSent"), more("pliCount") + more("firCount"), more("pliCount"),
                        more("firCount"));
        }
        ASSERT_EQ(reference.size(), lossy.size());
        for (size_t i = 0; i < lossy.size(); ++i) {
            const Window& w = lossy[i];
            std::printf("without loss %s\nat %.0f %% loss %s\n", reference[i].text().c_str(), kLoss * 100, w.text().c_str());
            EXPECT_GT(reference[i].decoded, 0) << reference[i].text();
            EXPECT_GE(w.fps(), kMinShareDecoded * reference[i].fps()) << w.text() << "\nwithout loss " << reference[i].text();
            EXPECT_LE(w.maxGapMs, kMaxGapMs) << w.text();
        }
    }

    // After a cut of every packet for 5 s, every picture is decoded again within a second, the
    // child having asked each page for key frames (retransmission cannot reach that far back).
    void recoversFromCut()
    {
        const std::map<std::string, Json> before = feedbackFromChild();
        ASSERT_TRUE(LossyPath::setCut(true, server.port())) << LossyPath::lastError();
        QElapsedTimer cut;
        cut.start();
        // Windows begun during the cut: the first frame in them comes after it.
        test::pause(kCutMs - 1'500);
        markAll();
        test::pause(int(kCutMs - cut.elapsed()));
        // Timed before the rule goes: the time iptables takes counts against the pictures.
        const qint64 cutEndAt = clock.elapsed();
        ASSERT_TRUE(LossyPath::setCut(false));
        // Watched well past the second allowed, so a picture that comes back late shows how late.
        test::pause(6'000);
        for (const Window& w : readAll()) {
            const std::optional<qint64> afterCut =
                w.firstFrameMs ? std::optional<qint64>(w.markedAt + *w.firstFrameMs - cutEndAt) : std::nullopt;
            std::printf("after a %d s cut, %s: decoding again after %s ms, %s key frames decoded\n", kCutMs / 1000,
                        w.stream.c_str(), afterCut ? std::to_string(*afterCut).c_str() : "-",
                        w.keyFrames ? std::to_string(*w.keyFrames).c_str() : "-");
            std::printf("  %s\n", w.text().c_str());
            EXPECT_TRUE(afterCut.has_value()) << w.text();
            if (afterCut) {
                EXPECT_LE(*afterCut, kRecoverMs) << w.text();
            }
        }
        for (const auto& [page, now] : feedbackFromChild()) {
            auto more = [&](const char* key) { return now.value(key, 0) - before.at(page).value(key, 0); };
            std::printf("key-frame requests from the child to %s after the cut: %d PLI, %d FIR; %s sent %d key frames\n",
                        page.c_str(), more("pliCount"), more("firCount"), page.c_str(), more("keyFramesEncoded"));
            EXPECT_GT(more("pliCount") + more("firCount"), 0) << page;
        }
    }

    QElapsedTimer clock;
    std::map<std::string, qint64> pageMarkedAt;
    dev::HttpServer server;
    browser::PageHub hub{server};
    std::vector<std::unique_ptr<browser::Chromium>> pages;
};

// --- a call: the parent's page and the child, picture both ways ------------------------------------

class LossyCall : public LossyBrowserTest {
protected:
    void SetUp() override
    {
        LossyBrowserTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(dir.filePath("public"));
        token = relay.openSession();
        CallEnv env;
        env.micAccess = [](std::function<void(bool)> done) { done(true); };
        call = std::make_unique<CallSession>(dir.filePath("public/call.json"), env);
        const QString url = QStringLiteral("ws://127.0.0.1:%1%2").arg(server.port()).arg(dev::SessionRelay::kPath);
        const Json offer{{"sid", "s-call"}, {"token", token.toStdString()}, {"url", url.toStdString()}, {"by", "Mẹ"},
                         {"ice", Json::array()}, {"kind", "call"}, {"at", formatUtcIso(QDateTime::currentDateTimeUtc())},
                         {"video", true}, {"incoming", true}};
        QFile f(dir.filePath("public/call.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(json::dump(offer)));
        f.close();
        std::optional<bool> started;
        call->tryStart(std::nullopt, true, [&](bool ok) { started = ok; });
        openPage("parent", "call", relay.parentUrl(token));
        ASSERT_TRUE(waitUntil([&] { return started.has_value(); }, 25'000));
        ASSERT_TRUE(*started);
        ASSERT_TRUE(waitUntil([&] { return call->connected(); }, 30'000)) << why("parent");
        got = std::make_unique<FrameWatch>(call->remoteRenderer(), clock);
        // The picture flows both ways before the path turns bad.
        ASSERT_TRUE(waitUntil([&] { return got->total() >= 20 && parentStats().value("framesDecoded", 0) >= 20; }, 30'000))
            << why("parent");
    }
    void TearDown() override
    {
        if (call) call->dispose();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        LossyBrowserTest::TearDown();
        got.reset();
        call.reset();
    }

    Json parentStats() { return hub.stats("parent").value_or(Json::object()); }

    void markAll() override
    {
        markPage("parent");
        got->mark();
    }
    std::vector<Window> readAll() override
    {
        const Json stats = parentStats();
        Window atChild = got->window("the parent's picture at the child");
        atChild.sent = pageWindow("parent", "", stats).sent;
        return {pageWindow("parent", "the child's picture at the parent", stats), atChild};
    }
    std::map<std::string, Json> feedbackFromChild() override
    {
        return {{"the parent", parentStats()["sent"].value("video", Json::object())}};
    }

    QTemporaryDir dir;
    dev::SessionRelay relay{server};
    QString token;
    std::unique_ptr<CallSession> call;
    std::unique_ptr<FrameWatch> got;  // the parent's picture at the child
};

TEST_F(LossyCall, BothPicturesHoldAtThreePercentLoss)
{
    holdsAtLoss();
}

TEST_F(LossyCall, KeyFramesRepairBothPicturesAfterAFiveSecondCut)
{
    recoversFromCut();
}

// --- a group call: three browser members and the child ----------------------------------------------

class LossyGroupCall : public LossyBrowserTest {
protected:
    void SetUp() override
    {
        LossyBrowserTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        relays.setGroups({dev::DevGroup{"g1", "Family", Json::array({"Dad", "Mum", "Grandma", "Child"}), {}}});
        const auto ring = relays.ringGroup("g1", true, "Dad");
        callId = ring.callId;
        for (const auto& name : members) {
            openPage(name, "gcall", relays.gcallUrl(pages.empty() ? ring.token : relays.joinToken(callId, name)));
            ASSERT_TRUE(waitUntil([&] { return !hub.reports(name, "gcall").empty(); }, 30'000)) << why(name);
        }
        GroupCallEnv env;
        env.micAccess = [](std::function<void(bool)> done) { done(true); };
        child = std::make_unique<GroupCallController>(
            [this](GroupCallController::TicketDone done) {
                done(Json{{"callId", callId}, {"token", relays.joinToken(callId, "Child")}, {"ice", Json::array()}, {"joined", true}}, {});
            },
            [this](const QString& t) {
                auto socket = pinnedSessionSockets()();
                socket->open(QUrl(relays.gcallUrl(t.toStdString())));
                return socket;
            },
            [](bool) {}, true, false, env);
        child->start();
        ASSERT_TRUE(waitUntil([&] {
            if (child->phase() != GroupCallPhase::live || child->peers().size() != members.size()) return false;
            for (const auto& p : child->peers())
                if (!p->connected || !p->hasFrame) return false;
            return true;
        }, 60'000)) << why("Dad");
        for (const auto& p : child->peers()) got[p->name.toStdString()] = std::make_unique<FrameWatch>(p->renderer.get(), clock);
        // Every member decodes the child, and the child every member, before the path turns bad.
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& name : members)
                if (!got.count(name) || got[name]->total() < 20 || towardChild(name).value("framesDecoded", 0) < 20) return false;
            return true;
        }, 30'000));
    }
    void TearDown() override
    {
        if (child) child->leave();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        got.clear();
        child.reset();
        LossyBrowserTest::TearDown();
    }

    // A member page's statistics of its connection with the child.
    Json towardChild(const std::string& member)
    {
        const Json s = hub.stats(member).value_or(Json::object());
        const Json all = s.value("members", Json::object());
        for (const auto& st : all)
            if (st.value("name", "") == "Child") return st;
        return Json::object();
    }

    void markAll() override
    {
        for (const auto& name : members) markPage(name);
        for (auto& [name, watch] : got) watch->mark();
    }
    // The child's picture at each member, and each member's at the child.
    std::vector<Window> readAll() override
    {
        std::vector<Window> out;
        for (const auto& name : members) {
            const Json stats = towardChild(name);
            out.push_back(pageWindow(name, "the child's picture at " + name, stats));
            Window atChild = got.at(name)->window(name + "'s picture at the child");
            atChild.sent = pageWindow(name, "", stats).sent;
            out.push_back(atChild);
        }
        return out;
    }
    std::map<std::string, Json> feedbackFromChild() override
    {
        std::map<std::string, Json> out;
        for (const auto& name : members) out[name] = towardChild(name)["sent"].value("video", Json::object());
        return out;
    }

    const std::vector<std::string> members{"Dad", "Mum", "Grandma"};
    dev::DevBackend backend{server};
    dev::DevRelays relays{server, backend};
    std::string callId;
    std::unique_ptr<GroupCallController> child;
    std::map<std::string, std::unique_ptr<FrameWatch>> got;  // each member's picture at the child
};

TEST_F(LossyGroupCall, EveryPictureHoldsAtThreePercentLoss)
{
    holdsAtLoss();
}

TEST_F(LossyGroupCall, KeyFramesRepairEveryPictureAfterAFiveSecondCut)
{
    recoversFromCut();
}

}  // namespace
