// File browsing end to end on an X server: the stand-in backend starts a files session, the real
// agent hands the offer to the real UI, and the stand-in parent lists the child's home, downloads
// a 50 MB file intact and is refused a path outside the roots, while the child's window is the
// files strip; "end" takes the strip away.

#include "parent_peer.h"
#include "support.h"
#include "ui_process.h"

#include "wdn/json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace wdn;
using namespace wdn::agent::test;

namespace {

QByteArray sha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

class FilesE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X server";
        d = XOpenDisplay(nullptr);
        ASSERT_TRUE(d);
        ASSERT_TRUE(home.isValid());
    }
    void TearDown() override
    {
        if (d) XCloseDisplay(d);
    }

    void pair(StandIn& be, const DataFolder& data)
    {
        ASSERT_TRUE(waitUntil([&] { return data.status().has_value(); }));
        const QString code = be.backend.issuePairingCode();
        data.inboxJson("pair-1-0.json", Json{{"code", code.toStdString()}, {"name", "Mac"}});
        ASSERT_TRUE(waitUntil([&] { return data.result("pair-1-0").has_value(); }));
        ASSERT_EQ(data.result("pair-1-0")->value("ok", false), true);
        ASSERT_TRUE(waitUntil([&] { return be.backend.openSockets() == 1; }));
    }

    // The viewable top-level windows of a process.
    std::vector<QRect> windowsOf(qint64 pid)
    {
        std::vector<QRect> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
        for (unsigned int i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, children[i], XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                                   &type, &format, &n, &after, &data) != Success || !data)
                continue;
            const bool mine = n == 1 && static_cast<qint64>(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
            XWindowAttributes a{};
            if (mine && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                out.emplace_back(a.x, a.y, a.width, a.height);
        }
        if (children) XFree(children);
        return out;
    }

    unsigned long pixel(int x, int y)
    {
        XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0;
        const unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
        XDestroyImage(img);
        return p;
    }

    void saveScreen(const QString& name)
    {
        const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
        XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, w, h, AllPlanes, ZPixmap);
        if (!img) return;
        QImage out(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.setPixel(x, y, 0xff000000 | XGetPixel(img, x, y));
        XDestroyImage(img);
        out.save(QDir::current().filePath(name));
        std::printf("screenshot: %s\n", qPrintable(QDir::current().filePath(name)));
    }

    Display* d = nullptr;
    QTemporaryDir home;
};

TEST_F(FilesE2E, ParentBrowsesAndDownloadsWhileTheChildSeesTheStrip)
{
    // The child's files: a 50 MB file in Documents.
    const QString big = home.filePath("Documents/video.mp4");
    QDir().mkpath(QFileInfo(big).absolutePath());
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < 50; ++i) {
            for (int j = 0; j < block.size(); j += 4096) block[j] = char(i + j);
            f.write(block);
        }
    }

    StandIn be;
    DataFolder data(be.origin());
    AgentProcess agent(data);
    pair(be, data);
    UiProcess ui(data, home.path());
    QTest::qWait(2'000);
    ASSERT_TRUE(ui.running());

    const auto session = be.relays.startSession("files", "Mẹ", Json::array());
    const QString offerFile = data.path() + "/public/files.json";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(offerFile); }, 20'000));

    QTemporaryDir parentFiles;
    peer::ParentPeer parent(rtc::gstRtcFactory(), peer::browsingOptions(parentFiles.path()));
    parent.start(QUrl(be.sessions.parentUrl(QString::fromStdString(session.token))));
    auto channel = [&] { return parent.channel("files"); };
    auto messages = [&](const std::string& t) { return parent.browsingMessages(t); };

    // The greeting with the roots, the home folder among them.
    ASSERT_TRUE(waitUntil([&] { return !messages("hello").empty(); }, 30'000)) << parent.error();
    const Json hello = messages("hello").front();
    bool homeRoot = false;
    for (const auto& r : hello["roots"]) homeRoot = homeRoot || r["p"] == home.path().toStdString();
    EXPECT_TRUE(homeRoot) << hello.dump();

    // The child's window is the narrow files strip at the top centre.
    const int screenWidth = DisplayWidth(d, 0);
    ASSERT_TRUE(waitUntil([&] {
        const auto w = windowsOf(ui.pid());
        return w.size() == 1 && w[0].size() == QSize(420, 34);
    }, 10'000));
    EXPECT_EQ(windowsOf(ui.pid())[0].topLeft(), QPoint((screenWidth - 420) / 2, 0));
    constexpr unsigned long kBlue = 0x1565C0;
    const QPoint corner((screenWidth - 420) / 2 + 2, 2);
    EXPECT_TRUE(waitUntil([&] { return pixel(corner.x(), corner.y()) == kBlue; }, 5'000))
        << std::hex << pixel(corner.x(), corner.y());
    QTest::qWait(500);
    saveScreen("files_strip.png");

    // The home folder lists, with Documents in it.
    ASSERT_TRUE(parent.requestListing(home.path(), 1));
    ASSERT_TRUE(waitUntil([&] { return !messages("ls").empty(); }, 10'000));
    const Json listing = messages("ls").front();
    EXPECT_EQ(listing["req"], 1);
    EXPECT_EQ(listing["parent"], "");
    bool documents = false;
    for (const auto& e : listing["entries"]) documents = documents || (e["n"] == "Documents" && e.value("d", false));
    EXPECT_TRUE(documents) << listing.dump();

    // Outside the roots: refused.
    parent.requestFile("/etc/passwd");
    parent.requestListing("/etc", 2);
    ASSERT_TRUE(waitUntil([&] { return !messages("getError").empty() && messages("ls").size() == 2; }, 10'000));
    EXPECT_EQ(messages("getError")[0]["reason"], "denied");
    EXPECT_EQ(messages("ls")[1]["error"], "denied");

    // The 50 MB download arrives intact.
    parent.requestFile(big);
    ASSERT_TRUE(waitUntil([&] { return channel() && !channel()->finished.empty(); }, 120'000));
    EXPECT_EQ(channel()->finished[0]->state, TransferState::done);
    const QString got = parentFiles.filePath("video.mp4");
    ASSERT_TRUE(QFileInfo::exists(got));
    EXPECT_EQ(QFileInfo(got).size(), QFileInfo(big).size());
    EXPECT_EQ(sha256(got), sha256(big));

    // "end": the offer goes, and so does the strip.
    be.relays.endSession(session.sid);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(offerFile); }, 20'000));
    EXPECT_TRUE(waitUntil([&] { return parent.ended(); }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return windowsOf(ui.pid()).empty(); }, 10'000));
}

}  // namespace
