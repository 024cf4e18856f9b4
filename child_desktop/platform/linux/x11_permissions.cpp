#include "wdn/platform/linux/x11_window.h"

#include "x11_util.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace wdn::platform::x11 {

bool X11PermissionProbe::screenPreflight()
{
    DisplayRef d;
    return d.get() != nullptr;
}

std::optional<FrontApp> X11PermissionProbe::frontApp()
{
    DisplayRef ref;
    Display* d = ref.get();
    if (!d) return std::nullopt;
    const auto active = activeWindow(d);
    if (!active) return std::nullopt;
    return FrontApp{windowClass(d, *active), windowExecutable(d, *active).toStdString()};
}

std::optional<std::vector<OnScreenWindow>> X11PermissionProbe::onScreenWindows()
{
    DisplayRef ref;
    Display* d = ref.get();
    if (!d) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom(d, "_NET_CLIENT_LIST_STACKING"), 0, 4096, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::vector<Window> windows(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
    XFree(data);
    std::vector<OnScreenWindow> out;
    // The stacking list runs bottom to top.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, *it, &attrs) || attrs.map_state != IsViewable) continue;
        OnScreenWindow info;
        if (const auto pid = cardinal(d, *it, "_NET_WM_PID")) info.ownerPid = static_cast<int64_t>(*pid);
        XClassHint hint{};
        if (XGetClassHint(d, *it, &hint)) {
            if (hint.res_class) info.ownerName = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        char* name = nullptr;
        if (XFetchName(d, *it, &name) && name) {
            info.name = std::string(name);
            XFree(name);
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace wdn::platform::x11
