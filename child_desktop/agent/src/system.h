#pragma once
// What the agent does to the computer through the system's tools. Each platform builds its
// own command lines; every tool runs through the one ProcessRunner, never a shell.

#include "wdn/paths.h"
#include "wdn/process.h"
#include "wdn/time.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wdn::agent {

// What the agent itself sees of the lock screen on the child's screen.
enum class LockSight {
    Unknown,  // this system cannot look: the app's own report decides
    Shown,
    Hidden,
};

class SystemTools {
public:
    virtual ~SystemTools() = default;
    // A stable id of this computer; empty when it cannot be found.
    virtual QString hardwareId() = 0;
    // The operating system's version text.
    virtual QString osVersion() = 0;
    // Keeps the UI's login item in place and loaded for the console user; the UI is started
    // again for that user whenever it ends. While locked, only the app the agent started counts.
    virtual void ensureUi(bool locked) = 0;
    // The UI runs but its lock screen does not report: ends it and starts it again.
    virtual void restartUi() {}
    // How often the app the agent started was found ended or stopped while locked (it is
    // started again at once): each is a failure of the lock screen.
    virtual int uiLosses() const { return 0; }
    // Looks for the lock screen of the app the agent started on the console user's screen;
    // done is called once, later or at once.
    virtual void lookAtLockScreen(std::function<void(LockSight)> done) { done(LockSight::Unknown); }
    // Locks the console user's session with the system's own lock screen.
    virtual void lockSession() {}
    // Shuts down or restarts the computer in one minute, telling the child first.
    virtual void shutdown(const QString& notice) = 0;
    virtual void restart(const QString& notice) = 0;
    // Signs the active session out, when there is one.
    virtual void signOut() = 0;
    // Closes the application of that name.
    virtual void closeApp(const QString& name) = 0;
    // Shows the child a notification.
    virtual void notify(const QString& text) = 0;
    // The user logged in at the screen (who runs the UI); nullopt when nobody is.
    virtual std::optional<uint> consoleUid() { return std::nullopt; }
};

inline constexpr int kToolTimeoutMs = 10'000;

// macOS: launchctl, shutdown, ioreg, sw_vers, osascript, killall.
struct MacSystemOptions {
    QString launchAgentPlist = QStringLiteral("/Library/LaunchAgents/org.wardlyn.ui.plist");
    QString uiExecutable = QStringLiteral("/Applications/Wardlyn.app/Contents/MacOS/Wardlyn");
    bool chownRoot = true;  // root:wheel on the plist (tests run unprivileged)
};
std::unique_ptr<SystemTools> makeMacSystem(ProcessRunner& runner, MacSystemOptions options = {});

// Linux: an XDG autostart entry for the UI, systemd's shutdown and loginctl, /etc files.
struct LinuxSystemOptions {
    QString autostartDir = QStringLiteral("/etc/xdg/autostart");
    QString machineIdFile = QStringLiteral("/etc/machine-id");
    QString osReleaseFile = QStringLiteral("/etc/os-release");
    QString uiCommand = QStringLiteral("Wardlyn --tray");
    // The UI program kept running for the console user ("--tray"); empty: only the login item.
    QString uiExecutable;
    QString procDir = QStringLiteral("/proc");
    QString runtimeRoot = QStringLiteral("/run/user");  // the users' runtime folders
    // The agent's data folder: the app it starts reads this one (WDN_DATA_DIR), and a copy of the
    // app on another folder is not the one kept running.
    QString dataDir = QString::fromUtf8(kProductDataDir);
    Clock* clock = nullptr;  // the system clock when unset
    // Whether the agent asks the session's X server for the lock screen; unset: when it runs as
    // root (only root can read the session's X authority and every process of the user).
    std::optional<bool> lookAtScreen;
};
std::unique_ptr<SystemTools> makeLinuxSystem(ProcessRunner& runner, LinuxSystemOptions options = {});

// The backend of the platform this is built for. On Linux, WDN_AUTOSTART_DIR replaces the
// autostart folder (tests and local runs keep their hands off /etc) and WDN_UI_EXECUTABLE the
// UI program kept running (default: "Wardlyn" beside the agent, else on PATH). dataDir is the
// agent's data folder.
std::unique_ptr<SystemTools> makePlatformSystem(ProcessRunner& runner, const QString& dataDir);

// The UI processes of a user in a /proc folder: exe is the UI program, not a host or a check.
struct UiProcess {
    qint64 pid = 0;
    // The data folder it reads (its WDN_DATA_DIR, else the product's); empty when that cannot
    // be told: an environment too large to read, or one that names two folders.
    QString dataDir;
    bool stopped = false;  // stopped by a signal or a tracer: it shows nothing
};
std::vector<UiProcess> findUiProcesses(const QString& procDir, const QString& executable, uint uid);

// The text of a macOS launchd property list for the UI's login item.
QByteArray uiLaunchAgentPlist(const QString& executable);
// A text as an AppleScript string literal.
QString appleScriptString(const QString& text);
// "IOPlatformUUID" of ioreg's output; empty when absent.
QString parseIoregPlatformUuid(const QByteArray& ioregOutput);

}  // namespace wdn::agent
