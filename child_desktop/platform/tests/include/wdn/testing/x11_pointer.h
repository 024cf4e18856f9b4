#pragma once
// Where the X server's pointer stands on the screen, as tests of input injection read it back.

#include <QPoint>

#include <X11/Xlib.h>

namespace wdn::test {

inline QPoint x11Pointer(Display* display)
{
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    return {rootX, rootY};
}

}  // namespace wdn::test
