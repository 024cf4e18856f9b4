#pragma once
// What happened on the device and what the parents ordered: the usage of one day, the remote
// command, the status report sent to the backend and the child's request for more time.
// Readers follow the policy's reading rules and throw ReadError; writers keep fixed key orders.

#include "wdn/json.h"
#include "wdn/ordered.h"

#include <QDateTime>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wdn {

class PolicyDomains;

// The local date of a moment as YYYY-MM-DD.
std::string dayKey(const QDateTime& moment);

// The start minute of the 5-minute period of the day that holds the moment: 0, 5, .., 1435.
int visitSlot(const QDateTime& moment);

struct UsageDay {
    static constexpr size_t kMaxSlotsPerDomain = 288;  // a whole day of 5-minute periods
    // Domains with visits a day may hold. The list comes from the child's own reports, so it
    // is bounded: 1,000 domains of at most 288 slots keep the day under 2 MB of JSON.
    static constexpr size_t kMaxVisitedDomains = 1000;
    static constexpr size_t kMaxBrowsed = 300;
    static constexpr size_t kUploadSlotLimit = 8000;

    std::string day;  // day key; not part of the JSON
    int64_t totalMin = 0;
    OrderedMap<std::string, int64_t> apps;     // app key -> minutes
    OrderedMap<std::string, int64_t> domains;  // domain -> observations
    OrderedMap<std::string, std::vector<int64_t>> visits;  // domain -> visit slots
    OrderedMap<std::string, OrderedMap<int, int64_t>> appHours;  // app key -> hour -> minutes
    std::array<int64_t, 24> hourMin{};
    OrderedSet<std::string> browsed;  // site keys

    UsageDay() = default;
    explicit UsageDay(std::string dayKey) : day(std::move(dayKey)) {}

    // JSON null gives an empty day; throws ReadError on wrongly typed values.
    static UsageDay fromJson(const std::string& day, const Json& obj);
    Json toJson() const;

    // Records that the domain was seen at the moment (one slot per 5-minute period). Once the
    // day holds kMaxVisitedDomains a new domain is not taken, unless the policy names it: then
    // the visit counts under the policy's own name for it (names are few), so no flood of other
    // domains ever costs a site limit.
    void addVisit(const std::string& domain, const QDateTime& moment, const PolicyDomains* named = nullptr);
    // Records the site key of a browsed domain, up to kMaxBrowsed keys a day; past that, only
    // the sites the policy names (by the key of the policy's name).
    void addBrowsed(const std::string& domain, const PolicyDomains* named = nullptr);
    // The bounds above, for a day read from a file written before them: the domains the policy
    // names first, then the others while there is room.
    void applyBounds(const PolicyDomains* named);

    bool operator==(const UsageDay&) const = default;

private:
    Json visitsForUpload() const;
    void addSlots(const std::string& domain, const std::vector<int64_t>& seen, const PolicyDomains* named);
};

enum class DeviceCommandType { shutdown, restart, signOut, closeApp, powerOn };
std::string_view deviceCommandTypeName(DeviceCommandType type);

struct DeviceCommand {
    std::string id;
    // nullopt for a missing or unknown type: such a command is carried out as nothing.
    std::optional<DeviceCommandType> type;
    QDateTime createdAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    std::optional<std::string> target;  // the app to close, for closeApp

    // Throws ReadError on an "id", "createdAt" or "target" that is present but not a text.
    static DeviceCommand fromJson(const Json& obj);
    Json toJson() const;
    bool operator==(const DeviceCommand&) const = default;
};

struct RunningApp {
    std::string id;       // app key
    std::string name;     // display name
    std::string process;  // process or bundle name

    Json toJson() const;
    bool operator==(const RunningApp&) const = default;
};

struct InstallAttempt {
    std::string name;
    std::optional<QDateTime> at;

    Json toJson() const;
    bool operator==(const InstallAttempt&) const = default;
};

// A period in which the agent did not run.
struct AgentGap {
    QDateTime from;
    QDateTime to;

    Json toJson() const;
    bool operator==(const AgentGap&) const = default;
};

// The child asks for more time ("time") or for the internet back ("internet").
struct TimeRequest {
    int64_t minutes = 15;
    std::string kind = "time";
    std::string status = "pending";
    std::optional<std::string> message;
    QDateTime createdAt;

    Json toJson() const;
    bool operator==(const TimeRequest&) const = default;
};

// The status report sent to the backend.
struct DeviceStatus {
    QDateTime lastSeen;
    bool locked = false;
    std::optional<std::string> lockReason;
    std::optional<int64_t> remainingMin;
    std::string agentVersion = "0.1.0";
    std::string appVersion = "1.0.125";
    std::optional<std::string> lastCommandId;
    std::optional<QDateTime> pausedUntil;
    int64_t todayMin = 0;
    OrderedMap<std::string, int64_t> todayTopApps;
    std::vector<RunningApp> runningApps;
    std::optional<QDateTime> uiClosedAt;
    std::vector<std::string> warnings;
    std::vector<RunningApp> installedApps;
    bool inUse = false;
    std::optional<AgentGap> agentGap;
    std::vector<std::string> features{"files", "call", "quickBlock", "noInstall"};
    std::string osVersion;
    std::string formFactor = "computer";
    std::vector<InstallAttempt> installBlocked;

    Json toJson() const;
};

}  // namespace wdn

template <>
struct std::hash<wdn::AgentGap> {
    size_t operator()(const wdn::AgentGap& g) const noexcept;
};
