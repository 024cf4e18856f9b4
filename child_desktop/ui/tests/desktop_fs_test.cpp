// What a browsing parent can reach: roots in order, listings with their skip list and limit,
// every way out of the roots (text, links, pipes, devices) refused at once, and none opened by
// a folder swapped for a link while a request runs.
#include "files/desktop_fs.h"

#include "wdn/i18n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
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
        {home + "/Documents/ok.txt" + QChar(0) + "x", "notFound"},  // not the file its first part names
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

TEST_F(DesktopFsTest, NamesThatAreNotUtf8AreLeftOut)
{
    // Such a name would be listed as another name, which no request could open.
    const QByteArray h = QFile::encodeName(home);
    ASSERT_EQ(::mkdir((h + "/dir\xfex").constData(), 0700), 0);
    touch(QFile::decodeName(h + "/ok.txt"));
    {
        const int fd = ::open((h + "/f\xffy.txt").constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_EQ(::mkdir((QFile::encodeName(volumes) + "/USB\xfe").constData(), 0700), 0);
    QDir(home).mkdir("Ünïcode");

    const FsListing l = fs().list(home);
    EXPECT_EQ(names(l), (std::vector<std::string>{"Ünïcode", "ok.txt"}));
    // Everything listed is reached again by the path it was listed under.
    for (const auto& e : l.entries) {
        SCOPED_TRACE(e.path.toStdString());
        if (e.isDir) {
            EXPECT_FALSE(fs().list(e.path).error.has_value());
        } else {
            EXPECT_TRUE(fs().open(e.path).file.has_value());
        }
    }
    EXPECT_TRUE(fs().drives().isEmpty());
}

TEST_F(DesktopFsTest, AFileIsReadAsLongAsItWasWhenOpened)
{
    struct Case {
        const char* what;
        qint64 change;  // bytes added (or taken away) after the open
    } cases[] = {{"grows", 200'000}, {"shrinks", -50'000}, {"stays", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = home + "/Documents/" + c.what;
        touch(path, QByteArray(100'000, 'a'));
        auto opened = fs().open(path);
        ASSERT_TRUE(opened.file.has_value());
        EXPECT_EQ(opened.file->size, 100'000);
        ASSERT_TRUE(QFile::resize(path, 100'000 + c.change));  // a grown file's new bytes are zeros
        qint64 total = 0;
        QByteArray chunk;
        ChunkStream::Read read;
        while ((read = opened.file->chunks->next(chunk)) == ChunkStream::Read::chunk) {
            EXPECT_EQ(chunk.count('a'), chunk.size());
            total += chunk.size();
        }
        EXPECT_EQ(read, ChunkStream::Read::end);
        EXPECT_EQ(total, std::min<qint64>(100'000, 100'000 + c.change));
    }
}

TEST_F(DesktopFsTest, EachRequestLooksAtTheDrivesOnce)
{
    // Two looks could disagree about a drive mounted in between; the request must rest on one.
    QDir(volumes).mkpath("USB/sub");
    touch(volumes + "/USB/sub/a.txt");
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    // A look reads the volume folder (an access); walking through it only opens it. Opens and
    // closes between the looks keep their accesses from merging into one event.
    ASSERT_GE(::inotify_add_watch(in, QFile::encodeName(volumes).constData(), IN_ACCESS | IN_OPEN | IN_CLOSE), 0);
    auto looks = [in] {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t got = ::read(in, buf, sizeof buf);
            if (got <= 0) return n;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len == 0 && (e->mask & IN_ACCESS)) ++n;  // the volume folder itself was read
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    };
    const DesktopFs view = fs();
    (void)looks();
    EXPECT_FALSE(view.list(volumes + "/USB/sub").error.has_value());
    EXPECT_EQ(looks(), 1);
    EXPECT_TRUE(view.open(volumes + "/USB/sub/a.txt").file.has_value());
    EXPECT_EQ(looks(), 1);
    ::close(in);
}

TEST_F(DesktopFsTest, AFolderSwappedForALinkNeverLeadsOutside)
{
    // The child swaps a folder and a link to a folder outside, over and over, while the parent
    // lists and downloads through it: whatever the timing, nothing outside is served.
    const QString docs = home + "/Documents";
    touch(docs + "/swap/passwd", "inside");
    touch(docs + "/swap/inside-only", "x");
    touch(outside + "/passwd", "OUTSIDE");
    touch(outside + "/outside-only", "x");
    link(outside, docs + "/other");
    const QByteArray a = QFile::encodeName(docs + "/swap"), b = QFile::encodeName(docs + "/other");

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread child([&] {
        while (!stop) {
            if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    int listedInside = 0, servedInside = 0, listedOutside = 0, servedOutside = 0;
    const DesktopFs view = fs();
    for (int i = 0; i < 1500; ++i) {
        const FsListing l = view.list(docs + "/swap");
        for (const auto& e : l.entries) {
            listedInside += e.name == QString("inside-only");
            listedOutside += e.name == QString("outside-only");
        }
        auto opened = view.open(docs + "/swap/passwd");
        if (opened.file) {
            QByteArray bytes;
            opened.file->chunks->next(bytes);
            servedInside += bytes == "inside";
            servedOutside += bytes == "OUTSIDE";
        }
    }
    stop = true;
    child.join();
    std::fprintf(stderr, "swaps %d, listed inside %d, served inside %d\n", swaps.load(), listedInside, servedInside);
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(listedOutside, 0);
    EXPECT_EQ(servedOutside, 0);
    // The folder itself stays reachable whenever it is in place.
    EXPECT_GT(listedInside, 0);
    EXPECT_GT(servedInside, 0);
}

}  // namespace
