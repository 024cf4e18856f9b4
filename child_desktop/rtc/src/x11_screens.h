#pragma once
// Kept free of Qt headers: Xlib's macros clash with Qt's names.

#include <vector>

namespace wdn::rtc::x11 {

// One monitor of the X screen.
struct Screen {
    int x;
    int y;
    int width;
    int height;
};

// The monitors of the default display (Xinerama, which the RandR monitors feed on servers
// that have both), else its whole default screen; empty when there is no display.
std::vector<Screen> screens();

}  // namespace wdn::rtc::x11
