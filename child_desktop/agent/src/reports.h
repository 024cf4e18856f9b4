#pragma once
// The UI's reports in the inbox ("foreground.json", "open_apps.json", "lockscreen.json",
// "mac_perm.json", "mac_tabs.json", "mac_web.json", "mac_tabs_diag.json"). Each counts only while
// its "at" lies within its freshness window of the agent's clock, in either direction. Reports
// stay in the inbox (the UI overwrites them); one 120 s or more out of date may be dropped.

#include "wdn/json.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wdn::agent {

inline constexpr int64_t kForegroundFreshMs = 30'000;
inline constexpr int64_t kOpenAppsFreshMs = 60'000;
inline constexpr int64_t kLockScreenFreshMs = 15'000;
inline constexpr int64_t kTabGuardFreshMs = 45'000;
inline constexpr int64_t kWebDomainsFreshMs = 180'000;
inline constexpr int64_t kPermFreshMs = 300'000;
inline constexpr int64_t kStaleAfterMs = 120'000;

// True when the object's "at" parses and lies at most windowMs from now (either direction).
bool freshAt(const Json& report, const QDateTime& now, int64_t windowMs);

// _dropStale: deletes the file when its modification time is 120 s or more from now.
void dropStale(const QString& path, const QDateTime& now);

// _lockScreenAlive: the UI's lock screen reported within 15 s.
bool lockScreenAlive(const QString& inbox, const QDateTime& now);

// _uiForeground: the frontmost app's path when "foreground.json" is fresh (30 s); deletes nothing.
std::optional<std::string> uiForeground(const QString& inbox, const QDateTime& now);
// _foregroundExe: like uiForeground, but an unusable file is dropped when stale; the caller
// then probes the frontmost app itself.
std::optional<std::string> foregroundExe(const QString& inbox, const QDateTime& now);

// _openApps: the bundle paths of "open_apps.json" when fresh (60 s); empty otherwise, and an
// unusable file is dropped when stale.
std::vector<std::string> openApps(const QString& inbox, const QDateTime& now);

// macPermWarnings: "macScreenOff", "macAxOff", "macAutomationOff" from the text of "mac_perm.json".
std::vector<std::string> macPermWarnings(const std::string& text, const QDateTime& now);
// The same, read from the inbox.
std::vector<std::string> macPermWarningsIn(const QString& inbox, const QDateTime& now);

// macTabGuardAlive: the UI's browser-tab guard reported within 45 s.
bool macTabGuardAlive(const QString& inbox, const QDateTime& now);

// macWebDomains: the lower-cased domains of a fresh (180 s) "mac_web.json": of the first 100
// entries, the texts that contain "." and are shorter than 254 characters.
std::set<std::string> macWebDomains(const QString& inbox, const QDateTime& now);

// macTabsDiagLine: "key=value" for every key but "at" whose value is not null, joined by
// spaces, white space runs folded, cut to 300 characters; nullopt for nothing to say.
std::optional<std::string> macTabsDiagLine(const Json& diag);

}  // namespace wdn::agent
