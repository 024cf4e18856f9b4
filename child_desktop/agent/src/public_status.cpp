#include "public_status.h"

#include "log.h"

#include "wdn/atomic_file.h"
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
    if (!writeFileAtomic(m_path, data, o, &err)) {
        QString reserveErr;
        if (m_reserve.isEmpty() || !writeThroughReserve(data, &reserveErr)) {
            // Not remembered: the next tick tries again instead of waiting a minute.
            logLine(QStringLiteral("Không ghi được status.json: %1").arg(err));
            return false;
        }
        logLine(QStringLiteral("Ổ đĩa đầy (%1): status.json được ghi vào phần dự trữ").arg(err));
    }
    m_lastText = text;
    m_lastWriteMs = nowMs;
    keepReserve();
    return true;
}

bool StatusWriter::keepReserve()
{
    if (m_reserve.isEmpty()) return false;
    const QByteArray name = QFile::encodeName(m_reserve);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kStatusReserveBytes &&
        st.st_blocks * 512 >= kStatusReserveBytes)
        return true;
    ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Blocks really allocated, not a sparse file.
#ifdef __linux__
    const bool ok = ::posix_fallocate(fd, 0, kStatusReserveBytes) == 0;
#else
    bool ok = true;
    static const char zeros[16 * 1024] = {};
    for (int64_t done = 0; ok && done < kStatusReserveBytes;) {
        const ssize_t n = ::write(fd, zeros, sizeof zeros);
        ok = n > 0;
        done += n;
    }
#endif
    ::close(fd);
    if (!ok) ::unlink(name.constData());
    return ok;
}

bool StatusWriter::writeThroughReserve(const QByteArray& data, QString* error)
{
    const QByteArray reserve = QFile::encodeName(m_reserve);
    const QByteArray target = QFile::encodeName(m_path);
    const int fd = ::open(reserve.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        *error = QStringLiteral("không có phần dự trữ");
        return false;
    }
    // Overwrite the reserve's first bytes, then give back the rest: the document lands in blocks
    // the reserve held, so the child's writes cannot take them meanwhile.
    bool ok = ::pwrite(fd, data.constData(), static_cast<size_t>(data.size()), 0) == data.size() &&
              ::ftruncate(fd, data.size()) == 0 && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    if (!ok) {
        // A volume that never overwrites in place (copy on write): free the reserve, then write.
        ::unlink(reserve.constData());
        AtomicWriteOptions o;
        o.mode = 0644;
        o.createParent = true;
        return writeFileAtomic(m_path, data, o, error);
    }
    if (::rename(reserve.constData(), target.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(reserve.constData());
        return false;
    }
    return true;
}

}  // namespace wdn::agent
