#pragma once
// One loopback server, one router: plain HTTP requests and WebSocket upgrades on the same
// port, each dispatched by path. Areas of the stand-in backend register their routes here.

#include "wdn/json.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace wdn::dev {

struct HttpRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // The token of an "Authorization: Bearer ..." header, empty when there is none.
    QString bearer() const;
    // The body as one JSON object; nullopt when it is not one.
    std::optional<Json> jsonBody() const { return json::parseObject(body.toStdString()); }
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;

    static HttpResponse json(int status, const Json& value);
    static HttpResponse error(int status, const std::string& message);
    // Closes the connection without any answer (the client sees a network failure).
    static HttpResponse dropped() { return HttpResponse{0, {}, {}}; }
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    // Answers the request, now or later (a handler that never answers makes the client time out).
    using Respond = std::function<void(const HttpResponse&)>;
    using Handler = std::function<void(const HttpRequest&, Respond)>;
    // Takes over an accepted WebSocket; the handshake request comes with it.
    using SocketHandler = std::function<void(QWebSocket*, const HttpRequest&)>;

    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    // Listens on 127.0.0.1 only; port 0 picks a free one.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString origin() const;

    // Exact path match; a path ending in "/" also matches everything below it.
    void route(const QByteArray& method, const QString& path, Handler handler);
    // authorize (when given) decides before the upgrade: 0 accepts, any other value is the HTTP
    // status the refusal answers with; holdRefusal (when given) keeps the client waiting that
    // many milliseconds before the refusal (a relay slow to turn a socket away).
    void socketRoute(const QString& path, SocketHandler handler,
                     std::function<int(const HttpRequest&)> authorize = {},
                     std::function<int(const HttpRequest&)> holdRefusal = {});

    // The server switched off, as its clients see it: no longer listening (a connection is
    // refused) and every connection it still holds cut (WebSockets handed to an area are that
    // area's to close). goOnline() listens on the same port again; false when it could not.
    void goOffline();
    bool goOnline();
    bool online() const;

    // Requests seen, newest last (method and path), for tests.
    QStringList log() const { return m_log; }
    // For long runs that read no log: what it held goes.
    void clearLog() { m_log.clear(); }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void dispatch(QTcpSocket* socket, const HttpRequest& request);
    void onSocketAccepted();

    QTcpServer* m_tcp = nullptr;
    QWebSocketServer* m_ws = nullptr;
    std::map<QString, Handler> m_routes;  // key: method + " " + path
    std::map<QString, SocketHandler> m_socketRoutes;
    std::map<QString, std::function<int(const HttpRequest&)>> m_socketAuth;
    std::map<QString, std::function<int(const HttpRequest&)>> m_socketHold;
    QStringList m_log;
    quint16 m_port = 0;  // kept while offline
};

}  // namespace wdn::dev
