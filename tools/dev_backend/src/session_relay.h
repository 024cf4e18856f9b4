#pragma once
// The session relay of the stand-in backend: "/v1/rc/ws?token=..." pairs the child's socket
// with the parent's socket of the same session and forwards every frame unchanged both ways.
// The parent adds "role=parent" to its query; a socket without it is the child's. Frames sent
// before the other side is there wait for it. Tests (or "/dev/rc/..." in local runs) record
// the frames and can make the relay say "end", close a side or refuse connections.

#include "http_server.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocketProtocol>

#include <deque>
#include <map>
#include <vector>

class QWebSocket;

namespace wdn::dev {

enum class RelaySide { child, parent };

struct RelayFrame {
    RelaySide from = RelaySide::child;  // for an injected frame: the side it was sent to
    bool binary = false;
    QByteArray data;
    bool injected = false;  // made by the relay itself, not by a peer
};

class SessionRelay : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPath = "/v1/rc/ws";

    // Registers its socket route and its control routes on server (which it does not own).
    explicit SessionRelay(HttpServer& server, QObject* parent = nullptr);
    ~SessionRelay() override;

    // Opens a session that sockets may join with this token (a fresh random one when empty).
    QString openSession(const QString& token = {});
    // "ws://127.0.0.1:<port>/v1/rc/ws?token=..." for the child; the parent's adds "&role=parent".
    QString childUrl(const QString& token) const;
    QString parentUrl(const QString& token) const;

    bool isConnected(const QString& token, RelaySide side) const;
    // Every frame of the session in arrival order, injected ones included.
    std::vector<RelayFrame> frames(const QString& token) const;
    // Lets go of an ended session and its frames (a long run keeps nothing of past sessions).
    void forget(const QString& token) { m_sessions.erase(token); }

    // Tells one side the session is over: {"t":"rc","op":"end","reason":reason}.
    bool sendEnd(const QString& token, RelaySide to = RelaySide::child, const QString& reason = QStringLiteral("ended"));
    // Sends any text frame to one side.
    bool inject(const QString& token, RelaySide to, const QByteArray& text);
    // Closes one side's socket.
    bool closeSide(const QString& token, RelaySide side,
                   QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
                   const QString& reason = QString());
    // Refuses every further connection of the session at the handshake with this HTTP status,
    // after holding it holdMs; 0 lets them in again.
    void refuse(const QString& token, int status = 403, int holdMs = 0);

signals:
    void socketConnected(const QString& token, wdn::dev::RelaySide side);
    void socketClosed(const QString& token, wdn::dev::RelaySide side);
    void frameRelayed(const QString& token, wdn::dev::RelaySide from);

private:
    struct Session {
        QPointer<QWebSocket> child;
        QPointer<QWebSocket> parent;
        std::deque<RelayFrame> waitingForChild;  // sent by the parent before the child came
        std::deque<RelayFrame> waitingForParent;
        std::vector<RelayFrame> frames;
        int refusal = 0;
        int refusalHoldMs = 0;
        QPointer<QWebSocket>& socket(RelaySide side) { return side == RelaySide::child ? child : parent; }
        std::deque<RelayFrame>& waitingFor(RelaySide side)
        {
            return side == RelaySide::child ? waitingForChild : waitingForParent;
        }
    };

    int authorize(const HttpRequest& request) const;
    void accept(QWebSocket* socket, const HttpRequest& request);
    void relay(const QString& token, RelaySide from, bool binary, const QByteArray& data);
    static void deliver(QWebSocket* socket, const RelayFrame& frame);
    void registerControlRoutes();

    HttpServer& m_server;
    std::map<QString, Session> m_sessions;
};

}  // namespace wdn::dev
