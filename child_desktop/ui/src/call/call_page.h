#pragma once
// The one screen of one-to-one calls: the child picks a parent and dials (audio or video), is
// rung by a parent and answers or declines, and sees the call with its buttons. Dialling goes
// through the agent: the page writes "dial-request.json" into the inbox and polls "dial.json"
// and "call.json" every 700 ms until the parent answers, declines, or 50 s pass.

#include "call/call_session.h"
#include "call/ringer.h"

#include "wdn/json.h"
#include "wdn/time.h"
#include "wdn/ui/ui_timer.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace wdn::ui {

struct CallableParent {
    QString name;
    QString uid;
    bool operator==(const CallableParent&) const = default;
};

// The ring in "call.json" when its "incoming" is true and its "at" lies at most 60 whole seconds
// back (or ahead); none otherwise and on any error.
std::optional<Json> incomingCall(const QString& publicDir, const QDateTime& now);
// The parents of "dial.json" whose "uid" is text; a missing or null name reads "?".
std::vector<CallableParent> callableParents(const QString& publicDir);
// The ring's "by" up to its first "@", trimmed; the call text "parents" when empty or "null".
QString callerName(const Json& ring);
// A call's length: "mm:ss", from one hour on "h:mm:ss".
QString callClock(int64_t ms);

struct CallPageEnv {
    QString publicDir;
    Clock* clock = nullptr;         // default: the system clock
    TimerSource* timers = nullptr;  // default: Qt timers
    CallEnv call;                   // the session's (clock and timers default to the page's)
    SoundEnv sound;                 // the rings' (timers and clock likewise)
};

class CallPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kPollMs = 700;
    static constexpr int64_t kNoAnswerMs = 50'000;
    static constexpr int64_t kSidWatchMs = 800;
    static constexpr int64_t kClockMs = 1'000;
    static constexpr int64_t kDialStateSlackMs = 1'000;
    static constexpr int kIncomingSeconds = 60;

    // ringMap: the ring that opens the page, none to dial.
    CallPage(CallPageEnv env, std::optional<Json> ringMap, QWidget* parent = nullptr);
    ~CallPage() override;

    // Closes the page (once): every timer, ring and the call end; closed() follows.
    void closePage();
    bool isClosed() const { return m_closed; }
    // The page rings (either way) or carries a call.
    bool busy() const;
    // The page shows only how a dial or a call ended (its message, "Call again" and "Back").
    bool showsEnd() const { return !m_closed && m_phase == QLatin1String("message"); }

    const QString& phase() const { return m_phase; }
    bool videoMode() const { return m_videoMode; }
    // The text of the "message" phase, in the current language.
    QString message() const;
    const std::vector<CallableParent>& parents() const { return m_parents; }
    CallSession& call() { return *m_call; }
    const Ringer& ring() const { return m_ring; }
    const Ringer& ringback() const { return m_ringback; }
    std::optional<QDateTime> connectedAt() const { return m_connectedAt; }
    QString clockText() const;

    // The actions of the page's buttons.
    void answer(bool withVideo);
    void decline();
    void dial(const QString& uid, const QString& name, bool video);
    void cancel();
    // The call view's end button: the call stops and the page closes, whatever the set-up's
    // state.
    void end();

signals:
    void closed();
    // The phase changed.
    void phaseChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    void redraw();
    QWidget* buildOutside();
    QWidget* buildCallView();
    bool request(const Json& request);
    Json dialState() const;
    void check();
    // message: the call text key of what to show, none to close the page.
    void cancelWith(const char* message);
    void showMessage(const char* message);
    // A start that answered false: a failed set-up shows the failure; no usable offer (yet)
    // changes nothing while the dial rings.
    void startFailed();
    void onCallChanged();
    void watchRing();
    void dispose();
    QDateTime now() const { return m_env.clock->now(); }

    CallPageEnv m_env;
    std::optional<Json> m_ringMap;
    QString m_phase;
    std::vector<CallableParent> m_parents;
    std::unique_ptr<CallSession> m_call;
    Ringer m_ring;
    Ringer m_ringback;
    UiTimer m_clockTimer;
    std::optional<QDateTime> m_connectedAt;
    UiTimer m_sidWatch;
    QString m_parentName;
    bool m_videoMode = true;
    std::string m_messageKey;
    UiTimer m_pollTimer;
    UiTimer m_noAnswerTimer;
    QDateTime m_dialStart;
    bool m_closed = false;
    bool m_disposed = false;
    bool m_cancelSent = false;
    QPointer<QWidget> m_content;
    QString m_drawnPhase;
};

}  // namespace wdn::ui
