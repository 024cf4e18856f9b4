#include "dev_relays.h"

#include "backend_paths.h"
#include "session_relay.h"

#include "wdn/time.h"

#include <QRandomGenerator>
#include <QWebSocket>

namespace wdn::dev {

namespace ap = wdn::agent::paths;

namespace {

std::string textOf(const Json& obj, const char* key, const std::string& def = {})
{
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return def;
    return it->is_string() ? it->get<std::string>() : json::textForm(*it);
}

std::string randomToken()
{
    return QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')).toStdString();
}

void send(QWebSocket* ws, const Json& message)
{
    if (ws) ws->sendTextMessage(QString::fromStdString(json::dump(message)));
}

}  // namespace

DevRelays::DevRelays(HttpServer& server, DevBackend& backend, QObject* parent)
    : QObject(parent), m_server(server), m_backend(backend)
{
    registerDeviceRoutes();
    registerControlRoutes();
    registerCallRelay();
}

DevRelays::~DevRelays()
{
    for (auto& [id, call] : m_calls)
        for (auto& [token, p] : call.tickets)
            if (p.socket) p.socket->disconnect(this);
}

std::string DevRelays::now() const { return formatUtcIso(QDateTime::currentDateTimeUtc()); }

std::string DevRelays::nextId(const char* prefix) { return prefix + std::to_string(m_nextId++); }

QString DevRelays::gcallUrl(const std::string& token) const
{
    QString url = m_server.origin() + QLatin1String(ap::kGroupCallRelay) + QStringLiteral("?token=") +
                  QString::fromStdString(token);
    url.replace(0, 4, QStringLiteral("ws"));
    return url;
}

// --- sessions and dialling -------------------------------------------------------------------

DevSession DevRelays::startSession(const std::string& kind, const Json& by, const Json& ice, std::optional<bool> video)
{
    DevSession s;
    s.sid = nextId("s-");
    s.kind = kind;
    s.token = m_sessionRelay ? m_sessionRelay->openSession().toStdString() : randomToken();
    s.push = Json{{"type", "session"}, {"op", "start"}, {"sid", s.sid}, {"kind", kind},
                  {"token", s.token},  {"by", by},      {"ice", ice}};
    if (video) s.push["video"] = *video;
    m_sessions.push_back(s);
    m_backend.push(s.push);
    return s;
}

void DevRelays::endSession(const std::string& sid)
{
    m_backend.push(Json{{"type", "session"}, {"op", "end"}, {"sid", sid}});
}

std::optional<DevSession> DevRelays::answerDial(const Json& by)
{
    if (!m_ringing) return std::nullopt;
    const bool video = m_ringing->value("video", true);
    m_ringing.reset();
    return startSession("call", by, Json::array(), video);
}

void DevRelays::declineDial()
{
    if (!m_ringing) return;
    const Json id = m_ringing->value("id", Json());
    m_ringing.reset();
    m_backend.push(Json{{"type", "dial"}, {"op", "end"}, {"id", id}});
}

void DevRelays::setParents(const Json& parents)
{
    m_parents = parents.is_array() ? parents : Json::array();
    m_backend.push(Json{{"type", "parents"}, {"parents", m_parents}});
}

// --- chat --------------------------------------------------------------------------------------

Json DevRelays::parentSays(const std::string& text, const std::string& by)
{
    Json m{{"id", m_nextId++}, {"from", "parent"}, {"by", by}, {"text", text}, {"at", now()}};
    m_chat.push_back(m);
    m_backend.push(Json{{"type", "chat"}, {"message", m}});
    return m;
}

DevGroup* DevRelays::group(const std::string& id)
{
    for (auto& g : m_groups)
        if (g.id == id) return &g;
    return nullptr;
}

Json DevRelays::groupJson(const DevGroup& g, bool withMessages) const
{
    Json j{{"id", g.id}, {"name", g.name}, {"members", g.members}};
    if (withMessages) j["messages"] = Json(g.messages);
    return j;
}

void DevRelays::pushGroups()
{
    Json list = Json::array();
    for (const auto& g : m_groups) list.push_back(groupJson(g, false));
    m_backend.push(Json{{"type", "groups"}, {"groups", list}});
}

void DevRelays::setGroups(const std::vector<DevGroup>& groups)
{
    m_groups = groups;
    pushGroups();
}

Json DevRelays::memberSays(const std::string& groupId, const std::string& text, const std::string& by,
                           const std::string& from, const std::string& deviceId)
{
    DevGroup* g = group(groupId);
    if (!g) return Json();
    Json m{{"id", m_nextId++}, {"from", from}};
    if (!deviceId.empty()) m["deviceId"] = deviceId;
    m["by"] = by;
    m["text"] = text;
    m["at"] = now();
    g->messages.push_back(m);
    m_backend.push(Json{{"type", "groupChat"}, {"groupId", groupId}, {"message", m}});
    return m;
}

// --- group calls -------------------------------------------------------------------------------

DevGroupCall* DevRelays::call(const std::string& callId)
{
    auto it = m_calls.find(callId);
    return it == m_calls.end() ? nullptr : &it->second;
}

DevRelays::Ring DevRelays::ringGroup(const std::string& groupId, bool video, const std::string& by)
{
    DevGroupCall c;
    c.callId = nextId("call-");
    c.groupId = groupId;
    c.video = video;
    c.by = by;
    c.startedAt = now();
    const DevGroup* g = group(groupId);
    c.rung = g && g->members.size() > 1 ? g->members.size() - 1 : 1;
    const std::string token = randomToken();
    c.tickets[token] = CallParticipant{nextId("p-"), by, false, nullptr, false};
    m_calls[c.callId] = c;
    m_backend.push(Json{{"type", "gcall"},
                        {"op", "ring"},
                        {"groupId", groupId},
                        {"group", g ? g->name : std::string()},
                        {"callId", c.callId},
                        {"video", video},
                        {"by", by},
                        {"at", c.startedAt}});
    return Ring{c.callId, token};
}

void DevRelays::stopRing(const std::string& callId)
{
    m_backend.push(Json{{"type", "gcall"}, {"op", "stop"}, {"callId", callId}});
}

void DevRelays::endCall(const std::string& callId)
{
    DevGroupCall* c = call(callId);
    if (!c) return;
    c->over = true;
    for (auto& [token, p] : c->tickets) {
        if (!p.socket) continue;
        QPointer<QWebSocket> ws = p.socket;
        p.socket = nullptr;
        ws->disconnect(this);
        ws->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("call over"));
    }
    m_backend.push(Json{{"type", "gcall"}, {"op", "end"}, {"callId", callId}});
}

std::string DevRelays::joinToken(const std::string& callId, const std::string& name)
{
    DevGroupCall* c = call(callId);
    if (!c) return {};
    const std::string token = randomToken();
    c->tickets[token] = CallParticipant{nextId("p-"), name, false, nullptr, false};
    return token;
}

std::pair<DevGroupCall*, CallParticipant*> DevRelays::participantFor(const std::string& token)
{
    for (auto& [id, c] : m_calls) {
        auto it = c.tickets.find(token);
        if (it != c.tickets.end()) return {&c, &it->second};
    }
    return {nullptr, nullptr};
}

void DevRelays::broadcast(DevGroupCall& call, const Json& message, const std::string& exceptToken)
{
    for (auto& [token, p] : call.tickets)
        if (token != exceptToken && p.socket) send(p.socket, message);
}

void DevRelays::registerCallRelay()
{
    m_server.socketRoute(
        QString::fromLatin1(ap::kGroupCallRelay), [this](QWebSocket* ws, const HttpRequest& req) { onCallSocket(ws, req); },
        [this](const HttpRequest& req) {
            auto [c, p] = participantFor(req.query.queryItemValue(QStringLiteral("token")).toStdString());
            if (!c) return 401;
            if (c->over || p->left) return 410;
            return p->socket ? 409 : 0;
        });
}

void DevRelays::onCallSocket(QWebSocket* ws, const HttpRequest& request)
{
    const std::string token = request.query.queryItemValue(QStringLiteral("token")).toStdString();
    auto [c, p] = participantFor(token);
    if (!c || c->over || p->socket) {
        ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no such ticket"));
        ws->deleteLater();
        return;
    }
    ws->setParent(this);
    p->socket = ws;
    const std::string callId = c->callId;
    Json peers = Json::array();
    for (const auto& [t, other] : c->tickets)
        if (t != token && other.socket) peers.push_back(Json{{"peer", other.peer}, {"name", other.name}});
    if (!peers.empty() && !c->connectedAt) c->connectedAt = now();
    const Json connectedAt = c->connectedAt ? Json(*c->connectedAt) : Json();
    send(ws, Json{{"op", "peers"}, {"peers", peers}, {"connectedAt", connectedAt}});
    broadcast(*c, Json{{"op", "joined"}, {"peer", p->peer}, {"name", p->name}, {"connectedAt", connectedAt}}, token);
    connect(ws, &QWebSocket::textMessageReceived, this, [this, callId, token](const QString& text) {
        if (DevGroupCall* c = call(callId)) onCallMessage(*c, token, text);
    });
    connect(ws, &QWebSocket::disconnected, this, [this, callId, token] { leaveCall(callId, token); });
    connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
}

void DevRelays::onCallMessage(DevGroupCall& call, const std::string& token, const QString& text)
{
    CallParticipant& from = call.tickets[token];
    const QByteArray utf8 = text.toUtf8();
    const auto msg = json::parseObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    if (!msg) return;
    const std::string op = textOf(*msg, "op");
    if (op == "signal") {
        const std::string to = textOf(*msg, "to");
        for (auto& [t, p] : call.tickets) {
            if (p.peer != to || !p.socket) continue;
            Json out = *msg;
            out.erase("to");
            out["from"] = from.peer;
            send(p.socket, out);
        }
    } else if (op == "media") {
        broadcast(call,
                  Json{{"op", "media"}, {"peer", from.peer}, {"video", msg->value("video", Json(false))},
                       {"mic", msg->value("mic", Json(false))}},
                  token);
    } else if (op == "leave") {
        leaveCall(call.callId, token);
    }
}

void DevRelays::leaveCall(const std::string& callId, const std::string& token)
{
    DevGroupCall* c = call(callId);
    if (!c) return;
    auto it = c->tickets.find(token);
    if (it == c->tickets.end() || it->second.left) return;
    CallParticipant& p = it->second;
    p.left = true;
    if (p.socket) {
        QPointer<QWebSocket> ws = p.socket;
        p.socket = nullptr;
        ws->disconnect(this);
        ws->close();
    }
    broadcast(*c, Json{{"op", "left"}, {"peer", p.peer}});
}

// --- device routes -----------------------------------------------------------------------------

void DevRelays::registerDeviceRoutes()
{
    using Respond = HttpServer::Respond;
    // A device call: the bearer must be a paired device; failPath scripts apply.
    auto authed = [this](const char* path, std::function<void(Device&, const HttpRequest&, Respond)> fn) {
        return [this, path = QString::fromLatin1(path), fn](const HttpRequest& req, Respond respond) {
            Device* d = m_backend.deviceFor(req);
            if (!d) return respond(HttpResponse::error(401, "unknown device"));
            if (m_backend.scripted(path, respond)) return;
            fn(*d, req, std::move(respond));
        };
    };

    m_server.route("POST", ap::kDial, authed(ap::kDial, [this](Device&, const HttpRequest& req, Respond respond) {
        const auto body = req.jsonBody();
        if (!body) return respond(HttpResponse::error(400, "bad body"));
        m_dials.push_back(*body);
        emit dialed();
        if (textOf(*body, "op") == "cancel") {
            m_ringing.reset();
            return respond(HttpResponse::json(200, Json{{"ok", true}}));
        }
        const std::string id = nextId("dial-");
        m_ringing = Json{{"id", id}, {"to", body->value("to", Json())}, {"video", body->value("video", true)}};
        respond(HttpResponse::json(200, Json{{"id", id}}));
    }));

    m_server.route("GET", ap::kParents, authed(ap::kParents, [this](Device&, const HttpRequest&, Respond respond) {
        respond(HttpResponse::json(200, Json{{"parents", m_parents}}));
    }));

    m_server.route("GET", ap::kChat, authed(ap::kChat, [this](Device&, const HttpRequest&, Respond respond) {
        respond(HttpResponse::json(200, Json{{"messages", Json(m_chat)}}));
    }));
    m_server.route("POST", ap::kChat, authed(ap::kChat, [this](Device& d, const HttpRequest& req, Respond respond) {
        const auto body = req.jsonBody();
        const std::string text = body ? textOf(*body, "text") : std::string();
        if (text.empty()) return respond(HttpResponse::error(400, "empty message"));
        if (m_refuseStatus) return respond(HttpResponse::error(m_refuseStatus, "message refused"));
        Json m{{"id", m_nextId++}, {"from", "child"}, {"by", d.childName.toStdString()}, {"text", text}, {"at", now()}};
        m_chat.push_back(m);
        // Every device of the family hears of it, this one too.
        m_backend.push(Json{{"type", "chat"}, {"message", m}});
        respond(HttpResponse::json(200, m));
    }));

    m_server.route("GET", ap::kGroups, authed(ap::kGroups, [this](Device&, const HttpRequest&, Respond respond) {
        Json list = Json::array();
        for (const auto& g : m_groups) list.push_back(groupJson(g, true));
        respond(HttpResponse::json(200, Json{{"groups", list}}));
    }));
    m_server.route("POST", ap::kGroupChat, authed(ap::kGroupChat, [this](Device& d, const HttpRequest& req, Respond respond) {
        const auto body = req.jsonBody();
        if (!body) return respond(HttpResponse::error(400, "bad body"));
        const std::string text = textOf(*body, "text");
        if (text.empty()) return respond(HttpResponse::error(400, "empty message"));
        const std::string groupId = textOf(*body, "groupId");
        if (!group(groupId)) return respond(HttpResponse::error(404, "no such group"));
        if (m_refuseStatus) return respond(HttpResponse::error(m_refuseStatus, "message refused"));
        respond(HttpResponse::json(200, memberSays(groupId, text, d.childName.toStdString(), "child", d.id.toStdString())));
    }));

    m_server.route("POST", ap::kGroupCall, authed(ap::kGroupCall, [this](Device& d, const HttpRequest& req, Respond respond) {
        const auto body = req.jsonBody();
        if (!body) return respond(HttpResponse::error(400, "bad body"));
        m_gcallRequests.push_back(*body);
        emit gcallRequested();
        const std::string op = textOf(*body, "op");
        const std::string me = d.childName.toStdString();
        auto ticket = [this](DevGroupCall& c, const std::string& name) {
            bool joined = false;
            for (const auto& [t, p] : c.tickets) joined = joined || p.socket;
            const std::string token = randomToken();
            c.tickets[token] = CallParticipant{nextId("p-"), name, true, nullptr, false};
            const DevGroup* g = group(c.groupId);
            return Json{{"callId", c.callId}, {"peer", c.tickets[token].peer}, {"group", g ? g->name : std::string()},
                        {"token", token},     {"ice", Json::array()},          {"joined", joined}};
        };
        if (op == "start") {
            const std::string groupId = textOf(*body, "groupId");
            const DevGroup* g = group(groupId);
            if (!g) return respond(HttpResponse::error(404, "no such group"));
            DevGroupCall c;
            c.callId = nextId("call-");
            c.groupId = groupId;
            c.video = body->value("video", true) != Json(false);
            c.by = me;
            c.startedAt = now();
            c.rung = g->members.size() > 1 ? g->members.size() - 1 : 1;
            const std::string id = c.callId;
            m_calls[id] = c;
            return respond(HttpResponse::json(200, ticket(m_calls[id], me)));
        }
        DevGroupCall* c = call(textOf(*body, "callId"));
        if (!c) return respond(HttpResponse::error(404, "no such call"));
        if (c->over) return respond(HttpResponse::error(410, "the call is over"));
        if (op == "join") {
            size_t in = 0;
            for (const auto& [t, p] : c->tickets) in += p.socket ? 1 : 0;
            if (in >= c->capacity) return respond(HttpResponse::error(409, "the call is full"));
            return respond(HttpResponse::json(200, ticket(*c, me)));
        }
        if (op == "decline") {
            c->declined.push_back(me);
            broadcast(*c, Json{{"op", "declined"}, {"name", me}, {"all", c->declined.size() >= c->rung}});
            return respond(HttpResponse::json(200, Json::object()));
        }
        respond(HttpResponse::error(400, "unknown op"));
    }));
}

// --- control interface -------------------------------------------------------------------------

Json DevRelays::snapshot() const
{
    Json sessions = Json::array();
    for (const auto& s : m_sessions) sessions.push_back(s.push);
    Json groups = Json::array();
    for (const auto& g : m_groups) groups.push_back(groupJson(g, true));
    Json calls = Json::array();
    for (const auto& [id, c] : m_calls) {
        Json people = Json::array();
        for (const auto& [t, p] : c.tickets)
            people.push_back(Json{{"peer", p.peer}, {"name", p.name}, {"connected", static_cast<bool>(p.socket)}, {"left", p.left}});
        calls.push_back(Json{{"callId", id}, {"groupId", c.groupId}, {"over", c.over}, {"participants", people},
                             {"declined", c.declined}});
    }
    return Json{{"sessions", sessions}, {"dials", m_dials},     {"parents", m_parents}, {"chat", Json(m_chat)},
                {"groups", groups},     {"calls", calls},       {"gcallRequests", m_gcallRequests}};
}

void DevRelays::registerControlRoutes()
{
    using Respond = HttpServer::Respond;
    auto control = [this](const char* path, std::function<HttpResponse(const Json&)> fn) {
        m_server.route("POST", QString::fromLatin1(path), [fn](const HttpRequest& req, Respond respond) {
            respond(fn(req.jsonBody().value_or(Json::object())));
        });
    };
    control("/dev/session", [this](const Json& b) {
        std::optional<bool> video;
        if (b.contains("video") && b["video"].is_boolean()) video = b["video"].get<bool>();
        const DevSession s = startSession(textOf(b, "kind", "control"), b.value("by", Json("Mẹ")),
                                          b.value("ice", Json::array()), video);
        return HttpResponse::json(200, Json{{"sid", s.sid}, {"token", s.token}});
    });
    control("/dev/session/end", [this](const Json& b) {
        endSession(textOf(b, "sid"));
        return HttpResponse::json(200, Json{{"ok", true}});
    });
    control("/dev/dial/answer", [this](const Json& b) {
        const auto s = answerDial(b.value("by", Json("Mẹ")));
        if (!s) return HttpResponse::error(409, "no dial is ringing");
        return HttpResponse::json(200, Json{{"sid", s->sid}, {"token", s->token}});
    });
    control("/dev/dial/decline", [this](const Json&) {
        declineDial();
        return HttpResponse::json(200, Json{{"ok", true}});
    });
    control("/dev/parents", [this](const Json& b) {
        setParents(b.value("parents", Json::array()));
        return HttpResponse::json(200, Json{{"ok", true}});
    });
    control("/dev/chat", [this](const Json& b) {
        return HttpResponse::json(200, parentSays(textOf(b, "text"), textOf(b, "by", "Mẹ")));
    });
    control("/dev/chat/refuse", [this](const Json& b) {
        refuseMessages(static_cast<int>(json::numberAsInt(b.value("status", Json(403))).value_or(403)));
        return HttpResponse::json(200, Json{{"ok", true}});
    });
    control("/dev/groups", [this](const Json& b) {
        std::vector<DevGroup> groups;
        for (const auto& g : b.value("groups", Json::array())) {
            if (!g.is_object()) continue;
            DevGroup dg;
            dg.id = textOf(g, "id");
            dg.name = textOf(g, "name");
            dg.members = g.value("members", Json::array());
            if (const DevGroup* old = group(dg.id)) dg.messages = old->messages;
            groups.push_back(std::move(dg));
        }
        setGroups(groups);
        return HttpResponse::json(200, Json{{"ok", true}});
    });
    control("/dev/group-chat", [this](const Json& b) {
        const Json m = memberSays(textOf(b, "groupId"), textOf(b, "text"), textOf(b, "by", "Bố"),
                                  textOf(b, "from", "parent"), textOf(b, "deviceId"));
        if (m.is_null()) return HttpResponse::error(404, "no such group");
        return HttpResponse::json(200, m);
    });
    control("/dev/gcall/ring", [this](const Json& b) {
        const Ring r = ringGroup(textOf(b, "groupId"), b.value("video", Json(true)) != Json(false), textOf(b, "by", "Bố"));
        return HttpResponse::json(200, Json{{"callId", r.callId}, {"token", r.token}, {"url", gcallUrl(r.token).toStdString()}});
    });
    control("/dev/gcall/stop", [this](const Json& b) {
        stopRing(textOf(b, "callId"));
        return HttpResponse::json(200, Json{{"ok", true}});
    });
    control("/dev/gcall/end", [this](const Json& b) {
        endCall(textOf(b, "callId"));
        return HttpResponse::json(200, Json{{"ok", true}});
    });
    control("/dev/gcall/join", [this](const Json& b) {
        const std::string token = joinToken(textOf(b, "callId"), textOf(b, "name", "Bố"));
        if (token.empty()) return HttpResponse::error(404, "no such call");
        return HttpResponse::json(200, Json{{"token", token}, {"url", gcallUrl(token).toStdString()}});
    });
    m_server.route("GET", "/dev/relays", [this](const HttpRequest&, Respond respond) {
        respond(HttpResponse::json(200, snapshot()));
    });
}

}  // namespace wdn::dev
