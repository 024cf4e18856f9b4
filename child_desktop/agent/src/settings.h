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

// A private JSON file of the agent: written atomically, readable by its owner only.
bool writePrivateJson(const QString& path, const Json& value, QString* error = nullptr);
// Reads one of the agent's own JSON object files; nullopt when missing or broken.
std::optional<Json> readPrivateJson(const QString& path);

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
