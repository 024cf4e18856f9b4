#include "relay_files.h"

#include "inbox.h"
#include "log.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wdn::agent {

std::string RelayContext::nowIso() const { return formatUtcIso(clock.now()); }

std::string RelayContext::freshStamp(int64_t& lastMs) const
{
    lastMs = std::max(clock.nowMs(), lastMs + 1);
    return formatUtcIso(QDateTime::fromMSecsSinceEpoch(lastMs, Qt::UTC));
}

std::optional<uint> RelayContext::cachedConsoleUid() const
{
    if (!consoleUid) return std::nullopt;
    const int64_t now = clock.nowMs();
    if (lastConsoleAskMs < 0 || now - lastConsoleAskMs >= kConsoleUidCacheMs || now < lastConsoleAskMs) {
        lastConsoleUid = consoleUid();
        lastConsoleAskMs = now;
    }
    return lastConsoleUid;
}

AtomicWriteOptions relayFileOptions(const RelayContext& ctx)
{
    AtomicWriteOptions o;
    o.mode = 0600;
    if (ctx.runsAsRoot) {
        if (const auto uid = ctx.cachedConsoleUid()) o.ownerUid = static_cast<uid_t>(*uid);
    }
    return o;
}

bool writeRelayFile(const RelayContext& ctx, const QString& name, const Json& value, QString* error)
{
    AtomicWriteOptions o = relayFileOptions(ctx);
    o.createParent = true;
    return writeFileAtomic(ctx.sharedFile(name), QByteArray::fromStdString(json::dump(value)), o, error);
}

bool handRelayFiles(const RelayContext& ctx, const QStringList& names, std::optional<uint> uid)
{
    const uid_t owner = uid ? static_cast<uid_t>(*uid) : ::geteuid();
    bool all = true;
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(ctx.sharedFile(name));
        // The file itself, never what a link at its name points to.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (errno != ENOENT) all = false;
            continue;
        }
        struct stat st {};
        const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        (st.st_uid == owner || ::fchown(fd, owner, static_cast<gid_t>(-1)) == 0) &&
                        ((st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
        ::close(fd);
        if (!ok) {
            all = false;
            logLine(QStringLiteral("Không trao được %1 cho người dùng %2").arg(name).arg(owner));
        }
    }
    return all;
}

std::optional<Json> readRelayFile(const RelayContext& ctx, const QString& name)
{
    // Nobody but the agent makes names in the shared folder: a second link to a relay file
    // is one the child made elsewhere to its own file, harmless here.
    return readJsonObject(ctx.sharedFile(name), nullptr, HardLinks::Allowed);
}

void OneAtATime::run()
{
    if (m_busy) {
        m_again = true;
        return;
    }
    m_busy = true;
    m_job([this, alive = std::weak_ptr<bool>(m_alive), once = std::make_shared<bool>(false)] {
        if (alive.expired() || *once) return;
        *once = true;
        m_busy = false;
        if (m_again) {
            m_again = false;
            run();
        }
    });
}

void fetchFromBackend(RelayContext& ctx, const char* path, const QString& what, std::weak_ptr<int> alive,
                      std::function<void(const Json& answer)> got)
{
    ctx.backend.call("GET", QString::fromLatin1(path), std::nullopt, kCallTimeoutMs,
                     [what, alive = std::move(alive), got = std::move(got)](const BackendResult& r) {
                         if (alive.expired()) return;
                         if (!r.ok() || !r.body.is_object()) {
                             logLine(QStringLiteral("Không tải được %1: %2").arg(what, r.error));
                             return;
                         }
                         got(r.body);
                     });
}

int64_t messageId(const Json& message)
{
    if (!message.is_object()) return 0;
    auto it = message.find("id");
    if (it == message.end()) return 0;
    return json::numberAsInt(*it).value_or(0);
}

bool insertMessage(std::vector<Json>& messages, const Json& message)
{
    const int64_t id = messageId(message);
    for (const auto& m : messages)
        if (messageId(m) == id) return false;
    messages.push_back(message);
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Json& a, const Json& b) { return messageId(a) < messageId(b); });
    return true;
}

std::vector<Json> messagesFrom(const Json& list)
{
    std::vector<std::pair<int64_t, const Json*>> byId;
    if (list.is_array())
        for (const auto& m : list)
            if (m.is_object()) byId.emplace_back(messageId(m), &m);
    std::stable_sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    byId.erase(std::unique(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               byId.end());
    std::vector<Json> out;
    out.reserve(byId.size());
    for (const auto& [id, m] : byId) out.push_back(*m);
    return out;
}

std::set<int64_t> messageIds(const std::vector<Json>& messages)
{
    std::set<int64_t> ids;
    for (const auto& m : messages) ids.insert(messageId(m));
    return ids;
}

void keepArrivedMeanwhile(std::vector<Json>& history, const std::vector<Json>& now, const std::set<int64_t>& heldBefore)
{
    for (const auto& m : now)
        if (!heldBefore.count(messageId(m))) insertMessage(history, m);
}

void trimMessages(std::vector<Json>& messages, size_t max)
{
    if (messages.size() > max) messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(max));
}

void noteRefused(std::vector<Json>& refused, const QString& name, const std::string& text, int status,
                 const std::string& at, const Json& extra)
{
    Json entry{{"request", name.toStdString()}};
    for (const auto& [k, v] : extra.items()) entry[k] = v;
    entry["text"] = text;
    entry["status"] = status;
    entry["at"] = at;
    refused.push_back(std::move(entry));
    if (refused.size() > kMaxRefused)
        refused.erase(refused.begin(), refused.end() - static_cast<std::ptrdiff_t>(kMaxRefused));
}

}  // namespace wdn::agent
