// A hostile member floods a family group call: thousands of "media" messages, then one message
// of 64 MB. The call page runs offscreen over the real controller, pinned socket and media
// adapter; the stand-in relay and the hostile member run in a helper process (this program
// again), so that what is measured here (how late the page's event loop gets, and the memory
// it holds) is the child's alone.
#include "groups/group_call_pages.h"

#include "dev_backend.h"
#include "dev_relays.h"
#include "http_server.h"

#include "wdn/i18n.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace wdn::ui {
namespace {

constexpr int kMediaMessages = 5'000;
constexpr qint64 kBigMessageBytes = 64 * 1024 * 1024;
constexpr const char* kBackstageVariable = "WDN_GCALL_BACKSTAGE";
constexpr const char* kSaid = "backstage: ";

void say(const Json& line)
{
    std::printf("%s%s\n", kSaid, json::dump(line).c_str());
    std::fflush(stdout);
}

// The helper process: the relay, and a member (the one who rang) who turns hostile on command.
// Commands on standard input: "flood N" sends N "media" messages in one go (then one with a
// state of its own, the end mark), "big N" one signal
// of N bytes to the child; each is answered once written out. It ends with its input.
TEST(GroupCallFloodBackstage, RelayAndHostileMember)
{
    if (qEnvironmentVariableIsEmpty(kBackstageVariable)) GTEST_SKIP() << "the helper process of GroupCallFlood";
    dev::HttpServer server;
    dev::DevBackend backend{server};
    dev::DevRelays relays{server, backend};
    ASSERT_TRUE(server.listen());
    relays.setGroups({dev::DevGroup{"g1", "Family", Json::array({"Dad", "Child"}), {}}});
    const auto ring = relays.ringGroup("g1", false, "Dad");
    const std::string childToken = relays.joinToken(ring.callId, "Child");

    QWebSocket hostile;
    std::string childPeer;
    QObject::connect(&hostile, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const auto m = json::parseObject(text.toStdString());
        if (m && m->value("op", "") == "joined" && m->value("name", "") == "Child") {
            childPeer = m->value("peer", "");
            say(Json{{"joined", childPeer}});
        }
    });
    hostile.open(QUrl(relays.gcallUrl(ring.token)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hostile.state() == QAbstractSocket::ConnectedState; }, 10'000));
    say(Json{{"callId", ring.callId}, {"token", childToken}, {"url", relays.gcallUrl(childToken).toStdString()}});

    QEventLoop loop;
    auto written = [&](const std::string& what) {
        QTimer::singleShot(0, &hostile, [&, what] {
            auto* poll = new QTimer(&hostile);
            QObject::connect(poll, &QTimer::timeout, [&, poll, what] {
                if (hostile.bytesToWrite() > 0) return;
                poll->deleteLater();
                say(Json{{"done", what}});
            });
            poll->start(20);
        });
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) return loop.quit();
        pending.append(buf, n);
        while (pending.contains('\n')) {
            const int at = pending.indexOf('\n');
            const QList<QByteArray> words = pending.left(at).split(' ');
            pending.remove(0, at + 1);
            if (words.size() != 2) continue;
            const qint64 count = words[1].toLongLong();
            if (words[0] == "flood") {
                for (qint64 i = 0; i < count; ++i)
                    hostile.sendTextMessage(QString::fromStdString(
                        json::dump(Json{{"op", "media"}, {"video", false}, {"mic", i % 2 == 1}})));
                // A last, distinct state: the child has handled the flood once it shows it.
                hostile.sendTextMessage(QString::fromStdString(json::dump(Json{{"op", "media"}, {"video", true}, {"mic", false}})));
                written("flood");
            } else if (words[0] == "big") {
                Json data{{"sdp", Json{{"type", "offer"}, {"sdp", std::string(static_cast<size_t>(count), 'v')}}}};
                hostile.sendTextMessage(QString::fromStdString(json::dump(Json{{"op", "signal"}, {"to", childPeer}, {"data", data}})));
                written("big");
            }
        }
    });
    loop.exec();
}

qint64 rssBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Nanoseconds this thread has spent ready to run but waiting for a processor (the kernel's
// scheduler statistics): the part of any lateness a loaded machine causes.
qint64 runQueueWaitNs()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return f.readAll().split(' ').value(1).toLongLong();
}

// How late a 10 ms timer fires through the page's own doing (its work, or a wait it makes):
// while the event loop is busy it cannot answer input either. The time the thread only waited
// for a processor is left out, so other programs' load does not count. Samples the memory at
// each tick too.
class LoopWatch : public QObject {
public:
    LoopWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed(), waited = runQueueWaitNs();
            const qint64 late = now - m_last - kTickMs;
            wallLateMs = std::max(wallLateMs, late);
            worstLateMs = std::max(worstLateMs, late - (waited - m_lastWaited) / 1'000'000);
            m_last = now;
            m_lastWaited = waited;
            peakRss = std::max(peakRss, rssBytes());
        });
    }
    void start()
    {
        worstLateMs = wallLateMs = 0;
        peakRss = rssBytes();
        m_clock.start();
        m_last = 0;
        m_lastWaited = runQueueWaitNs();
        m_timer.start(kTickMs);
    }
    void stop() { m_timer.stop(); }

    static constexpr qint64 kTickMs = 10;
    qint64 worstLateMs = 0;
    qint64 wallLateMs = 0;  // with the waits for a processor, for the figures
    qint64 peakRss = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastWaited = 0;
};

std::vector<QString> g_warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg) g_warnings.push_back(text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

class GroupCallFlood : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty(kBackstageVariable)) GTEST_SKIP();
        qputenv("WDN_TEST_SOURCES", "camera,microphone");
        setCoreLanguage("en");
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kBackstageVariable, "1");
        backstage.setProcessEnvironment(env);
        backstage.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&backstage, &QProcess::readyReadStandardOutput, [this] {
            while (backstage.canReadLine()) {
                const QByteArray line = backstage.readLine().trimmed();
                if (line.startsWith(kSaid))
                    if (auto j = json::parseObject(line.mid(int(qstrlen(kSaid))).toStdString())) said.push_back(*j);
            }
        });
        backstage.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=GroupCallFloodBackstage.*"});
        ASSERT_TRUE(backstage.waitForStarted(10'000));
        previousHandler = qInstallMessageHandler(keepWarnings);
    }

    void TearDown() override
    {
        if (previousHandler) qInstallMessageHandler(previousHandler);
        delete page.data();
        watch.reset();
        if (backstage.state() != QProcess::NotRunning) {
            backstage.closeWriteChannel();
            if (!backstage.waitForFinished(10'000)) backstage.kill();
        }
    }

    std::optional<Json> heard(const char* key)
    {
        for (const auto& j : said)
            if (j.contains(key)) return j;
        return std::nullopt;
    }

    bool command(const std::string& what, qint64 n, int waitMs)
    {
        const std::string line = what + " " + std::to_string(n) + "\n";
        backstage.write(line.c_str());
        return QTest::qWaitFor([&] {
            for (const auto& j : said)
                if (j.value("done", "") == what) return true;
            return false;
        }, waitMs);
    }

    const GroupCallPeer* dad() const { return page->call().peers().empty() ? nullptr : page->call().peers()[0].get(); }

    QTemporaryDir dir;
    QProcess backstage;
    std::vector<Json> said;
    std::unique_ptr<GroupCallWatch> watch;
    QPointer<GroupCallPage> page;
    QtMessageHandler previousHandler = nullptr;
};

TEST_F(GroupCallFlood, AHostileMemberNeitherFreezesThePageNorSwellsIt)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard("token").has_value(); }, 20'000)) << "no relay";
    const Json ticket = *heard("token");

    // The child joins the call the member rang, through its watch and page as the app does.
    GroupCallWatch::Deps deps;
    deps.shared = dir.path();
    deps.inbox = dir.filePath("inbox");
    watch = std::make_unique<GroupCallWatch>(deps);
    watch->start();
    GroupCallPageEnv env;
    env.call.micAccess = [](std::function<void(bool)> done) { done(true); };
    // A video call: every redraw makes the tiles and the own camera's view anew.
    page = new GroupCallPage(*watch, "g1", "Family", true, QString::fromStdString(ticket["callId"]), env);
    page->resize(900, 600);
    page->show();
    QFile request(dir.filePath("inbox/gcall-request.json"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return request.exists(); }, 5'000));
    ASSERT_TRUE(request.open(QIODevice::ReadOnly));
    const auto req = json::parseObject(request.readAll().toStdString());
    ASSERT_TRUE(req);
    QFile answer(dir.filePath("gcall.json"));
    ASSERT_TRUE(answer.open(QIODevice::WriteOnly));
    answer.write(QByteArray::fromStdString(json::dump(Json{
        {"at", "a1"}, {"reqId", (*req)["reqId"]}, {"ticket", Json{{"token", ticket["token"]}, {"url", ticket["url"]}, {"ice", Json::array()}, {"joined", true}}},
        {"error", nullptr}, {"ring", nullptr}})));
    answer.close();
    watch->read();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->call().phase() == GroupCallPhase::live && dad(); }, 20'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard("joined").has_value(); }, 10'000));
    QTest::qWait(2'000);

    LoopWatch loop;
    const qint64 before = rssBytes();
    loop.start();

    // 5,000 "media" messages, every one a switch of the microphone.
    ASSERT_TRUE(command("flood", kMediaMessages, 120'000)) << "the member could not send";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dad() && dad()->video && !dad()->mic; }, 60'000));
    QTest::qWait(1'000);
    const qint64 floodLateMs = loop.worstLateMs;
    const qint64 floodPeak = loop.peakRss;
    std::printf("[ figures  ] %d media messages: worst lateness %lld ms (%lld ms on the wall), RSS %lld -> peak %lld MB\n",
                kMediaMessages, floodLateMs, loop.wallLateMs, before >> 20, floodPeak >> 20);
    // Input is answered within 100 ms the whole time, and memory stays put.
    EXPECT_LT(floodLateMs, 100);
    EXPECT_LT(floodPeak - before, 50LL << 20);
    EXPECT_EQ(page->call().phase(), GroupCallPhase::live) << "the call goes on";
    EXPECT_TRUE(page->call().hasSocket());
    // The page answers input: the microphone button mutes.
    QToolButton* mic = page->findChild<QToolButton*>("mic");
    ASSERT_TRUE(mic);
    mic->click();
    EXPECT_FALSE(page->call().mic());
    QTest::qWait(200);

    // One message of 64 MB: refused unread; the socket closes and the call ends cleanly.
    loop.start();
    const qint64 beforeBig = rssBytes();
    g_warnings.clear();
    ASSERT_TRUE(command("big", kBigMessageBytes, 120'000)) << "the member could not send";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->call().active(); }, 60'000));
    QTest::qWait(1'000);
    const qint64 bigLateMs = loop.worstLateMs;
    const qint64 bigPeak = loop.peakRss;
    loop.stop();
    EXPECT_EQ(page->call().phase(), GroupCallPhase::failed);
    EXPECT_EQ(page->call().why(), QString("network"));
    EXPECT_TRUE(std::any_of(g_warnings.begin(), g_warnings.end(), [](const QString& w) { return w.contains("refused"); }));
    EXPECT_TRUE(page->findChild<QWidget*>("close")) << "the page shows the end";

    std::printf("[ figures  ] one %lld MB message: worst lateness %lld ms (%lld ms on the wall), RSS %lld -> peak %lld MB\n",
                kBigMessageBytes >> 20, bigLateMs, loop.wallLateMs, beforeBig >> 20, bigPeak >> 20);
    EXPECT_LT(bigLateMs, 100);
    EXPECT_LT(bigPeak - before, 50LL << 20);
}

}  // namespace
}  // namespace wdn::ui
