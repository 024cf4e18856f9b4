#pragma once
// A session's signalling socket as the session models see it: open, text frames both ways,
// close. The real one is a pinned WebSocket; tests use a scripted one.

#include "wdn/time.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

namespace wdn::ui {

class SessionSocket {
public:
    virtual ~SessionSocket() = default;
    // Starts connecting; onConnected, or onError / onClosed, follows later.
    virtual void open(const QUrl& url) = 0;
    virtual bool isConnected() const = 0;
    // One text frame; dropped when not connected.
    virtual void sendText(const std::string& text) = 0;
    // Starts the closing handshake; onClosed follows when it completes.
    virtual void close() = 0;

    std::function<void()> onConnected;
    std::function<void(const std::string&)> onText;
    // Error texts never carry the URL's query (it holds the session token).
    std::function<void(const QString& error)> onError;
    std::function<void(int code, const QString& reason)> onClosed;
};

using SessionSocketFactory = std::function<std::unique_ptr<SessionSocket>()>;

// Sockets opened with connectPinned.
SessionSocketFactory pinnedSessionSockets();

// Deletes an object once the callbacks now running have returned (one of them may be what
// ends its owner).
template <typename T>
void releaseWhenIdle(std::unique_ptr<T> object)
{
    if (!object) return;
    std::shared_ptr<T> held(std::move(object));
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, [held] {}, Qt::QueuedConnection);
}

// The end of a session's socket: sends {"t":"rc","op":"end"} when asked and connected, closes
// it, and lets it go when the close completes or after waitMs, whichever comes first; then done.
void closeSessionSocket(std::unique_ptr<SessionSocket> socket, bool sendEnd, TimerSource& timers, int64_t waitMs,
                        std::function<void()> done = {});

}  // namespace wdn::ui
