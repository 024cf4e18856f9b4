#pragma once
// A remote-control model over the adapter's fake, a scripted session socket, a fake injector
// and clipboard, in virtual time, with the shared folder in a temporary directory.

#include "remote/remote_control.h"

#include "wdn/platform/fake/input.h"
#include "wdn/rtc/fake_rtc.h"
#include "wdn/testing/fake_channel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wdn::ui::test {

// A model that never gets a session of its own (no socket, no injector): its banner follows the
// host's state, as in a windowed UI beside a host. Files and logs go under folder.
inline RemoteControlEnv bannerOnlyEnv(rtc::RtcFactory& rtc, VirtualTime& time, platform::Clipboard& clipboard,
                                      const QString& folder, const QString& receivedDir)
{
    RemoteControlEnv env;
    env.rtc = &rtc;
    env.clock = &time;
    env.timers = &time;
    env.watches = [](const QString&, FolderWatchHooks) { return std::unique_ptr<FolderWatch>(); };
    env.sockets = [] { return std::unique_ptr<SessionSocket>(); };
    env.perms = RcPermissions{};
    env.clipboard = &clipboard;
    env.makeInjector = [] { return std::unique_ptr<InputInjector>(); };
    env.logPath = QDir(folder).filePath("rc.log");
    env.receivedDir = receivedDir;
    env.homeDir = QDir(folder).filePath("home");
    env.debugPrint = [](const QString&) {};
    return env;
}

// The test's handle on one socket the model made; it outlives the socket.
struct SocketState {
    class FakeSocket* socket = nullptr;
    QUrl url;
    bool connected = false;
    std::vector<Json> sent;
    int closeCalls = 0;
    // Whether a close completes its handshake (onClosed follows on the next event-loop turn).
    bool answerClose = true;
    // Runs when the model closes the socket, before anything else.
    std::function<void()> beforeClose;
};

class FakeSocket : public SessionSocket {
public:
    explicit FakeSocket(std::shared_ptr<SocketState> state) : m_state(std::move(state)) { m_state->socket = this; }
    ~FakeSocket() override { m_state->socket = nullptr; }

    void open(const QUrl& url) override { m_state->url = url; }
    bool isConnected() const override { return m_state->connected; }
    void sendText(const std::string& text) override
    {
        if (!m_state->connected) return;
        if (auto j = json::parseObject(text)) m_state->sent.push_back(*j);
    }
    void close() override
    {
        if (m_state->beforeClose) m_state->beforeClose();
        ++m_state->closeCalls;
        if (!m_state->connected || !m_state->answerClose) return;
        m_state->connected = false;
        auto state = m_state;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [state] {
            if (state->socket && state->socket->onClosed) state->socket->onClosed(1000, QString());
        }, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<SocketState> m_state;
};

// Session settings for a model under test: the adapter's fake, virtual time, no folder watch
// (tests poll), and scripted sockets, each recorded in sockets as the model makes it.
inline void useTestSession(SessionEnv& env, rtc::RtcFactory& rtc, VirtualTime& vt,
                           std::vector<std::shared_ptr<SocketState>>& sockets)
{
    env.rtc = &rtc;
    env.clock = &vt;
    env.timers = &vt;
    env.watches = [](const QString&, FolderWatchHooks) { return std::unique_ptr<FolderWatch>(); };
    env.sockets = [&sockets] {
        sockets.push_back(std::make_shared<SocketState>());
        return std::make_unique<FakeSocket>(sockets.back());
    };
}

// What the parent's side keeps of a file it receives.
struct MemorySink : TransferSink {
    explicit MemorySink(std::vector<QByteArray>& out) : out(out) { out.emplace_back(); }
    void add(const QByteArray& b, std::function<void(bool)> done) override
    {
        out.back() += b;
        done(true);
    }
    void close(std::function<void(bool, std::optional<QString>)> done) override { done(true, QString("/parent/x")); }
    void abort(std::function<void()> done) override { done(); }
    std::vector<QByteArray>& out;
};

// The parent's FileLink on one end of a channel's wire: files it receives land in received,
// its ended transfers in finished, and the texts that are not the link's go to otherText.
inline std::unique_ptr<FileLink> parentLink(wdn::test::FakeChannel::End& end, VirtualTime& vt,
                                            std::vector<QByteArray>& received, std::vector<TransferPtr>& finished,
                                            std::function<void(const std::string&)> otherText)
{
    FileLink::Callbacks cb;
    cb.sendText = [&end](const std::string& t) { return end.sendText(t); };
    cb.sendBinary = [&end](const QByteArray& b) { return end.sendBinary(b); };
    cb.bufferedAmount = [&end] { return end.bufferedAmount(); };
    cb.openSink = [&received](const QString&, int64_t, std::function<void(std::shared_ptr<TransferSink>)> done) {
        done(std::make_shared<MemorySink>(received));
    };
    cb.onUpdate = [&finished](const TransferPtr& t) {
        if (!t->running()) finished.push_back(t);
    };
    auto link = std::make_unique<FileLink>(std::move(cb), vt, vt);
    FileLink* l = link.get();
    end.onText = [l, otherText = std::move(otherText)](const std::string& t) {
        if (!l->onText(t) && otherText) otherText(t);
    };
    end.onBinary = [l](const QByteArray& b) { l->onBinary(b); };
    return link;
}

class FakeInjector : public InputInjector {
public:
    struct Log {
        std::vector<RemoteInput> events;
        std::vector<std::optional<std::string>> screens;
        int ends = 0;
    };
    explicit FakeInjector(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    void handle(const RemoteInput& event) override { m_log->events.push_back(event); }
    void setScreen(const std::optional<std::string>& id) override { m_log->screens.push_back(id); }
    void endSession() override { ++m_log->ends; }

private:
    std::shared_ptr<Log> m_log;
};

// A data channel that carries its messages, in order, to a FileLink on the parent's side.
class BridgeChannel : public rtc::DataChannel {
public:
    BridgeChannel(std::string label, wdn::test::FakeChannel::End& end) : m_label(std::move(label)), m_end(end)
    {
        m_end.onText = [this](const std::string& t) { if (onText) onText(t); };
        m_end.onBinary = [this](const QByteArray& b) { if (onBinary) onBinary(b); };
    }
    std::string label() const override { return m_label; }
    rtc::ChannelState state() const override { return m_open ? rtc::ChannelState::Open : rtc::ChannelState::Closed; }
    bool sendText(const std::string& text) override
    {
        if (!m_open) return false;
        texts.push_back(text);
        return m_end.sendText(text);
    }
    bool sendBinary(const QByteArray& bytes) override { return m_open && m_end.sendBinary(bytes); }
    uint64_t bufferedAmount() const override { return static_cast<uint64_t>(m_end.bufferedAmount()); }
    void setBufferedAmountLowThreshold(uint64_t) override {}
    void close() override { m_open = false; }

    std::vector<std::string> texts;  // every text the model sent

private:
    std::string m_label;
    wdn::test::FakeChannel::End& m_end;
    bool m_open = true;
};

inline void settle()
{
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// The relay lets a scripted socket in.
inline void connectSocket(SocketState& s)
{
    ASSERT_TRUE(s.socket);
    s.connected = true;
    s.socket->onConnected();
    settle();
}

// A frame from the relay on a scripted socket.
inline void relayFrame(SocketState& s, const Json& frame)
{
    ASSERT_TRUE(s.socket);
    s.socket->onText(json::dump(frame));
    settle();
}

class RemoteFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        shared = dir.filePath("public");
        QDir().mkpath(shared + "/inbox");
        home = dir.filePath("home");
        QDir().mkpath(home);
        useTestSession(env, rtc, vt, sockets);
        perms.ensure = [this](std::function<void(PermStatus)> done) {
            ++ensureCalls;
            done(permNow);
        };
        perms.status = [this](std::function<void(PermStatus)> done) {
            ++statusCalls;
            done(permNow);
        };
        env.perms = perms;
        env.clipboard = &clipboard;
        env.makeInjector = [this] { return std::make_unique<FakeInjector>(input); };
        env.logPath = dir.filePath("rc.log");
        env.receivedDir = home + "/Downloads/Wardlyn";
        env.homeDir = home;
        env.debugPrint = [this](const QString& t) { printed.push_back(t); };
    }

    void TearDown() override
    {
        model.reset();
        settle();
    }

    void make(bool host = false)
    {
        model = std::make_unique<RemoteControl>(offerPath(), host, env);
        QObject::connect(model.get(), &RemoteControl::changed, [this] { ++notifications; });
    }

    QString offerPath() const { return shared + "/remote.json"; }

    Json offerJson(const std::string& sid, int64_t ageMs = 0, Json ice = Json()) const
    {
        return Json{{"sid", sid},
                    {"token", "tok-" + sid},
                    {"url", "ws://127.0.0.1:9/v1/rc/ws?token=old&x=1"},
                    {"by", "Mẹ"},
                    {"ice", ice},
                    {"kind", "control"},
                    {"at", formatUtcIso(vt.now().addMSecs(-ageMs))}};
    }

    void writeOffer(const Json& offer)
    {
        QFile f(offerPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(json::dump(offer)));
    }

    // One poll of the watch, with the fake adapter's completions.
    void poll(int64_t ms = RemoteControl::kWatchMs)
    {
        vt.advance(ms);
        settle();
    }

    SocketState& socket() { return *sockets.back(); }

    // Offer taken, socket connected: the session waits for the parent's offer.
    rtc::FakePeerConnection* connect(const std::string& sid = "s1", Json ice = Json::array())
    {
        writeOffer(offerJson(sid, 0, ice));
        if (!model) make();
        model->start();
        settle();
        if (sockets.empty()) return nullptr;
        connectSocket(socket());
        return rtc.last();
    }

    void relay(const Json& frame)
    {
        relayFrame(socket(), frame);
    }

    // The parent's offer answered: the session runs.
    rtc::FakePeerConnection* running(const std::string& sid = "s1")
    {
        auto* peer = connect(sid);
        if (!peer) return nullptr;
        relay(Json{{"op", "signal"}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", "v=0 offer"}}}}}});
        return peer;
    }

    // Frames the model sent with this "op".
    std::vector<Json> sentOps(const std::string& op)
    {
        std::vector<Json> out;
        for (const auto& f : socket().sent)
            if (f.value("op", "") == op) out.push_back(f);
        return out;
    }

    QString logText() const
    {
        QFile f(env.logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir dir;
    QString shared, home;
    VirtualTime vt;
    rtc::FakeRtcFactory rtc;
    platform::fake::FakeClipboard clipboard;
    std::shared_ptr<FakeInjector::Log> input = std::make_shared<FakeInjector::Log>();
    std::vector<std::shared_ptr<SocketState>> sockets;
    PermStatus permNow;
    RcPermissions perms;
    int ensureCalls = 0, statusCalls = 0, notifications = 0;
    std::vector<QString> printed;
    RemoteControlEnv env;
    std::unique_ptr<RemoteControl> model;
};

}  // namespace wdn::ui::test
