#include "wdn/device_records.h"

#include "wdn/policy.h"
#include "wdn/time.h"
#include "wdn/web_categories.h"
#include "wdn/web_sites.h"

#include <QtDebug>

#include <algorithm>
#include <cstdio>

namespace wdn {

namespace {

constexpr std::string_view kCommandNames[] = {"shutdown", "restart", "signOut", "closeApp", "powerOn"};

template <typename Map>
Json mapJson(const Map& map)
{
    Json out = Json::object();
    for (const auto& [k, v] : map) json::appendNew(out, k, v);
    return out;
}

Json optionalText(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }
Json optionalTime(const std::optional<QDateTime>& t) { return t ? Json(formatUtcIso(*t)) : Json(); }

}  // namespace

std::string dayKey(const QDateTime& moment)
{
    const QDate d = moment.toLocalTime().date();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    return buf;
}

int visitSlot(const QDateTime& moment)
{
    const QTime t = moment.time();
    return (t.hour() * 60 + t.minute()) / 5 * 5;
}

// ---- UsageDay ----

UsageDay UsageDay::fromJson(const std::string& day, const Json& obj)
{
    UsageDay u(day);
    if (obj.is_null()) return u;
    if (!obj.is_object()) throw ReadError("usage day is not an object");

    u.totalMin = json::readInt(obj, "totalMin", 0);
    for (auto& [k, v] : json::readIntMap(obj, "apps")) u.apps.set(k, v);
    for (auto& [k, v] : json::readIntMap(obj, "domains")) u.domains.set(k, v);

    if (!json::isMissing(obj, "visits")) {
        const Json& visits = obj["visits"];
        if (!visits.is_object()) throw ReadError("\"visits\" is not an object");
        for (auto it = visits.begin(); it != visits.end(); ++it)
            u.visits.set(it.key(), json::numbersIn(it.value(), "visits"));
    }

    if (!json::isMissing(obj, "appHours")) {
        const Json& appHours = obj["appHours"];
        if (!appHours.is_object()) throw ReadError("\"appHours\" is not an object");
        for (auto app = appHours.begin(); app != appHours.end(); ++app) {
            if (!app.value().is_object()) continue;
            OrderedMap<int, int64_t> hours;
            for (auto h = app.value().begin(); h != app.value().end(); ++h) {
                const auto hour = parseDecimalInt(h.key());
                const auto minutes = json::numberAsInt(h.value());
                if (!hour || *hour < 0 || *hour > 23 || !minutes) continue;
                hours.set(static_cast<int>(*hour), *minutes);
            }
            u.appHours.set(app.key(), std::move(hours));
        }
    }

    u.browsed.insertAll(json::readStringsStrict(obj, "browsed"));

    if (auto it = obj.find("hourMin"); it != obj.end() && it->is_array() && it->size() == 24) {
        for (size_t h = 0; h < 24; ++h) u.hourMin[h] = json::numberAsInt((*it)[h]).value_or(0);
    }
    return u;
}

Json UsageDay::visitsForUpload() const
{
    size_t slotCount = 0;
    for (const auto& [domain, list] : visits) slotCount += list.size();
    const bool trim = slotCount > kUploadSlotLimit && !browsed.empty();
    Json out = Json::object();
    for (const auto& [domain, list] : visits)
        if (!trim || browsed.contains(siteKey(domain))) json::appendNew(out, domain, list);
    return out;
}

Json UsageDay::toJson() const
{
    Json out = Json::object();
    out["totalMin"] = totalMin;
    out["apps"] = mapJson(apps);
    out["domains"] = mapJson(domains);
    if (!visits.empty()) out["visits"] = visitsForUpload();
    if (!appHours.empty()) {
        Json hours = Json::object();
        for (const auto& [app, byHour] : appHours) {
            Json h = Json::object();
            for (const auto& [hour, minutes] : byHour) json::appendNew(h, std::to_string(hour), minutes);
            json::appendNew(hours, app, std::move(h));
        }
        out["appHours"] = std::move(hours);
    }
    if (std::any_of(hourMin.begin(), hourMin.end(), [](int64_t m) { return m > 0; })) out["hourMin"] = hourMin;
    if (!browsed.empty()) out["browsed"] = browsed.sorted();
    return out;
}

void UsageDay::addVisit(const std::string& domain, const QDateTime& moment, const PolicyDomains* named)
{
    addSlots(domain, {visitSlot(moment)}, named);
}

void UsageDay::addSlots(const std::string& domain, const std::vector<int64_t>& seen, const PolicyDomains* named)
{
    const std::string* key = &domain;
    std::string name;
    if (!visits.contains(domain) && visits.size() >= kMaxVisitedDomains) {
        if (named) name = named->nameOf(domain);
        if (name.empty()) return;
        key = &name;  // lies under every name the domain does: the same sites count it
    }
    auto& list = visits[*key];
    for (const int64_t slot : seen)
        if (list.size() < kMaxSlotsPerDomain && std::find(list.begin(), list.end(), slot) == list.end()) list.push_back(slot);
}

void UsageDay::addBrowsed(const std::string& domain, const PolicyDomains* named)
{
    if (browsed.size() < kMaxBrowsed) {
        browsed.insert(siteKey(domain));
    } else if (named) {
        const std::string name = named->nameOf(domain);
        if (!name.empty()) browsed.insert(siteKey(name));
    }
}

void UsageDay::applyBounds(const PolicyDomains* named)
{
    auto isNamed = [named](const std::string& d) { return named && named->names(d); };
    bool over = visits.size() > kMaxVisitedDomains;
    for (const auto& [domain, list] : visits) over = over || list.size() > kMaxSlotsPerDomain;
    if (over) {
        const auto all = std::move(visits);
        visits = {};
        for (const bool first : {true, false})
            for (const auto& [domain, list] : all)
                if (isNamed(domain) == first) addSlots(domain, list, named);
    }
    if (browsed.size() > kMaxBrowsed) {
        const auto all = std::move(browsed);
        browsed = {};
        for (const bool first : {true, false})
            for (const auto& key : all.items())
                if (isNamed(key) == first) addBrowsed(key, named);
    }
}

// ---- DeviceCommand ----

std::string_view deviceCommandTypeName(DeviceCommandType type) { return kCommandNames[static_cast<int>(type)]; }

DeviceCommand DeviceCommand::fromJson(const Json& obj)
{
    DeviceCommand c;
    c.id = json::readText(obj, "id");
    const int type = json::readEnum(obj, "type", kCommandNames, -1);
    if (type >= 0) {
        c.type = static_cast<DeviceCommandType>(type);
    } else {
        // An unreadable order must not sign the child out: it does nothing.
        qWarning("command %s: missing or unknown type %s ignored", c.id.c_str(),
                 json::isMissing(obj, "type") ? "(none)" : json::dump(obj["type"]).c_str());
    }
    if (auto t = json::readTimestamp(obj, "createdAt")) c.createdAt = *t;
    c.target = json::readOptText(obj, "target");
    return c;
}

Json DeviceCommand::toJson() const
{
    Json out = Json::object();
    out["id"] = id;
    out["type"] = type ? Json(deviceCommandTypeName(*type)) : Json();
    out["createdAt"] = formatUtcIso(createdAt);
    if (target) out["target"] = *target;
    return out;
}

// ---- status parts ----

Json RunningApp::toJson() const { return Json{{"id", id}, {"name", name}, {"process", process}}; }

Json InstallAttempt::toJson() const
{
    Json out{{"name", name}};
    if (at) out["at"] = formatUtcIso(*at);
    return out;
}

Json AgentGap::toJson() const { return Json{{"from", formatUtcIso(from)}, {"to", formatUtcIso(to)}}; }

Json TimeRequest::toJson() const
{
    Json out = Json::object();
    out["minutes"] = minutes;
    out["status"] = status;
    out["message"] = optionalText(message);
    if (kind != "time") out["kind"] = kind;
    out["createdAt"] = formatUtcIso(createdAt);
    return out;
}

Json DeviceStatus::toJson() const
{
    auto list = [](const auto& items) {
        Json a = Json::array();
        for (const auto& i : items) a.push_back(i.toJson());
        return a;
    };
    Json out = Json::object();
    out["lastSeen"] = formatUtcIso(lastSeen);
    out["locked"] = locked;
    out["lockReason"] = optionalText(lockReason);
    out["remainingMin"] = remainingMin ? Json(*remainingMin) : Json();
    out["agentVersion"] = agentVersion;
    out["appVersion"] = appVersion;
    out["lastCommandId"] = optionalText(lastCommandId);
    out["pausedUntil"] = optionalTime(pausedUntil);
    out["todayMin"] = todayMin;
    out["todayTopApps"] = mapJson(todayTopApps);
    out["runningApps"] = list(runningApps);
    if (uiClosedAt) out["uiClosedAt"] = formatUtcIso(*uiClosedAt);
    if (!warnings.empty()) out["warnings"] = warnings;
    if (!installedApps.empty()) out["installedApps"] = list(installedApps);
    out["inUse"] = inUse;
    if (agentGap) out["agentGap"] = agentGap->toJson();
    out["features"] = features;
    out["osVersion"] = osVersion;
    out["formFactor"] = formFactor;
    if (!installBlocked.empty()) out["installBlocked"] = list(installBlocked);
    return out;
}

}  // namespace wdn

size_t std::hash<wdn::AgentGap>::operator()(const wdn::AgentGap& g) const noexcept
{
    return std::hash<qint64>{}(g.from.toMSecsSinceEpoch()) * 31 + std::hash<qint64>{}(g.to.toMSecsSinceEpoch());
}
