#include "wdn/atomic_file.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wdn {

static bool fail(QString* error, const QString& what)
{
    if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool writeFileAtomic(const QString& path, const QByteArray& data, const AtomicWriteOptions& options, QString* error)
{
    if (options.createParent) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir)) {
            if (error) *error = QStringLiteral("cannot create folder ") + dir;
            return false;
        }
    }
    const QString temp = options.tempPath.isEmpty() ? path + QStringLiteral(".tmp") : options.tempPath;
    const QByteArray tempName = QFile::encodeName(temp);
    const QByteArray finalName = QFile::encodeName(path);

    // A link planted at the temporary name must not redirect the write.
    ::unlink(tempName.constData());
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          options.mode ? *options.mode : 0666);
    if (fd < 0) return fail(error, QStringLiteral("cannot create ") + temp);

    auto abandon = [&](const QString& what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(tempName.constData());
        errno = saved;
        return fail(error, what);
    };

    if (options.mode && ::fchmod(fd, *options.mode) != 0) return abandon(QStringLiteral("cannot set mode of ") + temp);
    if (options.ownerUid && ::fchown(fd, *options.ownerUid, static_cast<gid_t>(-1)) != 0)
        return abandon(QStringLiteral("cannot set owner of ") + temp);

    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(QStringLiteral("cannot write ") + temp);
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0) return abandon(QStringLiteral("cannot flush ") + temp);
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(tempName.constData());
        errno = saved;
        return fail(error, QStringLiteral("cannot close ") + temp);
    }
    if (::rename(tempName.constData(), finalName.constData()) != 0) {
        const int saved = errno;
        ::unlink(tempName.constData());
        errno = saved;
        return fail(error, QStringLiteral("cannot rename onto ") + path);
    }
    return true;
}

}  // namespace wdn
