#include "log.h"

#include "wdn/time.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wdn::agent {

namespace {
QString g_logFile;
}

void setLogFile(const QString& path) { g_logFile = path; }

QString stripUrlQueries(const QString& text)
{
    static const QRegularExpression url(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^\s?#"'<>]*)\?[^\s#"'<>]*)"));
    QString out = text;
    out.replace(url, QStringLiteral("\\1"));
    return out;
}

void logLine(const QString& text)
{
    const QString stamp = systemClock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QByteArray line = (QLatin1Char('[') + stamp + QStringLiteral("] ") + stripUrlQueries(text) + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    if (g_logFile.isEmpty()) return;
    const QByteArray name = QFile::encodeName(g_logFile);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLogCapBytes) {
        if (::ftruncate(fd, 0) != 0) { /* keep appending */ }
    }
    if (::write(fd, line.constData(), static_cast<size_t>(line.size())) < 0) { /* nowhere to report */ }
    ::close(fd);
}

}  // namespace wdn::agent
