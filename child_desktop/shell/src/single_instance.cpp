#include "single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace wdn::shell {

namespace {
constexpr char kShowMessage[] = "show\n";
}

QString showName(const QString& bundleId)
{
    return (bundleId.isEmpty() ? QStringLiteral("net.tendrill") : bundleId) + QStringLiteral(".show");
}

QString runtimeFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir(xdg).exists()) return xdg;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() { ::close(m_fd); }

StartDecision decideStart(bool gotLock, const QStringList& args)
{
    if (gotLock) return StartDecision::Run;
    return args.contains(QStringLiteral("--tray")) ? StartDecision::ExitQuietly : StartDecision::ShowFirstAndExit;
}

ShowListener::ShowListener(QObject* parent) : QObject(parent)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_server.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                // One short line; anything else is dropped with the connection.
                const QByteArray line = s->readLine(64);
                if (line == kShowMessage) emit showRequested();
                s->disconnectFromServer();
            });
        }
    });
}

bool ShowListener::listen(const QString& socketPath)
{
    // The lock is ours, so a socket file left here belongs to an ended copy.
    QLocalServer::removeServer(socketPath);
    return m_server.listen(socketPath);
}

bool postShow(const QString& socketPath, int timeoutMs)
{
    // The first copy may hold the lock a moment before it listens.
    QElapsedTimer t;
    t.start();
    while (true) {
        QLocalSocket s;
        s.connectToServer(socketPath);
        if (s.waitForConnected(200)) {
            s.write(kShowMessage);
            const bool ok = s.waitForBytesWritten(1000);
            s.disconnectFromServer();
            return ok;
        }
        if (t.elapsed() >= timeoutMs) return false;
        QThread::msleep(50);
    }
}

}  // namespace wdn::shell
