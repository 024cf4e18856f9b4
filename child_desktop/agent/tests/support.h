#pragma once
// Shared pieces of the agent's tests: a temporary data folder, the real agent as a process,
// the stand-in backend in-process, and fakes.

#include "backend.h"
#include "settings.h"
#include "system.h"

#include "dev_backend.h"
#include "dev_relays.h"
#include "session_relay.h"
#include "http_server.h"

#include "wdn/json.h"
#include "wdn/testing/qt_wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace wdn::agent::test {

using ::wdn::test::waitUntil;

// A data folder in a temporary directory with "server.txt" and "lang.txt".
class DataFolder {
public:
    explicit DataFolder(const QString& origin = QStringLiteral("http://127.0.0.1:9"), const QString& lang = "en");
    QString path() const { return m_dir.path(); }
    AgentPaths paths() const { return AgentPaths(m_dir.path()); }
    // Writes the installer's "server.txt" and "lang.txt" (again, after a volume was mounted over
    // the folder); false when that failed.
    bool install(const QString& origin, const QString& lang = "en") const;
    // Writes a file into the inbox under its final name (as the UI does).
    void inbox(const QString& name, const QByteArray& content) const;
    void inboxJson(const QString& name, const Json& value) const { inbox(name, QByteArray::fromStdString(value.dump())); }
    // The answer file "<name>.result" of the shared folder, decoded; nullopt when absent.
    std::optional<Json> result(const QString& name) const;
    // The agent's "status.json", read as the app reads it; nullopt when missing or not a JSON object.
    std::optional<Json> status() const;
    // One member of the status document from a single read; null when the document or the
    // member is missing. A second read could find what the first did not.
    Json statusValue(const char* key) const;
    bool inInbox(const QString& name) const;
    // Sets a file's modification time to now + offsetMs (links not followed).
    static void touch(const QString& path, int64_t offsetMs);

private:
    QTemporaryDir m_dir;
};

// The stand-in backend, listening on loopback.
struct StandIn {
    StandIn();
    dev::HttpServer server;
    dev::DevBackend backend{server};
    dev::SessionRelay sessions{server};
    dev::DevRelays relays{server, backend};
    QString origin() const { return server.origin(); }
};

// Pairs over the stand-in backend's own API and leaves the device record in data as pairing
// would; the device's policy is then policy. False when that failed.
bool pairDevice(StandIn& be, const DataFolder& data, const Json& policy = Json::object());

// One of the agent's own JSON object files as it stands (no fallback to its good copy); none
// when missing or broken.
std::optional<Json> readPrivateJson(const QString& path);

// The real wdn_agent, started with "run --data DIR". It keeps no UI running and finds nobody at
// the screen (a "loginctl" that knows no seat comes first on its PATH), unless extra says so.
class AgentProcess {
public:
    explicit AgentProcess(const DataFolder& data, int tickMs = 500, const QProcessEnvironment& extra = {});
    ~AgentProcess();
    bool running() const { return m_proc.state() == QProcess::Running; }
    // What it wrote to standard error so far.
    QString errors();
    void terminate();
    QProcess& process() { return m_proc; }

private:
    QProcess m_proc;
    QString m_err;
};

// A bare HTTP server on loopback that answers every request the same way and keeps the head of
// each (request line and headers).
class PlainHttpServer {
public:
    explicit PlainHttpServer(QByteArray answer);
    ~PlainHttpServer();
    QString origin() const;
    QList<QByteArray> heads() const { return m_heads; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    QList<QByteArray> m_heads;
};

// An answer that sends the client to another place with that status (302, 307, 308).
QByteArray redirectAnswer(int status, const QString& location);
// An answer of 200 with an empty JSON object.
QByteArray okAnswer();

// A system layer that records what was asked of it.
class FakeSystem : public SystemTools {
public:
    QString hardwareId() override { return QStringLiteral("HW-TEST-1"); }
    QString osVersion() override { return QStringLiteral("macOS 14.5"); }
    void ensureUi(bool locked) override
    {
        ++ensureUiCalls;
        lockedAsked = locked;
    }
    int uiLosses() const override { return losses; }
    void lookAtLockScreen(std::function<void(LockSight)> done) override { done(sight); }
    void restartUi() override { calls << QStringLiteral("restartUi"); }
    void lockSession() override { calls << QStringLiteral("lockSession"); }
    void shutdown(const QString& notice) override { calls << QStringLiteral("shutdown:") + notice; }
    void restart(const QString& notice) override { calls << QStringLiteral("restart:") + notice; }
    void signOut() override { calls << QStringLiteral("signOut"); }
    void closeApp(const QString& name) override { calls << QStringLiteral("closeApp:") + name; }
    void notify(const QString& text) override { calls << QStringLiteral("notify:") + text; }
    QStringList calls;
    int ensureUiCalls = 0;
    bool lockedAsked = false;
    int losses = 0;                         // the app the agent started ended or stopped
    LockSight sight = LockSight::Unknown;  // what a look at the screen finds
};

// A backend that answers from a script, synchronously; records every call.
class FakeBackend : public wdn::agent::Backend {
public:
    struct Call {
        QByteArray method;
        QString path;
        std::optional<Json> body;
        std::vector<UploadPart> parts;
    };
    std::vector<Call> calls;
    // Answers by path; a missing entry answers 200 {}.
    std::function<BackendResult(const Call&)> responder;
    // Calls whose answer is held back until release() (when hold is set).
    bool hold = false;
    std::deque<std::pair<BackendCallback, BackendResult>> held;

    void call(const QByteArray& method, const QString& path, const std::optional<Json>& body, int timeoutMs,
              BackendCallback done) override;
    void upload(const QString& path, std::vector<UploadPart> parts, int timeoutMs, BackendCallback done) override;
    void release();
    std::vector<Call> callsTo(const QString& path) const;

    static BackendResult ok(Json body = Json::object());
    static BackendResult http(int status);
    static BackendResult timeout();
    static BackendResult network();

private:
    void answer(const Call& c, BackendCallback done);
};

}  // namespace wdn::agent::test
