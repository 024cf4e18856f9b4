// The real agent on a volume the child has filled: a lock the parents push still reaches the
// status document. The data folder lies on a small tmpfs of its own (mounting needs root; the
// test is skipped, saying so, where it cannot mount).
#include "support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

// A tmpfs of the given size mounted over a folder for the life of this object.
struct SmallVolume {
    QString path;
    QString error;
    bool mounted = false;
    SmallVolume(const QString& at, const char* size) : path(at)
    {
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        mounted = ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
        if (!mounted) error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallVolume()
    {
        if (mounted) ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
};

void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

// Writes into one file until the volume refuses; gives the bytes written.
int64_t fillVolume(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    static const std::string chunk(64 * 1024, 'x');
    int64_t total = 0;
    for (size_t n = chunk.size(); n > 0;) {
        const ssize_t w = ::write(fd, chunk.data(), n);
        if (w > 0) total += w;
        else n /= 2;  // the last pages, down to a byte
    }
    ::close(fd);
    return total;
}

}  // namespace

TEST(FullDiskSession, APushedLockReachesTheStatusOnAFullVolume)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
    StandIn be;
    DataFolder data{be.origin()};
    SmallVolume volume(data.path(), "4m");
    if (!volume.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.error.toStdString();
    // The mount hides what the folder held: the installer's files again, on the volume.
    writeText(data.path() + "/server.txt", be.origin().toUtf8() + "\n");
    writeText(data.path() + "/lang.txt", "en");
    ASSERT_TRUE(pairDevice(be, data));
    AgentProcess agent(data, 10'000);
    ASSERT_TRUE(waitUntil([&] { return data.status() && (*data.status())["locked"] == false; }, 15'000))
        << agent.errors().toStdString();

    // The child fills the volume (its own files elsewhere on it; here beside the data folder).
    QDir().mkpath(data.path() + "/home");
    const int64_t filled = fillVolume(data.path() + "/home/fill.bin");
    std::printf("volume filled with %lld bytes\n", static_cast<long long>(filled));
    ASSERT_GT(filled, 0);
    {
        // Nothing more fits: a new file of one byte is refused.
        const int fd = ::open(QFile::encodeName(data.path() + "/home/probe").constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::write(fd, "x", 1), 1);
        ::close(fd);
    }

    QElapsedTimer t;
    t.start();
    be.backend.setPolicy(Json{{"lockedNow", true}});
    const bool locked = waitUntil([&] { return data.status() && (*data.status())["locked"] == true; }, 8'000);
    std::printf("lock in status.json %lld ms after the push, on the full volume\n", static_cast<long long>(t.elapsed()));
    ASSERT_TRUE(locked) << agent.errors().toStdString();
    EXPECT_LE(t.elapsed(), 2'000);
    EXPECT_EQ((*data.status())["lockReason"], "parent");
    // It went through the reserve: nothing else had room.
    EXPECT_TRUE(waitUntil([&] { return agent.errors().contains("status.json được ghi vào phần dự trữ"); }, 5'000))
        << agent.errors().toStdString();
    EXPECT_TRUE(agent.running());
}
