#pragma once
// The one-to-one chat with the parents: follows the agent's "chat.json", keeps the child's
// messages that are sent but not yet confirmed, counts parent messages that arrive while the
// chat page is closed and hands each newly arrived one to a hook. Sending drops a
// "chat-<microseconds>.json" request into the inbox; the agent posts it and rewrites the file.

#include "wdn/json.h"
#include "wdn/time.h"
#include "wdn/ui/dir_watch.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wdn::ui {

struct ChatMsg {
    int64_t id = 0;  // the backend's id; 0 until confirmed
    bool fromChild = false;
    std::optional<QString> by;  // the sender's display name (parents' messages)
    QString text;
    QDateTime at;  // local time
    bool pending = false;  // sent from here, not yet seen in "chat.json"
    // Sent from here and refused by the backend: it will never be confirmed.
    bool failed = false;
    // The request file a message sent from here went in ("chat-<microseconds>.json").
    QString request;
    // Sent from here: the highest message id known then; only a later message confirms it.
    int64_t sentAfter = -1;

    // A message object of "chat.json"; throws ReadError on a value of the wrong kind. An absent
    // or unparsable time is now.
    static ChatMsg fromJson(const Json& message, const QDateTime& now);
};

class ChatStore : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kFastMs = 2000;
    static constexpr int64_t kSlowMs = 15'000;

    struct Deps {
        QString shared;  // where "chat.json" lies
        QString inbox;   // where requests go
        Clock* clock = &systemClock();
        TimerSource* timers = &qtTimers();
        FolderWatchFactory watches = inotifyWatches();
    };

    explicit ChatStore(Deps deps, QObject* parent = nullptr);
    ~ChatStore() override;

    // Starts the watch of "chat.json" (read at once, then on each change and at the latest
    // every 2 s while the page is open, 15 s otherwise).
    void start();
    void dispose();

    // One reading of "chat.json"; a file whose "updatedAt" was applied already changes nothing.
    void read();
    // Applies the messages of one reading; refused names the requests the backend refused.
    void apply(std::vector<ChatMsg> messages, const std::vector<QString>& refused = {});
    // The confirmed messages, then those sent from here (what the chat page shows).
    std::vector<ChatMsg> all() const;
    // Sends the trimmed text; blank text or a failed write does nothing.
    void send(const QString& text);
    void markRead();

    bool pageOpen() const { return m_pageOpen; }
    void setPageOpen(bool open) { m_pageOpen = open; }
    int64_t unread() const { return m_unread; }
    int64_t lastId() const { return m_lastId; }
    const std::vector<ChatMsg>& messages() const { return m_messages; }
    const std::vector<ChatMsg>& pending() const { return m_pending; }
    const std::optional<std::string>& updatedAt() const { return m_updatedAt; }

    // Called with the newest newly arrived parent message of a reading.
    std::function<void(const ChatMsg&)> onMessage;

signals:
    void changed();

private:
    Deps m_deps;
    std::vector<ChatMsg> m_messages;
    std::vector<ChatMsg> m_pending;
    int64_t m_unread = 0;
    bool m_pageOpen = false;
    std::unique_ptr<DirWatch> m_watch;
    std::optional<std::string> m_updatedAt;
    int64_t m_lastId = -1;
    int64_t m_lastMicros = 0;
    bool m_disposed = false;
};

}  // namespace wdn::ui
