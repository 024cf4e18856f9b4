// Screens of the X display, each a capture target of ximagesrc by its number.
#include "x11_screens.h"

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace wdn::rtc::x11 {

std::vector<Screen> screens()
{
    std::vector<Screen> out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    for (int i = 0; i < ScreenCount(display); ++i)
        out.push_back({i, DisplayWidth(display, i), DisplayHeight(display, i)});
    XCloseDisplay(display);
    return out;
}

}  // namespace wdn::rtc::x11
