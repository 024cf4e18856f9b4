// The agent's log never carries a URL's query (session tokens travel there).
#include "log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wdn::agent;

TEST(AgentLog, UrlQueriesAreStripped)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {"open wss://relay.wardlyn.example/v1/rc/ws?token=abc&sid=1 failed",
         "open wss://relay.wardlyn.example/v1/rc/ws failed"},
        {"Error transferring https://api.wardlyn.example/v1/device/policy?x=1 - server replied: Gone",
         "Error transferring https://api.wardlyn.example/v1/device/policy - server replied: Gone"},
        {"\"ws://127.0.0.1:5000/v1/gcall/ws?token=t\"", "\"ws://127.0.0.1:5000/v1/gcall/ws\""},
        {"http://a/b?q#frag", "http://a/b#frag"},
        {"no url? here=1", "no url? here=1"},
        {"two: http://a/?t=1 and https://b/c?d=2", "two: http://a/ and https://b/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(stripUrlQueries(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(AgentLog, LinesGoToTheOwnerOnlyFileWithoutQueries)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/agent-errors.log";
    setLogFile(path);
    logLine(QStringLiteral("Mất kết nối wss://x.example/v1/rc/ws?token=SECRET"));
    setLogFile(QString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("Mất kết nối wss://x.example/v1/rc/ws\n"));
    EXPECT_FALSE(text.contains("SECRET"));
    EXPECT_TRUE(text.startsWith("[20"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// No text writes a line of its own: line breaks and other control characters are escaped.
TEST(AgentLog, ControlCharactersAreEscaped)
{
    struct Case { QString in; QString out; } cases[] = {
        {"a\nb", "a\\nb"},
        {"x\r\n[2026-12-17 07:00:00] Mở khoá máy", "x\\r\\n[2026-12-17 07:00:00] Mở khoá máy"},
        {"tab\there", "tab\\there"},
        {QString("esc") + QChar(0x1b) + "[2J", "esc\\x1b[2J"},
        {QString("nul") + QChar(0) + "end", "nul\\x00end"},
        {QString("del") + QChar(0x7f) + QChar(0x85), "del\\x7f\\x85"},
        {QString("sep") + QChar(0x2028), "sep\\u2028"},
        {"Tiếng Việt: thường", "Tiếng Việt: thường"},
        // A text that spells an escape stays apart from the escaped character.
        {"spelt\\n", "spelt\\\\n"},
        {"C:\\x1b", "C:\\\\x1b"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.out) << c.in.toStdString();

    QTemporaryDir dir;
    const QString path = dir.path() + "/agent-errors.log";
    setLogFile(path);
    logLine(QStringLiteral("Xoá tệp: evil\n[2026-12-17 07:00:00] Phụ huynh tạm dừng quản lý 1440 phút"));
    setLogFile(QString());
    const QList<QByteArray> lines = readAll(path).split('\n');
    ASSERT_EQ(lines.size(), 2);  // one line and the end
    EXPECT_TRUE(lines[0].endsWith("evil\\n[2026-12-17 07:00:00] Phụ huynh tạm dừng quản lý 1440 phút"));
}

// A full log becomes the previous file instead of being emptied: what came before a flood stays.
TEST(AgentLog, AFullLogRotatesAndKeepsThePreviousFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/agent-errors.log";
    setLogFile(path);
    logLine(QStringLiteral("history from the start"));
    const QString filler(200, QLatin1Char('x'));
    int written = 0;
    for (; QFileInfo(path + ".1").exists() == false && written < 20'000; ++written)
        logLine(QStringLiteral("name %1 %2").arg(written).arg(filler));
    logLine(QStringLiteral("after the rotation"));
    setLogFile(QString());
    const QByteArray previous = readAll(path + ".1");
    const QByteArray current = readAll(path);
    EXPECT_TRUE(previous.contains("history from the start"));
    EXPECT_GT(previous.size(), kLogCapBytes);
    EXPECT_LT(previous.size(), kLogCapBytes + 1024);
    EXPECT_TRUE(current.contains("after the rotation"));
    EXPECT_LT(current.size(), 4096);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A full log that cannot move aside (its previous name is taken by a folder) keeps what it
// holds: the lines go to standard error only until it can move.
TEST(AgentLog, AFullLogThatCannotMoveIsKept)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/agent-errors.log";
    ASSERT_TRUE(QDir(dir.path()).mkdir("agent-errors.log.1"));
    QByteArray history = "[2026-12-17 07:00:00] history before the flood\n";
    history += QByteArray(kLogCapBytes, 'x') + '\n';
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(history);
    }
    setLogFile(path);
    logLine(QStringLiteral("a line while the log cannot move"));
    setLogFile(QString());
    EXPECT_EQ(readAll(path), history);
    EXPECT_TRUE(QFileInfo(path + ".1").isDir());
}

// A line that comes again and again is written once and counted.
TEST(AgentLog, RepeatedLinesAreCounted)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/agent-errors.log";
    setLogFile(path);
    for (int i = 0; i < 1000; ++i) logLine(QStringLiteral("Xoá yêu cầu không đọc được: same"));
    logLine(QStringLiteral("another line"));
    logLine(QStringLiteral("another line"));
    logLine(QStringLiteral("the last"));
    setLogFile(QString());
    const QByteArray text = readAll(path);
    EXPECT_EQ(text.count("same"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("same\n[")) << text.toStdString();
    EXPECT_TRUE(text.contains("(dòng trên lặp lại 999 lần)\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("(dòng trên lặp lại 1 lần)\n")) << text.toStdString();
    EXPECT_EQ(text.count("another line"), 1);
    EXPECT_EQ(text.count('\n'), 5);
}
