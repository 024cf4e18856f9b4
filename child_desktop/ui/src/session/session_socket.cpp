#include "session/session_socket.h"

#include "session/offer.h"

#include "wdn/net/signalling_socket.h"

#include <QDebug>
#include <QWebSocket>

namespace wdn::ui {

namespace {

class PinnedSocket : public SessionSocket {
public:
    ~PinnedSocket() override
    {
        if (m_ws) {
            m_ws->disconnect();
            m_ws->abort();
        }
    }

    void open(const QUrl& url) override
    {
        m_ws = connectPinned(url);
        QWebSocket* ws = m_ws.get();
        QObject::connect(ws, &QWebSocket::connected, ws, [this] {
            m_connected = true;
            if (onConnected) onConnected();
        });
        QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [this](const QString& text) {
            if (onText) onText(text.toStdString());
        });
        QObject::connect(ws, &QWebSocket::disconnected, ws, [this, ws] {
            m_connected = false;
            if (ws->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
                qWarning().noquote() << QStringLiteral("signalling: a message over %1 bytes was refused, the socket is closed")
                                            .arg(kMaxSignallingMessageBytes);
            if (onClosed) onClosed(static_cast<int>(ws->closeCode()), ws->closeReason());
        });
        QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ws,
                         [this, ws](QAbstractSocket::SocketError) {
                             if (onError) onError(socketErrorText(*ws));
                         });
    }

    bool isConnected() const override { return m_connected; }

    void sendText(const std::string& text) override
    {
        if (m_ws && m_connected) m_ws->sendTextMessage(QString::fromStdString(text));
    }

    void close() override
    {
        if (m_ws) m_ws->close();
    }

private:
    std::unique_ptr<QWebSocket> m_ws;
    bool m_connected = false;
};

}  // namespace

void closeSessionSocket(std::unique_ptr<SessionSocket> socket, bool sendEnd, TimerSource& timers, int64_t waitMs,
                        std::function<void()> done)
{
    if (!socket) {
        if (done) done();
        return;
    }
    struct Closing {
        std::unique_ptr<SessionSocket> socket;
        std::function<void()> done;
        TimerSource::Id timer = 0;
        bool finished = false;
    };
    auto closing = std::make_shared<Closing>();
    closing->socket = std::move(socket);
    closing->done = std::move(done);
    TimerSource* t = &timers;
    auto finish = [closing, t] {
        if (closing->finished) return;
        closing->finished = true;
        if (closing->timer) t->cancel(closing->timer);
        // The socket goes later, with the handler that may be running now.
        releaseWhenIdle(std::move(closing->socket));
        if (closing->done) closing->done();
    };
    SessionSocket* s = closing->socket.get();
    if (!s->isConnected()) {
        s->close();
        return finish();
    }
    if (sendEnd) s->sendText(json::dump(envelope::end()));
    closing->timer = timers.start(waitMs, [closing, finish] {
        closing->timer = 0;
        finish();
    });
    // The handlers are replaced once the one that may be running now (the caller may be inside
    // one of this socket's handlers) has returned.
    auto app = QCoreApplication::instance();
    auto replace = [closing, finish] {
        if (closing->finished || !closing->socket) return;
        SessionSocket* sock = closing->socket.get();
        sock->onText = nullptr;
        sock->onError = nullptr;
        sock->onConnected = nullptr;
        sock->onClosed = [finish](int, const QString&) { finish(); };
        if (!sock->isConnected()) return finish();
        sock->close();
    };
    if (app) QMetaObject::invokeMethod(app, replace, Qt::QueuedConnection);
    else replace();
}

SessionSocketFactory pinnedSessionSockets()
{
    return [] { return std::make_unique<PinnedSocket>(); };
}

}  // namespace wdn::ui
