#pragma once
// Kept free of Qt headers: Xlib's macros clash with Qt's names.

#include <vector>

namespace wdn::rtc::x11 {

struct Screen {
    int number;
    int width;
    int height;
};

// The screens of the default display; empty when there is no display.
std::vector<Screen> screens();

}  // namespace wdn::rtc::x11
