// The Linux session's places, the app's processes in /proc and its window on the X server.
#include "linux_session.h"

#include "inbox.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

namespace wdn::agent {

namespace {

constexpr int64_t kProcFileMaxBytes = 256 * 1024;
constexpr int kXToolTimeoutMs = 2'000;  // a server that does not answer in time shows nothing
constexpr int kMaxCoveringWindows = 32;

bool printable(const QString& value)
{
    return std::none_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

bool absolutePath(const QString& value)
{
    return value.startsWith(QLatin1Char('/')) && value.size() < 4096 && printable(value) &&
           !value.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

bool wellFormedSessionValue(const QString& name, const QString& value)
{
    static const QRegularExpression display(QStringLiteral(R"(^[A-Za-z0-9.\-]{0,253}:\d{1,5}(\.\d{1,3})?$)"));
    static const QRegularExpression bus(QStringLiteral(R"(^unix:[A-Za-z0-9_\-./=,;%]{1,1000}$)"));
    static const QRegularExpression language(QStringLiteral(R"(^[A-Za-z0-9_.@:\-]{0,200}$)"));
    static const QRegularExpression localeName(QStringLiteral("^LC_[A-Z]{1,20}$"));
    if (name == QLatin1String("DISPLAY")) return display.match(value).hasMatch();
    if (name == QLatin1String("XAUTHORITY") || name == QLatin1String("XDG_RUNTIME_DIR") || name == QLatin1String("HOME"))
        return absolutePath(value);
    if (name == QLatin1String("DBUS_SESSION_BUS_ADDRESS")) return bus.match(value).hasMatch();
    if (name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || localeName.match(name).hasMatch())
        return language.match(value).hasMatch();
    return false;
}

bool isLanguage(const QString& name)
{
    return name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || name.startsWith(QLatin1String("LC_"));
}

// A path of the user's own: not a link, of the kind asked, owned by that user.
bool ownedBy(const QString& path, uint uid, bool folder)
{
    if (path.isEmpty()) return false;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid != uid) return false;
    return folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

std::optional<uint> realUid(const QByteArray& status)
{
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        bool ok = false;
        const uint uid = QString::fromLatin1(line.mid(4)).simplified().section(QLatin1Char(' '), 0, 0).toUInt(&ok);
        return ok ? std::optional<uint>(uid) : std::nullopt;
    }
    return std::nullopt;
}

// The value of NAME in "NAME=value" entries; empty when absent.
QString valueOf(const QStringList& entries, const QString& name)
{
    const QString prefix = name + QLatin1Char('=');
    for (const QString& e : entries)
        if (e.startsWith(prefix)) return e.mid(prefix.size());
    return {};
}

// "+5", "-5" or "+-5" (xwininfo's spellings) as a number.
std::optional<int> signedNumber(const QString& sign, const QString& digits)
{
    bool ok = false;
    const int n = digits.toInt(&ok);
    if (!ok) return std::nullopt;
    return sign == QLatin1String("-") ? -n : n;
}

// The last "Key: value" line of a tool's output: the fields a tool prints come after any
// window title, which may carry line breaks of its own.
QString lastField(const QList<QByteArray>& lines, const QByteArray& key)
{
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (line.startsWith(key)) return QString::fromLatin1(line.mid(key.size())).trimmed();
    }
    return {};
}

std::optional<QRect> fieldsRect(const QList<QByteArray>& lines)
{
    bool okX = false, okY = false, okW = false, okH = false;
    const int x = lastField(lines, "Absolute upper-left X:").toInt(&okX);
    const int y = lastField(lines, "Absolute upper-left Y:").toInt(&okY);
    const int w = lastField(lines, "Width:").toInt(&okW);
    const int h = lastField(lines, "Height:").toInt(&okH);
    if (!okX || !okY || !okW || !okH) return std::nullopt;
    return QRect(x, y, w, h);
}

bool covers(const QRect& window, const QRect& root)
{
    return window.left() <= root.left() && window.top() <= root.top() && window.right() >= root.right() &&
           window.bottom() >= root.bottom();
}

QStringList xTool(const QString& xauthority, const QString& tool, const QString& display, const QStringList& args)
{
    QStringList out{QStringLiteral("-i")};
    if (!xauthority.isEmpty()) out << QStringLiteral("XAUTHORITY=") + xauthority;
    return out + QStringList{tool, QStringLiteral("-display"), display} + args;
}

// One look: the covering windows, then each one's owner and map state until one is the app's.
struct Look {
    ProcessRunner& runner;
    QString display;
    QString xauthority;
    qint64 pid = 0;
    QRect root;
    std::vector<quint64> windows;
    size_t next = 0;
    std::function<void(LockSight)> done;
};

void lookAtNext(const std::shared_ptr<Look>& look)
{
    if (look->next >= look->windows.size()) {
        look->done(LockSight::Hidden);
        return;
    }
    const QString id = QStringLiteral("0x%1").arg(look->windows[look->next++], 0, 16);
    look->runner.runAsync(QStringLiteral("/usr/bin/env"),
                          xTool(look->xauthority, QStringLiteral("/usr/bin/xprop"), look->display,
                                {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_PID")}),
                          kXToolTimeoutMs, [look, id](const ProcessResult& r) {
                              if (!r.ok() || parseWmPid(r.stdOut) != look->pid) {
                                  lookAtNext(look);
                                  return;
                              }
                              look->runner.runAsync(
                                  QStringLiteral("/usr/bin/env"),
                                  xTool(look->xauthority, QStringLiteral("/usr/bin/xwininfo"), look->display,
                                        {QStringLiteral("-id"), id}),
                                  kXToolTimeoutMs, [look](const ProcessResult& info) {
                                      const auto w = info.ok() ? parseWindowInfo(info.stdOut) : std::nullopt;
                                      if (w && w->viewable && covers(w->rect, look->root)) look->done(LockSight::Shown);
                                      else lookAtNext(look);
                                  });
                          });
}

}  // namespace

std::optional<uint> processUid(const QString& procDir, qint64 pid)
{
    QByteArray text;
    if (readUntrusted(procDir + QStringLiteral("/%1/status").arg(pid), kProcFileMaxBytes, &text) != ReadStatus::Ok)
        return std::nullopt;
    return realUid(text);
}

QStringList sessionVariables(const QByteArray& environ)
{
    QStringList out;
    QList<QByteArray> entries = environ.split('\0');
    if (!entries.isEmpty() && entries.back().isEmpty()) entries.pop_back();
    for (const QByteArray& entry : entries) {
        const qsizetype eq = entry.indexOf('=');
        if (eq <= 0) continue;
        const QString name = QString::fromLatin1(entry.left(eq));
        const QString value = QString::fromUtf8(entry.mid(eq + 1));
        if (wellFormedSessionValue(name, value)) out << name + QLatin1Char('=') + value;
    }
    return out;
}

SessionPlace sessionPlace(ProcessRunner& runner, const QString& session, uint uid, const QString& procDir,
                          const QString& runtimeRoot, const QString& passwdHome)
{
    QString display;
    qint64 leader = 0;
    const auto r = runner.run(QStringLiteral("loginctl"),
                              {QStringLiteral("show-session"), session, QStringLiteral("-p"), QStringLiteral("Display"),
                               QStringLiteral("-p"), QStringLiteral("Leader")},
                              kToolTimeoutMs);
    if (r.ok()) {
        for (const QByteArray& line : r.stdOut.split('\n')) {
            if (line.startsWith("Display=")) display = QString::fromUtf8(line.mid(8)).trimmed();
            else if (line.startsWith("Leader=")) leader = line.mid(7).trimmed().toLongLong();
        }
    }
    if (!wellFormedSessionValue(QStringLiteral("DISPLAY"), display)) display.clear();
    // The leader is the display manager's (root) or the user's own login process: what it was
    // started with is the session's, whatever the child runs since.
    QStringList seen;
    if (leader > 1) {
        const auto owner = processUid(procDir, leader);
        QByteArray text;
        if (owner && (*owner == 0 || *owner == uid) &&
            readUntrusted(procDir + QStringLiteral("/%1/environ").arg(leader), kProcFileMaxBytes, &text) == ReadStatus::Ok)
            seen = sessionVariables(text);
    }
    SessionPlace place;
    if (display.isEmpty()) display = valueOf(seen, QStringLiteral("DISPLAY"));
    place.display = display;
    const QString home = valueOf(seen, QStringLiteral("HOME"));
    place.home = ownedBy(home, uid, true) ? home : passwdHome;
    const QString runtime = valueOf(seen, QStringLiteral("XDG_RUNTIME_DIR"));
    const QString ownRuntime = runtimeRoot + QStringLiteral("/%1").arg(uid);
    if (ownedBy(runtime, uid, true)) place.runtimeDir = runtime;
    else if (ownedBy(ownRuntime, uid, true)) place.runtimeDir = ownRuntime;
    // Where display managers keep the session's cookie when the leader does not name it.
    for (const QString& cookie : {valueOf(seen, QStringLiteral("XAUTHORITY")),
                                  place.runtimeDir.isEmpty() ? QString() : place.runtimeDir + QStringLiteral("/gdm/Xauthority"),
                                  place.home + QStringLiteral("/.Xauthority")}) {
        if (!ownedBy(cookie, uid, false)) continue;
        place.xauthority = cookie;
        break;
    }
    QString bus = valueOf(seen, QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (bus.isEmpty() && !place.runtimeDir.isEmpty()) bus = QStringLiteral("unix:path=") + place.runtimeDir + QStringLiteral("/bus");
    if (!place.display.isEmpty()) place.variables << QStringLiteral("DISPLAY=") + place.display;
    if (!place.xauthority.isEmpty()) place.variables << QStringLiteral("XAUTHORITY=") + place.xauthority;
    if (!place.runtimeDir.isEmpty()) place.variables << QStringLiteral("XDG_RUNTIME_DIR=") + place.runtimeDir;
    if (!bus.isEmpty()) place.variables << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus;
    for (const QString& e : seen)
        if (isLanguage(e.section(QLatin1Char('='), 0, 0))) place.variables << e;
    return place;
}

char processState(const QString& procDir, qint64 pid)
{
    QByteArray text;
    if (readUntrusted(procDir + QStringLiteral("/%1/stat").arg(pid), 4096, &text) != ReadStatus::Ok) return 0;
    // "pid (name) S ...": the name may hold anything, the state follows its last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size()) return 0;
    return text.at(close + 2);
}

bool stoppedState(char state) { return state == 'T' || state == 't' || state == 'Z' || state == 'X'; }

std::vector<qint64> processesHolding(const QString& procDir, uint uid, const QString& path)
{
    std::vector<qint64> out;
    struct stat target {};
    if (::lstat(QFile::encodeName(path).constData(), &target) != 0) return out;
    for (const auto& e : listFolder(procDir)) {
        bool number = false;
        const qint64 pid = e.name.toLongLong(&number);
        if (!number || !e.folder || processUid(procDir, pid) != uid) continue;
        const QString fds = procDir + QLatin1Char('/') + e.name + QStringLiteral("/fd");
        for (const QString& fd : listNames(fds)) {
            struct stat st {};
            // The descriptor's own file, wherever its name has gone since.
            if (::stat(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), &st) != 0) continue;
            if (st.st_dev != target.st_dev || st.st_ino != target.st_ino) continue;
            out.push_back(pid);
            break;
        }
    }
    return out;
}

std::vector<quint64> windowsCoveringRoot(const QByteArray& treeOutput, int maxWindows, QRect* root)
{
    std::vector<quint64> out;
    const QList<QByteArray> lines = treeOutput.split('\n');
    const auto rootRect = fieldsRect(lines);
    if (!rootRect) return out;
    if (root) *root = *rootRect;
    static const QRegularExpression id(QStringLiteral("^0x[0-9a-fA-F]{1,8}$"));
    static const QRegularExpression size(QStringLiteral(R"(^(\d{1,5})x(\d{1,5})[+-]-?\d{1,5}[+-]-?\d{1,5}$)"));
    static const QRegularExpression at(QStringLiteral(R"(^([+-])(-?\d{1,5})([+-])(-?\d{1,5})$)"));
    for (const QByteArray& raw : lines) {
        const QStringList parts = QString::fromUtf8(raw).simplified().split(QLatin1Char(' '));
        if (parts.size() < 3 || !id.match(parts.front()).hasMatch()) continue;
        // "0x1a00003 <title>: (<class>)  1280x800+0+0  +0+0": the sizes end the line.
        const auto s = size.match(parts.at(parts.size() - 2));
        const auto a = at.match(parts.back());
        if (!s.hasMatch() || !a.hasMatch()) continue;
        const auto x = signedNumber(a.captured(1), a.captured(2));
        const auto y = signedNumber(a.captured(3), a.captured(4));
        if (!x || !y) continue;
        if (!covers(QRect(*x, *y, s.captured(1).toInt(), s.captured(2).toInt()), *rootRect)) continue;
        bool ok = false;
        const quint64 w = parts.front().mid(2).toULongLong(&ok, 16);
        if (!ok || std::find(out.begin(), out.end(), w) != out.end()) continue;
        out.push_back(w);
        if (static_cast<int>(out.size()) >= maxWindows) break;
    }
    return out;
}

std::optional<XWindowInfo> parseWindowInfo(const QByteArray& xwininfoOutput)
{
    const QList<QByteArray> lines = xwininfoOutput.split('\n');
    const auto rect = fieldsRect(lines);
    const QString state = lastField(lines, "Map State:");
    if (!rect || state.isEmpty()) return std::nullopt;
    return XWindowInfo{*rect, state == QLatin1String("IsViewable")};
}

std::optional<qint64> parseWmPid(const QByteArray& xpropOutput)
{
    static const QRegularExpression line(QStringLiteral(R"(^_NET_WM_PID\(CARDINAL\) = (\d{1,10})$)"));
    const auto m = line.match(QString::fromLatin1(xpropOutput.trimmed()));
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toLongLong();
}

void lookForCoveringWindow(ProcessRunner& runner, const QString& display, const QString& xauthority, qint64 pid,
                           std::function<void(LockSight)> done)
{
    auto look = std::make_shared<Look>(Look{runner, display, xauthority, pid, {}, {}, 0, std::move(done)});
    runner.runAsync(QStringLiteral("/usr/bin/env"),
                    xTool(xauthority, QStringLiteral("/usr/bin/xwininfo"), display,
                          {QStringLiteral("-root"), QStringLiteral("-tree"), QStringLiteral("-stats")}),
                    kXToolTimeoutMs, [look](const ProcessResult& r) {
                        if (!r.ok()) {
                            look->done(LockSight::Hidden);
                            return;
                        }
                        look->windows = windowsCoveringRoot(r.stdOut, kMaxCoveringWindows, &look->root);
                        lookAtNext(look);
                    });
}

}  // namespace wdn::agent
