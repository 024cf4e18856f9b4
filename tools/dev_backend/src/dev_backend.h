#pragma once
// A stand-in for the service's backend, on loopback only: device pairing, the device REST
// calls, the device WebSocket with its pushes, and a control interface (in-process for tests,
// HTTP under "/dev/" for local runs) to issue pairing codes, set policies, grant requests and
// read what the agent sent. Everything lives in memory.

#include "http_server.h"

#include "wdn/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <map>
#include <optional>
#include <vector>

class QWebSocket;

namespace wdn::dev {

struct Screenshot {
    Json meta;           // {"takenAt", "length", "type"}
    QByteArray image;
};

struct Device {
    QString id;
    QString token;
    QString childName;
    Json pairRequest;
    Json policy = Json::object();
    std::optional<std::string> locateAt;
    std::optional<std::string> uninstallKey;
    std::deque<Json> pendingCommands;
    std::vector<Json> statuses;                  // reports received, oldest first
    std::vector<Json> timeRequests;              // more-time requests, with the "id" given them
    std::vector<Json> locations;                 // {"fixes": [...]} bodies
    std::vector<std::vector<Screenshot>> shotBundles;
    std::vector<QPointer<QWebSocket>> sockets;
};

class DevBackend : public QObject {
    Q_OBJECT
public:
    // Registers its routes on server (which it does not own).
    explicit DevBackend(HttpServer& server, QObject* parent = nullptr);
    ~DevBackend() override;

    HttpServer& server() { return m_server; }

    // A fresh 8-digit pairing code for a child of that name (valid until used).
    QString issuePairingCode(const QString& childName = QStringLiteral("Bé Na"));
    // The next pairing calls answer with this HTTP status instead of pairing (count times).
    void refusePairing(int status, int count = 1);
    // The next calls to a path answer with this status (count times); status 0 never answers,
    // a negative status drops the connection without an answer.
    void failPath(const QString& path, int status, int count = 1);
    // Forgets the failures still scripted for a path.
    void clearFailures(const QString& path) { m_failures.erase(path); }

    // The device paired last; null before any pairing.
    Device* device();
    const std::vector<std::unique_ptr<Device>>& devices() const { return m_devices; }

    // Changes the device's policy and pushes the update on its sockets.
    void setPolicy(const Json& policy);
    // Sets the on-demand location marker and pushes it.
    void requestLocation(const std::string& locateAt);
    // Queues a command and pushes it.
    void sendCommand(const Json& command);
    // Grants a time request: adds its minutes as today's bonus and pushes the policy.
    bool grantRequest(const std::string& requestId, const std::string& todayKey);
    // Sends any JSON message to every open device socket.
    void push(const Json& message);
    // Number of open device sockets.
    int openSockets() const;
    // Closes every device socket (a lost connection, seen from the agent).
    void dropSockets();
    // The backend unreachable: nothing listens on its port and every connection, the device
    // sockets too, is cut. goOnline() answers on the same port again (false when it cannot).
    void goOffline()
    {
        m_server.goOffline();
        dropSockets();
    }
    bool goOnline() { return m_server.goOnline(); }

    // A paired device without the pairing round trip (tests write its record themselves).
    Device& addDevice(const QString& childName = QStringLiteral("Bé Na"));
    // For the other areas of the stand-in: the device of a request's bearer token (null when
    // unknown), and a scripted failure of failPath, if one is due (true when it answered).
    Device* deviceFor(const HttpRequest& request);
    bool scripted(const QString& path, const HttpServer::Respond& respond);

signals:
    void paired(const QString& deviceId);
    void received(const QString& path);
    void socketConnected();

private:
    void registerDeviceRoutes();
    void registerControlRoutes();
    Json updateFor(Device& d, bool withCommands);
    Json controlSnapshot() const;

    HttpServer& m_server;
    std::map<QString, QString> m_codes;  // code -> child name
    std::deque<int> m_pairRefusals;
    std::map<QString, std::deque<int>> m_failures;
    std::vector<std::unique_ptr<Device>> m_devices;
    int m_nextRequestId = 1;
};

}  // namespace wdn::dev
