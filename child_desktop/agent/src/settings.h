#pragma once
// The agent's data folder: the installer's settings, the device record and the agent's state.

#include "wdn/json.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace wdn::agent {

struct AgentPaths {
    explicit AgentPaths(const QString& dataDir);
    QString data;
    QString shared;  // data + "/public"
    QString inbox;   // shared + "/inbox"
    QString config() const { return data + QStringLiteral("/config.json"); }
    QString state() const { return data + QStringLiteral("/state.json"); }
    QString log() const { return data + QStringLiteral("/agent-errors.log"); }
    QString serverFile() const { return data + QStringLiteral("/server.txt"); }
    QString langFile() const { return data + QStringLiteral("/lang.txt"); }
    QString status() const { return shared + QStringLiteral("/status.json"); }
};

// The backend origin of "server.txt" (http or https with a host, no path); nullopt with a
// reason when it is missing or not such a URL.
std::optional<QUrl> readServerOrigin(const AgentPaths& paths, QString* why);
// The installer's language code of "lang.txt", trimmed; empty when missing.
QString readInstallerLanguage(const AgentPaths& paths);

// Creates the shared folder (readable by everyone) and the inbox (writable by everyone, sticky,
// since the UI runs as the logged-in child). False when either cannot be made.
bool ensureSharedFolders(const AgentPaths& paths);

// Largest private file read back (the state, the device record).
inline constexpr int64_t kMaxPrivateBytes = 16 * 1024 * 1024;

// A private JSON file of the agent: written atomically, readable by its owner only.
bool writePrivateJson(const QString& path, const Json& value, QString* error = nullptr);

// The agent's state and device record are kept twice: beside the file lies its last good copy
// (the name with ".good" appended), written after it. When the file is there but cannot be
// read (damaged, or grown past the read limit) the copy stands in and the log says so, so a
// broken file never costs the policy, the pairing or the day's usage. A missing file is
// missing: the copy does not bring back what was removed on purpose.
QString goodCopyOf(const QString& path);
// Writes the file and then its copy; a text too large to be read back is not written (the
// last good files stay). False with error when the file itself was not written.
bool writeKeptJson(const QString& path, const Json& value, QString* error = nullptr);
// fromCopy (when given) tells that the copy stood in, so the caller writes the file anew.
std::optional<Json> readKeptJson(const QString& path, bool* fromCopy = nullptr);

// The device record kept in "config.json" once paired.
struct DeviceConfig {
    std::string deviceId;
    std::string token;
    std::string childName;
    std::string hardwareId;
    std::string pairedAt;  // UTC ISO-8601
    Json toJson() const;
    // nullopt when the id or token is missing.
    static std::optional<DeviceConfig> fromJson(const Json& j);
};

}  // namespace wdn::agent
