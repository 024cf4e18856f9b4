#include "public_status.h"

#include "log.h"

#include "wdn/atomic_file.h"
#include "wdn/i18n.h"
#include "wdn/known_apps.h"
#include "wdn/time.h"

#include <QFileInfo>

#include <algorithm>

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
    if (!writeFileAtomic(m_path, QByteArray::fromStdString(json::dump(document)), o, &err)) {
        // Not remembered: the next tick tries again instead of waiting a minute.
        logLine(QStringLiteral("Không ghi được status.json: %1").arg(err));
        return false;
    }
    m_lastText = text;
    m_lastWriteMs = nowMs;
    return true;
}

}  // namespace wdn::agent
