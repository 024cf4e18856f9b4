// Strip mode of the window and the remote-control banners: geometry, the file notice, pick
// requests, lock mode, the height correction and the open helpers.
#include "remote/banners.h"
#include "remote/remote_control.h"
#include "remote/strips.h"
#include "remote_fixture.h"
#include "status_fixture.h"

#include "wdn/platform/fake/input.h"
#include "wdn/platform/file_opener.h"
#include "wdn/rtc/fake_rtc.h"

#include <QPushButton>
#include <QToolButton>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

class Strips : public StatusFixture {
public:
    void build(bool lockedStart = false)
    {
        if (lockedStart) writeStatus(locked());
        else writeStatus(paired());
        window.visible = false;
        make();
        page = new StatusPage(*state, &host);
        received = dir.filePath("home/Downloads/Wardlyn");
        // This process never gets a session of its own: the banner follows the host's state.
        remote = std::make_unique<RemoteControl>(folders.shared + "/remote.json", false,
                                                 ui::test::bannerOnlyEnv(rtc, time, clipboard, dir.path(), received));
        SessionStrips::Deps deps{time, processes,
                                 [this](const QString& title, std::function<void(std::optional<QString>)> done) {
                                     pickerTitles.push_back(title);
                                     pickerDone.push_back(std::move(done));
                                 },
                                 received};
        strips = std::make_unique<SessionStrips>(*state, *remote, deps);
        remote->start();
        settle();
    }

    void TearDown() override
    {
        delete page;
        page = nullptr;
        strips.reset();
        if (remote) remote->dispose();
        remote.reset();
    }

    void offer(const std::string& sid)
    {
        writeFile(folders.shared + "/remote.json",
                  json::dump(Json{{"sid", sid}, {"token", "t"}, {"url", "ws://127.0.0.1:9/v1/rc/ws"}, {"by", "Bố"},
                                  {"ice", Json::array()}, {"at", formatUtcIso(time.now())}}));
        advance(1000);
    }
    void endOffer()
    {
        QFile::remove(folders.shared + "/remote.json");
        advance(1000);
    }
    // The host's banner state for a session.
    void hostState(const Json& state)
    {
        const QString path = folders.shared + "/rc_state.json";
        writeFile(path, json::dump(state));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(time.now(), QFileDevice::FileModificationTime);
        f.close();
        advance(1000);
    }
    static Json incoming(const std::string& name, const QString& path)
    {
        return Json{{"dir", "in"}, {"name", name}, {"path", path.toStdString()}, {"at", "2027-01-01T10:00:00.000"}};
    }
    QWidget* current() { return state->stripMode() ? host.findChild<QWidget*>("strips") : nullptr; }
    bool has(const char* name) { return !host.findChildren<QWidget*>(name).isEmpty(); }

    rtc::FakeRtcFactory rtc;
    platform::fake::FakeClipboard clipboard;
    std::unique_ptr<RemoteControl> remote;
    std::unique_ptr<SessionStrips> strips;
    std::vector<QString> pickerTitles;
    std::vector<std::function<void(std::optional<QString>)>> pickerDone;
    QString received;
    StatusPage* page = nullptr;
};

TEST_F(Strips, SessionShrinksTheWindowToAStripAndPutsItBack)
{
    build();
    offer("s1");
    ASSERT_TRUE(remote->offer());
    EXPECT_TRUE(state->stripMode());
    EXPECT_EQ(state->stripCount(), 1);
    EXPECT_EQ(state->screen(), Screen::Strips);
    EXPECT_EQ(window.rect.size(), QSize(640, 52));
    EXPECT_EQ(window.rect.topLeft(), QPoint((1280 - 640) / 2, 0));
    EXPECT_EQ(window.minSize, QSize(320, 34));
    EXPECT_TRUE(window.onTop);
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(window.windowStyle.titleBar);
    EXPECT_FALSE(window.windowStyle.resizable);
    EXPECT_EQ(modes.back(), WindowMode::Strip);

    endOffer();
    EXPECT_FALSE(state->stripMode());
    EXPECT_EQ(window.rect.size(), QSize(440, 680));
    EXPECT_EQ(window.minSize, QSize(380, 520));
    EXPECT_FALSE(window.onTop);
    EXPECT_TRUE(window.windowStyle.titleBar);
    // Hidden before the session: hidden again.
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(modes.back(), WindowMode::Normal);
}

TEST_F(Strips, LastIncomingFileStaysAsANoticeForThreeMinutes)
{
    build();
    offer("s1");
    hostState(Json{{"transfers", Json::array()}, {"notice", incoming("a.pdf", received + "/a.pdf")}, {"sid", "s1"}});
    hostState(Json{{"transfers", Json::array()},
                   {"notice", Json{{"dir", "out"}, {"name", "mine.png"}, {"at", "2027-01-01T10:00:00.000"}}},
                   {"sid", "s1"}});
    hostState(Json{{"transfers", Json::array()}, {"notice", incoming("b.pdf", received + "/b.pdf")}, {"sid", "s1"}});
    ASSERT_TRUE(strips->pendingNotice());
    EXPECT_EQ((*strips->pendingNotice())["name"], "b.pdf");
    EXPECT_FALSE(strips->fileNotice());

    endOffer();
    ASSERT_TRUE(strips->fileNotice());
    EXPECT_EQ((*strips->fileNotice())["name"], "b.pdf");
    EXPECT_TRUE(state->stripMode());
    EXPECT_EQ(window.rect.size(), QSize(640, 52));
    EXPECT_TRUE(has("fileNoticeBanner"));
    EXPECT_FALSE(has("remoteBanner"));

    advance(SessionStrips::kNoticeMs - 2000, 1000);
    EXPECT_TRUE(strips->fileNotice());
    advance(2000, 1000);
    EXPECT_FALSE(strips->fileNotice());
    EXPECT_FALSE(state->stripMode());
    EXPECT_EQ(window.rect.size(), QSize(440, 680));
    EXPECT_FALSE(window.visible);
}

TEST_F(Strips, NoticeClosesOnRequestAndGoesWithANewSession)
{
    build();
    offer("s1");
    hostState(Json{{"transfers", Json::array()}, {"notice", incoming("a.pdf", received + "/a.pdf")}, {"sid", "s1"}});
    endOffer();
    ASSERT_TRUE(strips->fileNotice());
    offer("s2");
    EXPECT_FALSE(strips->fileNotice());
    EXPECT_EQ(state->stripCount(), 1);
    endOffer();
    EXPECT_FALSE(state->stripMode());

    // An outgoing notice never leaves a strip; a closed notice is gone at once.
    offer("s3");
    hostState(Json{{"transfers", Json::array()}, {"notice", incoming("c.pdf", received + "/c.pdf")}, {"sid", "s3"}});
    endOffer();
    ASSERT_TRUE(strips->fileNotice());
    click(&host, "noticeClose");
    EXPECT_FALSE(strips->fileNotice());
    EXPECT_FALSE(state->stripMode());
}

TEST_F(Strips, EachNewPickCountOpensThePickerOnce)
{
    build();
    offer("s1");
    hostState(Json{{"transfers", Json::array()}, {"pick", 1}, {"sid", "s1"}});
    ASSERT_EQ(pickerTitles.size(), 1u);
    EXPECT_EQ(pickerTitles[0], "Send a file to parents");
    // The same count again opens nothing; a new one while the picker is open is not queued.
    hostState(Json{{"transfers", Json::array()}, {"pick", 1}, {"sid", "s1"}});
    hostState(Json{{"transfers", Json::array()}, {"pick", 2}, {"sid", "s1"}});
    EXPECT_EQ(pickerTitles.size(), 1u);
    // Chosen: without the session's socket here, the file becomes an outbox request.
    QDir().mkpath(dir.filePath("home"));
    writeFile(dir.filePath("home/x.txt"), "x");
    pickerDone[0](dir.filePath("home/x.txt"));
    EXPECT_FALSE(strips->picking());
    EXPECT_EQ(QDir(remote->outboxFolder()).entryList({"*.req"}, QDir::Files).size(), 1);
    hostState(Json{{"transfers", Json::array()}, {"pick", 3}, {"sid", "s1"}});
    EXPECT_EQ(pickerTitles.size(), 2u);
    pickerDone[1](std::nullopt);
    EXPECT_FALSE(strips->picking());
}

TEST_F(Strips, OtherSessionStripsSetTheSize)
{
    build();
    bool camera = false, talk = false;
    strips->addStrip({[&] { return talk; }, 52, false, [](QWidget* p) { return new QWidget(p); }});
    strips->addStrip({[&] { return camera; }, 34, true, [](QWidget* p) { return new QWidget(p); }});
    camera = true;
    strips->refresh();
    EXPECT_EQ(window.rect.size(), QSize(420, 34));
    talk = true;
    strips->refresh();
    EXPECT_EQ(window.rect.size(), QSize(640, 86));
    EXPECT_EQ(state->stripCount(), 2);
    offer("s1");
    EXPECT_EQ(window.rect.size(), QSize(640, 138));
    EXPECT_EQ(state->stripCount(), 3);
}

TEST_F(Strips, StripsDuringLockWaitForTheUnlock)
{
    build(true);
    ASSERT_TRUE(state->lockMode());
    const QRect lockRect = window.rect;
    offer("s1");
    EXPECT_TRUE(state->stripMode());
    EXPECT_EQ(state->stripCount(), 1);
    EXPECT_EQ(window.rect, lockRect);
    EXPECT_TRUE(has("remoteBanner"));  // above the lock screen

    writeStatus(paired());
    watches.event(FolderEvent::Kind::Move, "status.json.1.tmp", "status.json");
    advance(300);
    ASSERT_FALSE(state->lockMode());
    EXPECT_TRUE(state->stripMode());
    EXPECT_EQ(window.rect.size(), QSize(640, 52));
    EXPECT_TRUE(window.onTop);
}

TEST_F(Strips, ShortContentGrowsTheWindowAtMostThreeTimes)
{
    build();
    offer("s1");
    ASSERT_EQ(strips->stripHeight(), 52);
    window.rect.setHeight(52);
    for (int i = 0; i < 5; ++i) {
        strips->fitStrip(42);
        settle();
    }
    EXPECT_EQ(window.rect.height(), 52 + 3 * 10);
    // Enough room: nothing to do.
    strips->fitStrip(52);
    settle();
    EXPECT_EQ(window.rect.height(), 82);
}

TEST_F(Strips, OpenHelpersRevealFoldersAndOpenOnlyReceivedFiles)
{
    build();
    QDir().mkpath(received);
    writeFile(received + "/a.pdf", "x");
    writeFile(dir.filePath("elsewhere.sh"), "x");
    using platform::OpenAction;
    struct Case {
        std::function<void()> act;
        std::optional<OpenAction> action;  // none: nothing run
        QString target = {};
    };
    const QString realReceived = QFileInfo(received).canonicalFilePath();
    const std::vector<Case> cases = {
        {[&] { strips->openFolder(received); }, OpenAction::Folder, received},
        {[&] { strips->openFolder(received + "/a.pdf"); }, OpenAction::Reveal, received + "/a.pdf"},
        {[&] { strips->openFolder(dir.filePath("new/b.pdf")); }, OpenAction::Folder, dir.filePath("new")},
        {[&] { strips->openFile(received + "/a.pdf"); }, OpenAction::File, realReceived + "/a.pdf"},
        {[&] { strips->openFile(received + "/gone.pdf"); }, OpenAction::Folder, received},
        {[&] { strips->openFile(dir.filePath("elsewhere.sh")); }, std::nullopt},
        {[&] { strips->openFile(received + "/../../../elsewhere.sh"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        processes.calls.clear();
        c.act();
        if (!c.action) {
            EXPECT_TRUE(processes.calls.empty());
            continue;
        }
        // This system's opener ("xdg-open" here, "open" on macOS), with the target as one argument.
        const auto expected = platform::openCommand(platform::FileOpener::thisSystem(), *c.action, c.target);
        ASSERT_TRUE(expected);
        ASSERT_EQ(processes.calls.size(), 1u);
        EXPECT_EQ(processes.calls[0].program, expected->program);
        EXPECT_EQ(processes.calls[0].args, expected->args);
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("new")).isDir());
}

// ---------------------------------------------------------------------------------------

TEST(RemoteBannerView, LineAndButtonsFollowTheState)
{
    setCoreLanguage("en");
    int cancels = 0, sends = 0;
    QStringList folders, files;
    RemoteBannerActions actions{[&] { ++sends; }, [&](const QString& p) { folders << p; },
                                [&](const QString& p) { files << p; }, [&] { ++cancels; }};
    const Json running{{"transfers", Json::array({Json{{"dir", "in"}, {"name", "a.pdf"}, {"progress", 0.456}}})},
                       {"sid", "s"}};
    {
        RemoteBanner b(std::string("Mẹ"), running, actions);
        EXPECT_EQ(b.findChild<QLabel*>("rcTitle")->text(), "Mẹ is controlling this computer");
        EXPECT_EQ(b.line(), "Receiving from your parents: a.pdf (46%)");
        ASSERT_TRUE(b.findChild<QPushButton*>("rcCancel"));
        b.findChild<QPushButton*>("rcCancel")->click();
        EXPECT_EQ(cancels, 1);
        EXPECT_FALSE(b.findChild<QWidget*>("rcSendFile"));
    }
    {
        RemoteBannerActions noCancel = actions;
        noCancel.cancel = nullptr;
        RemoteBanner b(std::nullopt, running, noCancel);
        EXPECT_EQ(b.findChild<QLabel*>("rcTitle")->text(), "A parent is controlling this computer");
        EXPECT_TRUE(b.findChildren<QAbstractButton*>().isEmpty());
    }
    {
        const Json done{{"transfers", Json::array()},
                        {"notice", Json{{"dir", "in"}, {"name", "<b>x</b>.pdf"}, {"path", "/r/x.pdf"}}}};
        RemoteBanner b(std::string(""), done, actions);
        EXPECT_EQ(b.line(), "Your parents sent <b>x</b>.pdf to Downloads › Wardlyn");
        EXPECT_EQ(b.findChild<QLabel*>("rcLine")->textFormat(), Qt::PlainText);
        EXPECT_EQ(b.findChild<QLabel*>("rcLine")->toolTip(), "/r/x.pdf");
        b.findChild<QPushButton*>("rcOpenFolder")->click();
        b.findChild<QToolButton*>("rcOpenFile")->click();
        b.findChild<QToolButton*>("rcSendFile")->click();
        EXPECT_EQ(folders, QStringList{"/r/x.pdf"});
        EXPECT_EQ(files, QStringList{"/r/x.pdf"});
        EXPECT_EQ(sends, 1);
    }
    {
        const Json sent{{"transfers", Json::array()}, {"notice", Json{{"dir", "out"}, {"name", "d.png"}}}};
        RemoteBanner b(std::nullopt, sent, actions);
        EXPECT_EQ(b.line(), "Sent d.png to your parents");
        EXPECT_FALSE(b.findChild<QWidget*>("rcOpenFolder"));
        auto* send = b.findChild<QPushButton*>("rcSendFile");
        ASSERT_TRUE(send);
        EXPECT_EQ(send->toolTip(), "Send a file to parents");
    }
    {
        RemoteBanner b(std::nullopt, Json::object(), actions);
        EXPECT_EQ(b.line(), "They can see the screen and use the mouse and keyboard. This session is logged.");
    }
}

}  // namespace
