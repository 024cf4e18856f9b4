#pragma once
// The status page: the spine of the UI process. Its state reads the agent's status document
// every 5 s and 300 ms after it changes, writes the UI's reports into the inbox, shows the
// agent's notices, runs the lock mode and the requests to the agent, and decides which screen
// the window shows. The state outlives the page's widgets, which are rebuilt from it.

#include "lock/lock_mode.h"
#include "requests/requests.h"
#include "monitors/session_probes.h"
#include "widgets/window_host.h"

#include "wdn/json.h"
#include "wdn/platform/channel_hub.h"
#include "wdn/platform/window_controller.h"
#include "wdn/process.h"
#include "wdn/time.h"
#include "wdn/ui/app_frame.h"
#include "wdn/ui/dir_watch.h"
#include "wdn/ui/shared_folder.h"
#include "wdn/ui/ui_timer.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wdn::ui {

class SnackBar;
class Overlay;
class PageStack;

struct StatusPageEnv {
    StatusPageEnv(SharedFolder folders_, platform::ChannelHub& hub_, platform::WindowController& window_,
                  SessionProbes& probes_)
        : folders(std::move(folders_)), hub(hub_), window(window_), probes(probes_)
    {
    }
    SharedFolder folders;
    platform::ChannelHub& hub;
    platform::WindowController& window;
    SessionProbes& probes;
    Clock* clock = &systemClock();
    TimerSource* timers = &qtTimers();
    FolderWatchFactory watches = inotifyWatches();
    ProcessRunner* processes = &systemProcessRunner();
    // Origin of the service's web pages (the about page).
    QString webOrigin;
    // The computer's local host name, sent with a pairing request.
    QString hostName;
    // Tells the frame the window's mode (its close rule follows it).
    std::function<void(WindowMode)> windowModeChanged;
    // Ends the UI process once the window is gone.
    std::function<void()> quit;
};

// The screens the window can show.
enum class Screen { Lock, Strips, Pair, Status };

class StatusPageState : public QObject, public WindowHost {
    Q_OBJECT
public:
    explicit StatusPageState(StatusPageEnv env, QObject* parent = nullptr);
    ~StatusPageState() override;

    // What later areas plug in.
    PageHooks& hooks() override { return m_hooks; }
    // Ends the UI as the parents' "exit" does: the sessions stop one after the other (the
    // beforeExit hooks), then the window goes and the process ends.
    void exitApp() override;
    const StatusPageEnv& env() const { return m_env; }
    platform::WindowController& window() const override { return m_env.window; }
    void setWindowMode(WindowMode mode) override
    {
        if (m_env.windowModeChanged) m_env.windowModeChanged(mode);
    }

    // Set-up: window listener, first refresh, the 5 s timer and the watch of the shared folder.
    void start();
    // Ends every timer, watch and pending request for good.
    void dispose();
    bool mounted() const override { return m_started && !m_disposed; }

    // Where dialogs and floating messages are shown (the window's root view).
    void setOverlayHost(QWidget* host);
    QWidget* overlayHost() const override { return m_overlayHost; }
    SnackBar* snackBar();
    // A floating message at the bottom of the window.
    void showMessage(const QString& text, int64_t durationMs, int pixelSize = 0) override;

    // --- refresh loop ---
    // Asks for a refresh; during one it is remembered and run once more after it. done (when
    // given) runs after the refresh that saw this request.
    void refresh(std::function<void()> done = {}) override;
    bool refreshing() const { return m_refreshing; }
    int refreshCount() const { return m_refreshCount; }
    int failedReads() const { return m_failedReads; }
    const std::optional<Json>& status() const override { return m_status; }
    bool unpaired() const override;
    Screen screen() const;
    bool folderWatched() const { return m_folderWatch != nullptr; }
    const std::optional<std::string>& lastForeground() const override { return m_lastForeground; }

    // Writes one JSON object into the inbox (created one level), swallowing every error.
    void writeJson(const QString& name, const Json& value) const override;

    // --- lock mode ---
    bool shouldLock() const { return m_lock.shouldLock(); }
    bool lockMode() const override { return m_lock.lockMode(); }
    bool stripMode() const override { return m_lock.stripMode(); }
    int stripCount() const override { return m_lock.stripCount(); }
    void setStrips(bool on, int count) override { m_lock.setStrips(on, count); }
    void applyLock(std::function<void()> done) { m_lock.applyLock(std::move(done)); }

    // --- requests to the agent ---
    // Writes the request and polls for its answer: {"ok": false, "message": "c.noService"}
    // when none comes within 40 polls.
    void ask(const std::string& kind, const Json& request, std::function<void(Json)> done)
    {
        m_requests.ask(kind, request, std::move(done));
    }
    void parentAuth(const std::string& action, const std::string& password, int minutes,
                    std::function<void(Json)> done)
    {
        m_requests.parentAuth(action, password, minutes, std::move(done));
    }
    void resumeNow() { m_requests.resumeNow(); }
    // done gets none when paired, else the text to show.
    void pair(const QString& code, std::function<void(std::optional<QString>)> done)
    {
        m_requests.pair(code, std::move(done));
    }
    void askMoreTime(bool internet = false) { m_requests.askMoreTime(internet); }
    void parentArea() { m_requests.parentArea(); }
    // Number of requests still waiting for an answer.
    size_t pendingRequests() const { return m_requests.pendingRequests(); }

    void openAboutPage();

    // --- pages over the home screen ---
    QWidget* pushPage(const std::function<QWidget*(QWidget* parent)>& build) override;
    void setPageStack(PageStack* stack);
    PageStack* pageStack() const;
    // Inputs of the screens changed (unread counts, groups): the page rebuilds.
    void inputsChanged() { rebuild(); }

    // --- call pages ---
    // A busy call page takes the window from a session strip and keeps it until it closes (the
    // strip comes back then); no chat or group page covers a busy page; while locked it stands
    // over the lock screen, and so does a page opened while locked.
    void addCallPage(QWidget* page, std::function<bool()> busy) override;
    void callPageClosed(QWidget* page) override;
    void callPageChanged() override;
    bool callHoldsWindow() const override;
    void takeWindowForBusyCalls() override;
    // Some call page rings or carries a call.
    bool callBusy() const;
    bool showsOverLock(QWidget* page) const override;

signals:
    // The screen or its inputs changed: the page rebuilds.
    void changed();

private:
    void refreshRound();
    void refreshOnce(std::function<void()> done);
    void reportForeground(std::function<void()> next);
    void reportPermissions(std::function<void()> next);
    void reportOpenApps(std::function<void()> next);
    // Reads "status.json" and applies it, then runs the lock step, which ends in next; an
    // unreadable document goes straight to next (the last good one stays a few reads).
    void readStatus(std::function<void()> next);
    void showNotices(std::function<void()> done);
    void listenFolder();
    void onFolderEvent(const FolderEvent& event);
    void onWindowEvent(platform::WindowEvent event);
    void rebuild() override;
    QString inboxPath(const QString& name) const override;
    QString sharedPath(const QString& name) const override;

    StatusPageEnv m_env;
    PageHooks m_hooks;
    bool m_started = false;
    bool m_disposed = false;
    QPointer<QWidget> m_overlayHost;
    QPointer<SnackBar> m_snackBar;
    QPointer<PageStack> m_pageStack;
    int m_windowListener = 0;

    // Fields of the page, in the order the agent's document and the window need them.
    std::optional<Json> m_status;
    UiTimer m_refreshTimer;
    int m_failedReads = 0;
    std::optional<std::string> m_lastShots;
    bool m_blockShorts = false;
    bool m_blockFbVideo = false;
    UiTimer m_noticeTopTimer;
    std::optional<int64_t> m_lastNoticeId;
    std::unique_ptr<FolderWatch> m_folderWatch;
    uint64_t m_watchGeneration = 0;
    UiTimer m_statusDebounce;
    UiTimer m_callCheck;
    int m_refreshCount = 0;
    std::optional<std::string> m_lastForeground;
    std::optional<std::string> m_lastOpenApps;
    std::optional<std::string> m_lastStatusText;
    QDateTime m_foregroundAt;
    QDateTime m_openAppsAt;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    std::vector<std::function<void()>> m_refreshWaiters;
    struct CallPageEntry {
        QPointer<QWidget> page;
        std::function<bool()> busy;
        bool holds = false;
        bool openedLocked = false;
    };
    std::vector<CallPageEntry> m_callPages;
    // Last: they see the page through PageHost.
    LockMode m_lock;
    AgentRequests m_requests;
};

// The page widget: shows the screen the state picks and rebuilds it when the state changes.
class StatusPage : public QWidget {
    Q_OBJECT
public:
    StatusPage(StatusPageState& state, QWidget* parent = nullptr);
    QWidget* current() const { return m_current; }

private:
    void rebuild();

    StatusPageState& m_state;
    PageStack* m_stack = nullptr;
    QWidget* m_base = nullptr;
    QPointer<QWidget> m_current;
    std::optional<Screen> m_shown;
};

}  // namespace wdn::ui
