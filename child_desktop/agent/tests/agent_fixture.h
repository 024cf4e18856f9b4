#pragma once
// An Agent in virtual time with a scripted backend and a recording system layer. The virtual
// clock starts at the real time, so the inbox files' real modification times line up with it.

#include "agent.h"
#include "backend_paths.h"
#include "log.h"
#include "support.h"

#include "wdn/i18n.h"
#include "wdn/password.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/inotify.h>
#include <unistd.h>

namespace wdn::agent::test {

struct AgentFixture {
    DataFolder data;
    VirtualTime vt{QDateTime::currentDateTime()};
    FakeBackend backend;
    FakeSystem system;
    Json policy = Json::object();
    int64_t tickPauseMs = kTickPauseMs;
    std::unique_ptr<Agent> agent;
    // Answers by path; unset paths answer 200 {} (the policy path answers the policy).
    std::map<QString, std::function<BackendResult()>> answers;

    AgentFixture()
    {
        backend.responder = [this](const FakeBackend::Call& c) {
            if (auto it = answers.find(c.path); it != answers.end()) return it->second();
            if (c.path == QLatin1String(paths::kPolicy)) return FakeBackend::ok(Json{{"policy", policy}});
            return FakeBackend::ok();
        };
    }
    ~AgentFixture()
    {
        if (agent) agent->stop();
    }

    void start()
    {
        AgentEnv env{data.paths(), QUrl(QStringLiteral("http://127.0.0.1:9")),
                     DeviceConfig{"d1", "tok", "Na", "hw", "2026-01-01T00:00:00.000Z"},
                     vt, vt, backend, system, tickPauseMs, false, false, "en", "en_US"};
        agent = std::make_unique<Agent>(env);
        agent->start();
        vt.advance(0);  // the first tick
    }
    void tick() { vt.advance(tickPauseMs); }
    // For tests of used minutes, which belong to a day: midday today, so a run just before
    // midnight does not cross into the next day midway.
    void atMiddayToday() { vt.set(QDateTime(QDate::currentDate(), QTime(12, 0))); }
    void push(const Json& p)
    {
        policy = p;
        agent->onPush(Json{{"type", "update"}, {"policy", p}});
    }
    Json status() const { return data.status().value_or(Json()); }
    QString inboxPath(const QString& name) const { return data.paths().inbox + QLatin1Char('/') + name; }
    // Sets a file's modification time relative to the virtual clock.
    void age(const QString& name, int64_t ageMs) const
    {
        DataFolder::touch(inboxPath(name), vt.nowMs() - ageMs - QDateTime::currentMSecsSinceEpoch());
    }
};

// The agent's log lines while it lives, in a file of its own.
struct LogCapture {
    QTemporaryDir dir;
    LogCapture() { setLogFile(path()); }
    ~LogCapture() { setLogFile(QString()); }
    QString path() const { return dir.path() + QStringLiteral("/agent-errors.log"); }
    std::string text() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    // Lines that hold part.
    int count(const char* part) const
    {
        int n = 0;
        const std::string all = text();
        for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
        return n;
    }
    int lines() const
    {
        const std::string all = text();
        return static_cast<int>(std::count(all.begin(), all.end(), '\n'));
    }
};

// Counts the files moved onto one name of a folder (an atomic write each) from now on.
class RenameCounter {
public:
    RenameCounter(const QString& folder, const char* name) : m_name(name)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0) ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
    }
    ~RenameCounter()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int count()
    {
        alignas(struct inotify_event) char buf[64 * 1024];
        for (ssize_t n; (n = ::read(m_fd, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(p);
                if (e->len && m_name == e->name) ++m_count;
                p += sizeof(struct inotify_event) + e->len;
            }
        }
        return m_count;
    }

private:
    int m_fd = -1;
    std::string m_name;
    int m_count = 0;
};

// A password record for "secret" with few iterations (tests need no slow hashing).
inline Json passwordRecord(const std::string& password = "secret")
{
    const QByteArray salt = "0123456789abcdef";
    const QByteArray key = pbkdf2Sha256(QByteArray::fromStdString(password), salt, 1000);
    return Json{{"salt", salt.toBase64().toStdString()}, {"hash", key.toBase64().toStdString()}, {"iterations", 1000}};
}

}  // namespace wdn::agent::test
