#pragma once
// A small volume of its own for tests of a full disk: a tmpfs mounted over a folder (mounting
// needs root), and the child's writes that fill it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace wdn::agent::test {

// A tmpfs of the given size ("4m") mounted over a folder for the life of this object.
struct SmallVolume {
    QString path;
    QString error;
    bool mounted = false;
    SmallVolume(const QString& at, const char* size) : path(at)
    {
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

}  // namespace wdn::agent::test
