// File browsing end to end on an X server: the stand-in backend starts a files session, the real
// agent hands the offer to the real UI, and the stand-in parent lists the child's home, downloads
// a 50 MB file intact and is refused a path outside the roots, while the child's window is the
// files strip; "end" takes the strip away.

#include "parent_peer.h"

#include "wdn/json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// Xlib last: its macros clash with Qt's names.
#include "e2e_helpers.h"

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
        ASSERT_TRUE(desktop.d);
        ASSERT_TRUE(home.isValid());
    }

    // The app's window on screen, or an empty rectangle when it shows none.
    QRect window(qint64 pid) const { return desktop.windowRect(pid).value_or(QRect()); }

    xtest::Desktop desktop;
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
    pairAgent(be, data);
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
    const int screenWidth = desktop.screen().width();
    ASSERT_TRUE(waitUntil([&] { return window(ui.pid()).size() == QSize(420, 34); }, 10'000))
        << window(ui.pid()).width() << "x" << window(ui.pid()).height();
    EXPECT_EQ(window(ui.pid()).topLeft(), QPoint((screenWidth - 420) / 2, 0));
    constexpr QRgb kBlue = 0x1565C0;
    const QPoint corner((screenWidth - 420) / 2 + 2, 2);
    auto pixel = [&] { return desktop.grab().pixel(corner) & 0xFFFFFF; };
    EXPECT_TRUE(waitUntil([&] { return pixel() == kBlue; }, 5'000)) << std::hex << pixel();
    QTest::qWait(500);
    desktop.save("files_strip.png");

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

    // A folder too large for one message (900 entries, some 150 KB of listing) is still
    // answered: cut to what the channel carries, marked "more".
    const QString many = home.filePath("Documents/many");
    QDir().mkpath(many);
    for (int i = 0; i < 900; ++i) {
        QFile f(many + QString("/holiday-photo-%1-").arg(i, 4, 10, QChar('0')) + QString(40, QChar('x')) + ".jpg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    parent.requestListing(many, 3);
    ASSERT_TRUE(waitUntil([&] { return messages("ls").size() == 3; }, 10'000)) << "no answer to a large folder";
    const Json cut = messages("ls")[2];
    EXPECT_EQ(cut["req"], 3);
    EXPECT_EQ(cut.value("more", false), true);
    EXPECT_GT(cut["entries"].size(), 100u);
    EXPECT_LT(cut["entries"].size(), 900u);
    EXPECT_LE(json::dump(cut).size(), 65'536u);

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
    EXPECT_TRUE(waitUntil([&] { return window(ui.pid()).isEmpty(); }, 10'000));
}

}  // namespace
