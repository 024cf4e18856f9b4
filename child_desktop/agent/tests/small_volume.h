#pragma once
// A small volume of its own for tests of a full disk: a tmpfs mounted over a folder (mounting
// needs root) in a mount namespace of the test's own, and the child's writes that fill it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wdn::agent::test {

// From here on this thread and the processes it starts see mounts of their own: what a test
// mounts is never seen outside, and goes with the test's processes even when it dies. Done once.
inline bool privateMounts(QString* error)
{
    static int result = -1;
    static int savedErrno = 0;
    if (result < 0) {
        result = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        savedErrno = errno;
    }
    if (!result) *error = QString::fromLocal8Bit(std::strerror(savedErrno));
    return result;
}

// A tmpfs of the given size ("4m") mounted over a folder, in the test's own mount namespace,
// for the life of this object.
struct SmallVolume {
    QString path;
    QString error;
    bool mounted = false;
    SmallVolume(const QString& at, const char* size) : path(at)
    {
        if (!privateMounts(&error)) return;
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        mounted = ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
        if (!mounted) error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallVolume()
    {
        // Detached: a process still running on it keeps it until it exits.
        if (mounted) ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
};

// Writes into one file until the volume refuses; gives the bytes written, -1 when the file
// cannot be made.
inline int64_t fillVolume(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    static const std::string chunk(64 * 1024, 'x');
    int64_t total = 0;
    for (size_t n = chunk.size(); n > 0;) {
        const ssize_t w = ::write(fd, chunk.data(), n);
        if (w > 0) total += w;
        else n /= 2;  // the last pages, down to a byte
    }
    ::close(fd);
    return total;
}

// Whether nothing more fits: one byte written to a new file in dir is refused.
inline bool volumeFull(const QString& dir)
{
    const QByteArray probe = QFile::encodeName(dir + QStringLiteral("/probe"));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    const bool refused = ::write(fd, "x", 1) != 1;
    ::close(fd);
    ::unlink(probe.constData());
    return refused;
}

// The child fills the volume with a file of its own in dir (made when missing); gives the bytes
// written, said in the test's output, or -1 when something more would still fit.
inline int64_t fillVolumeFrom(const QString& dir)
{
    QDir().mkpath(dir);
    const int64_t filled = fillVolume(dir + QStringLiteral("/fill.bin"));
    std::printf("volume filled with %lld bytes\n", static_cast<long long>(filled));
    return volumeFull(dir) ? filled : -1;
}

// The child holding a full volume: a process that fills it through a file it deleted at once
// (no listing or sweep ever sees it) and then takes every page freed on the volume the moment
// it is freed, until this object ends.
class VolumeGrabber {
public:
    explicit VolumeGrabber(const QString& dir)
    {
        QDir().mkpath(dir);
        const QByteArray file = QFile::encodeName(dir + QStringLiteral("/grab.bin"));
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on; gone with the test.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) ::_exit(1);
            ::unlink(file.constData());
            static char chunk[64 * 1024];
            size_t n = sizeof chunk;
            bool told = false;
            for (;;) {
                if (::write(fd, chunk, n) > 0) continue;
                if (!told) {
                    told = ::write(ready[1], "f", 1) == 1;
                    n = 4096;  // a page at a time from here on, as pages come free
                }
            }
        }
        ::close(ready[1]);
        if (m_pid > 0) {
            pollfd p{ready[0], POLLIN, 0};
            char c = 0;
            m_full = ::poll(&p, 1, 30'000) == 1 && ::read(ready[0], &c, 1) == 1;
        }
        ::close(ready[0]);
    }
    ~VolumeGrabber()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    VolumeGrabber(const VolumeGrabber&) = delete;
    VolumeGrabber& operator=(const VolumeGrabber&) = delete;
    // The volume refused it a write: it is full, and from now on stays so.
    bool full() const { return m_full; }

private:
    pid_t m_pid = -1;
    bool m_full = false;
};

}  // namespace wdn::agent::test
