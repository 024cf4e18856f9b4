#pragma once
// The family group chats: follows the agent's "groups.json", keeps the child's unconfirmed
// messages per group, counts unread messages per group while that group's page is closed and
// hands each newly arrived message to a hook. A group may hold several children, so the child's
// own messages ("mine": from this device, or under the child's own name from another one) are
// told from a brother's or sister's. Sending drops a "gchat-<microseconds>.json" request.

#include "wdn/json.h"
#include "wdn/time.h"
#include "wdn/ui/dir_watch.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace wdn::ui {

struct GroupMsg {
    int64_t id = 0;
    bool fromChild = false;  // this child or a sibling
    bool mine = false;       // this child, from any of its devices
    QString by;
    QString text;
    QDateTime at;  // local time
    bool pending = false;
    // Sent from here and refused by the backend: it will never be confirmed.
    bool failed = false;
    QString request;  // "gchat-<microseconds>.json" of a message sent from here
    // Sent from here: the group's highest message id known then; only a later message confirms it.
    int64_t sentAfter = -1;
};

struct ChildGroup {
    QString id;
    QString name;
    QStringList members;
    std::vector<GroupMsg> messages;
};

// The ring of a group call, as far as the group pages need it; the group-call watch provides it.
struct GroupCallView {
    // The call id of a current ring for the group; none when it has no call.
    std::function<std::optional<QString>(const QString& groupId)> callOf;
    // Whether the current ring is a video call.
    std::function<bool()> ringVideo;
    // Pushes the group call page (group id, name, video, call id or none for a new call);
    // empty while the app cannot place group calls.
    std::function<void(const QString& groupId, const QString& name, bool video, std::optional<QString> callId)> call;
};

class GroupChatStore : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kFastMs = 2000;
    static constexpr int64_t kSlowMs = 15'000;

    struct Deps {
        QString shared;
        QString inbox;
        Clock* clock = &systemClock();
        TimerSource* timers = &qtTimers();
        FolderWatchFactory watches = inotifyWatches();
    };

    explicit GroupChatStore(Deps deps, QObject* parent = nullptr);
    ~GroupChatStore() override;

    void start();
    void dispose();

    // One reading of "groups.json"; a file whose "updatedAt" was applied already changes nothing.
    void read();
    // Applies the group objects of one reading (throws ReadError on a value of the wrong kind,
    // leaving the store as it was); refused names the requests the backend refused.
    void apply(const std::vector<Json>& groups, const std::vector<QString>& refused = {});
    // The group's messages, then those sent from here.
    std::vector<GroupMsg> messagesOf(const ChildGroup& group) const;
    const ChildGroup* group(const QString& id) const;
    void send(const ChildGroup& group, const QString& text);
    void markRead(const QString& groupId);
    int64_t unreadTotal() const;
    int64_t unreadOf(const QString& groupId) const;
    bool isMine(const Json& message) const;

    const std::vector<ChildGroup>& groups() const { return m_groups; }
    const std::optional<QString>& me() const { return m_me; }
    const std::optional<QString>& myName() const { return m_myName; }
    const std::optional<QString>& openGroup() const { return m_openGroup; }
    void setOpenGroup(std::optional<QString> id) { m_openGroup = std::move(id); }
    const std::map<QString, std::vector<GroupMsg>>& pending() const { return m_pending; }

    // Set by the status page: the group-call controls of the group pages; none hides them.
    std::optional<GroupCallView> calls;
    // Called with a group and its newest newly arrived message of a reading.
    std::function<void(const ChildGroup&, const GroupMsg&)> onMessage;
    // Redraws the listeners (the status page forwards the group-call watch's changes).
    void notify() { emit changed(); }

signals:
    void changed();

private:
    Deps m_deps;
    std::optional<QString> m_me;
    std::optional<QString> m_myName;
    std::vector<ChildGroup> m_groups;
    std::map<QString, std::vector<GroupMsg>> m_pending;
    std::map<QString, int64_t> m_unread;
    std::optional<QString> m_openGroup;
    std::unique_ptr<DirWatch> m_watch;
    std::optional<std::string> m_updatedAt;
    std::map<QString, int64_t> m_lastSeen;
    bool m_first = true;
    int64_t m_lastMicros = 0;
    bool m_disposed = false;
};

}  // namespace wdn::ui
