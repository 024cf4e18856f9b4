#include "wdn/private_temp.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace wdn {

namespace {

// True when path is a real folder owned by us, made private.
bool ownPrivateFolder(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) return false;
    return true;
}

}  // namespace

std::optional<QString> privateTempFolder()
{
    static std::mutex lock;
    static QString fallback;
    std::lock_guard guard(lock);

    const QString base = QDir::tempPath();
    const QString fixed = base + QStringLiteral("/wdn-%1").arg(::geteuid());
    const QByteArray native = QFile::encodeName(fixed);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) {
        if (ownPrivateFolder(native)) return fixed;
    }
    if (fallback.startsWith(fixed + '-') && ownPrivateFolder(QFile::encodeName(fallback))) return fallback;
    QByteArray templ = QFile::encodeName(fixed + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(templ.data())) return std::nullopt;
    fallback = QFile::decodeName(templ);
    return fallback;
}

int openExclusiveFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    return ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace wdn
