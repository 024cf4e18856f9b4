#include "remote/session_socket.h"

#include "wdn/net/signalling_socket.h"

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

SessionSocketFactory pinnedSessionSockets()
{
    return [] { return std::make_unique<PinnedSocket>(); };
}

}  // namespace wdn::ui
