#pragma once
// The policy the parents set for one device, its JSON form (from the backend and in the agent's
// state file) and the small time operations its records carry. All records are plain values:
// a new policy replaces the old one whole.
//
// Readers throw ReadError (FormatError for a bad time of day) and never give a partial record.
// "Now" is a local moment; weekday and minute of the day are taken in its own time zone.

#include "wdn/json.h"
#include "wdn/known_apps.h"
#include "wdn/ordered.h"
#include "wdn/password.h"

#include <QDateTime>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wdn {

// A text that should hold a value in a fixed format does not.
class FormatError : public ReadError {
public:
    using ReadError::ReadError;
};

// A decimal integer with an optional sign and nothing else; nullopt otherwise (saturates).
std::optional<int64_t> parseDecimalInt(std::string_view text);

// Minute of the day, 0..1439, written HH:MM.
struct TimeOfDayMin {
    int minute = 0;

    // "07:05" or "7:05"; throws FormatError "Giờ không hợp lệ: <text>".
    static TimeOfDayMin parse(std::string_view text);
    // Hour * 60 + minute of the moment in its own zone (seconds ignored).
    static TimeOfDayMin of(const QDateTime& moment);
    std::string toString() const;
    auto operator<=>(const TimeOfDayMin&) const = default;
};

// Weekday numbers, 1 = Monday .. 7 = Sunday (schedules keep any number they are given).
using DaySet = OrderedSet<int64_t>;
using MinutesMap = OrderedMap<std::string, int64_t>;

enum class ScheduleAction { lock, noInternet, noGames };
std::string_view scheduleActionName(ScheduleAction action);

struct Schedule {
    std::string id;
    std::string label;
    DaySet days;
    TimeOfDayMin start;
    TimeOfDayMin end;
    ScheduleAction action = ScheduleAction::lock;
    bool enabled = true;

    static Schedule fromJson(const Json& obj);
    Json toJson() const;
    // Disabled schedules and those with start == end cover nothing; a period past midnight
    // belongs to the day it started on.
    bool isActiveAt(const QDateTime& now) const;
    bool operator==(const Schedule&) const = default;
};

// An allowed period for an app or a site. Equal when start, end and the set of days are equal.
struct AppWindow {
    DaySet days;
    TimeOfDayMin start;
    TimeOfDayMin end;

    static AppWindow fromJson(const Json& obj);
    Json toJson() const;
    // start == end allows the whole of each listed day.
    bool isActiveAt(const QDateTime& now) const;
    bool operator==(const AppWindow&) const = default;
};

using WindowMap = OrderedMap<std::string, std::vector<AppWindow>>;

enum class WebFilterLevel { light, moderate, strict, custom };
std::string_view webFilterLevelName(WebFilterLevel level);

struct WebFilter {
    bool enabled = false;
    bool youtubeStrict = false;
    bool blockShorts = false;
    bool blockFbVideo = false;
    bool blockZaloMedia = false;
    std::vector<std::string> youtubeChannels;
    bool youtubeChannelsAllowOnly = false;
    bool allowOnly = false;
    WebFilterLevel level = WebFilterLevel::moderate;
    OrderedSet<std::string> customCategories;
    std::vector<std::string> blockList;
    std::vector<std::string> allowList;
    bool forceSafeSearch = true;
    bool blockOtherBrowsers = true;
    MinutesMap siteLimits;   // site key as received -> minutes per day
    WindowMap siteWindows;   // site key as received -> allowed periods

    // A non-object gives the defaults.
    static WebFilter fromJson(const Json& obj);
    Json toJson() const;
    // Site keys with a limit or windows: the limit keys, then the window keys, no repeats.
    OrderedSet<std::string> timedSites() const;
    bool operator==(const WebFilter&) const = default;
};

struct AppFilter {
    bool enabled = false;
    OrderedSet<std::string> blockedApps;
    std::vector<KnownApp> customApps;

    static AppFilter fromJson(const Json& obj);
    Json toJson() const;
    bool operator==(const AppFilter&) const = default;
};

// A temporary block switched on by a parent.
struct QuickBlock {
    bool noInternet = false;
    bool noGames = false;
    std::optional<QDateTime> until;

    // nullopt when the object is missing or both flags are false.
    static std::optional<QuickBlock> fromJson(const Json& obj);
    Json toJson() const;
    bool activeAt(const QDateTime& now) const;
    bool operator==(const QuickBlock&) const = default;
};

// Approval of new installations.
struct InstallRule {
    bool block = false;
    std::optional<QDateTime> since;
    std::optional<QDateTime> allowFrom;
    std::optional<QDateTime> allowUntil;
    OrderedSet<std::string> allowApps;

    static InstallRule fromJson(const Json& obj);
    Json toJson() const;
    bool allowedAt(const QDateTime& now) const;
    bool activeAt(const QDateTime& now) const;
    // Whether an application found with this (lower-case display) name and creation time
    // must wait for the parents.
    bool needsApproval(const std::string& name, const QDateTime& createdAt) const;
    bool operator==(const InstallRule&) const = default;
};

struct ScreenshotSettings {
    bool enabled = false;
    int64_t intervalSec = 300;
    int64_t retentionDays = 7;  // 1..7

    static ScreenshotSettings fromJson(const Json& obj);
    Json toJson() const;
    bool operator==(const ScreenshotSettings&) const = default;
};

struct Policy {
    std::optional<int64_t> dailyLimitMin;
    int64_t bonusMin = 0;
    std::optional<std::string> bonusDate;  // day key YYYY-MM-DD
    bool lockedNow = false;
    std::optional<QDateTime> lockedUntil;
    std::optional<QDateTime> unlockUntil;
    AppFilter apps;
    WebFilter web;
    MinutesMap appLimits;
    WindowMap appWindows;
    std::vector<Schedule> schedules;
    ScreenshotSettings screenshots;
    OrderedMap<int64_t, int64_t> weeklyLimitsMin;  // weekday -> minutes
    std::optional<PasswordHash> pcPassword;
    std::optional<std::string> language;
    bool locationEnabled = true;
    bool notifyPowerOn = false;
    bool notifyPowerOff = false;
    std::optional<Json> ios;  // kept only to be written back
    std::optional<QDateTime> pauseEnd;
    std::optional<QuickBlock> quickBlock;
    std::optional<QDateTime> internetOkUntil;
    std::optional<QDateTime> gamesOkUntil;
    InstallRule install;

    // JSON null gives the default policy; any other non-object is a ReadError.
    static Policy fromJson(const Json& obj);
    Json toJson() const;

    // The weekly entry for now's weekday, else the daily limit; nullopt = no limit.
    std::optional<int64_t> limitFor(const QDateTime& now) const;
    bool unlockedAt(const QDateTime& now) const;
    bool parentLockAt(const QDateTime& now) const;
    // True when the app has no windows, or one of them is active at now.
    bool appAllowedAt(const std::string& appKey, const QDateTime& now) const;
    bool operator==(const Policy&) const = default;
};

}  // namespace wdn

template <>
struct std::hash<wdn::AppWindow> {
    size_t operator()(const wdn::AppWindow& w) const noexcept;
};
