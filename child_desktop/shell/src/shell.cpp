#include "shell.h"

#include "channels.h"
#include "main_window.h"
#include "single_instance.h"

#include "wdn/platform/linux/x11_window.h"
#include "wdn/ui/app.h"

#include <QApplication>
#include <QDir>

#include <unistd.h>

namespace wdn::shell {

int runShell(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QStringLiteral("--perm-check"))) {
        platform::x11::X11PermissionProbe probe;
        return probe.screenPreflight() ? kPermGranted : kPermMissing;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wardlyn"));
    args = QApplication::arguments();

    platform::ChannelHub hub;
    platform::x11::X11PermissionProbe probe;
    hub.setHandler(kPermChannel, makePermHandler({probe, systemProcessRunner(), kBundleId, ::getpid()}));
    if (args.contains(QStringLiteral("--rc-host"))) return ui::appMain(args, hub);

    const QDir runtime(runtimeFolder());
    const auto lock = InstanceLock::acquire(runtime.filePath(QStringLiteral("%1.lock").arg(kBundleId)));
    const QString showSocket = runtime.filePath(showName(kBundleId));
    switch (decideStart(lock != nullptr, args)) {
    case StartDecision::ExitQuietly: return 0;
    case StartDecision::ShowFirstAndExit: postShow(showSocket); return 0;
    case StartDecision::Run: break;
    }

    platform::x11::NoLocationProvider location;
    MainWindow window(args, hub, location, systemClock(), qtTimers());
    ShowListener listener;
    QObject::connect(&listener, &ShowListener::showRequested, &window, &MainWindow::showWindow);
    if (!listener.listen(showSocket)) qWarning() << "shell: cannot listen for show requests";
    QuitGuard guard([&window] { return window.kiosk().isOn(); });
    app.installEventFilter(&guard);

    return ui::appMain(args, hub);
}

}  // namespace wdn::shell
