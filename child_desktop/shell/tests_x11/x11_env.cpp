#include "x11_env.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace wdn::shell::x11test {

namespace {

pid_t spawn(const char* program, const std::vector<const char*>& args, int stdoutFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (stdoutFd >= 0) dup2(stdoutFd, 1);
        const int devnull = open("/dev/null", O_WRONLY);
        if (stdoutFd < 0) dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        execvp(program, argv.data());
        _exit(127);
    }
    return pid;
}

bool addMonitor(Display* d, const char* name, int x, int y, int w, int h, bool takeOutput)
{
    Window root = DefaultRootWindow(d);
    XRRScreenResources* res = XRRGetScreenResources(d, root);
    if (!res) return false;
    XRRMonitorInfo* m = XRRAllocateMonitor(d, takeOutput ? 1 : 0);
    m->name = XInternAtom(d, name, False);
    m->x = x;
    m->y = y;
    m->width = w;
    m->height = h;
    m->mwidth = w / 4;
    m->mheight = h / 4;
    if (takeOutput && res->noutput > 0) m->outputs[0] = res->outputs[0];
    XRRSetMonitor(d, root, m);
    XSync(d, False);
    XRRFreeMonitors(m);
    XRRFreeScreenResources(res);
    return true;
}

}  // namespace

bool waitFor(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (cond()) return true;
    }
    return cond();
}

QRect screenRect(void* display, unsigned long window)
{
    auto* d = static_cast<Display*>(display);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a)) return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return QRect(x, y, a.width, a.height);
}

bool startDesktop(Desktop& desktop)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    desktop.xvfb = spawn("Xvfb", {"-displayfd", std::to_string(fds[1]).c_str(), "-screen", "0", "2304x800x24",
                                  "-nolisten", "tcp"});
    close(fds[1]);
    char buf[32] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return false;
    desktop.display = QStringLiteral(":") + QString::fromLatin1(buf).trimmed();
    qputenv("DISPLAY", desktop.display.toLatin1());

    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    // Two monitors of different size: 1280x800 at the left, 1024x768 at its right.
    addMonitor(d, "LEFT", 0, 0, 1280, 800, true);
    addMonitor(d, "RIGHT", 1280, 0, 1024, 768, false);
    // The server drops a client's monitors when it disconnects.
    desktop.monitorsOwner = d;

    desktop.windowManager = spawn("openbox", {"--sm-disable"});
    // The window manager is ready once it owns the screen's manager selection.
    for (int i = 0; i < 100; ++i) {
        Display* probe = XOpenDisplay(nullptr);
        if (probe) {
            const bool owned = XGetSelectionOwner(probe, XInternAtom(probe, "WM_S0", False)) != 0;
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            bool checked = false;
            if (XGetWindowProperty(probe, DefaultRootWindow(probe), XInternAtom(probe, "_NET_SUPPORTING_WM_CHECK", False),
                                   0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success && data) {
                checked = n == 1;
                XFree(data);
            }
            XCloseDisplay(probe);
            if (owned && checked) {
                // Let it finish taking over the screen.
                QThread::msleep(300);
                return true;
            }
        }
        QThread::msleep(50);
    }
    return false;
}

void stopDesktop(Desktop& desktop)
{
    if (desktop.monitorsOwner) {
        XCloseDisplay(static_cast<Display*>(desktop.monitorsOwner));
        desktop.monitorsOwner = nullptr;
    }
    for (pid_t* p : {&desktop.windowManager, &desktop.xvfb}) {
        if (*p > 0) {
            kill(*p, SIGTERM);
            waitpid(*p, nullptr, 0);
            *p = -1;
        }
    }
}

}  // namespace wdn::shell::x11test
