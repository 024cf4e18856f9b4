#include "session_relay.h"

#include "wdn/base64.h"

#include <QRandomGenerator>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>

namespace wdn::dev {

namespace {

RelaySide other(RelaySide side) { return side == RelaySide::child ? RelaySide::parent : RelaySide::child; }

RelaySide sideOf(const HttpRequest& request)
{
    return request.query.queryItemValue(QStringLiteral("role")) == QLatin1String("parent") ? RelaySide::parent
                                                                                            : RelaySide::child;
}

std::optional<RelaySide> sideNamed(const std::string& name)
{
    if (name == "child") return RelaySide::child;
    if (name == "parent") return RelaySide::parent;
    return std::nullopt;
}

const char* sideName(RelaySide side) { return side == RelaySide::child ? "child" : "parent"; }

std::string textOf(const Json& body, const char* key, const std::string& def = {})
{
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : def;
}

}  // namespace

SessionRelay::SessionRelay(HttpServer& server, QObject* parent) : QObject(parent), m_server(server)
{
    m_server.socketRoute(
        QString::fromLatin1(kPath), [this](QWebSocket* socket, const HttpRequest& request) { accept(socket, request); },
        [this](const HttpRequest& request) { return authorize(request); },
        [this](const HttpRequest& request) {
            auto it = m_sessions.find(request.query.queryItemValue(QStringLiteral("token")));
            return it == m_sessions.end() ? 0 : it->second.refusalHoldMs;
        });
    registerControlRoutes();
}

SessionRelay::~SessionRelay()
{
    for (auto& [token, s] : m_sessions) {
        for (QWebSocket* socket : {s.child.data(), s.parent.data()}) {
            if (!socket) continue;
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
}

QString SessionRelay::openSession(const QString& token)
{
    QString t = token;
    if (t.isEmpty()) {
        const quint64 a = QRandomGenerator::system()->generate64();
        const quint64 b = QRandomGenerator::system()->generate64();
        t = QString::number(a, 16) + QString::number(b, 16);
    }
    m_sessions.try_emplace(t);
    return t;
}

QString SessionRelay::childUrl(const QString& token) const
{
    QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.port()));
    url.setPath(QString::fromLatin1(kPath));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("token"), token);
    url.setQuery(q);
    return url.toString(QUrl::FullyEncoded);
}

QString SessionRelay::parentUrl(const QString& token) const
{
    return childUrl(token) + QStringLiteral("&role=parent");
}

bool SessionRelay::isConnected(const QString& token, RelaySide side) const
{
    auto it = m_sessions.find(token);
    if (it == m_sessions.end()) return false;
    const auto& socket = side == RelaySide::child ? it->second.child : it->second.parent;
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

std::vector<RelayFrame> SessionRelay::frames(const QString& token) const
{
    auto it = m_sessions.find(token);
    return it == m_sessions.end() ? std::vector<RelayFrame>{} : it->second.frames;
}

int SessionRelay::authorize(const HttpRequest& request) const
{
    auto it = m_sessions.find(request.query.queryItemValue(QStringLiteral("token")));
    if (it == m_sessions.end()) return 403;
    return it->second.refusal;
}

void SessionRelay::accept(QWebSocket* socket, const HttpRequest& request)
{
    const QString token = request.query.queryItemValue(QStringLiteral("token"));
    auto it = m_sessions.find(token);
    if (it == m_sessions.end()) {  // closed between handshake and hand-over
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket->deleteLater();
        return;
    }
    const RelaySide side = sideOf(request);
    Session& s = it->second;
    socket->setParent(this);

    // A side that connects again replaces its old socket.
    if (QWebSocket* old = s.socket(side)) {
        old->disconnect(this);
        old->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("replaced"));
        old->deleteLater();
    }
    s.socket(side) = socket;

    connect(socket, &QWebSocket::textMessageReceived, this, [this, token, side](const QString& text) {
        relay(token, side, false, text.toUtf8());
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, token, side](const QByteArray& data) {
        relay(token, side, true, data);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, token, side, socket] {
        auto it = m_sessions.find(token);
        if (it != m_sessions.end() && it->second.socket(side) == socket) it->second.socket(side) = nullptr;
        socket->deleteLater();
        emit socketClosed(token, side);
    });

    auto& waiting = s.waitingFor(side);
    while (!waiting.empty()) {
        deliver(socket, waiting.front());
        waiting.pop_front();
    }
    emit socketConnected(token, side);
}

void SessionRelay::relay(const QString& token, RelaySide from, bool binary, const QByteArray& data)
{
    auto it = m_sessions.find(token);
    if (it == m_sessions.end()) return;
    Session& s = it->second;
    RelayFrame frame{from, binary, data, false};
    s.frames.push_back(frame);
    if (QWebSocket* to = s.socket(other(from)); to && to->state() == QAbstractSocket::ConnectedState)
        deliver(to, frame);
    else
        s.waitingFor(other(from)).push_back(frame);
    emit frameRelayed(token, from);
}

void SessionRelay::deliver(QWebSocket* socket, const RelayFrame& frame)
{
    if (frame.binary)
        socket->sendBinaryMessage(frame.data);
    else
        socket->sendTextMessage(QString::fromUtf8(frame.data));
}

bool SessionRelay::inject(const QString& token, RelaySide to, const QByteArray& text)
{
    auto it = m_sessions.find(token);
    if (it == m_sessions.end()) return false;
    QWebSocket* socket = it->second.socket(to);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return false;
    RelayFrame frame{to, false, text, true};
    it->second.frames.push_back(frame);
    deliver(socket, frame);
    return true;
}

bool SessionRelay::sendEnd(const QString& token, RelaySide to, const QString& reason)
{
    const Json end{{"t", "rc"}, {"op", "end"}, {"reason", reason.toStdString()}};
    return inject(token, to, QByteArray::fromStdString(json::dump(end)));
}

bool SessionRelay::closeSide(const QString& token, RelaySide side, QWebSocketProtocol::CloseCode code,
                             const QString& reason)
{
    auto it = m_sessions.find(token);
    if (it == m_sessions.end()) return false;
    QWebSocket* socket = it->second.socket(side);
    if (!socket) return false;
    socket->close(code, reason);
    return true;
}

void SessionRelay::refuse(const QString& token, int status, int holdMs)
{
    auto it = m_sessions.find(token);
    if (it == m_sessions.end()) return;
    it->second.refusal = status;
    it->second.refusalHoldMs = status ? holdMs : 0;
}

void SessionRelay::registerControlRoutes()
{
    using Respond = HttpServer::Respond;
    // {"token"?} -> {"token", "childUrl", "parentUrl"}
    m_server.route("POST", "/dev/rc/session", [this](const HttpRequest& req, Respond respond) {
        const Json body = req.jsonBody().value_or(Json::object());
        const QString token = openSession(QString::fromStdString(textOf(body, "token")));
        respond(HttpResponse::json(200, Json{{"token", token.toStdString()},
                                             {"childUrl", childUrl(token).toStdString()},
                                             {"parentUrl", parentUrl(token).toStdString()}}));
    });
    // {"token", "to"?: "child"|"parent", "reason"?}
    m_server.route("POST", "/dev/rc/end", [this](const HttpRequest& req, Respond respond) {
        const Json body = req.jsonBody().value_or(Json::object());
        const auto to = sideNamed(textOf(body, "to", "child"));
        if (!to) return respond(HttpResponse::error(400, "\"to\" is child or parent"));
        const bool sent = sendEnd(QString::fromStdString(textOf(body, "token")), *to,
                                  QString::fromStdString(textOf(body, "reason", "ended")));
        respond(sent ? HttpResponse::json(200, Json{{"ok", true}}) : HttpResponse::error(409, "that side is not connected"));
    });
    // {"token", "side"?: "child"|"parent"}
    m_server.route("POST", "/dev/rc/close", [this](const HttpRequest& req, Respond respond) {
        const Json body = req.jsonBody().value_or(Json::object());
        const auto side = sideNamed(textOf(body, "side", "child"));
        if (!side) return respond(HttpResponse::error(400, "\"side\" is child or parent"));
        const bool closed = closeSide(QString::fromStdString(textOf(body, "token")), *side);
        respond(closed ? HttpResponse::json(200, Json{{"ok", true}}) : HttpResponse::error(409, "that side is not connected"));
    });
    // {"token", "status"?: HTTP status, 0 lets sockets in again, "holdMs"?: wait before refusing}
    m_server.route("POST", "/dev/rc/refuse", [this](const HttpRequest& req, Respond respond) {
        const Json body = req.jsonBody().value_or(Json::object());
        const auto status = json::numberAsInt(body.value("status", Json(403)));
        const auto hold = json::numberAsInt(body.value("holdMs", Json(0)));
        refuse(QString::fromStdString(textOf(body, "token")), status ? static_cast<int>(*status) : 403,
               hold ? static_cast<int>(std::clamp<int64_t>(*hold, 0, 60'000)) : 0);
        respond(HttpResponse::json(200, Json{{"ok", true}}));
    });
    // ?token= -> {"frames": [{"from", "binary", "data" (text, or base64 for binary), "injected"}]}
    m_server.route("GET", "/dev/rc/frames", [this](const HttpRequest& req, Respond respond) {
        Json list = Json::array();
        for (const auto& f : frames(req.query.queryItemValue(QStringLiteral("token")))) {
            list.push_back(Json{{"from", sideName(f.from)},
                                {"binary", f.binary},
                                {"data", f.binary ? encodeBase64(f.data).toStdString() : f.data.toStdString()},
                                {"injected", f.injected}});
        }
        respond(HttpResponse::json(200, Json{{"frames", list}}));
    });
}

}  // namespace wdn::dev
