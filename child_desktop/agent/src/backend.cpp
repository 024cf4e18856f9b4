#include "backend.h"

#include "backend_paths.h"
#include "log.h"

#include "wdn/pinning.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

#include <memory>

namespace wdn::agent {

namespace {

// The pinned trust store for the backend's own domain, the system's for anything else. A
// redirect is never followed: it would carry the device token to whatever host it names.
QNetworkAccessManager* clientFor(const QUrl& origin, QObject* parent)
{
    QNetworkAccessManager* nam = httpClientFor(origin).release();
    nam->setParent(parent);
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return nam;
}

// A request to the backend: its own origin only, with the token when there is one.
QNetworkRequest backendRequest(const QUrl& origin, const QString& path, const QString& token)
{
    QUrl url = origin;
    url.setPath(path);
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!token.isEmpty()) req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return req;
}

// An answer is read as it arrives and dropped once it passes the cap, so a huge or endless
// answer never sits whole in memory.
void watchReply(QNetworkReply* reply, int timeoutMs, BackendCallback done)
{
    auto timedOut = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    auto data = std::make_shared<QByteArray>();
    reply->setReadBufferSize(kReadChunkBytes);
    auto refuse = [reply, tooLarge, data] {
        *tooLarge = true;
        *data = QByteArray();
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge, refuse] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!*tooLarge && length.isValid() && length.toLongLong() > kMaxAnswerBytes) refuse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, tooLarge, data, refuse] {
        if (*tooLarge) return;
        data->append(reply->read(kMaxAnswerBytes + 1 - data->size()));
        if (data->size() > kMaxAnswerBytes) refuse();
    });
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(timeoutMs);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timedOut, tooLarge, data, done = std::move(done)] {
        BackendResult r;
        if (!*tooLarge) {
            data->append(reply->read(kMaxAnswerBytes + 1 - data->size()));
            if (data->size() > kMaxAnswerBytes) *tooLarge = true;
        }
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!*tooLarge)
            r.body = json::parse(std::string_view(data->constData(), static_cast<size_t>(data->size()))).value_or(Json());
        *data = QByteArray();
        if (*tooLarge) {
            r.kind = BackendResult::Kind::Network;
            r.error = QStringLiteral("câu trả lời của máy chủ lớn hơn %1 byte").arg(kMaxAnswerBytes);
        } else if (*timedOut) {
            r.kind = BackendResult::Kind::Timeout;
            r.error = QStringLiteral("hết thời gian chờ");
        } else if (reply->error() == QNetworkReply::NoError && r.status >= 200 && r.status < 300) {
            r.kind = BackendResult::Kind::Ok;
        } else if (r.status >= 300) {
            // A redirect is a failure too: the call is never made anywhere else.
            r.kind = BackendResult::Kind::Http;
            r.error = r.status < 400 ? QStringLiteral("HTTP %1, chuyển hướng bị từ chối").arg(r.status)
                                     : QStringLiteral("HTTP %1").arg(r.status);
            if (r.body.is_object() && r.body.contains("error") && r.body["error"].is_string())
                r.error += QStringLiteral(": ") + QString::fromStdString(r.body["error"].get<std::string>());
        } else {
            r.kind = BackendResult::Kind::Network;
            r.error = reply->errorString();
        }
        r.error = stripUrlQueries(r.error);
        reply->deleteLater();
        done(r);
    });
}

}  // namespace

HttpBackend::HttpBackend(const QUrl& origin, const QString& token, QObject* parent)
    : QObject(parent), m_origin(origin), m_token(token), m_nam(clientFor(origin, this))
{
}

HttpBackend::~HttpBackend()
{
    // Replies torn down with the client must not call back into owners already gone.
    for (QNetworkReply* reply : m_nam->findChildren<QNetworkReply*>()) reply->disconnect();
}

void HttpBackend::call(const QByteArray& method, const QString& path, const std::optional<Json>& body, int timeoutMs,
                       BackendCallback done)
{
    QNetworkRequest req = backendRequest(m_origin, path, m_token);
    QNetworkReply* reply = nullptr;
    if (body) {
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = m_nam->sendCustomRequest(req, method, QByteArray::fromStdString(json::dump(*body)));
    } else {
        reply = m_nam->sendCustomRequest(req, method);
    }
    watchReply(reply, timeoutMs, std::move(done));
}

void HttpBackend::upload(const QString& path, std::vector<UploadPart> parts, int timeoutMs, BackendCallback done)
{
    const QNetworkRequest req = backendRequest(m_origin, path, m_token);
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto& p : parts) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, p.contentType);
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArrayLiteral("form-data; name=\"") + p.name + '"');
        part.setBody(p.data);
        multi->append(part);
    }
    QNetworkReply* reply = m_nam->post(req, multi);
    multi->setParent(reply);
    watchReply(reply, timeoutMs, std::move(done));
}

QUrl socketUrl(const QUrl& origin, const QString& path)
{
    QUrl url = origin;
    url.setScheme(origin.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(path);
    url.setQuery(QString());
    return url;
}

namespace {
constexpr int64_t kFirstDelayMs = 1000;
constexpr int64_t kMaxDelayMs = 60'000;
constexpr int64_t kOpenTimeoutMs = 30'000;
constexpr int64_t kPingEveryMs = 45'000;
}  // namespace

DeviceSocket::DeviceSocket(const QUrl& origin, const QString& token, TimerSource& timers, QObject* parent)
    : QObject(parent), m_origin(origin), m_token(token), m_timers(timers)
{
}

DeviceSocket::~DeviceSocket() { stop(); }

void DeviceSocket::start()
{
    if (m_running) return;
    m_running = true;
    open();
}

void DeviceSocket::stop()
{
    m_running = false;
    m_timers.cancel(m_retryTimer);
    m_timers.cancel(m_openTimer);
    m_timers.cancel(m_pingTimer);
    if (m_ws) {
        m_ws->disconnect(this);
        m_ws->abort();
        m_ws->deleteLater();
        m_ws = nullptr;
    }
    if (m_connected) {
        m_connected = false;
        emit connectedChanged(false);
    }
}

void DeviceSocket::open()
{
    if (!m_running) return;
    m_ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QWebSocket* ws = m_ws;
    // Pushes are answers too: one bigger than the cap closes the socket (it comes back).
    ws->setMaxAllowedIncomingMessageSize(kMaxAnswerBytes);
    ws->setMaxAllowedIncomingFrameSize(kMaxAnswerBytes);
    ws->setReadBufferSize(kReadChunkBytes);
    connect(ws, &QWebSocket::connected, this, [this, ws] {
        if (ws != m_ws) return;
        m_timers.cancel(m_openTimer);
        m_connected = true;
        m_delayMs = kFirstDelayMs;
        m_pongSeen = true;
        if (!m_lastError.isEmpty()) logLine(QStringLiteral("Đã kết nối lại WebSocket của thiết bị"));
        m_lastError.clear();
        m_pingTimer = m_timers.start(kPingEveryMs, [this, ws] { pingTick(ws); });
        emit connectedChanged(true);
    });
    connect(ws, &QWebSocket::pong, this, [this, ws] {
        if (ws == m_ws) m_pongSeen = true;
    });
    connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString& text) {
        if (ws != m_ws) return;
        const QByteArray utf8 = text.toUtf8();
        auto msg = json::parseObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        if (!msg) {
            logLine(QStringLiteral("Bỏ qua tin nhắn WebSocket không phải JSON"));
            return;
        }
        emit message(*msg);
    });
    connect(ws, &QWebSocket::disconnected, this, [this, ws] {
        if (ws == m_ws) onLost(ws->closeReason().isEmpty() ? QStringLiteral("đã đóng") : ws->closeReason());
    });
    connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, ws](QAbstractSocket::SocketError) {
        if (ws == m_ws) onLost(ws->errorString());
    });
    m_openTimer = m_timers.start(kOpenTimeoutMs, [this, ws] {
        if (ws == m_ws && !m_connected) onLost(QStringLiteral("hết thời gian kết nối"));
    });
    const QUrl url = socketUrl(m_origin, QString::fromLatin1(paths::kDeviceSocket));
    if (url.scheme() == QLatin1String("wss")) ws->setSslConfiguration(tlsConfigurationFor(url));
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    ws->open(req);
}

void DeviceSocket::pingTick(QWebSocket* ws)
{
    // A connection that stopped answering pings is dead even if TCP has not noticed yet.
    if (ws != m_ws) return;
    if (!m_pongSeen) return onLost(QStringLiteral("không có phản hồi ping"));
    m_pongSeen = false;
    ws->ping();
    m_pingTimer = m_timers.start(kPingEveryMs, [this, ws] { pingTick(ws); });
}

void DeviceSocket::onLost(const QString& why)
{
    if (!m_ws) return;
    QWebSocket* ws = m_ws;
    m_ws = nullptr;
    ws->disconnect(this);
    ws->abort();
    ws->deleteLater();
    m_timers.cancel(m_openTimer);
    m_timers.cancel(m_pingTimer);
    const QString text = stripUrlQueries(why);
    if (text != m_lastError)
        logLine(QStringLiteral("Mất kết nối WebSocket của thiết bị (%1), thử lại sau %2 giây")
                    .arg(text)
                    .arg(m_delayMs / 1000));
    m_lastError = text;
    if (m_connected) {
        m_connected = false;
        emit connectedChanged(false);
    }
    scheduleReconnect();
}

void DeviceSocket::scheduleReconnect()
{
    if (!m_running) return;
    const int64_t delay = m_delayMs;
    m_delayMs = std::min(m_delayMs * 2, kMaxDelayMs);
    m_retryTimer = m_timers.start(delay, [this] { open(); });
}

}  // namespace wdn::agent
