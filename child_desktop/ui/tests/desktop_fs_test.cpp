// What a browsing parent can reach: roots in order, listings with their skip list and limit,
// and every way out of the roots (text, links, pipes, devices) refused at once.
#include "files/desktop_fs.h"

#include "wdn/i18n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wdn;
using namespace wdn::ui;

namespace {

class DesktopFsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        home = dir.filePath("home");
        volumes = dir.filePath("media");
        outside = dir.filePath("outside");
        for (const QString& p : {home, volumes, outside}) QDir().mkpath(p);
        before = coreLanguage();
        setCoreLanguage("en");
    }
    void TearDown() override { setCoreLanguage(before); }

    DesktopFs fs() const { return DesktopFs(home, {volumes}); }

    void touch(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void link(const QString& target, const QString& at)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    }
    static std::vector<std::string> names(const FsListing& l)
    {
        std::vector<std::string> out;
        for (const auto& e : l.entries) out.push_back(e.name.toStdString());
        return out;
    }

    QTemporaryDir dir;
    QString home, volumes, outside;
    std::string before;
};

TEST_F(DesktopFsTest, RootsComeInTheirOrderAndMissingOnesAreLeftOut)
{
    for (const char* f : {"Pictures", "Desktop", "Downloads"}) QDir(home).mkdir(f);
    QDir(volumes).mkpath("USB");
    QDir(volumes).mkpath(".hidden");
    link("/", volumes + "/whole-disk");  // a volume resolving to "/" exposes everything
    touch(volumes + "/file");

    const auto roots = fs().roots();
    std::vector<std::string> got;
    for (const auto& r : roots) got.push_back(r.name.toStdString() + "=" + r.path.toStdString());
    const std::string h = home.toStdString();
    EXPECT_EQ(got, (std::vector<std::string>{"Desktop=" + h + "/Desktop", "Downloads=" + h + "/Downloads",
                                             "Pictures=" + h + "/Pictures", "Home folder=" + h,
                                             "Drive USB=" + volumes.toStdString() + "/USB"}));
    for (const auto& r : roots) {
        EXPECT_TRUE(r.isDir);
        EXPECT_TRUE(r.modified.has_value());
    }
    // The list of roots is the listing of the empty path, in the same order.
    const FsListing l = fs().list("");
    EXPECT_EQ(l.entries.size(), roots.size());
    EXPECT_FALSE(l.parent.has_value());
    EXPECT_FALSE(l.error.has_value());

    setCoreLanguage("fr");
    EXPECT_EQ(fs().roots().front().name, QString("Bureau"));
}

TEST_F(DesktopFsTest, ListingSkipsHiddenAndSystemNamesAndSortsFoldersFirst)
{
    const QString d = home + "/Documents";
    for (const char* n : {".hidden", "$Recycle.Bin", "Thumbs.db", "NTUSER.DAT.LOG1", "ntuser.dat", "desktop.ini",
                          "AppData", "b.txt", "a.txt"})
        touch(d + "/" + n);
    QDir(d).mkdir("A");
    QDir(d).mkdir("Z");
    QDir(d).mkdir("System Volume Information");
    link(d + "/A", d + "/link-to-A");
    link(d + "/nowhere", d + "/broken");
    ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/pipe").constData(), 0600), 0);

    const FsListing l = fs().list(d);
    EXPECT_EQ(names(l), (std::vector<std::string>{"A", "link-to-A", "Z", "a.txt", "b.txt"}));
    EXPECT_EQ(l.parent, home);
    EXPECT_FALSE(l.more);
    EXPECT_FALSE(l.error);
    // A link to a folder inside the root is listed as a folder under its own name and path.
    EXPECT_TRUE(l.entries[1].isDir);
    EXPECT_EQ(l.entries[1].path, d + "/link-to-A");
    EXPECT_EQ(l.entries[3].size, 1);

    // The home folder lists with the empty text as its parent; a trailing slash changes nothing.
    EXPECT_EQ(fs().list(home).parent, QString());
    EXPECT_EQ(fs().list(home + "/").parent, QString());
    EXPECT_EQ(fs().list(home + "//Documents/.").parent, home);
}

TEST_F(DesktopFsTest, ListingStopsAtTwoThousandEntries)
{
    struct Case {
        int files;
        bool more;
    };
    for (const Case c : {Case{2000, false}, Case{2500, true}}) {
        SCOPED_TRACE(c.files);
        const QString d = home + QString("/n%1").arg(c.files);
        QDir().mkpath(d);
        for (int i = 0; i < c.files; ++i) touch(d + QString("/f%1").arg(i, 5, 10, QChar('0')));
        const FsListing l = fs().list(d);
        EXPECT_EQ(l.entries.size(), 2000u);
        EXPECT_EQ(l.more, c.more);
        EXPECT_TRUE(std::is_sorted(l.entries.begin(), l.entries.end(),
                                   [](const FsEntry& a, const FsEntry& b) { return a.name.toLower() < b.name.toLower(); }));
        EXPECT_EQ(l.toJson(0).contains("more"), c.more);
    }
}

TEST_F(DesktopFsTest, UnreadableFolderIsDeniedWithItsParent)
{
    const QString d = home + "/Documents/locked";
    QDir().mkpath(d);
    touch(d + "/secret");
    ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), 0), 0);
    auto check = [&] {
        const FsListing l = fs().list(d);
        return l.error == QString("denied") && l.parent == home + "/Documents" && l.entries.empty();
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
    } else {
        // Root reads every folder: the listing runs as an ordinary user in a child process.
        for (const QString& p : {dir.path(), home, home + "/Documents"})
            ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0755), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            ::_exit(check() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ::chmod(QFile::encodeName(d).constData(), 0700);
}

TEST_F(DesktopFsTest, EveryWayOutOfTheRootsIsRefused)
{
    touch(outside + "/x", "outside");
    touch(dir.filePath("x"), "outside");  // where "<home>/link-to-etc/../x" leads
    touch(outside + "/passwd", "outside");
    touch(home + "/Documents/ok.txt", "inside");
    link(outside, home + "/link-to-etc");
    link("/dev/zero", home + "/zero");
    link("/etc/passwd", home + "/passwd-link");
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + "/fifo").constData(), 0600), 0);
    const QString rel = QString("../") + QFileInfo(outside).fileName() + "/x";

    struct Case {
        QString path;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {home + "/../../etc/passwd", "denied"},
        {home + "/../outside/x", "denied"},
        {home + "/link-to-etc/passwd", "denied"},
        {home + "/link-to-etc/../x", "denied"},  // the system resolves ".." after the link
        {home + "/passwd-link", "denied"},
        {home + "/zero", "denied"},
        {home + "/fifo", "notFound"},
        {"/etc/passwd", "denied"},
        {"Documents/ok.txt", "denied"},  // relative paths name nothing
        {rel, "denied"},
        {home + "/Documents", "notFound"},  // a folder is no file
        {home + "/Documents/missing", "notFound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto opened = fs().open(c.path);
        EXPECT_FALSE(opened.file.has_value());
        EXPECT_EQ(opened.reason, QString(c.reason));
    }
    // The listings refuse the same way out; the folder behind the link is never listed.
    for (const QString& p : {QString(home + "/link-to-etc"), QString("/etc"), QString(home + "/../outside")}) {
        SCOPED_TRACE(p.toStdString());
        const FsListing l = fs().list(p);
        EXPECT_EQ(l.error, QString("denied"));
        EXPECT_FALSE(l.parent.has_value());
        EXPECT_TRUE(l.entries.empty());
    }
    EXPECT_EQ(fs().list(home + "/nothing").error, QString("notFound"));
    // The link out is not listed in its folder either; the file inside opens.
    for (const auto& e : fs().list(home).entries) EXPECT_NE(e.name, QString("link-to-etc"));
    const auto ok = fs().open(home + "/Documents/ok.txt");
    ASSERT_TRUE(ok.file.has_value());
    EXPECT_EQ(ok.file->size, 6);
    QByteArray chunk;
    EXPECT_EQ(ok.file->chunks->next(chunk), ChunkStream::Read::chunk);
    EXPECT_EQ(chunk, QByteArray("inside"));
}

TEST_F(DesktopFsTest, LinksThatStayInsideKeepWorking)
{
    touch(home + "/Documents/a.txt", "abc");
    link(home + "/Documents", home + "/Desktop");
    const auto opened = fs().open(home + "/Desktop/a.txt");
    ASSERT_TRUE(opened.file.has_value());
    EXPECT_EQ(opened.file->size, 3);
    const FsListing l = fs().list(home + "/Desktop");
    EXPECT_EQ(names(l), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(l.entries[0].path, home + "/Desktop/a.txt");
}

TEST_F(DesktopFsTest, FilesAboveTheTransferLimitAreTooLarge)
{
    const QString big = home + "/big.bin";
    touch(big);
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), DesktopFs::kMaxFileBytes + 1), 0);
    EXPECT_EQ(fs().open(big).reason, QString("tooLarge"));
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), DesktopFs::kMaxFileBytes), 0);
    EXPECT_TRUE(fs().open(big).file.has_value());
}

TEST_F(DesktopFsTest, RootOfPicksTheLongestRoot)
{
    QDir(volumes).mkpath("USB");
    EXPECT_EQ(fs().rootOf(home + "/Documents/x"), home);
    EXPECT_EQ(fs().rootOf(volumes + "/USB/a/b"), volumes + "/USB");
    EXPECT_EQ(fs().rootOf(home), home);
    EXPECT_FALSE(fs().rootOf(home + "x"));
    EXPECT_FALSE(fs().rootOf(volumes));
    EXPECT_FALSE(fs().rootOf(""));
}

}  // namespace
