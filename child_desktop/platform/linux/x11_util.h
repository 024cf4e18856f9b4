#pragma once
// Small Xlib helpers shared by the X11 backends.

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <string>
#include <vector>

namespace wdn::platform::x11 {

inline Display* qtDisplay()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// A display for code that may run without Qt's: Qt's when there is one, else its own.
class DisplayRef {
public:
    DisplayRef() : m_display(qtDisplay())
    {
        if (!m_display) {
            m_display = XOpenDisplay(nullptr);
            m_own = m_display != nullptr;
        }
    }
    ~DisplayRef()
    {
        if (m_own) XCloseDisplay(m_display);
    }
    DisplayRef(const DisplayRef&) = delete;
    DisplayRef& operator=(const DisplayRef&) = delete;
    Display* get() const { return m_display; }

private:
    Display* m_display = nullptr;
    bool m_own = false;
};

inline Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

inline std::optional<unsigned long> cardinal(Display* d, Window w, const char* name, Atom kind = XA_CARDINAL)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> out;
    if (XGetWindowProperty(d, w, atom(d, name), 0, 1, False, kind, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32 && count == 1) out = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return out;
}

// A window list property of the root window (_NET_CLIENT_LIST and its kin); empty when unset.
inline std::vector<Window> rootWindowList(Display* d, const char* name)
{
    std::vector<Window> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom(d, name), 0, 4096, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32) out.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
        XFree(data);
    }
    return out;
}

// The window the window manager marks active; none when it marks none.
inline std::optional<Window> activeWindow(Display* d)
{
    const auto active = cardinal(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == 0) return std::nullopt;
    return static_cast<Window>(*active);
}

// The class of a window (WM_CLASS), empty when unset.
inline std::string windowClass(Display* d, Window w)
{
    std::string out;
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_class) out = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return out;
}

// The executable of the process that owns a window (_NET_WM_PID); empty when unknown.
inline QString windowExecutable(Display* d, Window w)
{
    const auto pid = cardinal(d, w, "_NET_WM_PID");
    if (!pid || *pid == 0) return {};
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(*pid));
}

}  // namespace wdn::platform::x11
