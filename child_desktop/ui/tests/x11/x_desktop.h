#pragma once
// An X desktop seen from outside the app: its windows, a screenshot, and a keyboard and mouse
// driven through XTest. Shared by the end-to-end test and the lock benchmark.

#include <QImage>
#include <QRect>
#include <QString>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <optional>
#include <string>

namespace wdn::xtest {

// One connection of its own to the X server of DISPLAY.
class Desktop {
public:
    Desktop() : d(XOpenDisplay(nullptr)) {}
    ~Desktop()
    {
        if (d) XCloseDisplay(d);
    }
    Display* d;

    QSize screen() const { return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))}; }

    // The viewable window titled "Wardlyn" of that process.
    std::optional<Window> window(qint64 pid) const
    {
        std::optional<Window> found;
        std::function<void(Window)> walk = [&](Window w) {
            if (found) return;
            char* title = nullptr;
            if (XFetchName(d, w, &title) && title) {
                const bool match = std::string(title) == "Wardlyn";
                XFree(title);
                if (match && pidOf(w) == pid && viewable(w)) found = w;
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(d, w, &root, &parent, &children, &count)) {
                for (unsigned int i = 0; i < count; ++i) walk(children[i]);
                if (children) XFree(children);
            }
        };
        walk(DefaultRootWindow(d));
        return found;
    }
    QRect rect(Window w) const
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a)) return {};
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        return QRect(x, y, a.width, a.height);
    }
    bool viewable(Window w) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    }

    QImage grab() const
    {
        const QSize s = screen();
        XImage* x = XGetImage(d, DefaultRootWindow(d), 0, 0, s.width(), s.height(), AllPlanes, ZPixmap);
        if (!x) return {};
        QImage img(s, QImage::Format_RGB32);
        for (int row = 0; row < s.height(); ++row)
            for (int col = 0; col < s.width(); ++col) img.setPixel(col, row, XGetPixel(x, col, row) & 0xFFFFFF);
        XDestroyImage(x);
        return img;
    }

    void moveTo(QPoint p)
    {
        XTestFakeMotionEvent(d, DefaultScreen(d), p.x(), p.y(), CurrentTime);
        XFlush(d);
    }
    void click(QPoint p)
    {
        moveTo(p);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
    }
    void key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(d, sym);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XFlush(d);
    }
    void type(const QString& text)
    {
        for (const QChar c : text) {
            key(c == QLatin1Char('-') ? XK_minus : c == QLatin1Char(' ') ? XK_space : XStringToKeysym(QString(c).toLatin1().constData()));
            QThread::msleep(15);
        }
    }

private:
    qint64 pidOf(Window w) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        qint64 pid = -1;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                               &n, &after, &data) == Success && data) {
            if (n == 1) pid = static_cast<qint64>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
        return pid;
    }
};

}  // namespace wdn::xtest
