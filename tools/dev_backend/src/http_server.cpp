#include "http_server.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

namespace wdn::dev {

namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = 64 * 1024 * 1024;

const char* reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Longest registered prefix wins; "/x/" also matches "/x/y".
template <typename Map>
typename Map::mapped_type* lookup(Map& routes, const QString& key)
{
    auto it = routes.find(key);
    if (it != routes.end()) return &it->second;
    typename Map::mapped_type* best = nullptr;
    qsizetype bestLen = -1;
    for (auto& [k, v] : routes) {
        if (k.endsWith(QLatin1Char('/')) && key.startsWith(k) && k.size() > bestLen) {
            best = &v;
            bestLen = k.size();
        }
    }
    return best;
}

}  // namespace

QString HttpRequest::bearer() const
{
    const QByteArray auth = header("authorization");
    if (!auth.startsWith("Bearer ")) return {};
    return QString::fromUtf8(auth.mid(7)).trimmed();
}

HttpResponse HttpResponse::json(int status, const Json& value)
{
    HttpResponse r;
    r.status = status;
    r.body = QByteArray::fromStdString(json::dump(value));
    return r;
}

HttpResponse HttpResponse::error(int status, const std::string& message)
{
    return json(status, Json{{"error", message}});
}

HttpServer::HttpServer(QObject* parent)
    : QObject(parent),
      m_tcp(new QTcpServer(this)),
      m_ws(new QWebSocketServer(QStringLiteral("dev_backend"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_tcp, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    connect(m_ws, &QWebSocketServer::newConnection, this, &HttpServer::onSocketAccepted);
}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(quint16 port)
{
    return m_tcp->listen(QHostAddress::LocalHost, port);
}

quint16 HttpServer::port() const { return m_tcp->isListening() ? m_tcp->serverPort() : m_port; }

void HttpServer::goOffline()
{
    m_port = port();
    m_tcp->close();
    for (QTcpSocket* socket : m_tcp->findChildren<QTcpSocket*>()) socket->abort();
    for (QWebSocket* ws : findChildren<QWebSocket*>()) ws->abort();
}

bool HttpServer::goOnline() { return m_tcp->isListening() || m_tcp->listen(QHostAddress::LocalHost, m_port); }

bool HttpServer::online() const { return m_tcp->isListening(); }

QString HttpServer::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void HttpServer::route(const QByteArray& method, const QString& path, Handler handler)
{
    m_routes[QString::fromLatin1(method) + QLatin1Char(' ') + path] = std::move(handler);
}

void HttpServer::socketRoute(const QString& path, SocketHandler handler, std::function<int(const HttpRequest&)> authorize,
                             std::function<int(const HttpRequest&)> holdRefusal)
{
    m_socketRoutes[path] = std::move(handler);
    m_socketAuth[path] = std::move(authorize);
    m_socketHold[path] = std::move(holdRefusal);
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void HttpServer::onReadyRead(QTcpSocket* socket)
{
    if (!socket->isOpen()) return;
    // Peek first: a WebSocket upgrade is handed over with its handshake still unread.
    const QByteArray head = socket->peek(std::min<qint64>(socket->bytesAvailable(), kMaxHeadBytes + 4));
    const qsizetype headEnd = head.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (head.size() > kMaxHeadBytes) socket->abort();
        return;
    }
    const QList<QByteArray> lines = head.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 3) {
        socket->abort();
        return;
    }
    HttpRequest request;
    request.method = requestLine[0];
    const QUrl url(QString::fromUtf8(requestLine[1]));
    request.path = url.path();
    request.query = QUrlQuery(url);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }

    if (request.header("upgrade").toLower() == "websocket") {
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        auto auth = lookup(m_socketAuth, request.path);
        const int refusal = !auth ? 404 : (*auth ? (*auth)(request) : 0);
        if (refusal != 0) {
            m_log << QStringLiteral("WS ") + request.path + QStringLiteral(" refused");
            socket->read(headEnd + 4);
            auto answer = [socket, refusal] {
                const QByteArray body = "{\"error\":\"refused\"}";
                socket->write("HTTP/1.1 " + QByteArray::number(refusal) + ' ' + reasonFor(refusal) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            };
            auto hold = lookup(m_socketHold, request.path);
            const int holdMs = hold && *hold ? (*hold)(request) : 0;
            if (holdMs > 0) QTimer::singleShot(holdMs, socket, answer);
            else answer();
            return;
        }
        disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
        m_log << QStringLiteral("WS ") + request.path;
        m_ws->handleConnection(socket);
        // The handshake is already buffered; make the WebSocket server look at it.
        if (socket->bytesAvailable() > 0) emit socket->readyRead();
        return;
    }

    const qint64 length = request.header("content-length").toLongLong();
    if (length < 0 || length > kMaxBodyBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < headEnd + 4 + length) return;  // wait for the whole body
    socket->read(headEnd + 4);
    request.body = socket->read(length);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    m_log << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
    dispatch(socket, request);
}

void HttpServer::dispatch(QTcpSocket* socket, const HttpRequest& request)
{
    QPointer<QTcpSocket> guard(socket);
    Respond respond = [guard](const HttpResponse& response) {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
        if (response.status == 0) {
            guard->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonFor(response.status) + "\r\n";
        out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += response.body;
        guard->write(out);
        guard->disconnectFromHost();
    };
    Handler* handler = lookup(m_routes, QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    if (!handler) {
        respond(HttpResponse::error(404, "no such path"));
        return;
    }
    (*handler)(request, std::move(respond));
}

void HttpServer::onSocketAccepted()
{
    while (QWebSocket* ws = m_ws->nextPendingConnection()) {
        HttpRequest request;
        request.method = "GET";
        const QUrl url = ws->requestUrl();
        request.path = url.path();
        request.query = QUrlQuery(url);
        const QNetworkRequest nr = ws->request();
        for (const QByteArray& name : nr.rawHeaderList()) request.headers.insert(name.toLower(), nr.rawHeader(name));
        SocketHandler* handler = lookup(m_socketRoutes, request.path);
        if (!handler) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no such path"));
            ws->deleteLater();
            continue;
        }
        (*handler)(ws, request);
    }
}

}  // namespace wdn::dev
