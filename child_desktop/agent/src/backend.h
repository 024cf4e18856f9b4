#pragma once
// The agent's way to the backend: REST calls under "/v1/device/" with the device's bearer token,
// and the device WebSocket that delivers pushes. Every call has a time limit; the socket comes
// back by itself with growing pauses after a loss.

#include "wdn/json.h"
#include "wdn/time.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QWebSocket;

namespace wdn::agent {

struct BackendResult {
    enum class Kind { Ok, Http, Timeout, Network };
    Kind kind = Kind::Network;
    int status = 0;          // HTTP status when the backend answered
    Json body;               // the answer decoded as JSON (null when it was not JSON)
    QString error;           // why it failed, for the log
    bool ok() const { return kind == Kind::Ok; }
    // The backend refused with 4xx (a request that will never succeed as it is).
    bool refused() const { return kind == Kind::Http && status >= 400 && status < 500; }
};
using BackendCallback = std::function<void(const BackendResult&)>;

struct UploadPart {
    QByteArray name;
    QByteArray contentType;
    QByteArray data;
};

// Seen by the agent's logic; the real one is HttpBackend, tests may use a fake.
class Backend {
public:
    virtual ~Backend() = default;
    // method "GET" or "POST"; body sent as JSON when given.
    virtual void call(const QByteArray& method, const QString& path, const std::optional<Json>& body,
                      int timeoutMs, BackendCallback done) = 0;
    // multipart/form-data POST.
    virtual void upload(const QString& path, std::vector<UploadPart> parts, int timeoutMs, BackendCallback done) = 0;
};

inline constexpr int kCallTimeoutMs = 30'000;  // pairing answers within this, inside the UI's 40 s wait
inline constexpr int kUploadTimeoutMs = 120'000;
// Largest backend answer or push read (policies, chat and group histories are far smaller);
// a bigger one fails the call as a network failure, without being kept in memory.
inline constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;
// What the network layer may hold unread before it stops taking data.
inline constexpr qint64 kReadChunkBytes = 256 * 1024;

class HttpBackend : public QObject, public Backend {
    Q_OBJECT
public:
    // token empty: calls go without Authorization (pairing).
    HttpBackend(const QUrl& origin, const QString& token, QObject* parent = nullptr);
    ~HttpBackend() override;
    void setToken(const QString& token) { m_token = token; }
    void call(const QByteArray& method, const QString& path, const std::optional<Json>& body, int timeoutMs,
              BackendCallback done) override;
    void upload(const QString& path, std::vector<UploadPart> parts, int timeoutMs, BackendCallback done) override;

private:
    QUrl m_origin;
    QString m_token;
    QNetworkAccessManager* m_nam = nullptr;
};

// "ws"/"wss" URL of a path on the backend's origin (wss exactly when the origin is https).
QUrl socketUrl(const QUrl& origin, const QString& path);

class DeviceSocket : public QObject {
    Q_OBJECT
public:
    DeviceSocket(const QUrl& origin, const QString& token, TimerSource& timers, QObject* parent = nullptr);
    ~DeviceSocket() override;
    void start();
    void stop();
    bool isConnected() const { return m_connected; }
    // Pause before the next attempt: 1 s, doubled after each failure, at most 60 s.
    int64_t nextDelayMs() const { return m_delayMs; }

signals:
    void message(const wdn::Json& message);
    void connectedChanged(bool connected);

private:
    void open();
    void pingTick(QWebSocket* ws);
    void onLost(const QString& why);
    void scheduleReconnect();

    QUrl m_origin;
    QString m_token;
    TimerSource& m_timers;
    QWebSocket* m_ws = nullptr;
    bool m_running = false;
    bool m_connected = false;
    bool m_pongSeen = true;
    int64_t m_delayMs = 1000;
    TimerSource::Id m_retryTimer = 0;
    TimerSource::Id m_openTimer = 0;
    TimerSource::Id m_pingTimer = 0;
    QString m_lastError;
};

}  // namespace wdn::agent
