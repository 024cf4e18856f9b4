#include "support.h"

#include "backend_paths.h"
#include "inbox.h"

#include "wdn/device_records.h"
#include "wdn/untrusted_file.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>


#include <fcntl.h>
#include <sys/stat.h>

namespace wdn::agent::test {

std::optional<Json> readPrivateJson(const QString& path)
{
    QByteArray data;
    if (readUntrusted(path, kMaxPrivateBytes, &data, HardLinks::Allowed) != ReadStatus::Ok) return std::nullopt;
    return json::parseObject(std::string_view(data.constData(), static_cast<size_t>(data.size())));
}

DataFolder::DataFolder(const QString& origin, const QString& lang) { install(origin, lang); }

bool DataFolder::install(const QString& origin, const QString& lang) const
{
    QFile s(m_dir.path() + QStringLiteral("/server.txt"));
    QFile l(m_dir.path() + QStringLiteral("/lang.txt"));
    return s.open(QIODevice::WriteOnly | QIODevice::Truncate) && s.write(origin.toUtf8() + "\n") > 0 &&
           l.open(QIODevice::WriteOnly | QIODevice::Truncate) && l.write(lang.toUtf8()) > 0;
}

void DataFolder::inbox(const QString& name, const QByteArray& content) const
{
    QDir().mkpath(paths().inbox);
    QFile f(paths().inbox + QLatin1Char('/') + name);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
}

std::optional<Json> DataFolder::result(const QString& name) const
{
    return readJsonObject(paths().shared + QLatin1Char('/') + name + QStringLiteral(".result"));
}

// Links allowed: while the agent writes a new status it keeps the one it replaces under a
// second name, so the file has two links for a moment at every rewrite.
std::optional<Json> DataFolder::status() const
{
    return readJsonObject(paths().status(), nullptr, HardLinks::Allowed);
}

Json DataFolder::statusValue(const char* key) const
{
    const auto doc = status();
    if (!doc) return Json();
    const auto it = doc->find(key);
    return it == doc->end() ? Json() : *it;
}

bool DataFolder::inInbox(const QString& name) const
{
    return modifiedMs(paths().inbox + QLatin1Char('/') + name).has_value();
}

void DataFolder::touch(const QString& path, int64_t offsetMs)
{
    const int64_t t = QDateTime::currentMSecsSinceEpoch() + offsetMs;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = t / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = (t % 1000) * 1'000'000;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, AT_SYMLINK_NOFOLLOW);
}

StandIn::StandIn()
{
    server.listen(0);
    relays.setSessionRelay(&sessions);
}

bool pairDevice(StandIn& be, const DataFolder& data, const Json& policy)
{
    const QString code = be.backend.issuePairingCode(QStringLiteral("Na"));
    HttpBackend anon(QUrl(be.origin()), QString());
    std::optional<BackendResult> r;
    anon.call("POST", paths::kPair, Json{{"code", code.toStdString()}}, 5000, [&](const BackendResult& x) { r = x; });
    if (!waitUntil([&] { return r.has_value(); })) return false;
    const auto cfg = DeviceConfig::fromJson(r->body);
    if (!cfg || !writePrivateJson(data.paths().config(), cfg->toJson()) || !be.backend.device()) return false;
    be.backend.device()->policy = policy;
    return true;
}

AgentProcess::AgentProcess(const DataFolder& data, int tickMs, const QProcessEnvironment& extra)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WDN_AGENT_TICK_MS"), QString::number(tickMs));
    env.remove(QStringLiteral("WDN_DATA_DIR"));
    env.insert(QStringLiteral("WDN_AUTOSTART_DIR"), data.path() + QStringLiteral("/autostart"));
    // Never the session of whoever runs the tests.
    env.insert(QStringLiteral("WDN_UI_EXECUTABLE"), QString());
    const QString stubs = data.path() + QStringLiteral("/stub-bin");
    QDir().mkpath(stubs);
    QFile loginctl(stubs + QStringLiteral("/loginctl"));
    if (loginctl.open(QIODevice::WriteOnly)) {
        loginctl.write("#!/bin/sh\nexit 1\n");
        loginctl.close();
        loginctl.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    }
    env.insert(QStringLiteral("PATH"), stubs + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
    m_proc.setProcessEnvironment(env);
    // Another build of the agent may stand in, to see a test fail on it.
    m_proc.setProgram(qEnvironmentVariable("WDN_TEST_AGENT_BIN", QStringLiteral(WDN_AGENT_BIN)));
    m_proc.setArguments({QStringLiteral("run"), QStringLiteral("--data"), data.path()});
    m_proc.start();
    m_proc.waitForStarted(5000);
}

AgentProcess::~AgentProcess()
{
    terminate();
}

void AgentProcess::terminate()
{
    if (m_proc.state() == QProcess::NotRunning) return;
    m_proc.terminate();
    if (!m_proc.waitForFinished(5000)) {
        m_proc.kill();
        m_proc.waitForFinished(2000);
    }
}

QString AgentProcess::errors()
{
    m_err += QString::fromUtf8(m_proc.readAllStandardError());
    return m_err;
}

struct PlainHttpServer::Impl {
    QTcpServer server;
};

PlainHttpServer::PlainHttpServer(QByteArray answer) : m_impl(std::make_unique<Impl>())
{
    m_impl->server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_impl->server, &QTcpServer::newConnection, &m_impl->server, [this, answer] {
        while (QTcpSocket* c = m_impl->server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
            QObject::connect(c, &QTcpSocket::readyRead, c, [this, c, buffer, answer] {
                buffer->append(c->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                m_heads << buffer->left(end);
                buffer->clear();
                c->write(answer);
                c->disconnectFromHost();
            });
        }
    });
}

PlainHttpServer::~PlainHttpServer() = default;

QString PlainHttpServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_impl->server.serverPort());
}

QByteArray redirectAnswer(int status, const QString& location)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + location.toUtf8() +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

QByteArray okAnswer() { return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"; }

void FakeBackend::answer(const Call& c, BackendCallback done)
{
    BackendResult r = responder ? responder(c) : ok();
    if (hold) held.emplace_back(std::move(done), r);
    else done(r);
}

void FakeBackend::call(const QByteArray& method, const QString& path, const std::optional<Json>& body, int,
                       BackendCallback done)
{
    calls.push_back(Call{method, path, body, {}});
    answer(calls.back(), std::move(done));
}

void FakeBackend::upload(const QString& path, std::vector<UploadPart> parts, int, BackendCallback done)
{
    calls.push_back(Call{"POST", path, std::nullopt, std::move(parts)});
    answer(calls.back(), std::move(done));
}

void FakeBackend::release()
{
    auto pending = std::move(held);
    held.clear();
    for (auto& [cb, r] : pending) cb(r);
}

std::vector<FakeBackend::Call> FakeBackend::callsTo(const QString& path) const
{
    std::vector<Call> out;
    for (const auto& c : calls)
        if (c.path == path) out.push_back(c);
    return out;
}

BackendResult FakeBackend::ok(Json body)
{
    BackendResult r;
    r.kind = BackendResult::Kind::Ok;
    r.status = 200;
    r.body = std::move(body);
    return r;
}

BackendResult FakeBackend::http(int status)
{
    BackendResult r;
    r.kind = BackendResult::Kind::Http;
    r.status = status;
    r.error = QStringLiteral("HTTP %1").arg(status);
    return r;
}

BackendResult FakeBackend::timeout()
{
    BackendResult r;
    r.kind = BackendResult::Kind::Timeout;
    r.error = QStringLiteral("timeout");
    return r;
}

BackendResult FakeBackend::network()
{
    BackendResult r;
    r.kind = BackendResult::Kind::Network;
    r.error = QStringLiteral("connection refused");
    return r;
}

}  // namespace wdn::agent::test
