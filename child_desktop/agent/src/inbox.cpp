#include "inbox.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wdn::agent {

namespace {

int64_t mtimeMsOf(const struct stat& st)
{
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

std::vector<FolderEntry> listFolder(const QString& dir)
{
    std::vector<FolderEntry> out;
    const QByteArray dirName = QFile::encodeName(dir);
    const int dfd = ::open(dirName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return out;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return out;
    }
    while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        struct stat st {};
        if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        FolderEntry fe;
        fe.name = QFile::decodeName(n);
        fe.path = dir + QLatin1Char('/') + fe.name;
        fe.regular = S_ISREG(st.st_mode);
        fe.links = static_cast<uint64_t>(st.st_nlink);
        fe.sizeBytes = st.st_size;
        fe.modifiedMs = mtimeMsOf(st);
        out.push_back(std::move(fe));
    }
    ::closedir(d);
    return out;
}

ReadStatus readUntrusted(const QString& path, int64_t maxBytes, QByteArray* out, HardLinks links)
{
    out->clear();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return ReadStatus::Missing;
        return errno == ELOOP ? ReadStatus::NotRegular : ReadStatus::Error;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadStatus::Error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadStatus::NotRegular;
    }
    if (links == HardLinks::Refused && st.st_nlink > 1) {
        ::close(fd);
        return ReadStatus::HardLinked;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        return ReadStatus::TooLarge;
    }
    // The size may grow while we read: never take more than the cap.
    QByteArray data;
    data.resize(static_cast<qsizetype>(std::min<int64_t>(st.st_size, maxBytes) + 1));
    qsizetype got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > maxBytes) break;
            data.resize(std::min<qsizetype>(data.size() * 2, static_cast<qsizetype>(maxBytes) + 1));
        }
        const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadStatus::Error;
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    if (got > maxBytes) return ReadStatus::TooLarge;
    data.resize(got);
    *out = std::move(data);
    return ReadStatus::Ok;
}

std::optional<Json> readJsonObject(const QString& path, ReadStatus* status, HardLinks links)
{
    QByteArray data;
    const ReadStatus s = readUntrusted(path, kMaxJsonBytes, &data, links);
    if (status) *status = s;
    if (s != ReadStatus::Ok) return std::nullopt;
    return json::parseObject(std::string_view(data.constData(), static_cast<size_t>(data.size())));
}

std::optional<int64_t> modifiedMs(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return mtimeMsOf(st);
}

bool removeName(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

}  // namespace wdn::agent
