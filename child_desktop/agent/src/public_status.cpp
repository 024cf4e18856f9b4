#include "public_status.h"

#include "log.h"

#include "wdn/atomic_file.h"
#include "wdn/fd.h"
#include "wdn/i18n.h"
#include "wdn/known_apps.h"
#include "wdn/time.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wdn::agent {

namespace {

Json optionalLocal(const std::optional<QDateTime>& t)
{
    return t ? Json(formatLocalIso(*t)) : Json();
}

}  // namespace

Json buildStatusDocument(const StatusInputs& in)
{
    const Policy& p = in.policy;
    const Evaluation& v = in.verdict;
    const bool paused = in.pausedUntil.has_value();

    std::vector<std::string> blocked;
    for (const auto& key : v.blockedApps) {
        const KnownApp* app = findApp(key, p.apps.customApps);
        blocked.push_back(app ? app->name() : key);
    }
    std::sort(blocked.begin(), blocked.end());

    Json schedules = Json::array();
    for (const auto& s : p.schedules) {
        if (!s.enabled) continue;
        std::vector<int64_t> days = s.days.sorted();
        const bool active = std::find(v.activeSchedules.begin(), v.activeSchedules.end(), s) != v.activeSchedules.end();
        schedules.push_back(Json{{"label", s.label},
                                 {"start", s.start.toString()},
                                 {"end", s.end.toString()},
                                 {"days", days},
                                 {"action", std::string(scheduleActionName(s.action))},
                                 {"active", active}});
    }

    Json appsToday = Json::object();
    for (const auto& [key, minutes] : in.usage.apps) json::appendNew(appsToday, key, minutes);

    Json doc = Json::object();
    doc["updatedAt"] = formatLocalIso(in.now);
    doc["managed"] = true;
    doc["summary"] = v.describe();
    doc["locked"] = v.locked();
    doc["lockReason"] = v.reason ? Json(std::string(lockReasonName(*v.reason))) : Json();
    doc["remainingMin"] = v.remainingMin ? Json(*v.remainingMin) : Json();
    doc["dailyLimitMin"] = p.dailyLimitMin ? Json(*p.dailyLimitMin) : Json();
    doc["usedMin"] = in.usage.totalMin;
    doc["noInternet"] = v.noInternet;
    doc["internetBackAt"] = v.noInternet ? optionalLocal(internetBackAt(p, in.now)) : Json();
    doc["internetOffWhy"] = v.noInternet ? Json(internetOffWhy(p, in.now)) : Json();
    doc["noGames"] = v.noGames;
    doc["webFilter"] = p.web.enabled ? Json(std::string(webFilterLevelName(p.web.level))) : Json();
    doc["blockedApps"] = blocked;
    doc["installBlock"] = p.install.activeAt(in.now) && !paused;
    doc["schedules"] = schedules;
    doc["appsToday"] = appsToday;
    doc["screenshots"] = p.screenshots.enabled;
    doc["shotEverySec"] = p.screenshots.intervalSec;
    doc["blockShorts"] = p.web.blockShorts;
    doc["blockFbVideo"] = p.web.blockFbVideo;
    doc["pausedUntil"] = optionalLocal(in.pausedUntil);
    doc["hasPassword"] = p.pcPassword.has_value();
    doc["lang"] = coreLanguage();
    doc["location"] = p.locationEnabled;
    doc["locateAt"] = in.locateAt ? Json(*in.locateAt) : Json();
    return doc;
}

bool StatusWriter::write(const Json& document, const QDateTime& now)
{
    Json compare = document;
    compare["updatedAt"] = nullptr;
    const std::string text = json::dump(compare);
    const int64_t nowMs = now.toMSecsSinceEpoch();
    const bool due = text != m_lastText || !m_lastWriteMs || nowMs - *m_lastWriteMs >= kStatusRewriteMs ||
                     !QFileInfo::exists(m_path);
    if (!due) return false;
    AtomicWriteOptions o;
    o.mode = 0644;
    o.createParent = true;
    o.tempPath = m_path + QStringLiteral(".%1.tmp").arg(m_counter++);
    QString err;
    const QByteArray data = QByteArray::fromStdString(json::dump(document));
    const QString held = holdReplaced();
    if (!writeFileAtomic(m_path, data, o, &err)) {
        QString reserveErr;
        if (m_reserve.isEmpty() || !writeThroughReserve(data, &reserveErr)) {
            // The status is unchanged: its second name goes, its blocks stay with it.
            if (!held.isEmpty()) ::unlink(QFile::encodeName(held).constData());
            // Not remembered: the next tick tries again instead of waiting a minute.
            if (m_reserve.isEmpty())
                logLine(QStringLiteral("Không ghi được status.json: %1").arg(err));
            else
                logLine(QStringLiteral("Không ghi được status.json: %1; phần dự trữ: %2").arg(err, reserveErr));
            return false;
        }
        logLine(QStringLiteral("Ổ đĩa đầy (%1): status.json được ghi vào phần dự trữ").arg(err));
    }
    if (!held.isEmpty()) keepReplaced(held);
    m_lastText = text;
    m_lastWriteMs = nowMs;
    keepReserve();
    return true;
}

namespace {

// A regular file's size and the bytes the volume gave it.
struct Extent {
    int64_t size = 0;
    int64_t allocated = 0;
};

std::optional<Extent> extentOf(const QByteArray& name)
{
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Extent{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_blocks) * 512};
}

bool whole(const Extent& e) { return e.size >= kStatusReserveBytes && e.allocated >= kStatusReserveBytes; }

// Blocks really allocated up to the reserve's size, not a sparse file; what the file held
// already stays when the volume has no more.
bool allocateReserve(int fd)
{
#ifdef __linux__
    return ::posix_fallocate(fd, 0, kStatusReserveBytes) == 0;
#else
    static const char zeros[16 * 1024] = {};
    for (int64_t done = 0; done < kStatusReserveBytes;) {
        const ssize_t n = ::pwrite(fd, zeros, sizeof zeros, done);
        if (n <= 0) return false;
        done += n;
    }
    return true;
#endif
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

QStringList StatusWriter::reserveFiles() const
{
    if (m_reserve.isEmpty()) return {};
    return {m_reserve, m_reserve + QStringLiteral(".2")};
}

bool StatusWriter::keepReserve()
{
    if (m_reserve.isEmpty()) return false;
    bool all = true;
    for (const QString& file : reserveFiles()) {
        const QByteArray name = QFile::encodeName(file);
        const auto extent = extentOf(name);
        if (extent && whole(*extent)) continue;
        const Fd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat st {};
        const bool ok = fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && allocateReserve(fd.get());
        all = all && ok;
    }
    return all;
}

QString StatusWriter::holdReplaced() const
{
    if (m_reserve.isEmpty()) return {};
    const QString held = m_reserve + QStringLiteral(".old");
    const QByteArray name = QFile::encodeName(held);
    ::unlink(name.constData());  // left by an interrupted write
    if (::link(QFile::encodeName(m_path).constData(), name.constData()) != 0) return {};
    return held;
}

void StatusWriter::keepReplaced(const QString& held)
{
    const QByteArray heldName = QFile::encodeName(held);
    QString emptiest;
    int64_t least = -1;
    for (const QString& file : reserveFiles()) {
        const auto extent = extentOf(QFile::encodeName(file));
        const int64_t has = extent ? extent->allocated : 0;
        if (least < 0 || has < least) {
            least = has;
            emptiest = file;
        }
    }
    const auto extent = extentOf(heldName);
    if (extent && extent->allocated > least) {
        const QByteArray target = QFile::encodeName(emptiest);
        if (::rename(heldName.constData(), target.constData()) == 0) {
            ::chmod(target.constData(), 0600);
            return;
        }
    }
    ::unlink(heldName.constData());
}

bool StatusWriter::writeThroughReserve(const QByteArray& data, QString* error)
{
    // The reserve with the least room that takes the document: whole ones stay whole where a
    // smaller one does.
    QString chosen;
    int64_t chosenSize = 0;
    for (const QString& file : reserveFiles()) {
        const auto e = extentOf(QFile::encodeName(file));
        if (e && e->size >= data.size() && e->allocated >= e->size && (chosen.isEmpty() || e->size < chosenSize)) {
            chosen = file;
            chosenSize = e->size;
        }
    }
    if (chosen.isEmpty()) {
        *error = QStringLiteral("không có phần dự trữ đủ chỗ");
        return false;
    }
    const QByteArray reserve = QFile::encodeName(chosen);
    const QByteArray target = QFile::encodeName(m_path);
    Fd fd(::open(reserve.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < data.size()) {
        *error = !fd ? systemError() : QStringLiteral("phần dự trữ không dùng được");
        return false;
    }
    // The document over the reserve's first bytes and blanks after it up to the reserve's size:
    // still one JSON value, and no block is given back for the child to take.
    QByteArray padded = data;
    padded.append(QByteArray(static_cast<qsizetype>(st.st_size - data.size()), ' '));
    const bool ok = ::pwrite(fd.get(), padded.constData(), static_cast<size_t>(padded.size()), 0) == padded.size() &&
                    ::fchmod(fd.get(), 0644) == 0;
    if (!ok) *error = systemError();
    fd.reset();  // the reserve's blocks are given back only once nothing holds it open
    if (!ok) {
        // A volume that never overwrites in place (copy on write): free the reserve, then write.
        ::unlink(reserve.constData());
        AtomicWriteOptions o;
        o.mode = 0644;
        o.createParent = true;
        return writeFileAtomic(m_path, data, o, error);
    }
    if (::rename(reserve.constData(), target.constData()) != 0) {
        *error = systemError();
        return false;
    }
    return true;
}

}  // namespace wdn::agent
