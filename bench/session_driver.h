#pragma once
// What the session drivers share: the child's UI executable in a process of its own (so its CPU
// can be read) with a temporary data folder and home, offer files written as the agent writes
// them, and waiting on the event loop at a fine grain (latencies are measured with it).

#include "wdn/json.h"
#include "wdn/time.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <string>
#include <unistd.h>

namespace wdn::bench {

inline void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

inline bool waitFor(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::usleep(200);
    }
    return true;
}

// User plus system CPU time of a process, in seconds.
inline double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// An offer file as the agent writes it: a temporary name first, then moved over the file.
inline void writeOffer(const QString& path, const std::string& sid, const QString& token, const QString& url, const char* kind)
{
    const Json offer{{"sid", sid}, {"token", token.toStdString()}, {"url", url.toStdString()}, {"by", "bench"},
                     {"ice", Json::array()}, {"kind", kind}, {"at", formatUtcIso(QDateTime::currentDateTimeUtc())}};
    QFile f(path + ".tmp");
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QByteArray::fromStdString(json::dump(offer)));
    f.close();
    QFile::rename(f.fileName(), path);
}

// The UI executable with a data folder and home of its own, on loopback ICE; stopped when this goes.
class ChildUi {
public:
    ChildUi() { QDir().mkpath(data.filePath("public/inbox")); }
    ~ChildUi()
    {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
    }

    // Starts the executable with args; env holds what the caller adds (a sound server's, say).
    bool start(const QString& exe, const QStringList& args, QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        env.insert("WDN_DATA_DIR", data.path());
        env.insert("HOME", home.path());
        env.insert("TMPDIR", home.path());
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("WDN_ICE_LOOPBACK", "1");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(exe, args);
        return process.waitForStarted(5000);
    }

    // A file of the shared folder.
    QString shared(const QString& name) const { return data.filePath("public/" + name); }
    qint64 pid() const { return process.processId(); }

    QTemporaryDir data, home;
    QProcess process;
};

}  // namespace wdn::bench
