#include "remote/received_files.h"

#include "user_paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace wdn::ui {

namespace {

constexpr int kMaxNumbered = 10'000;

bool exists(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

QString numbered(const QString& folder, const QString& name, int n)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    return QDir(folder).filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext));
}

// The candidates of a name in order: the name, then "base (2)ext", "base (3)ext", ...
QString candidate(const QString& folder, const QString& name, int index)
{
    return index < 2 ? QDir(folder).filePath(name) : numbered(folder, name, index);
}

bool insideFolder(const QString& real, const QString& folderReal)
{
    return !folderReal.isEmpty() && real.startsWith(folderReal + QLatin1Char('/'));
}

}  // namespace

QString receivedFilesDir()
{
    return homeFolder() + QStringLiteral("/Downloads/Wardlyn");
}

bool renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails when the name is taken.
    if (::link(f.constData(), t.constData()) != 0) return false;
    ::unlink(f.constData());
    return true;
}

std::shared_ptr<FileSink> FileSink::open(const QString& folder, const QString& name)
{
    if (!QDir().mkpath(folder)) return nullptr;
    std::shared_ptr<FileSink> sink(new FileSink);
    sink->m_folder = folder;
    sink->m_name = name;
    for (int n = 1; n < kMaxNumbered; ++n) {
        const QString target = candidate(folder, name, n);
        if (exists(target) || exists(target + QStringLiteral(".part"))) continue;
        auto file = std::make_unique<QFile>(target + QStringLiteral(".part"));
        // Exclusive: a name that appeared since the look above is passed over.
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (exists(file->fileName())) continue;
            return nullptr;
        }
        sink->m_target = target;
        sink->m_file = std::move(file);
        return sink;
    }
    return nullptr;
}

FileSink::~FileSink()
{
    if (m_file && m_file->isOpen()) {
        m_file->close();
        m_file->remove();
    }
}

void FileSink::add(const QByteArray& bytes, std::function<void(bool)> done)
{
    done(m_file && m_file->isOpen() && m_file->write(bytes) == bytes.size());
}

void FileSink::close(std::function<void(bool, std::optional<QString>)> done)
{
    if (!m_file || !m_file->isOpen() || !m_file->flush()) return done(false, std::nullopt);
    m_file->close();
    const QString part = m_file->fileName();
    QString target = m_target;
    for (int n = 1; n < kMaxNumbered; ++n) {
        if (n > 1) {
            target = candidate(m_folder, m_name, n);
            if (target == m_target || exists(target + QStringLiteral(".part"))) continue;
        }
        if (renameNoReplace(part, target)) {
            m_file.reset();
            return done(true, target);
        }
        if (!exists(target)) break;  // failed for another reason than a taken name
    }
    QFile::remove(part);
    m_file.reset();
    done(false, std::nullopt);
}

void FileSink::abort(std::function<void()> done)
{
    if (m_file) {
        m_file->close();
        m_file->remove();
        m_file.reset();
    }
    done();
}

std::optional<QString> receivedFilePath(const QString& path, const QString& folder)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString folderReal = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || !insideFolder(real, folderReal)) return std::nullopt;
    return real;
}

std::optional<QString> sendablePath(const QString& path, const QString& home)
{
    if (!QDir::isAbsolutePath(path)) return std::nullopt;
    const QFileInfo info(path);
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || !QFileInfo(real).isFile()) return std::nullopt;
    if (!insideFolder(real, QFileInfo(home).canonicalFilePath())) return std::nullopt;
    return real;
}

}  // namespace wdn::ui
