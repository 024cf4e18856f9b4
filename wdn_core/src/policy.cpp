#include "wdn/policy.h"

#include "wdn/time.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace wdn {

namespace {

constexpr std::string_view kActionNames[] = {"lock", "noInternet", "noGames"};
constexpr std::string_view kLevelNames[] = {"light", "moderate", "strict", "custom"};

Json timestamp(const QDateTime& t) { return formatUtcIso(t); }

// The object at key, or an empty object when it is missing or not an object.
Json nested(const Json& obj, std::string_view key) { return json::readMap(obj, key).value_or(Json::object()); }

Json daysJson(const DaySet& days)
{
    Json out = Json::array();
    for (int64_t d : days.sorted()) out.push_back(d);
    return out;
}

Json textsSorted(const OrderedSet<std::string>& set)
{
    Json out = Json::array();
    for (const auto& s : set.sorted()) out.push_back(s);
    return out;
}

Json minutesJson(const MinutesMap& map)
{
    Json out = Json::object();
    for (const auto& [k, v] : map) json::appendNew(out, k, v);
    return out;
}

MinutesMap readMinutes(const Json& obj, std::string_view key)
{
    MinutesMap out;
    for (auto& [k, v] : json::readIntMap(obj, key)) out.set(k, v);
    return out;
}

// Keys whose value is an array; each object element is a window, others are skipped; keys that
// give no window are left out.
WindowMap readWindows(const Json& obj, std::string_view key)
{
    WindowMap out;
    auto map = json::readMap(obj, key);
    if (!map) return out;
    for (auto it = map->begin(); it != map->end(); ++it) {
        if (!it.value().is_array()) continue;
        std::vector<AppWindow> windows;
        for (const auto& e : it.value())
            if (e.is_object()) windows.push_back(AppWindow::fromJson(e));
        if (!windows.empty()) out.set(it.key(), std::move(windows));
    }
    return out;
}

Json windowsJson(const WindowMap& map)
{
    Json out = Json::object();
    for (const auto& [k, windows] : map) {
        Json list = Json::array();
        for (const auto& w : windows) list.push_back(w.toJson());
        json::appendNew(out, k, std::move(list));
    }
    return out;
}

TimeOfDayMin readTime(const Json& obj, std::string_view key)
{
    return TimeOfDayMin::parse(json::readText(obj, key, "00:00"));
}

// Whether the period start..end on the listed days covers now. An overnight period's early
// part belongs to the day it started on. equalIsWholeDay: start == end covers the whole day.
bool periodCovers(const DaySet& days, TimeOfDayMin start, TimeOfDayMin end, const QDateTime& now,
                  bool equalIsWholeDay)
{
    const int d = now.date().dayOfWeek();
    const int n = TimeOfDayMin::of(now).minute;
    const int s = start.minute, e = end.minute;
    if (s == e) return equalIsWholeDay && days.contains(d);
    if (s < e) return days.contains(d) && s <= n && n < e;
    if (n >= s) return days.contains(d);
    if (n < e) return days.contains(d == 1 ? 7 : d - 1);
    return false;
}

bool before(const QDateTime& now, const std::optional<QDateTime>& t) { return t && now < *t; }

}  // namespace

std::optional<int64_t> parseDecimalInt(std::string_view text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) saturated = true;
        else value = value * 10 + (c - '0');
    }
    if (saturated) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return negative ? -value : value;
}

// ---- TimeOfDayMin ----

TimeOfDayMin TimeOfDayMin::parse(std::string_view text)
{
    const auto fail = [&]() -> TimeOfDayMin { throw FormatError("Giờ không hợp lệ: " + std::string(text)); };
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return fail();
    const auto h = parseDecimalInt(text.substr(0, colon));
    const auto m = parseDecimalInt(text.substr(colon + 1));
    if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return fail();
    return TimeOfDayMin{static_cast<int>(*h * 60 + *m)};
}

TimeOfDayMin TimeOfDayMin::of(const QDateTime& moment)
{
    const QTime t = moment.time();
    return TimeOfDayMin{t.hour() * 60 + t.minute()};
}

std::string TimeOfDayMin::toString() const
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d", minute / 60, minute % 60);
    return buf;
}

// ---- Schedule ----

std::string_view scheduleActionName(ScheduleAction action) { return kActionNames[static_cast<int>(action)]; }

Schedule Schedule::fromJson(const Json& obj)
{
    Schedule s;
    s.id = json::readText(obj, "id");
    s.label = json::readText(obj, "label");
    s.days.insertAll(json::readNumbers(obj, "days"));
    s.start = readTime(obj, "start");
    s.end = readTime(obj, "end");
    s.action = json::readEnum(obj, "action", kActionNames, ScheduleAction::lock);
    s.enabled = json::readFlag(obj, "enabled", true);
    return s;
}

Json Schedule::toJson() const
{
    Json out = Json::object();
    out["id"] = id;
    out["label"] = label;
    out["days"] = daysJson(days);
    out["start"] = start.toString();
    out["end"] = end.toString();
    out["action"] = scheduleActionName(action);
    out["enabled"] = enabled;
    return out;
}

bool Schedule::isActiveAt(const QDateTime& now) const
{
    return enabled && periodCovers(days, start, end, now, false);
}

// ---- AppWindow ----

AppWindow AppWindow::fromJson(const Json& obj)
{
    AppWindow w;
    for (int64_t d : json::readNumbers(obj, "days"))
        if (d >= 1 && d <= 7) w.days.insert(d);
    w.start = readTime(obj, "start");
    w.end = readTime(obj, "end");
    return w;
}

Json AppWindow::toJson() const
{
    Json out = Json::object();
    out["days"] = daysJson(days);
    out["start"] = start.toString();
    out["end"] = end.toString();
    return out;
}

bool AppWindow::isActiveAt(const QDateTime& now) const { return periodCovers(days, start, end, now, true); }

// ---- WebFilter ----

std::string_view webFilterLevelName(WebFilterLevel level) { return kLevelNames[static_cast<int>(level)]; }

WebFilter WebFilter::fromJson(const Json& obj)
{
    WebFilter f;
    f.enabled = json::readFlag(obj, "enabled", false);
    f.youtubeStrict = json::readFlag(obj, "youtubeStrict", false);
    f.blockShorts = json::readFlag(obj, "blockShorts", false);
    f.blockFbVideo = json::readFlag(obj, "blockFbVideo", false);
    f.blockZaloMedia = json::readFlag(obj, "blockZaloMedia", false);
    f.youtubeChannels = json::readStrings(obj, "youtubeChannels");
    f.youtubeChannelsAllowOnly = json::readFlag(obj, "youtubeChannelsAllowOnly", false);
    f.allowOnly = json::readFlag(obj, "allowOnly", false);
    f.level = json::readEnum(obj, "level", kLevelNames, WebFilterLevel::moderate);
    f.customCategories.insertAll(json::readStrings(obj, "customCategories"));
    f.blockList = json::readStrings(obj, "blockList");
    f.allowList = json::readStrings(obj, "allowList");
    f.forceSafeSearch = json::readFlag(obj, "forceSafeSearch", true);
    f.blockOtherBrowsers = json::readFlag(obj, "blockOtherBrowsers", true);
    f.siteLimits = readMinutes(obj, "siteLimits");
    f.siteWindows = readWindows(obj, "siteWindows");
    return f;
}

Json WebFilter::toJson() const
{
    Json out = Json::object();
    out["enabled"] = enabled;
    out["level"] = webFilterLevelName(level);
    out["customCategories"] = textsSorted(customCategories);
    out["blockList"] = blockList;
    out["allowList"] = allowList;
    out["forceSafeSearch"] = forceSafeSearch;
    out["blockOtherBrowsers"] = blockOtherBrowsers;
    if (!siteLimits.empty()) out["siteLimits"] = minutesJson(siteLimits);
    if (!siteWindows.empty()) out["siteWindows"] = windowsJson(siteWindows);
    if (allowOnly) out["allowOnly"] = true;
    if (youtubeStrict) out["youtubeStrict"] = true;
    if (blockShorts) out["blockShorts"] = true;
    if (blockFbVideo) out["blockFbVideo"] = true;
    if (blockZaloMedia) out["blockZaloMedia"] = true;
    if (!youtubeChannels.empty()) out["youtubeChannels"] = youtubeChannels;
    if (youtubeChannelsAllowOnly) out["youtubeChannelsAllowOnly"] = true;
    return out;
}

OrderedSet<std::string> WebFilter::timedSites() const
{
    OrderedSet<std::string> out;
    for (const auto& [k, v] : siteLimits) out.insert(k);
    for (const auto& [k, v] : siteWindows) out.insert(k);
    return out;
}

// ---- AppFilter ----

AppFilter AppFilter::fromJson(const Json& obj)
{
    AppFilter f;
    f.enabled = json::readFlag(obj, "enabled", false);
    f.blockedApps.insertAll(json::readStrings(obj, "blockedApps"));
    for (const auto& app : json::readObjects(obj, "customApps")) f.customApps.push_back(KnownApp::fromJson(app));
    return f;
}

Json AppFilter::toJson() const
{
    Json out = Json::object();
    out["enabled"] = enabled;
    out["blockedApps"] = textsSorted(blockedApps);
    Json custom = Json::array();
    for (const auto& app : customApps) custom.push_back(app.toJson());
    out["customApps"] = std::move(custom);
    return out;
}

// ---- QuickBlock ----

std::optional<QuickBlock> QuickBlock::fromJson(const Json& obj)
{
    if (!obj.is_object()) return std::nullopt;
    QuickBlock q;
    q.noInternet = json::readFlag(obj, "noInternet", false);
    q.noGames = json::readFlag(obj, "noGames", false);
    q.until = json::readTimestamp(obj, "until");
    if (!q.noInternet && !q.noGames) return std::nullopt;
    return q;
}

Json QuickBlock::toJson() const
{
    Json out = Json::object();
    out["noInternet"] = noInternet;
    out["noGames"] = noGames;
    if (until) out["until"] = timestamp(*until);
    return out;
}

bool QuickBlock::activeAt(const QDateTime& now) const
{
    return (noInternet || noGames) && (!until || now < *until);
}

// ---- InstallRule ----

InstallRule InstallRule::fromJson(const Json& obj)
{
    InstallRule r;
    r.block = json::readFlag(obj, "block", false);
    r.since = json::readTimestamp(obj, "since");
    r.allowFrom = json::readTimestamp(obj, "allowFrom");
    r.allowUntil = json::readTimestamp(obj, "allowUntil");
    r.allowApps.insertAll(json::readNonEmptyTexts(obj, "allowApps"));
    return r;
}

Json InstallRule::toJson() const
{
    Json out = Json::object();
    out["block"] = block;
    if (since) out["since"] = timestamp(*since);
    if (allowFrom) out["allowFrom"] = timestamp(*allowFrom);
    if (allowUntil) out["allowUntil"] = timestamp(*allowUntil);
    if (!allowApps.empty()) out["allowApps"] = textsSorted(allowApps);
    return out;
}

bool InstallRule::allowedAt(const QDateTime& now) const { return before(now, allowUntil); }

bool InstallRule::activeAt(const QDateTime& now) const { return block && !allowedAt(now); }

bool InstallRule::needsApproval(const std::string& name, const QDateTime& createdAt) const
{
    if (!block) return false;
    if (allowApps.contains(name)) return false;
    if (!since || !(createdAt > *since)) return false;
    if (allowFrom && allowUntil && *allowFrom <= createdAt && createdAt < *allowUntil) return false;
    return true;
}

// ---- ScreenshotSettings ----

ScreenshotSettings ScreenshotSettings::fromJson(const Json& obj)
{
    ScreenshotSettings s;
    s.enabled = json::readFlag(obj, "enabled", false);
    s.intervalSec = json::readInt(obj, "intervalSec", 300);
    s.retentionDays = std::clamp<int64_t>(json::readInt(obj, "retentionDays", 7), 1, 7);
    return s;
}

Json ScreenshotSettings::toJson() const
{
    Json out = Json::object();
    out["enabled"] = enabled;
    out["intervalSec"] = intervalSec;
    out["retentionDays"] = retentionDays;
    return out;
}

// ---- Policy ----

Policy Policy::fromJson(const Json& obj)
{
    Policy p;
    if (obj.is_null()) return p;
    if (!obj.is_object()) throw ReadError("policy is not an object");

    p.dailyLimitMin = json::readOptInt(obj, "dailyLimitMin");
    p.bonusMin = json::readInt(obj, "bonusMin", 0);
    p.bonusDate = json::readOptText(obj, "bonusDate");
    p.lockedNow = json::readFlag(obj, "lockedNow", false);
    p.lockedUntil = json::readTimestamp(obj, "lockedUntil");
    p.unlockUntil = json::readTimestamp(obj, "unlockUntil");
    p.apps = AppFilter::fromJson(nested(obj, "apps"));
    p.web = WebFilter::fromJson(nested(obj, "web"));
    p.appLimits = readMinutes(obj, "appLimits");
    p.appWindows = readWindows(obj, "appWindows");
    for (const auto& s : json::readObjects(obj, "schedules")) p.schedules.push_back(Schedule::fromJson(s));
    p.screenshots = ScreenshotSettings::fromJson(nested(obj, "screenshots"));

    // Weekday keys arrive as text; one that does not parse lands on 0, which is dropped.
    for (auto& [k, v] : json::readIntMap(obj, "weeklyLimitsMin")) p.weeklyLimitsMin.set(parseDecimalInt(k).value_or(0), v);
    p.weeklyLimitsMin.erase(0);

    if (auto pw = json::readMap(obj, "pcPassword")) p.pcPassword = PasswordHash::fromJson(*pw);
    p.language = json::readOptText(obj, "language");
    p.locationEnabled = json::readFlag(nested(obj, "location"), "enabled", true);
    const Json notify = nested(obj, "notify");
    p.notifyPowerOn = json::readFlag(notify, "powerOn", false);
    p.notifyPowerOff = json::readFlag(notify, "powerOff", false);
    p.ios = json::readMap(obj, "ios");
    p.pauseEnd = json::readTimestamp(obj, "pauseEnd");
    if (auto q = json::readMap(obj, "quickBlock")) p.quickBlock = QuickBlock::fromJson(*q);
    p.internetOkUntil = json::readTimestamp(obj, "internetOkUntil");
    p.gamesOkUntil = json::readTimestamp(obj, "gamesOkUntil");
    p.install = InstallRule::fromJson(nested(obj, "install"));
    return p;
}

Json Policy::toJson() const
{
    Json out = Json::object();
    out["dailyLimitMin"] = dailyLimitMin ? Json(*dailyLimitMin) : Json();
    out["bonusMin"] = bonusMin;
    out["bonusDate"] = bonusDate ? Json(*bonusDate) : Json();
    out["lockedNow"] = lockedNow;
    if (lockedUntil) out["lockedUntil"] = timestamp(*lockedUntil);
    if (unlockUntil) out["unlockUntil"] = timestamp(*unlockUntil);
    out["apps"] = apps.toJson();
    out["web"] = web.toJson();
    out["appLimits"] = minutesJson(appLimits);
    if (!appWindows.empty()) out["appWindows"] = windowsJson(appWindows);
    Json list = Json::array();
    for (const auto& s : schedules) list.push_back(s.toJson());
    out["schedules"] = std::move(list);
    out["screenshots"] = screenshots.toJson();
    Json weekly = Json::object();
    for (const auto& [day, minutes] : weeklyLimitsMin) json::appendNew(weekly, std::to_string(day), minutes);
    out["weeklyLimitsMin"] = std::move(weekly);
    out["pcPassword"] = pcPassword ? pcPassword->toJson() : Json();
    if (language) out["language"] = *language;
    out["location"] = Json{{"enabled", locationEnabled}};
    out["notify"] = Json{{"powerOn", notifyPowerOn}, {"powerOff", notifyPowerOff}};
    if (ios) out["ios"] = *ios;
    if (pauseEnd) out["pauseEnd"] = timestamp(*pauseEnd);
    if (quickBlock) out["quickBlock"] = quickBlock->toJson();
    if (internetOkUntil) out["internetOkUntil"] = timestamp(*internetOkUntil);
    if (gamesOkUntil) out["gamesOkUntil"] = timestamp(*gamesOkUntil);
    out["install"] = install.toJson();
    return out;
}

std::optional<int64_t> Policy::limitFor(const QDateTime& now) const
{
    if (const int64_t* weekly = weeklyLimitsMin.find(now.date().dayOfWeek())) return *weekly;
    return dailyLimitMin;
}

bool Policy::unlockedAt(const QDateTime& now) const { return before(now, unlockUntil); }

bool Policy::parentLockAt(const QDateTime& now) const
{
    if (unlockedAt(now)) return false;
    return lockedNow || before(now, lockedUntil);
}

bool Policy::appAllowedAt(const std::string& appKey, const QDateTime& now) const
{
    const auto* windows = appWindows.find(appKey);
    if (!windows || windows->empty()) return true;
    for (const auto& w : *windows)
        if (w.isActiveAt(now)) return true;
    return false;
}

}  // namespace wdn

size_t std::hash<wdn::AppWindow>::operator()(const wdn::AppWindow& w) const noexcept
{
    // Days combine without regard to order, matching set equality.
    size_t days = 0;
    for (int64_t d : w.days) days += std::hash<int64_t>{}(d) * 0x9e3779b97f4a7c15ULL;
    return days ^ (std::hash<int>{}(w.start.minute) * 31 + std::hash<int>{}(w.end.minute));
}
