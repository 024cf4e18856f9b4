#pragma once
// The child's login session as the Linux system layer sees it: where the app must run (logind's
// session and its leader, never a process the child started), the app's processes in /proc,
// and its lock screen as the session's X server shows it.

#include "system.h"

#include "wdn/process.h"

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace wdn::agent {

// The places the app is started in, for one user's session.
struct SessionPlace {
    QString display;     // empty: the session has no X display
    QString xauthority;  // a file of the user's own; empty: none found
    QString runtimeDir;  // a folder of the user's own; empty: none found
    QString home;
    // DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, then the language settings.
    QStringList variables;
};

// The variables of a NUL-separated environment text that place a program in the user's session
// (display, X authority, session bus, runtime folder, home, language), each of the shape its
// value must have. Nothing else: no program, library or data folder of anyone's choosing.
QStringList sessionVariables(const QByteArray& environ);

// What loginctl says of session id (its Display and Leader) and the leader's environment give
// for user uid; paths only where they are the user's own. passwdHome stands in for a home.
SessionPlace sessionPlace(ProcessRunner& runner, const QString& session, uint uid, const QString& procDir,
                          const QString& runtimeRoot, const QString& passwdHome);

// The real uid of a process, from /proc/<pid>/status; none when it cannot be read.
std::optional<uint> processUid(const QString& procDir, qint64 pid);
// The state letter of /proc/<pid>/stat ('R', 'S', 'T', ...); 0 when the process is gone.
char processState(const QString& procDir, qint64 pid);
// Stopped by a signal or a tracer, or a zombie: it shows nothing and answers nothing.
bool stoppedState(char state);

// The processes of uid that hold the file at path open (its single-instance lock, say).
std::vector<qint64> processesHolding(const QString& procDir, uint uid, const QString& path);

// The X tools' output, read as what a child-made window title cannot forge: fields are taken
// from the end of a line or from their last occurrence.
struct XWindowInfo {
    QRect rect;  // absolute, on the root window
    bool viewable = false;
};
// The root window's rectangle and the windows of "xwininfo -root -tree -stats" whose absolute
// rectangle covers it, at most maxWindows of them.
std::vector<quint64> windowsCoveringRoot(const QByteArray& treeOutput, int maxWindows, QRect* root = nullptr);
std::optional<XWindowInfo> parseWindowInfo(const QByteArray& xwininfoOutput);
std::optional<qint64> parseWmPid(const QByteArray& xpropOutput);

// Asks the X server of display (with that X authority) whether a viewable window of process
// pid covers the screen; done is called once with Shown or Hidden (also when the server cannot
// be asked). Every tool runs through runner, with a time limit.
void lookForCoveringWindow(ProcessRunner& runner, const QString& display, const QString& xauthority, qint64 pid,
                           std::function<void(LockSight)> done);

}  // namespace wdn::agent
