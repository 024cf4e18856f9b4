// Monitors of the X display: a desktop with two monitors is one X screen, and each monitor
// is captured by its own rectangle.
#include "x11_screens.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

#include <vector>

namespace wdn::rtc::x11 {

std::vector<Screen> screens()
{
    std::vector<Screen> out;
    // One connection, opened on the first call and kept: opening a display while a screen
    // capture holds the X server can stall both (Xlib's process-wide lock).
    static Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    if (XineramaIsActive(display)) {
        int count = 0;
        if (XineramaScreenInfo* heads = XineramaQueryScreens(display, &count)) {
            for (int i = 0; i < count; ++i) out.push_back({heads[i].x_org, heads[i].y_org, heads[i].width, heads[i].height});
            XFree(heads);
        }
    }
    if (out.empty()) {
        const int s = DefaultScreen(display);
        out.push_back({0, 0, DisplayWidth(display, s), DisplayHeight(display, s)});
    }
    return out;
}

}  // namespace wdn::rtc::x11
