#pragma once
// An X desktop seen from outside the app: its windows, a screenshot, and a keyboard and mouse
// driven through XTest. Shared by the tests on an X server and the lock benchmark.

#include <QDir>
#include <QImage>
#include <QRect>
#include <QString>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace wdn::xtest {

// The whole screen of d as it shows now.
inline QImage grabScreen(Display* d)
{
    const QSize s(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
    XImage* x = XGetImage(d, DefaultRootWindow(d), 0, 0, s.width(), s.height(), AllPlanes, ZPixmap);
    if (!x) return {};
    QImage img(s, QImage::Format_RGB32);
    for (int row = 0; row < s.height(); ++row)
        for (int col = 0; col < s.width(); ++col) img.setPixel(col, row, XGetPixel(x, col, row) & 0xFFFFFF);
    XDestroyImage(x);
    return img;
}

// The process that owns window w by its _NET_WM_PID, or -1.
inline qint64 windowPid(Display* d, Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    qint64 pid = -1;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) == Success && data) {
        if (n == 1) pid = static_cast<qint64>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

// Saves shot as path (a bare name lands in the working folder) and names it in the test's
// output, where a review finds it.
inline void keepScreenshot(const QImage& shot, const QString& path)
{
    const QString full = QDir::current().filePath(path);
    shot.save(full);
    std::printf("screenshot: %s\n", qPrintable(full));
}

#ifdef WDN_SCREENSHOT_DIR
// "<name>.png" in the build's screenshots folder, made when missing.
inline QString screenshotPath(const char* name)
{
    const QString dir = QStringLiteral(WDN_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/%1.png").arg(QString::fromLatin1(name));
}
#endif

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
                if (match && windowPid(d, w) == pid && viewable(w)) found = w;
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
    // Where that process's window is on the screen, while it shows one.
    std::optional<QRect> windowRect(qint64 pid) const
    {
        const auto w = window(pid);
        if (!w) return std::nullopt;
        return rect(*w);
    }
    bool viewable(Window w) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    }

    QImage grab() const { return grabScreen(d); }
    // The screen kept as path (see keepScreenshot).
    void save(const QString& path) const { keepScreenshot(grab(), path); }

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
};

}  // namespace wdn::xtest
