#include "dev_backend.h"

#include "backend_paths.h"

#include <QRandomGenerator>
#include <QWebSocket>

namespace wdn::dev {

namespace ap = wdn::agent::paths;

namespace {

// Splits a multipart/form-data body into (part name, content) in order.
std::vector<std::pair<QByteArray, QByteArray>> multipartParts(const QByteArray& contentType, const QByteArray& body)
{
    std::vector<std::pair<QByteArray, QByteArray>> parts;
    const qsizetype b = contentType.indexOf("boundary=");
    if (b < 0) return parts;
    QByteArray boundary = contentType.mid(b + 9).trimmed();
    if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delim = "--" + boundary;
    qsizetype pos = body.indexOf(delim);
    while (pos >= 0) {
        pos += delim.size();
        if (body.mid(pos, 2) == "--") break;
        pos += 2;  // CRLF after the boundary
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0) break;
        const QByteArray head = body.mid(pos, headEnd - pos);
        const qsizetype next = body.indexOf("\r\n" + delim, headEnd + 4);
        if (next < 0) break;
        QByteArray name;
        const qsizetype n = head.indexOf("name=\"");
        if (n >= 0) name = head.mid(n + 6, head.indexOf('"', n + 6) - n - 6);
        parts.emplace_back(name, body.mid(headEnd + 4, next - headEnd - 4));
        pos = next + 2;
    }
    return parts;
}

}  // namespace

DevBackend::DevBackend(HttpServer& server, QObject* parent) : QObject(parent), m_server(server)
{
    registerDeviceRoutes();
    registerControlRoutes();
}

DevBackend::~DevBackend() = default;

QString DevBackend::issuePairingCode(const QString& childName)
{
    QString code;
    do {
        code = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(100'000'000), 8, 10, QLatin1Char('0'));
    } while (m_codes.count(code));
    m_codes[code] = childName;
    return code;
}

void DevBackend::refusePairing(int status, int count)
{
    for (int i = 0; i < count; ++i) m_pairRefusals.push_back(status);
}

void DevBackend::failPath(const QString& path, int status, int count)
{
    for (int i = 0; i < count; ++i) m_failures[path].push_back(status);
}

Device* DevBackend::device() { return m_devices.empty() ? nullptr : m_devices.back().get(); }

int DevBackend::openSockets() const
{
    int n = 0;
    for (const auto& d : m_devices)
        for (const auto& s : d->sockets)
            if (s && s->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

void DevBackend::dropSockets()
{
    for (auto& d : m_devices)
        for (auto& s : d->sockets)
            if (s) s->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("dropped"));
}

void DevBackend::push(const Json& message)
{
    const QString text = QString::fromStdString(json::dump(message));
    for (auto& d : m_devices)
        for (auto& s : d->sockets)
            if (s) s->sendTextMessage(text);
}

void DevBackend::setPolicy(const Json& policy)
{
    Device* d = device();
    if (!d) return;
    d->policy = policy;
    Json msg{{"type", "update"}, {"policy", policy}};
    push(msg);
}

void DevBackend::requestLocation(const std::string& locateAt)
{
    Device* d = device();
    if (!d) return;
    d->locateAt = locateAt;
    push(Json{{"type", "update"}, {"locateAt", locateAt}});
}

void DevBackend::sendCommand(const Json& command)
{
    Device* d = device();
    if (!d) return;
    // Delivered once: by the push when a socket is open, else with the next policy fetch.
    if (openSockets() > 0) push(Json{{"type", "command"}, {"command", command}});
    else d->pendingCommands.push_back(command);
}

bool DevBackend::grantRequest(const std::string& requestId, const std::string& todayKey)
{
    Device* d = device();
    if (!d) return false;
    for (auto& r : d->timeRequests) {
        if (r.value("id", "") != requestId) continue;
        r["status"] = "granted";
        Json policy = d->policy.is_object() ? d->policy : Json::object();
        int64_t bonus = 0;
        if (policy.value("bonusDate", Json()).is_string() && policy["bonusDate"] == todayKey)
            bonus = json::numberAsInt(policy.value("bonusMin", Json(0))).value_or(0);
        policy["bonusMin"] = bonus + json::numberAsInt(r.value("minutes", Json(15))).value_or(15);
        policy["bonusDate"] = todayKey;
        setPolicy(policy);
        return true;
    }
    return false;
}

Device& DevBackend::addDevice(const QString& childName)
{
    auto d = std::make_unique<Device>();
    d->id = QStringLiteral("dev-%1").arg(m_devices.size() + 1);
    d->token = QStringLiteral("tok-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    d->childName = childName;
    m_devices.push_back(std::move(d));
    return *m_devices.back();
}

Device* DevBackend::deviceFor(const HttpRequest& request)
{
    const QString token = request.bearer();
    if (token.isEmpty()) return nullptr;
    for (auto& d : m_devices)
        if (d->token == token) return d.get();
    return nullptr;
}

Json DevBackend::updateFor(Device& d, bool withCommands)
{
    Json u{{"policy", d.policy}};
    if (d.locateAt) u["locateAt"] = *d.locateAt;
    if (d.uninstallKey) u["uninstallKey"] = *d.uninstallKey;
    if (withCommands) {
        Json cmds = Json::array();
        while (!d.pendingCommands.empty()) {
            cmds.push_back(d.pendingCommands.front());
            d.pendingCommands.pop_front();
        }
        u["commands"] = cmds;
    }
    return u;
}

bool DevBackend::scripted(const QString& path, const HttpServer::Respond& respond)
{
    auto it = m_failures.find(path);
    if (it == m_failures.end() || it->second.empty()) return false;
    const int status = it->second.front();
    it->second.pop_front();
    if (status > 0) respond(HttpResponse::error(status, "scripted failure"));
    else if (status < 0) respond(HttpResponse::dropped());
    return true;  // status 0: never answered
}

void DevBackend::registerDeviceRoutes()
{
    using Respond = HttpServer::Respond;

    m_server.route("POST", ap::kPair, [this](const HttpRequest& req, Respond respond) {
        if (scripted(ap::kPair, respond)) return;
        if (!m_pairRefusals.empty()) {
            const int status = m_pairRefusals.front();
            m_pairRefusals.pop_front();
            if (status != 0) respond(HttpResponse::error(status, "refused"));
            return;
        }
        const auto body = req.jsonBody();
        if (!body) return respond(HttpResponse::error(400, "bad body"));
        const QString code = QString::fromStdString(body->value("code", Json("")).is_string()
                                                        ? body->value("code", std::string())
                                                        : std::string());
        auto it = m_codes.find(code);
        if (it == m_codes.end()) return respond(HttpResponse::error(404, "unknown or expired code"));
        Device& d = addDevice(it->second);
        d.pairRequest = *body;
        m_codes.erase(it);
        const Json answer{{"deviceId", d.id.toStdString()},
                          {"token", d.token.toStdString()},
                          {"childName", d.childName.toStdString()}};
        const QString id = d.id;
        respond(HttpResponse::json(200, answer));
        emit paired(id);
    });

    auto authed = [this](const QString& path, std::function<void(Device&, const HttpRequest&, Respond)> fn) {
        return [this, path, fn](const HttpRequest& req, Respond respond) {
            Device* d = deviceFor(req);
            if (!d) return respond(HttpResponse::error(401, "unknown device"));
            if (scripted(path, respond)) return;
            fn(*d, req, std::move(respond));
            emit received(path);
        };
    };
    auto jsonRoute = [&](const char* path, std::function<Json(Device&, const Json&)> fn) {
        m_server.route("POST", path, authed(path, [fn](Device& d, const HttpRequest& req, Respond respond) {
            const auto body = req.jsonBody();
            if (!body) return respond(HttpResponse::error(400, "bad body"));
            respond(HttpResponse::json(200, fn(d, *body)));
        }));
    };

    m_server.route("GET", ap::kPolicy, authed(ap::kPolicy, [this](Device& d, const HttpRequest&, Respond respond) {
        respond(HttpResponse::json(200, updateFor(d, true)));
    }));
    jsonRoute(ap::kStatus, [](Device& d, const Json& body) {
        d.statuses.push_back(body);
        if (d.statuses.size() > 1000) d.statuses.erase(d.statuses.begin());
        return Json{{"ok", true}};
    });
    jsonRoute(ap::kRequest, [this](Device& d, const Json& body) {
        Json r = body;
        r["id"] = "req-" + std::to_string(m_nextRequestId++);
        d.timeRequests.push_back(r);
        return Json{{"id", r["id"]}};
    });
    jsonRoute(ap::kLocation, [](Device& d, const Json& body) {
        d.locations.push_back(body);
        return Json{{"ok", true}};
    });
    m_server.route("POST", ap::kScreenshots,
                   authed(ap::kScreenshots, [](Device& d, const HttpRequest& req, Respond respond) {
                       const auto parts = multipartParts(req.header("content-type"), req.body);
                       std::vector<Screenshot> bundle;
                       Json meta;
                       for (const auto& [name, content] : parts) {
                           if (name == "meta") {
                               meta = json::parseObject(content.toStdString()).value_or(Json::object());
                           } else if (name == "shot") {
                               Screenshot s;
                               s.image = content;
                               bundle.push_back(std::move(s));
                           }
                       }
                       const auto metas = meta.value("shots", Json::array());
                       if (!metas.is_array() || metas.size() != bundle.size() || bundle.empty())
                           return respond(HttpResponse::error(400, "meta does not match the images"));
                       for (size_t i = 0; i < bundle.size(); ++i) bundle[i].meta = metas[i];
                       d.shotBundles.push_back(std::move(bundle));
                       respond(HttpResponse::json(200, Json{{"ok", true}}));
                   }));

    m_server.socketRoute(ap::kDeviceSocket, [this](QWebSocket* ws, const HttpRequest& req) {
        Device* d = deviceFor(req);
        if (!d) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown device"));
            ws->deleteLater();
            return;
        }
        ws->setParent(this);
        d->sockets.emplace_back(ws);
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        emit socketConnected();
    }, [this](const HttpRequest& req) { return deviceFor(req) ? 0 : 401; });
}

Json DevBackend::controlSnapshot() const
{
    Json devices = Json::array();
    for (const auto& d : m_devices) {
        Json shots = Json::array();
        for (const auto& b : d->shotBundles) {
            Json bundle = Json::array();
            for (const auto& s : b) bundle.push_back(s.meta);
            shots.push_back(bundle);
        }
        devices.push_back(Json{{"deviceId", d->id.toStdString()},
                               {"childName", d->childName.toStdString()},
                               {"pairRequest", d->pairRequest},
                               {"policy", d->policy},
                               {"lastStatus", d->statuses.empty() ? Json() : d->statuses.back()},
                               {"statusCount", d->statuses.size()},
                               {"timeRequests", d->timeRequests},
                               {"locations", d->locations},
                               {"screenshotBundles", shots}});
    }
    return Json{{"devices", devices}};
}

void DevBackend::registerControlRoutes()
{
    using Respond = HttpServer::Respond;
    m_server.route("POST", "/dev/pairing-code", [this](const HttpRequest& req, Respond respond) {
        const Json body = req.jsonBody().value_or(Json::object());
        const QString child = QString::fromStdString(body.value("child", Json("Bé Na")).is_string()
                                                         ? body.value("child", std::string("Bé Na"))
                                                         : std::string("Bé Na"));
        respond(HttpResponse::json(200, Json{{"code", issuePairingCode(child).toStdString()}}));
    });
    m_server.route("POST", "/dev/policy", [this](const HttpRequest& req, Respond respond) {
        const auto body = req.jsonBody();
        if (!body) return respond(HttpResponse::error(400, "the policy must be a JSON object"));
        if (!device()) return respond(HttpResponse::error(409, "no device paired yet"));
        setPolicy(*body);
        respond(HttpResponse::json(200, Json{{"ok", true}}));
    });
    m_server.route("POST", "/dev/command", [this](const HttpRequest& req, Respond respond) {
        const auto body = req.jsonBody();
        if (!body) return respond(HttpResponse::error(400, "the command must be a JSON object"));
        if (!device()) return respond(HttpResponse::error(409, "no device paired yet"));
        sendCommand(*body);
        respond(HttpResponse::json(200, Json{{"ok", true}}));
    });
    m_server.route("POST", "/dev/locate", [this](const HttpRequest&, Respond respond) {
        if (!device()) return respond(HttpResponse::error(409, "no device paired yet"));
        const std::string at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
        requestLocation(at);
        respond(HttpResponse::json(200, Json{{"locateAt", at}}));
    });
    m_server.route("POST", "/dev/grant", [this](const HttpRequest& req, Respond respond) {
        const Json body = req.jsonBody().value_or(Json::object());
        const std::string id = body.value("id", Json("")).is_string() ? body.value("id", std::string()) : "";
        const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
        if (!grantRequest(id, today)) return respond(HttpResponse::error(404, "no such request"));
        respond(HttpResponse::json(200, Json{{"ok", true}}));
    });
    m_server.route("GET", "/dev/state", [this](const HttpRequest&, Respond respond) {
        respond(HttpResponse::json(200, controlSnapshot()));
    });
}

}  // namespace wdn::dev
