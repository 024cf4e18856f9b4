#include "wdn/ui/app.h"
#include "wdn/ui/app_frame.h"

#include "call/call_routes.h"
#include "camera/camera_session.h"
#include "camera/camera_strip.h"
#include "files/files_session.h"
#include "groups/group_call_routes.h"
#include "monitors/foreground.h"
#include "monitors/session_monitors.h"
#include "perm/mac_perm.h"
#include "rc_host.h"
#include "remote/remote_control.h"
#include "remote/strips.h"
#include "status/page_routes.h"
#include "status/status_page.h"
#include "talk/talk_session.h"
#include "talk/talk_strip.h"

#include "wdn/platform/tray.h"
#include "wdn/stop_signals.h"

#include <QApplication>
#include <QLocale>
#include <QSysInfo>
#include <QVBoxLayout>

#include <csignal>

namespace wdn::ui {

namespace {

// A stop that hangs (a volume command that never returns) still ends the UI.
constexpr int64_t kStopLimitMs = 5'000;

}  // namespace

int appMain(const QStringList& args, platform::ChannelHub& hub)
{
    MacPerm::Env permEnv;
    permEnv.hub = &hub;
    MacPerm::configure(std::move(permEnv));
    if (args.contains(QStringLiteral("--rc-host"))) return runRcHost(args, hub);

    platform::WindowController* window = hub.window();
    QWidget* view = hub.view();
    if (!window || !view) {
        qWarning() << "app: the shell gave no window";
        return 1;
    }
    setUpMainWindow(*window, args.contains(QStringLiteral("--tray")));
    applyLocaleLanguage(QLocale::system().name());

    // Home page: the status page, whose state outlives the rebuilds of the root view.
    ChildApp* root = nullptr;
    DesktopSessionProbes probes(hub, systemForegroundProbe());
    StatusPageEnv env{SharedFolder::under(dataFolder()), hub, *window, probes};
    env.webOrigin = QStringLiteral(WDN_WEB_ORIGIN);
    env.hostName = QSysInfo::machineHostName();
    env.windowModeChanged = [&root](WindowMode mode) {
        if (root) root->setWindowMode(mode);
    };
    env.quit = [] { QCoreApplication::quit(); };
    StatusPageState state(env);
    // The remote-control session and the strip mode it drives.
    RemoteControl remote(env.folders.shared + QStringLiteral("/remote.json"));
    SessionStrips strips(state, remote, {qtTimers(), systemProcessRunner(), {}, {}});
    state.hooks().beforeExit.push_back([&remote](std::function<void()> done) { remote.stop(std::move(done)); });
    // Talk through the speakers and camera viewing, with their strips.
    TalkSession talk(env.folders.shared + QStringLiteral("/talk.json"));
    CameraSession camera(env.folders.shared + QStringLiteral("/camera.json"));
    strips.addStrip(talkStrip(talk));
    strips.addStrip(cameraStrip(camera));
    QObject::connect(&talk, &TalkSession::changed, &strips, [&strips] { strips.refresh(); });
    QObject::connect(&camera, &CameraSession::changed, &strips, [&strips] { strips.refresh(); });
    // The speakers get their level of before the session back before the UI goes.
    state.hooks().beforeExit.push_back([&talk](std::function<void()> done) {
        talk.stop([&talk, done = std::move(done)] { talk.guard().whenIdle(done); });
    });
    state.hooks().beforeExit.push_back([&camera](std::function<void()> done) { camera.stop(std::move(done)); });
    // File browsing: its strip shows for the whole session.
    FilesSession files(env.folders.shared + QStringLiteral("/files.json"));
    strips.addStrip({[&files] { return files.offer().has_value(); }, FilesBanner::kHeight, true,
                     [&files](QWidget* parent) -> QWidget* { return new FilesBanner(files, parent); }});
    QObject::connect(&files, &FilesSession::changed, &strips, [&strips] { strips.refresh(); });
    state.hooks().beforeExit.push_back([&files](std::function<void()> done) { files.stop(std::move(done)); });
    const auto shotTools = systemShotTools();
    SessionMonitors monitors(state, {&hub, systemClock(), qtTimers(), systemProcessRunner(), *shotTools,
                                     env.folders.inbox, env.folders.shared,
                                     [&remote] { return remote.offer().has_value(); }});
    // One-to-one calls: the call buttons and the incoming ring open the call page.
    CallPageEnv callEnv;
    callEnv.publicDir = env.folders.shared;
    CallRoutes calls(state, callEnv);
    calls.install();
    // Chat, family groups and the tray.
    PageRoutes::Deps routeDeps;
    routeDeps.tray = &platform::systemTray();
    routeDeps.openFolder = [&strips](const QString& folder) { strips.openFolder(folder); };
    PageRoutes routes(state, std::move(routeDeps));
    // Family group calls: the ring opens the incoming page; the group pages start and join calls.
    GroupCallRoutes groupCalls(state, routes.groups(), {env.folders.shared, env.folders.inbox});
    root = new ChildApp([&state](QWidget* parent) -> QWidget* { return new StatusPage(state, parent); }, view);
    if (!view->layout()) new QVBoxLayout(view);
    view->layout()->setContentsMargins(0, 0, 0, 0);
    view->layout()->addWidget(root);
    root->followCloseEvents(*window);
    state.setOverlayHost(view);
    state.start();
    remote.start();
    talk.start();
    camera.start();
    routes.start();
    groupCalls.start();
    files.start();
    // A first run's permission prompts come by themselves, once the window is up.
    MacPerm::ensureAfterStart();
    // A stop signal ends the UI the way the parents' "exit" does, so the sessions stop and the
    // speakers get their level of before a talk back; a second signal ends it at once.
    QObject stopContext;
    bool stopping = false;
    onStopSignals(&stopContext, {SIGTERM, SIGINT, SIGHUP}, [&state, &stopping](int signal) {
        qWarning().noquote() << QStringLiteral("app: signal %1, stopping").arg(signal);
        if (stopping) return QCoreApplication::quit();
        stopping = true;
        qtTimers().start(kStopLimitMs, [] { QCoreApplication::quit(); });
        state.exitApp();
    });

    const int status = QApplication::exec();
    groupCalls.dispose();
    routes.dispose();
    camera.dispose();
    files.dispose();
    talk.dispose();
    remote.dispose();
    state.dispose();
    return status;
}

}  // namespace wdn::ui
