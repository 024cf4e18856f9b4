#include "inbox_sweep.h"

#include "log.h"
#include "screenshots.h"

#include "wdn/fd.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace wdn::agent {

namespace {

const QString kOutbox = QStringLiteral("outbox");

// Names some reader takes; each reader's own rules say when such a file goes.
bool takenFromInbox(const QString& name)
{
    return name.endsWith(QLatin1String(".json")) || screenshotFileName(name) ||
           (name.startsWith(QLatin1String("location-")) && name.endsWith(QLatin1String(".json.tmp")));
}

bool outboxRequestName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^\\d{1,20}\\.req$"));
    return re.match(name).hasMatch();
}

// A modification time in the future is set to now, so that the entry ages from here on.
void stampFuture(int dirFd, FolderEntry& e, int64_t nowMs)
{
    if (e.modifiedMs <= nowMs) return;
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = nowMs / 1000;
    ts[1].tv_nsec = (nowMs % 1000) * 1'000'000;
    ::utimensat(dirFd, e.nameBytes().constData(), ts, AT_SYMLINK_NOFOLLOW);
    e.modifiedMs = nowMs;
}

// A new name for a part of a tree moved up to the top.
std::string hoistName(int attempt)
{
    static std::atomic<unsigned> counter{0};
    char buf[64];
    std::snprintf(buf, sizeof buf, ".swept-%d-%u-%d", static_cast<int>(::getpid()), counter++, attempt);
    return buf;
}

bool moveUp(int fromFd, const char* name, int topFd)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string to = hoistName(attempt);
#ifdef RENAME_NOREPLACE
        if (::renameat2(fromFd, name, topFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
#else
        if (::faccessat(topFd, to.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (::renameat(fromFd, name, topFd, to.c_str()) == 0) return true;
#endif
        if (errno != EEXIST) return false;
    }
    return false;
}

bool removeAt(int dirFd, const char* name, int topFd, int depth, int& budget);

// Removes what the folder open at fd holds; below the depth bound folders are moved up to the
// top instead, where a later pass goes on with them.
void emptyFolder(int fd, int topFd, int depth, int& budget)
{
    std::vector<std::string> names;
    {
        Fd listed(::dup(fd));
        if (!listed) return;
        DIR* d = ::fdopendir(listed.get());
        if (!d) return;
        listed.release();  // closedir closes it
        while (struct dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            names.emplace_back(n);
            if (static_cast<int>(names.size()) >= budget) break;
        }
        ::closedir(d);
    }
    for (const auto& n : names) {
        if (budget <= 0) return;
        if (depth + 1 >= kMaxSweepDepth) {
            if (::unlinkat(fd, n.c_str(), 0) == 0) --budget;
            else if ((errno == EISDIR || errno == EPERM) && moveUp(fd, n.c_str(), topFd)) --budget;
            continue;
        }
        removeAt(fd, n.c_str(), topFd, depth + 1, budget);
    }
}

bool removeAt(int dirFd, const char* name, int topFd, int depth, int& budget)
{
    if (budget <= 0) return false;
    if (::unlinkat(dirFd, name, 0) == 0) {
        --budget;
        return true;
    }
    if (errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    // A folder: opened without following a link, so a link put in its place meanwhile is
    // refused here and removed as a link by a later pass.
    {
        const Fd folder(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!folder) return false;
        emptyFolder(folder.get(), topFd, depth, budget);
    }
    if (budget <= 0) return false;
    if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0) {
        --budget;
        return true;
    }
    return errno == ENOENT;
}

// The UI's outbox: small request files stay for their hour, everything else goes after the minute.
void sweepOutbox(int inboxFd, const QString& inbox, int64_t nowMs, int& budget)
{
    const Fd outbox(::openat(inboxFd, "outbox", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!outbox) return;
    const int fd = outbox.get();
    for (auto& e : listFolderAt(fd, inbox + QLatin1Char('/') + kOutbox)) {
        if (budget <= 0) break;
        stampFuture(fd, e, nowMs);
        const int64_t age = nowMs - e.modifiedMs;
        const bool request = e.regular && e.links == 1 && e.sizeBytes <= kMaxOutboxRequestBytes && outboxRequestName(e.name);
        if (age < (request ? kOutboxRequestMs : kUnclaimedInboxMs)) continue;
        removeAt(fd, e.nameBytes().constData(), inboxFd, 1, budget);
    }
}

}  // namespace

bool isReportFile(const QString& name)
{
    static const QStringList reports = {
        "foreground.json", "open_apps.json", "lockscreen.json", "mac_perm.json",
        "mac_tabs.json",   "mac_web.json",   "mac_tabs_diag.json",
    };
    return reports.contains(name);
}

void sweepInbox(const QString& inbox, std::vector<FolderEntry>& entries, int64_t nowMs, int budget, int64_t maxMs,
                const Clock& clock)
{
    const int64_t startedMs = clock.nowMs();
    const Fd folder(::open(QFile::encodeName(inbox).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return;
    const int fd = folder.get();
    // A flood of names is counted, not listed.
    PassLines lines(QStringLiteral("Xoá tệp không ai đọc trong hộp thư"));
    auto gone = [&](const FolderEntry& e) {
        if (budget <= 0) return false;
        const int before = budget;
        const bool removed = removeAt(fd, e.nameBytes().constData(), fd, 0, budget);
        if (removed && budget < before) lines.add(e.name);
        return removed;
    };
    std::vector<FolderEntry> kept;
    kept.reserve(entries.size());
    bool over = false;
    size_t seen = 0;
    for (auto& e : entries) {
        // What is left waits for the next pass. Reading the clock costs: now and then is enough.
        if (!over && seen++ % 64 == 0) over = clock.nowMs() - startedMs >= maxMs;
        if (budget <= 0 || over) {
            kept.push_back(std::move(e));
            continue;
        }
        // A request its reader looks at itself.
        if (!e.looked) {
            kept.push_back(std::move(e));
            continue;
        }
        stampFuture(fd, e, nowMs);
        const bool old = nowMs - e.modifiedMs >= kUnclaimedInboxMs;
        bool drop = false;
        if (e.folder) {
            if (e.name == kOutbox && e.undecodable.isEmpty()) sweepOutbox(fd, inbox, nowMs, budget);
            else drop = old;
        } else if (!e.undecodable.isEmpty() || !takenFromInbox(e.name)) {
            drop = old;
        } else if (isReportFile(e.name)) {
            // Reports are small JSON files; the readers refuse anything else, so nothing else
            // would ever remove it.
            drop = old && (!e.regular || e.links > 1 || e.sizeBytes > kMaxJsonBytes);
        }
        if (!drop || !gone(e)) kept.push_back(std::move(e));
    }
    lines.flush();
    entries = std::move(kept);
}

}  // namespace wdn::agent
