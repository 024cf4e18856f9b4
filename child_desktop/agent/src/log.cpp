#include "log.h"

#include "wdn/time.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace wdn::agent {

namespace {

std::mutex g_mutex;
QString g_logFile;
// The last text written and how often it came again since, unwritten.
QString g_last;
int64_t g_repeats = 0;
int64_t g_repeatsSinceMs = 0;

int openLog(const QByteArray& name)
{
    return ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void writeLine(const QString& text)
{
    const QString stamp = systemClock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QByteArray line = (QLatin1Char('[') + stamp + QStringLiteral("] ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    if (g_logFile.isEmpty()) return;
    const QByteArray name = QFile::encodeName(g_logFile);
    int fd = openLog(name);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLogCapBytes) {
        // The full file becomes the previous one (the one before goes), so a flood of lines
        // never takes with it what was logged before the flood. When it cannot move, the file
        // stays as it is and the line goes to standard error only: the cap still holds.
        const bool moved = ::rename(name.constData(), (name + ".1").constData()) == 0;
        ::close(fd);
        if (!moved) return;
        fd = openLog(name);
        if (fd < 0) return;
    }
    if (::write(fd, line.constData(), static_cast<size_t>(line.size())) < 0) { /* nowhere to report */ }
    ::close(fd);
}

QString repeatedLine(int64_t times) { return QStringLiteral("… (dòng trên lặp lại %1 lần)").arg(times); }

}  // namespace

void setLogFile(const QString& path)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_logFile = path;
}

QString stripUrlQueries(const QString& text)
{
    static const QRegularExpression url(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^\s?#"'<>]*)\?[^\s#"'<>]*)"));
    QString out = text;
    out.replace(url, QStringLiteral("\\1"));
    return out;
}

QString escapeControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\') out += QStringLiteral("\\\\");
        else if (u == '\n') out += QStringLiteral("\\n");
        else if (u == '\r') out += QStringLiteral("\\r");
        else if (u == '\t') out += QStringLiteral("\\t");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0)) out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029) out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else out += c;
    }
    return out;
}

void logLine(const QString& text)
{
    const QString clean = escapeControls(stripUrlQueries(text));
    const int64_t now = systemClock().nowMs();
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (clean == g_last) {
        ++g_repeats;
        if (now - g_repeatsSinceMs < kLogRepeatSummaryMs && now >= g_repeatsSinceMs) return;
        writeLine(repeatedLine(g_repeats));
        g_repeats = 0;
        g_repeatsSinceMs = now;
        return;
    }
    if (g_repeats > 0) writeLine(repeatedLine(g_repeats));
    g_last = clean;
    g_repeats = 0;
    g_repeatsSinceMs = now;
    writeLine(clean);
}

void PassLines::flush()
{
    if (m_count == 0) return;
    logLine(m_count == 1 ? QStringLiteral("%1: %2").arg(m_what, m_first)
                         : QStringLiteral("%1: %2 tệp (đầu tiên %3)").arg(m_what).arg(m_count).arg(m_first));
    m_count = 0;
    m_first.clear();
}

}  // namespace wdn::agent
