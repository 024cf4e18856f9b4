#include "wdn/platform/kiosk.h"

namespace wdn::platform {
namespace mac {

WindowRecord recordOf(const WindowController& window)
{
    const WindowStyle s = window.style();
    WindowRecord r;
    r.styleMask = (s.titleBar ? kStyleTitled : 0) | (s.closable ? kStyleClosable : 0) |
                  (s.minimizable ? kStyleMiniaturizable : 0) | (s.resizable ? kStyleResizable : 0) |
                  (window.isFullScreen() ? kStyleFullScreen : 0);
    r.frame = window.frame();
    r.level = window.isAlwaysOnTop() ? kFloatingLevel : kNormalLevel;
    r.collection = window.isOnAllWorkspaces() ? kCollectionCanJoinAllSpaces : 0;
    return r;
}

void applyRecord(WindowController& window, const WindowRecord& record, bool movable)
{
    WindowStyle s;
    s.titleBar = record.styleMask & kStyleTitled;
    s.closable = record.styleMask & kStyleClosable;
    s.minimizable = record.styleMask & kStyleMiniaturizable;
    s.resizable = record.styleMask & kStyleResizable;
    s.movable = movable;
    window.setStyle(s);
    window.setAlwaysOnTop(record.level > kNormalLevel);
    window.setOnAllWorkspaces(record.collection & kCollectionCanJoinAllSpaces);
    if (!record.frame.isNull()) window.setFrame(record.frame);
}

QRect unionOfScreens(const std::vector<QRect>& screens)
{
    QRect all;
    for (size_t i = 0; i < screens.size(); ++i) all = i == 0 ? screens[i] : all.united(screens[i]);
    return all;
}

WindowRecord kioskRecord(uint64_t styleMask, const std::vector<QRect>& screens)
{
    return WindowRecord{styleMask & ~kKioskStyleRemoved, unionOfScreens(screens), kScreenSaverLevel,
                        kKioskCollection};
}

}  // namespace mac

bool Kiosk::set(bool on)
{
    m_on = on;
    if (!on) {
        if (!m_saved) return true;
        const mac::WindowRecord saved = *m_saved;
        m_saved.reset();
        const bool released = m_system.setPresentationOptions(0);
        mac::applyRecord(m_window, saved, true);
        return released;
    }
    if (!m_saved) {
        if (m_window.isFullScreen()) m_window.setFullScreen(false);
        m_saved = mac::recordOf(m_window);
    }
    const mac::WindowRecord kiosk = mac::kioskRecord(mac::recordOf(m_window).styleMask, m_system.screenFrames());
    mac::applyRecord(m_window, kiosk, false);
    m_window.show();
    m_window.focus();
    m_system.activate();
    // Input can only be held once the window is up, so the options come last here.
    return m_system.setPresentationOptions(mac::kKioskPresentation);
}

}  // namespace wdn::platform
