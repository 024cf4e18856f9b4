// Files of a remote-control session: received files, the banner state with its file
// "rc_state.json" for a host, and the outbox through which a process without the session
// hands a file to the one that has it.
#include "remote/remote_control.h"

#include "remote/received_files.h"

#include "wdn/atomic_file.h"
#include "wdn/ui/shared_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace wdn::ui {

namespace {

const QString kStateName = QStringLiteral("rc_state.json");

const char* dirName(TransferDir d, bool envelope)
{
    if (envelope) return d == TransferDir::incoming ? "toChild" : "toParent";
    return d == TransferDir::incoming ? "in" : "out";
}

const char* statusName(TransferState s)
{
    switch (s) {
    case TransferState::done: return "done";
    case TransferState::cancelled: return "cancelled";
    default: return "failed";
    }
}

// Windows path normalisation: one kind of separator, no "." or ".." pieces, no doubled
// separators except a leading pair.
QString normaliseWindowsPath(QString path)
{
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QString prefix;
    if (path.startsWith(QStringLiteral("\\\\"))) prefix = QStringLiteral("\\\\");
    else if (path.size() >= 2 && path[1] == QLatin1Char(':')) {
        prefix = path.left(2);
        if (path.size() > 2 && path[2] == QLatin1Char('\\')) prefix += QLatin1Char('\\');
    } else if (path.startsWith(QLatin1Char('\\'))) prefix = QStringLiteral("\\");
    const QString rest = path.mid(prefix.size());
    QStringList parts;
    for (const QString& piece : rest.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String(".")) continue;
        if (piece == QLatin1String("..")) {
            if (!parts.isEmpty() && parts.last() != QLatin1String("..")) parts.removeLast();
            else if (prefix.isEmpty()) parts << piece;
            continue;
        }
        parts << piece;
    }
    return prefix + parts.join(QLatin1Char('\\'));
}

}  // namespace

bool RemoteControl::allowedOutboxPath(const QString& path)
{
    const QString p = normaliseWindowsPath(path).toLower();
    static const QRegularExpression drive(QStringLiteral("^[a-z]:\\\\"));
    const bool absolute = p.startsWith(QLatin1Char('\\')) || drive.match(p).hasMatch();
    if (!absolute || p.startsWith(QStringLiteral("\\\\"))) return false;
    QString systemRoot = qEnvironmentVariable("SystemRoot");
    if (systemRoot.isEmpty()) systemRoot = QStringLiteral("C:\\Windows");
    const QString root = normaliseWindowsPath(systemRoot).toLower();
    if (p == root || p.startsWith(root + QLatin1Char('\\'))) return false;
    for (const char* prefix : {"c:\\program files", "c:\\programdata", "c:\\$recycle.bin", "c:\\system volume information"})
        if (p.startsWith(QLatin1String(prefix))) return false;
    if (p.contains(QStringLiteral("\\appdata\\")) && !p.contains(QStringLiteral("\\appdata\\local\\temp\\"))) return false;
    return true;
}

void RemoteControl::openSink(const QString& name, int64_t, std::function<void(std::shared_ptr<TransferSink>)> done)
{
    done(FileSink::open(m_rc.receivedDir, name));
}

void RemoteControl::onTransfer(const TransferPtr& t)
{
    if (!m_transfers.count(t->id)) m_transferOrder.push_back(t->id);
    m_transfers[t->id] = t;
    if (!t->running()) {
        m_transfers.erase(t->id);
        m_transferOrder.erase(std::remove(m_transferOrder.begin(), m_transferOrder.end(), t->id), m_transferOrder.end());
        if (m_socket)
            m_socket->sendText(json::dump(envelope::file(dirName(t->dir, true), t->name.toStdString(), t->size,
                                                         statusName(t->state))));
        if (t->state == TransferState::done) {
            Json notice{{"dir", dirName(t->dir, false)}, {"name", t->name.toStdString()}};
            if (t->dir == TransferDir::incoming && t->path) notice["path"] = t->path->toStdString();
            notice["at"] = formatLocalIso(m_env.clock->now());
            m_notice = notice;
        }
    }
    writeBanner();
}

Json RemoteControl::bannerMap() const
{
    Json transfers = Json::array();
    for (const QString& id : m_transferOrder) {
        const auto it = m_transfers.find(id);
        if (it == m_transfers.end()) continue;
        const Transfer& t = *it->second;
        const double progress =
            t.size <= 0 ? 1.0 : std::clamp(static_cast<double>(t.bytes) / static_cast<double>(t.size), 0.0, 1.0);
        transfers.push_back(Json{{"dir", dirName(t.dir, false)}, {"name", t.name.toStdString()}, {"progress", progress}});
    }
    Json map{{"transfers", transfers}};
    if (m_notice) map["notice"] = *m_notice;
    if (m_pickCount > 0) map["pick"] = m_pickCount;
    map["sid"] = m_offer ? Json(m_offer->sid) : Json();
    return map;
}

void RemoteControl::writeBanner(bool force)
{
    m_banner = bannerMap();
    notify();
    if (!m_host) return;
    const QDateTime now = m_env.clock->now();
    const bool due = !m_lastBannerWrite || m_lastBannerWrite->msecsTo(now) >= kBannerWriteGapMs;
    if (!force && !due && !m_transferOrder.empty()) return;
    m_lastBannerWrite = now;
    writeFileAtomic(QDir(sharedFolder()).filePath(kStateName), QByteArray::fromStdString(json::dump(m_banner)));
}

void RemoteControl::readBannerState()
{
    if (!m_offer) return;
    const auto text = readSharedFile(QDir(sharedFolder()).filePath(kStateName));
    if (!text) return;
    const auto state = json::parseObject(text->toStdString());
    if (!state) return;
    const auto sid = state->find("sid");
    if (sid == state->end() || *sid != Json(m_offer->sid)) return;
    if (json::dump(*state) == json::dump(m_banner)) return;
    m_banner = *state;
    notify();
}

bool RemoteControl::hostGone() const
{
    if (!m_offer) return false;
    const QDateTime now = m_env.clock->now();
    if (m_offer->at.isValid() && m_offer->at.msecsTo(now) < kHostGoneMs) return false;
    const QString path = QDir(sharedFolder()).filePath(kStateName);
    if (const auto text = readSharedFile(path)) {
        const auto state = json::parseObject(text->toStdString());
        const QDateTime modified = QFileInfo(path).lastModified();
        if (state && state->contains("sid") && (*state)["sid"] == Json(m_offer->sid) && modified.isValid() &&
            modified.msecsTo(now) <= kHostGoneMs)
            return false;
    }
    return true;
}

void RemoteControl::sendFile(const QString& path, std::function<void()> done)
{
    if (!m_socket) {
        // Another process holds the session: leave it a request.
        const QString outbox = outboxFolder();
        QDir().mkdir(outbox);
        const qint64 micros = m_env.clock->now().toMSecsSinceEpoch() * 1000;
        QString name = QStringLiteral("%1.req").arg(micros);
        // Two requests within one millisecond keep their order.
        for (int n = 1; QFileInfo::exists(QDir(outbox).filePath(name)) && n < 1000; ++n)
            name = QStringLiteral("%1.req").arg(micros + n);
        QFile f(QDir(outbox).filePath(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) f.write(path.toUtf8());
        if (done) done();
        return;
    }
    const QFileInfo info(path);
    if (!m_link || !info.isFile()) {
        if (done) done();
        return;
    }
    m_link->send(info.fileName(), info.size(), fileChunks(path), [done](const TransferPtr&) {
        if (done) done();
    });
}

void RemoteControl::cancelTransfers()
{
    if (!m_link) return;
    const auto copy = m_transfers;
    for (const auto& [id, t] : copy) m_link->cancel(t);
}

void RemoteControl::readOutbox()
{
    // One request at a time: two ticks never take the same one.
    if (m_outboxBusy || !m_socket || !m_link) return;
    if (m_link->outTransfer() && m_link->outTransfer()->running()) return;
    const QDir outbox(outboxFolder());
    if (!outbox.exists()) return;
    m_outboxBusy = true;
    const QStringList names = outbox.entryList({QStringLiteral("*.req")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    std::optional<QString> taken;
    // A request counts only for the session in which it was made: older ones are dropped.
    const qint64 sessionStartUs = m_offer && m_offer->at.isValid() ? m_offer->at.toMSecsSinceEpoch() * 1000 : 0;
    for (const QString& name : names) {
        const QString requestPath = outbox.filePath(name);
        bool named = false;
        qint64 madeUs = name.chopped(4).toLongLong(&named);
        if (!named) madeUs = QFileInfo(requestPath).lastModified().toMSecsSinceEpoch() * 1000;
        if (madeUs < sessionStartUs) {
            QFile::remove(requestPath);
            continue;
        }
        // A FIFO or a link under a request's name must not stall or mislead the host.
        const auto text = readSharedFile(requestPath, 64 * 1024);
        const QString path = text ? QString::fromUtf8(*text).trimmed() : QString();
        QFile::remove(requestPath);
        // Only a regular file of the user's own may leave this way.
        const auto sendable = sendablePath(path, m_rc.homeDir);
        if (!m_host) {
            if (sendable) taken = *sendable;
            break;
        }
        if (sendable && allowedOutboxPath(path)) {
            taken = *sendable;
            break;
        }
    }
    if (!taken) {
        m_outboxBusy = false;
        return;
    }
    const uint64_t gen = generation();
    std::weak_ptr<bool> alive = aliveToken();
    sendFile(*taken, [this, alive, gen] {
        if (!alive.expired() && current(gen)) m_outboxBusy = false;
    });
}

}  // namespace wdn::ui
