// Hostile inbox input: nothing in the inbox may block the agent, make it follow a link or
// read without bound.
#include "inbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wdn;
using namespace wdn::agent;

namespace {

struct Hostile {
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
    void write(const char* name, const QByteArray& data) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // A file only root may read: the system's shadow file when present, else one of ours without rights.
    QString rootOnlyTarget() const
    {
        if (QFile::exists(QStringLiteral("/etc/shadow")) && ::access("/etc/shadow", R_OK) != 0)
            return QStringLiteral("/etc/shadow");
        const QString p = path("secret");
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write("{\"type\":\"parent_auth\"}");
        f.close();
        ::chmod(QFile::encodeName(p).constData(), 0);
        return p;
    }
};

}  // namespace

TEST(UntrustedRead, RefusesWhatIsNotAPlainFileWithinTheCap)
{
    Hostile h;
    ASSERT_EQ(::mkfifo(QFile::encodeName(h.path("fifo.json")).constData(), 0666), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(h.rootOnlyTarget()).constData(),
                        QFile::encodeName(h.path("link.json")).constData()), 0);
    // A link to a readable file is refused as well: no link is ever followed.
    h.write("plain.json", "{\"ok\":1}");
    ASSERT_EQ(::symlink(QFile::encodeName(h.path("plain.json")).constData(),
                        QFile::encodeName(h.path("readable-link.json")).constData()), 0);
    {
        QFile big(h.path("big.json"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(100LL * 1024 * 1024));  // 100 MB, sparse
    }
    h.write("cap.json", QByteArray(kMaxJsonBytes, ' '));
    h.write("overcap.json", QByteArray(kMaxJsonBytes + 1, ' '));
    QDir().mkdir(h.path("folder.json"));

    struct Case { const char* name; int64_t cap; ReadStatus status; qsizetype size; } cases[] = {
        {"fifo.json", kMaxJsonBytes, ReadStatus::NotRegular, 0},
        {"link.json", kMaxJsonBytes, ReadStatus::NotRegular, 0},
        {"readable-link.json", kMaxJsonBytes, ReadStatus::NotRegular, 0},
        {"big.json", kMaxJsonBytes, ReadStatus::TooLarge, 0},
        {"folder.json", kMaxJsonBytes, ReadStatus::NotRegular, 0},
        {"missing.json", kMaxJsonBytes, ReadStatus::Missing, 0},
        {"cap.json", kMaxJsonBytes, ReadStatus::Ok, kMaxJsonBytes},
        {"overcap.json", kMaxJsonBytes, ReadStatus::TooLarge, 0},
        {"plain.json", kMaxJsonBytes, ReadStatus::Ok, 8},
    };
    QElapsedTimer t;
    t.start();
    for (const auto& c : cases) {
        QByteArray data;
        EXPECT_EQ(readUntrusted(h.path(c.name), c.cap, &data), c.status) << c.name;
        EXPECT_EQ(data.size(), c.size) << c.name;
    }
    EXPECT_LT(t.elapsed(), 2000) << "a FIFO must not block the read";
}

TEST(UntrustedRead, ShotCapIsExact)
{
    Hostile h;
    h.write("shot-ok.jpg", QByteArray(kMaxShotBytes, 'x'));
    h.write("shot-big.jpg", QByteArray(kMaxShotBytes + 1, 'x'));
    QByteArray data;
    EXPECT_EQ(readUntrusted(h.path("shot-ok.jpg"), kMaxShotBytes, &data), ReadStatus::Ok);
    EXPECT_EQ(data.size(), kMaxShotBytes);
    EXPECT_EQ(readUntrusted(h.path("shot-big.jpg"), kMaxShotBytes, &data), ReadStatus::TooLarge);
}

TEST(UntrustedRead, JsonObjectsOnly)
{
    Hostile h;
    struct Case { const char* name; QByteArray text; bool ok; } cases[] = {
        {"a.json", "{\"type\":\"more_time\"}", true},
        {"b.json", "[1,2]", false},
        {"c.json", "{\"type\":", false},
        {"d.json", "", false},
        {"e.json", "\xff\xfe{}", false},
        {"f.json", "null", false},
    };
    for (const auto& c : cases) {
        h.write(c.name, c.text);
        EXPECT_EQ(readJsonObject(h.path(c.name)).has_value(), c.ok) << c.name;
    }
}

TEST(FolderListing, ReportsLinksAndSpecialFilesAsNotRegularAndRemovesLinksNotTargets)
{
    Hostile h;
    h.write("target.json", "{}");
    ASSERT_EQ(::symlink(QFile::encodeName(h.path("target.json")).constData(),
                        QFile::encodeName(h.path("link.json")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(h.path("fifo.json")).constData(), 0666), 0);
    std::map<QString, bool> regular;
    for (const auto& e : listFolder(h.dir.path())) regular[e.name] = e.regular;
    EXPECT_EQ(regular.size(), 3u);
    EXPECT_TRUE(regular[QStringLiteral("target.json")]);
    EXPECT_FALSE(regular[QStringLiteral("link.json")]);
    EXPECT_FALSE(regular[QStringLiteral("fifo.json")]);
    EXPECT_TRUE(removeName(h.path("link.json")));
    EXPECT_TRUE(QFile::exists(h.path("target.json")));
    EXPECT_TRUE(listFolder(h.path("nope")).empty());
}

TEST(UntrustedRead, AFileWithASecondHardLinkIsRefusedUnlessItIsTheAgentsOwn)
{
    // The child links a file it cannot read into the inbox under a request name: the file's
    // owner and content are not the child's, so it is refused (macOS lets anyone make such links).
    Hostile h;
    const QString target = h.path("private-state.json");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"type\":\"parent_auth\",\"secret\":1}");
    }
    ::chmod(QFile::encodeName(target).constData(), 0600);
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(h.path("auth-1-1.json")).constData()), 0);

    QByteArray data;
    EXPECT_EQ(readUntrusted(h.path("auth-1-1.json"), kMaxJsonBytes, &data, HardLinks::Refused), ReadStatus::HardLinked);
    EXPECT_TRUE(data.isEmpty());
    ReadStatus status = ReadStatus::Ok;
    EXPECT_FALSE(readJsonObject(h.path("auth-1-1.json"), &status).has_value());
    EXPECT_EQ(status, ReadStatus::HardLinked);
    // The agent's own files may carry a link someone made elsewhere; they are still read.
    EXPECT_EQ(readUntrusted(target, kMaxJsonBytes, &data, HardLinks::Allowed), ReadStatus::Ok);
    EXPECT_TRUE(readJsonObject(target, nullptr, HardLinks::Allowed).has_value());

    std::map<QString, uint64_t> links;
    for (const auto& e : listFolder(h.dir.path())) links[e.name] = e.links;
    EXPECT_EQ(links[QStringLiteral("auth-1-1.json")], 2u);
    // Removing the planted name leaves the file it named alone.
    EXPECT_TRUE(removeName(h.path("auth-1-1.json")));
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(readUntrusted(target, kMaxJsonBytes, &data, HardLinks::Refused), ReadStatus::Ok);
}
