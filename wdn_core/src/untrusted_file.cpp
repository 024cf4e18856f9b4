#include "wdn/untrusted_file.h"

#include "wdn/fd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wdn {

ReadStatus readUntrusted(const QString& path, int64_t maxBytes, QByteArray* out, HardLinks links)
{
    out->clear();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const Fd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) return ReadStatus::Missing;
        return errno == ELOOP ? ReadStatus::NotRegular : ReadStatus::Error;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return ReadStatus::Error;
    if (!S_ISREG(st.st_mode)) return ReadStatus::NotRegular;
    if (links == HardLinks::Refused && st.st_nlink > 1) return ReadStatus::HardLinked;
    if (st.st_size > maxBytes) return ReadStatus::TooLarge;
    // The size may grow while we read: never take more than the cap.
    QByteArray data;
    data.resize(static_cast<qsizetype>(std::min<int64_t>(st.st_size, maxBytes) + 1));
    qsizetype got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > maxBytes) break;
            data.resize(std::min<qsizetype>(data.size() * 2, static_cast<qsizetype>(maxBytes) + 1));
        }
        const ssize_t n = ::read(fd.get(), data.data() + got, static_cast<size_t>(data.size() - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadStatus::Error;
        }
        if (n == 0) break;
        got += n;
    }
    if (got > maxBytes) return ReadStatus::TooLarge;
    data.resize(got);
    *out = std::move(data);
    return ReadStatus::Ok;
}

}  // namespace wdn
