#include "session_offers.h"

#include "dial_relay.h"
#include "inbox.h"
#include "log.h"

#include <QFile>

#include <cerrno>
#include <memory>
#include <cstring>
#include <unistd.h>

namespace wdn::agent {

namespace {

QString kindText(const Json& kind) { return kind.is_string() ? QString::fromStdString(kind.get<std::string>()) : QString(); }

Json copied(const Json& push, const char* key)
{
    auto it = push.find(key);
    return it == push.end() ? Json() : *it;
}

}  // namespace

QString offerFileFor(const Json& kind)
{
    const QString k = kindText(kind);
    if (k == QLatin1String("talk")) return QStringLiteral("talk.json");
    if (k == QLatin1String("camera")) return QStringLiteral("camera.json");
    if (k == QLatin1String("files")) return QStringLiteral("files.json");
    if (k == QLatin1String("call")) return QStringLiteral("call.json");
    return QStringLiteral("remote.json");
}

const QStringList& offerFiles()
{
    static const QStringList files{QStringLiteral("remote.json"), QStringLiteral("files.json"), QStringLiteral("call.json"),
                                   QStringLiteral("talk.json"), QStringLiteral("camera.json")};
    return files;
}

SessionOffers::SessionOffers(RelayContext& ctx, DialRelay& dial)
    : m_ctx(ctx), m_dial(dial), m_remove([](const QString& path) {
          return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT ? 0 : errno;
      })
{
}

SessionOffers::~SessionOffers()
{
    for (const auto id : m_retries) m_ctx.timers.cancel(id);
}

bool SessionOffers::applyRemote(const Json& push, QString* error)
{
    if (!push.is_object()) return true;
    const Json op = copied(push, "op");
    const Json kind = copied(push, "kind");
    if (op == "end") {
        // One unreadable file must not keep the others.
        for (const QString& name : offerFiles()) {
            QString why;
            if (!endRemote(m_ctx.sharedFile(name), copied(push, "sid"), &why))
                logLine(QStringLiteral("Không đóng được lời mời %1: %2").arg(name, why));
        }
        return true;
    }
    if (op != "start") return true;

    const bool call = kindText(kind) == QLatin1String("call");
    Json offer = Json::object();
    for (const char* key : {"sid", "token", "url", "by", "ice"}) offer[key] = copied(push, key);
    offer["kind"] = kind.is_null() ? Json("control") : kind;
    if (call) {
        offer["video"] = copied(push, "video") != Json(false);
        // The parent answered the child's own ring: that is the call the child is waiting for.
        if (m_dial.dialState() == "ringing") m_dial.writeDial(Json{{"state", "answered"}});
        else offer["incoming"] = true;
    }
    offer["at"] = m_ctx.nowIso();
    const QString name = offerFileFor(kind);
    QString why;
    if (!writeRelayFile(m_ctx, name, offer, &why)) {
        if (error) *error = why;
        return false;
    }
    logLine(QStringLiteral("Phiên %1: đã ghi lời mời %2").arg(QString::fromStdString(json::textForm(offer["sid"])), name));
    return true;
}

bool SessionOffers::endRemote(const QString& path, const Json& sid, QString* error)
{
    ReadStatus status = ReadStatus::Ok;
    const auto offer = readJsonObject(path, &status, HardLinks::Allowed);
    if (status == ReadStatus::Missing) return true;
    if (!offer) {
        if (error) *error = QStringLiteral("không đọc được JSON");
        return false;
    }
    if (copied(*offer, "sid") != sid) return true;
    endAttempt(path, sid, 1);
    return true;
}

void SessionOffers::endAttempt(const QString& path, const Json& sid, int attempt)
{
    const int err = m_remove(path);
    if (err == 0) {
        logLine(QStringLiteral("Phiên %1: đã xoá lời mời %2")
                    .arg(QString::fromStdString(json::textForm(sid)), path.section(QLatin1Char('/'), -1)));
        return;
    }
    const QString why = QString::fromLocal8Bit(std::strerror(err));
    if (attempt >= kEndAttempts || !modifiedMs(path)) {
        logLine(QStringLiteral("Không xoá được %1: %2").arg(path, why));
        return;
    }
    auto id = std::make_shared<TimerSource::Id>(0);
    *id = m_ctx.timers.start(kEndRetryMs, [this, path, sid, attempt, id] {
        m_retries.erase(*id);
        // The file may hold a newer session's offer by now.
        const auto offer = readJsonObject(path, nullptr, HardLinks::Allowed);
        if (!offer || copied(*offer, "sid") != sid) return;
        endAttempt(path, sid, attempt + 1);
    });
    m_retries.insert(*id);
}

}  // namespace wdn::agent
