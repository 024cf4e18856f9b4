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

std::optional<QString> decodeEntryName(const char* bytes)
{
    QString name = QFile::decodeName(bytes);
    for (const char* c = bytes; *c; ++c) {
        // Only a name beyond ASCII can be lost in the decoding.
        if (static_cast<unsigned char>(*c) < 0x80) continue;
        if (QFile::encodeName(name) != QByteArray(bytes)) return std::nullopt;
        break;
    }
    return name;
}

QByteArray FolderEntry::nameBytes() const { return undecodable.isEmpty() ? QFile::encodeName(name) : undecodable; }

std::vector<FolderEntry> listFolder(const QString& dir, LookAt lookAt)
{
    const QByteArray dirName = QFile::encodeName(dir);
    const int dfd = ::open(dirName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return {};
    auto out = listFolderAt(dfd, dir, lookAt);
    ::close(dfd);
    return out;
}

std::vector<FolderEntry> listFolderAt(int dirFd, const QString& dir, LookAt lookAt)
{
    std::vector<FolderEntry> out;
    const int dfd = ::dup(dirFd);
    if (dfd < 0) return out;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return out;
    }
    ::rewinddir(d);
    while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        FolderEntry fe;
        if (auto text = decodeEntryName(n)) {
            fe.name = std::move(*text);
        } else {
            fe.undecodable = QByteArray(n);
            fe.name = QString::fromLatin1(fe.undecodable.toPercentEncoding());  // for the log only
        }
        fe.path = dir + QLatin1Char('/') + fe.name;
        if (lookAt && e->d_type == DT_REG && fe.undecodable.isEmpty() && !lookAt(fe.name)) {
            fe.regular = true;
            fe.looked = false;
            out.push_back(std::move(fe));
            continue;
        }
        struct stat st {};
        if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        fe.regular = S_ISREG(st.st_mode);
        fe.links = static_cast<uint64_t>(st.st_nlink);
        fe.folder = S_ISDIR(st.st_mode);
        fe.sizeBytes = st.st_size;
        fe.modifiedMs = mtimeMsOf(st);
        out.push_back(std::move(fe));
    }
    ::closedir(d);
    return out;
}

QStringList listNames(const QString& dir)
{
    QStringList out;
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        if (auto text = decodeEntryName(n)) out.push_back(std::move(*text));
    }
    ::closedir(d);
    return out;
}

std::optional<Json> readJsonObject(const QString& path, ReadStatus* status, HardLinks links)
{
    QByteArray data;
    const ReadStatus s = readUntrusted(path, kMaxJsonBytes, &data, links);
    if (status) *status = s;
    if (s != ReadStatus::Ok) return std::nullopt;
    return json::parseObject(std::string_view(data.constData(), static_cast<size_t>(data.size())));
}

std::string requestText(const Json& j, const char* key)
{
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t requestInt(const Json& j, const char* key, int64_t def)
{
    auto it = j.find(key);
    if (it == j.end()) return def;
    return json::numberAsInt(*it).value_or(def);
}

std::optional<int64_t> modifiedMsOf(const FolderEntry& e)
{
    if (e.looked) return e.modifiedMs;
    return modifiedMs(e.path);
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
