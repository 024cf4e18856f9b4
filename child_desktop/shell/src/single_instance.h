#pragma once
// One copy of the application per user: an exclusive lock on a file in the user's runtime
// folder decides (the kernel drops it when the holder ends, so it is never stale). A second
// copy asks the first to show its window through a local socket named after the show request.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace wdn::shell {

// The name of the request a second copy sends: the bundle identifier followed by ".show".
QString showName(const QString& bundleId);

// The user's private runtime folder (XDG_RUNTIME_DIR, else Qt's runtime location).
QString runtimeFolder();

class InstanceLock {
public:
    // The lock, or none when another process holds it (or the file cannot be opened).
    static std::unique_ptr<InstanceLock> acquire(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

enum class StartDecision { Run, ExitQuietly, ShowFirstAndExit };
// What a copy does: the first runs; a later one started in the background leaves the first
// alone, one started by the user asks it to show its window.
StartDecision decideStart(bool gotLock, const QStringList& args);

// Listens for show requests of later copies.
class ShowListener : public QObject {
    Q_OBJECT
public:
    explicit ShowListener(QObject* parent = nullptr);
    bool listen(const QString& socketPath);

signals:
    void showRequested();

private:
    QLocalServer m_server;
};

// Sends the show request; false when no first copy listens.
bool postShow(const QString& socketPath, int timeoutMs = 2000);

}  // namespace wdn::shell
