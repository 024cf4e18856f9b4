#pragma once
// A private X server for the X11 tests: Xvfb with two monitors of different size side by side
// and a window manager, started before the application connects.

#include <QRect>
#include <QString>

#include <functional>

#include <sys/types.h>

namespace wdn::shell::x11test {

struct Desktop {
    pid_t xvfb = -1;
    pid_t windowManager = -1;
    QString display;
    void* monitorsOwner = nullptr;  // the connection that defined the monitors
};

// Runs the event loop until cond holds or ms have passed; gives cond.
bool waitFor(const std::function<bool()>& cond, int ms = 5000);
// A window's rectangle on the screen, as another client sees it; empty when it is gone.
QRect screenRect(void* display, unsigned long window);

// Starts it and points DISPLAY at it; false when it cannot be had.
bool startDesktop(Desktop& desktop);
void stopDesktop(Desktop& desktop);

}  // namespace wdn::shell::x11test
