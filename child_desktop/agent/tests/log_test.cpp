// The agent's log never carries a URL's query (session tokens travel there).
#include "log.h"

#include <QFile>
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
