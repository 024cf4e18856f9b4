#pragma once
// The kiosk: the window covers every screen above all others and the user cannot switch away,
// hide, quit or force-quit it until it is turned off. The saved window state and the kiosk
// attributes are kept in the macOS values the product is defined with; they are mapped onto
// WindowController, and the desktop-wide part goes through KioskSystem.

#include "wdn/platform/window_controller.h"

#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

namespace wdn::platform {

namespace mac {
// NSApplicationPresentationOptions
constexpr uint64_t kPresentationHideDock = 0x2;
constexpr uint64_t kPresentationHideMenuBar = 0x8;
constexpr uint64_t kPresentationDisableAppleMenu = 0x10;
constexpr uint64_t kPresentationDisableProcessSwitching = 0x20;
constexpr uint64_t kPresentationDisableForceQuit = 0x40;
constexpr uint64_t kPresentationDisableSessionTermination = 0x80;
constexpr uint64_t kPresentationDisableHideApplication = 0x100;
constexpr uint64_t kKioskPresentation = 0x1FA;
// NSWindowStyleMask
constexpr uint64_t kStyleTitled = 0x1;
constexpr uint64_t kStyleClosable = 0x2;
constexpr uint64_t kStyleMiniaturizable = 0x4;
constexpr uint64_t kStyleResizable = 0x8;
constexpr uint64_t kStyleFullScreen = 0x4000;
constexpr uint64_t kKioskStyleRemoved = 0xE;
// NSWindowLevel
constexpr int kNormalLevel = 0;
constexpr int kFloatingLevel = 3;
constexpr int kScreenSaverLevel = 1000;
// NSWindowCollectionBehavior
constexpr uint64_t kCollectionCanJoinAllSpaces = 0x1;
constexpr uint64_t kCollectionStationary = 0x10;
constexpr uint64_t kCollectionFullScreenAuxiliary = 0x100;
constexpr uint64_t kKioskCollection = 0x111;

// What the kiosk saves of a window and restores.
struct WindowRecord {
    uint64_t styleMask = 0;
    QRect frame;
    int level = kNormalLevel;
    uint64_t collection = 0;
    bool operator==(const WindowRecord&) const = default;
};

WindowRecord recordOf(const WindowController& window);
// Sets style, movability, level, collection behaviour and (when not empty) the frame.
void applyRecord(WindowController& window, const WindowRecord& record, bool movable);
// The kiosk form of a window whose style mask is styleMask, covering screens.
WindowRecord kioskRecord(uint64_t styleMask, const std::vector<QRect>& screens);
// The first screen's frame united with each further one; empty for none.
QRect unionOfScreens(const std::vector<QRect>& screens);
}  // namespace mac

// The desktop-wide part of the kiosk.
class KioskSystem {
public:
    virtual ~KioskSystem() = default;
    virtual std::vector<QRect> screenFrames() const = 0;
    // Presentation options (mac values); 0 gives everything back. False when they could not
    // be put in force (on X11: the keyboard and pointer grabs failed).
    virtual bool setPresentationOptions(uint64_t options) = 0;
    // Brings the application forward, ignoring other applications.
    virtual void activate() = 0;
};

class Kiosk {
public:
    Kiosk(WindowController& window, KioskSystem& system) : m_window(window), m_system(system) {}

    // Turns the kiosk on or off. True when the window ends up in the state asked for: a kiosk
    // that could not be set answers false so the UI can fall back to full screen.
    bool set(bool on);
    // True from the moment it is turned on until it is turned off; quitting is refused meanwhile.
    bool isOn() const { return m_on; }
    const std::optional<mac::WindowRecord>& saved() const { return m_saved; }

private:
    WindowController& m_window;
    KioskSystem& m_system;
    bool m_on = false;
    std::optional<mac::WindowRecord> m_saved;
};

}  // namespace wdn::platform
