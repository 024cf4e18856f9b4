#pragma once
// Lock mode of the status page: the lock rule, entering and leaving, the hold step that keeps
// the lock screen in front and tells the agent it is up, and the strip mode the session banners
// set (leaving the lock ends it).

#include "widgets/page_host.h"

#include "wdn/platform/channel_hub.h"
#include "wdn/platform/window_controller.h"
#include "wdn/time.h"
#include "wdn/ui/app_frame.h"
#include "wdn/ui/ui_timer.h"

#include <QDateTime>
#include <QObject>

#include <functional>

namespace wdn::ui {

class LockMode : public QObject {
public:
    struct Deps {
        platform::WindowController& window;
        platform::ChannelHub& hub;
        Clock& clock;
        TimerSource& timers;
        // Tells the frame the window's mode (its close rule follows it).
        std::function<void(WindowMode)> windowModeChanged;
        // Lock mode ended: the session banners may put the window into strip mode.
        std::function<void()> left;
    };

    LockMode(PageHost& page, Deps deps);

    bool shouldLock() const;
    bool lockMode() const { return m_lockMode; }
    bool stripMode() const { return m_stripMode; }
    int stripCount() const { return m_stripCount; }
    // Strip mode as the session banners set it (count of shown strips).
    void setStrips(bool on, int count);
    void applyLock(std::function<void()> done);
    void holdLock(std::function<void()> done = {});
    // "kiosk" on the shell's "wdn/lock"; anything but an answer true counts as false.
    void kioskMac(bool on, std::function<void(bool)> done);
    // The window gained or lost the focus: a locked window losing it is held again shortly.
    void windowFocusChanged(bool focused);
    // The display server moved, covered, unmapped or resized the window: a lock screen that no
    // longer holds the screen is held again at once (spaced, more so while it does not help).
    void windowDisplaced();
    // Ends the timers for good; later answers are ignored.
    void dispose();

private:
    void enterLock(std::function<void()> done);
    void leaveLock(std::function<void()> done);

    PageHost& m_page;
    Deps m_deps;
    bool m_disposed = false;
    bool m_stripMode = false;
    bool m_lockMode = false;
    bool m_visibleBeforeLock = false;
    bool m_windowFocused = false;
    bool m_holding = false;
    int m_stripCount = 0;
    UiTimer m_holdTimer;
    UiTimer m_blurTimer;
    UiTimer m_displacedTimer;
    QDateTime m_heartbeatAt;
    QDateTime m_displacedHoldAt;
    bool m_displacedHeld = false;  // a hold for it ran and the screen was not seen held since
    int m_displacedFailures = 0;
};

}  // namespace wdn::ui
