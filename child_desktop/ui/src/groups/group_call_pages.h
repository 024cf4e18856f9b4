#pragma once
// The two full-window screens of family group calls, on black: the incoming page rings with the
// group's name and lets the child answer (with or without video) or decline; the call page owns
// one GroupCallController, shows everybody in a grid of tiles with a status line and the call's
// clock, notices of who joins, leaves or declines, and the microphone, camera and leave buttons.

#include "call/ringer.h"
#include "groups/group_call.h"
#include "groups/group_call_tiles.h"
#include "groups/group_call_watch.h"
#include "session/session_socket.h"

#include "wdn/json.h"
#include "wdn/time.h"
#include "wdn/ui/ui_timer.h"

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace wdn::ui {

struct GroupCallPageEnv {
    const Clock* clock = nullptr;   // default: the system clock
    TimerSource* timers = nullptr;  // default: Qt timers
    GroupCallEnv call;              // the controller's (clock and timers default to the page's)
    SoundEnv sound;                 // the rings' (likewise)
    SessionSocketFactory sockets = pinnedSessionSockets();
};

// Opens the call page: group id, its name, video, the call to join (none: start a new one).
using OpenGroupCall = std::function<void(const QString& groupId, const QString& name, bool video,
                                         std::optional<QString> callId)>;


class GroupIncomingPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kRingMs = 60'000;

    GroupIncomingPage(GroupCallWatch& watch, Json ring, OpenGroupCall openCall, GroupCallPageEnv env = {},
                      QWidget* parent = nullptr);
    ~GroupIncomingPage() override;

    bool video() const;
    QString callId() const;
    void answer(bool withVideo);
    void decline();
    bool isDone() const { return m_done; }
    const RingSound& ringSound() const { return m_ring; }

signals:
    void closed();

protected:
    void changeEvent(QEvent* event) override;

private:
    void relabel();
    void check();
    void closePage();
    void tearDown();

    QPointer<GroupCallWatch> m_watch;
    Json m_ringMap;
    OpenGroupCall m_openCall;
    GroupCallPageEnv m_env;
    RingSound m_ring;
    UiTimer m_timer;
    bool m_done = false;
    bool m_tornDown = false;
    QLabel* m_title = nullptr;
    QLabel* m_kind = nullptr;
    // The round buttons' captions and their text keys.
    std::vector<std::pair<QPointer<QWidget>, const char*>> m_captions;
};

class GroupCallPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kClockMs = 1'000;
    static constexpr int64_t kNoticeMs = 3'000;

    GroupCallPage(GroupCallWatch& watch, QString groupId, QString groupName, bool video, std::optional<QString> callId,
                  GroupCallPageEnv env = {}, QWidget* parent = nullptr);
    ~GroupCallPage() override;

    GroupCallController& call() { return *m_call; }
    // The status line under the group's name.
    QString statusText() const;
    // The time since the call began: "mm:ss", from one hour on "h:mm:ss"; empty before.
    QString clockText() const;
    // The notice shown now, in the current language; empty when none.
    QString notice() const;
    const RingSound& ringback() const { return m_ringback; }
    bool isClosed() const { return m_closed; }
    // How many times the page has been rebuilt (inspection).
    int rebuilds() const { return m_rebuilds; }
    // The call rings or runs.
    bool busy() const { return !m_closed && m_call->active(); }
    // The page shows only how the call ended.
    bool showsEnd() const
    {
        return !m_closed && (m_call->phase() == GroupCallPhase::ended || m_call->phase() == GroupCallPhase::failed);
    }

    // The leave button: leaves the call and closes the page.
    void leave();
    // Back navigation: refused while the call runs (it leaves instead).
    void back();
    void closePage();

signals:
    void closed();

protected:
    void changeEvent(QEvent* event) override;

private:
    // Rebuilds once at the next turn of the event loop, however many changes come before it.
    void scheduleRebuild();
    void rebuild();
    void onEvent(const QString& kind, const QString& name);
    std::unique_ptr<SessionSocket> openSocket(const QString& token);
    TileGrid* buildGrid(QWidget* parent);
    QWidget* buildControls(QWidget* parent);
    void tearDown();

    QPointer<GroupCallWatch> m_watch;
    QString m_groupId;
    QString m_groupName;
    bool m_video;
    std::optional<QString> m_callId;
    GroupCallPageEnv m_env;
    RingSound m_ringback;
    UiTimer m_clock;
    UiTimer m_noticeTimer;
    // The notice as what happened and to whom, worded when drawn.
    QString m_noticeKind;
    QString m_noticeName;
    QString m_url;
    std::unique_ptr<GroupCallController> m_call;
    QWidget* m_statusLine = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_controls = nullptr;
    bool m_closed = false;
    bool m_tornDown = false;
    bool m_rebuildQueued = false;
    int m_rebuilds = 0;
};

}  // namespace wdn::ui
