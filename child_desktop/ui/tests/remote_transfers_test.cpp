// Files of a remote-control session: received files and their names, transfers both ways with
// their banner state and relay reports, the host's state file and the outbox.
#include "remote/received_files.h"
#include "remote_fixture.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::test;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(ReceivedFiles, FolderFollowsHome)
{
    const QByteArray old = qgetenv("HOME");
    qputenv("HOME", "/home/kid");
    EXPECT_EQ(receivedFilesDir(), "/home/kid/Downloads/Wardlyn");
    qunsetenv("HOME");
    EXPECT_EQ(receivedFilesDir(), "/tmp/Downloads/Wardlyn");
    qputenv("HOME", old);
}

TEST(ReceivedFiles, ClashingNamesTakeTheNextNumber)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    struct Case {
        std::vector<const char*> existing;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "photo.jpg", "photo.jpg"},
        {{"photo.jpg"}, "photo.jpg", "photo (2).jpg"},
        {{"photo.jpg", "photo (2).jpg"}, "photo.jpg", "photo (3).jpg"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
        {{"notes"}, "notes", "notes (2)"},
        {{"a.txt.part"}, "a.txt", "a (2).txt"},  // a file still arriving holds its name
    };
    for (const auto& c : cases) {
        QTemporaryDir sub(folder + "/XXXXXX");
        for (const char* e : c.existing) writeFile(sub.filePath(e), "x");
        auto sink = FileSink::open(sub.path(), c.name);
        ASSERT_TRUE(sink);
        EXPECT_EQ(QFileInfo(sink->target()).fileName(), c.expected) << c.name;
        EXPECT_TRUE(QFileInfo::exists(sink->target() + ".part"));
        sink->abort([] {});
        EXPECT_FALSE(QFileInfo::exists(sink->target() + ".part"));
    }
}

TEST(ReceivedFiles, CompletedFileNeverReplacesOneThatAppearedMeanwhile)
{
    QTemporaryDir dir;
    auto sink = FileSink::open(dir.path(), "report.pdf");
    ASSERT_TRUE(sink);
    bool added = false;
    sink->add("new content", [&](bool ok) { added = ok; });
    EXPECT_TRUE(added);
    // Someone else takes the name while the file arrives.
    writeFile(dir.filePath("report.pdf"), "theirs");
    std::optional<QString> saved;
    sink->close([&](bool ok, std::optional<QString> path) {
        EXPECT_TRUE(ok);
        saved = path;
    });
    ASSERT_TRUE(saved);
    EXPECT_EQ(QFileInfo(*saved).fileName(), "report (2).pdf");
    EXPECT_EQ(readAll(dir.filePath("report.pdf")), "theirs");
    EXPECT_EQ(readAll(*saved), "new content");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("report.pdf.part")));
    EXPECT_FALSE(renameNoReplace(*saved, dir.filePath("report.pdf")));
}

TEST(ReceivedFiles, OnlyRealPathsInsideTheFolderMayBeOpened)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Downloads/Wardlyn");
    writeFile(folder + "/a.pdf", "x");
    writeFile(dir.filePath("secret.txt"), "x");
    QFile::link(dir.filePath("secret.txt"), folder + "/link.txt");
    EXPECT_EQ(receivedFilePath(folder + "/a.pdf", folder), QFileInfo(folder + "/a.pdf").canonicalFilePath());
    EXPECT_FALSE(receivedFilePath(folder + "/../../secret.txt", folder));
    EXPECT_FALSE(receivedFilePath(folder + "/link.txt", folder));
    EXPECT_FALSE(receivedFilePath(dir.filePath("secret.txt"), folder));
    EXPECT_FALSE(receivedFilePath(folder, folder));
    EXPECT_FALSE(receivedFilePath(folder + "/missing.pdf", folder));
}

TEST(ReceivedFiles, OutboxSendsOnlyRegularFilesOfTheHome)
{
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    writeFile(home + "/doc.txt", "x");
    writeFile(dir.filePath("outside.txt"), "x");
    QFile::link(dir.filePath("outside.txt"), home + "/out-link.txt");
    QFile::link(home + "/doc.txt", home + "/in-link.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + "/pipe").constData(), 0600), 0);
    EXPECT_TRUE(sendablePath(home + "/doc.txt", home));
    EXPECT_TRUE(sendablePath(home + "/in-link.txt", home));
    EXPECT_FALSE(sendablePath(home + "/out-link.txt", home));
    EXPECT_FALSE(sendablePath(dir.filePath("outside.txt"), home));
    EXPECT_FALSE(sendablePath(home + "/pipe", home));
    EXPECT_FALSE(sendablePath(home, home));
    EXPECT_FALSE(sendablePath("doc.txt", home));
    EXPECT_FALSE(sendablePath(home + "/missing", home));
}

TEST(ReceivedFiles, HostOutboxPathsFollowTheWindowsRules)
{
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"C:\\Users\\kid\\Desktop\\a.txt", true},
        {"c:/users/kid/a.txt", true},
        {"/Users/kid/a.txt", true},  // rooted: absolute under the Windows rules
        {"relative\\a.txt", false},
        {"\\\\server\\share\\a.txt", false},
        {"C:\\Windows\\System32\\config\\SAM", false},
        {"c:\\windows", false},
        {"C:\\Users\\kid\\..\\..\\Windows\\win.ini", false},
        {"C:\\Program Files\\App\\x.exe", false},
        {"C:\\ProgramData\\x", false},
        {"C:\\$Recycle.Bin\\x", false},
        {"C:\\System Volume Information\\x", false},
        {"C:\\Users\\kid\\AppData\\Roaming\\x", false},
        {"C:\\Users\\kid\\AppData\\Local\\Temp\\x.txt", true},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteControl::allowedOutboxPath(c.path), c.allowed) << c.path;
}

// ---------------------------------------------------------------------------------------

// A session whose "ctl" channel reaches a FileLink on the parent's side.
class Transfers : public RemoteFixture {
public:
    void open(bool host = false)
    {
        make(host);
        peer = running();
        ASSERT_TRUE(peer);
        ctl = std::make_shared<BridgeChannel>("ctl", wire.a);
        peer->onDataChannel(ctl);
        parent = parentLink(wire.b, vt, received, parentDone, [this](const std::string& t) { parentTexts.push_back(t); });
    }

    TransferPtr parentSends(const QString& name, const QByteArray& bytes)
    {
        return parent->send(name, bytes.size(), bytesChunks(bytes, 16'384));
    }

    bool runUntil(const std::function<bool()>& pred, int64_t maxMs = 60'000)
    {
        for (int64_t t = 0; t < maxMs && !pred(); t += 10) {
            vt.advance(10);
            settle();
        }
        return pred();
    }

    std::vector<Json> fileFrames() { return sentOps("file"); }

    wdn::test::FakeChannel wire{vt};
    rtc::FakePeerConnection* peer = nullptr;
    std::shared_ptr<BridgeChannel> ctl;
    std::unique_ptr<FileLink> parent;
    std::vector<QByteArray> received;
    std::vector<TransferPtr> parentDone;
    std::vector<std::string> parentTexts;
};

TEST_F(Transfers, FilesFromTheParentLandUnderFreeNamesWithReportsAndANotice)
{
    open();
    const QByteArray photo = QByteArray(70'000, 'p');
    for (int i = 0; i < 3; ++i) {
        auto t = parentSends("photo.jpg", photo);
        ASSERT_TRUE(runUntil([&] { return !t->running(); })) << i;
        EXPECT_EQ(t->state, TransferState::done);
    }
    const QString folder = env.receivedDir;
    for (const char* name : {"photo.jpg", "photo (2).jpg", "photo (3).jpg"})
        EXPECT_EQ(readAll(folder + "/" + name), photo) << name;
    EXPECT_TRUE(QDir(folder).entryList({"*.part"}, QDir::Files).isEmpty());

    const auto frames = fileFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(json::dump(frames[2]),
              R"({"t":"rc","op":"file","dir":"toChild","name":"photo.jpg","size":70000,"status":"done"})");
    const Json& banner = model->banner();
    EXPECT_EQ(banner["transfers"], Json::array());
    EXPECT_EQ(banner["notice"]["dir"], "in");
    EXPECT_EQ(banner["notice"]["name"], "photo.jpg");
    EXPECT_EQ(banner["notice"]["path"], (folder + "/photo (3).jpg").toStdString());
    EXPECT_TRUE(parseIso(banner["notice"]["at"].get<std::string>()));
    // Keys in their order.
    std::vector<std::string> keys;
    for (auto it = banner.begin(); it != banner.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"transfers", "notice", "sid"}));
}

TEST_F(Transfers, ProgressShowsWhileRunningAndACancelLeavesNoNotice)
{
    open();
    wire.b.bytesPerTick = 16'384 + 64;
    auto t = parentSends("big.bin", QByteArray(2'000'000, 'b'));
    ASSERT_TRUE(runUntil([&] {
        const Json& tr = model->banner()["transfers"];
        return tr.size() == 1 && tr[0]["progress"].get<double>() > 0.1;
    }));
    const Json entry = model->banner()["transfers"][0];
    EXPECT_EQ(entry["dir"], "in");
    EXPECT_EQ(entry["name"], "big.bin");
    EXPECT_LT(entry["progress"].get<double>(), 1.0);
    EXPECT_TRUE(entry["progress"].is_number_float());
    EXPECT_TRUE(QFileInfo::exists(env.receivedDir + "/big.bin.part"));

    model->cancelTransfers();
    ASSERT_TRUE(runUntil([&] { return !t->running(); }));
    EXPECT_EQ(model->banner()["transfers"], Json::array());
    EXPECT_FALSE(model->banner().contains("notice"));
    ASSERT_EQ(fileFrames().size(), 1u);
    EXPECT_EQ(fileFrames()[0]["status"], "cancelled");
    EXPECT_FALSE(QFileInfo::exists(env.receivedDir + "/big.bin.part"));
    EXPECT_FALSE(QFileInfo::exists(env.receivedDir + "/big.bin"));
}

TEST_F(Transfers, ChildSendsAFileAndAnEmptyOneShowsFullProgress)
{
    open();
    writeFile(home + "/drawing.png", QByteArray(40'000, 'd'));
    model->sendFile(home + "/drawing.png");
    ASSERT_TRUE(runUntil([&] { return !parentDone.empty(); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].size(), 40'000);
    ASSERT_TRUE(runUntil([&] { return fileFrames().size() == 1; }));
    EXPECT_EQ(fileFrames()[0]["dir"], "toParent");
    EXPECT_EQ(fileFrames()[0]["status"], "done");
    const Json notice = model->banner()["notice"];
    EXPECT_EQ(notice["dir"], "out");
    EXPECT_EQ(notice["name"], "drawing.png");
    EXPECT_FALSE(notice.contains("path"));

    // An empty file waiting for the parent's answer counts as complete.
    writeFile(home + "/empty.txt", {});
    wire.a.setStalled(true);
    model->sendFile(home + "/empty.txt");
    settle();
    ASSERT_EQ(model->banner()["transfers"].size(), 1u);
    EXPECT_EQ(model->banner()["transfers"][0]["progress"], 1.0);
    EXPECT_EQ(model->banner()["transfers"][0]["dir"], "out");
}

TEST_F(Transfers, OutboxRequestsAreServedOneAtATime)
{
    open();
    writeFile(home + "/one.txt", QByteArray(300'000, '1'));
    writeFile(home + "/two.txt", QByteArray(300'000, '2'));
    writeFile(dir.filePath("elsewhere.txt"), "secret");
    const QString outbox = model->outboxFolder();
    // Requests are named by the microsecond they were made, here during this session.
    const qint64 now = vt.now().toMSecsSinceEpoch() * 1000;
    const QString r100 = QStringLiteral("/%1.req").arg(now + 100), r200 = QStringLiteral("/%1.req").arg(now + 200),
                  r300 = QStringLiteral("/%1.req").arg(now + 300);
    writeFile(outbox + r100, dir.filePath("elsewhere.txt").toUtf8());
    writeFile(outbox + r200, (home + "/one.txt\n").toUtf8());
    writeFile(outbox + r300, (home + "/two.txt").toUtf8());
    writeFile(outbox + "/400.txt", (home + "/two.txt").toUtf8());
    wire.b.bytesPerTick = 32'768;

    // The first request names a file outside the home: taken, dropped, nothing sent.
    vt.advance(RemoteControl::kTickMs);
    settle();
    EXPECT_FALSE(QFileInfo::exists(outbox + r100));
    EXPECT_TRUE(QFileInfo::exists(outbox + r200));
    wire.a.setStalled(true);
    vt.advance(RemoteControl::kTickMs);
    settle();
    EXPECT_FALSE(QFileInfo::exists(outbox + r200));
    EXPECT_TRUE(QFileInfo::exists(outbox + r300));
    // While it runs, later ticks leave the next request alone.
    for (int i = 0; i < 3; ++i) vt.advance(RemoteControl::kTickMs);
    EXPECT_TRUE(QFileInfo::exists(outbox + r300));
    wire.a.setStalled(false);
    ASSERT_TRUE(runUntil([&] { return !QFileInfo::exists(outbox + r300); }));
    ASSERT_TRUE(runUntil([&] { return parentDone.size() == 2; }));
    EXPECT_EQ(received[0], QByteArray(300'000, '1'));
    EXPECT_EQ(received[1], QByteArray(300'000, '2'));
    EXPECT_TRUE(QFileInfo::exists(outbox + "/400.txt"));
}

// A request counts only for the session in which it was made: one left from before this
// session's offer is dropped, never sent.
TEST_F(Transfers, OutboxRequestsOfAnEarlierSessionAreDropped)
{
    writeFile(home + "/old.txt", "old");
    writeFile(home + "/new.txt", "new");
    const qint64 before = vt.now().toMSecsSinceEpoch() * 1000;
    QDir().mkpath(shared + "/inbox/outbox");
    writeFile(shared + QStringLiteral("/inbox/outbox/%1.req").arg(before - 5'000'000), (home + "/old.txt").toUtf8());
    vt.advance(10'000);
    open();
    const QString outbox = model->outboxFolder();
    writeFile(outbox + QStringLiteral("/%1.req").arg(vt.now().toMSecsSinceEpoch() * 1000 + 1), (home + "/new.txt").toUtf8());
    vt.advance(RemoteControl::kTickMs);
    settle();
    ASSERT_TRUE(runUntil([&] { return parentDone.size() == 1; }));
    EXPECT_EQ(received[0], QByteArray("new"));
    EXPECT_TRUE(QDir(outbox).entryList({"*.req"}, QDir::Files).isEmpty());
    for (int i = 0; i < 3; ++i) vt.advance(RemoteControl::kTickMs);
    settle();
    EXPECT_EQ(parentDone.size(), 1u);
}

TEST_F(Transfers, WithoutTheSocketAChosenFileBecomesOneRequest)
{
    make();
    writeOffer(offerJson("s1"));
    model->start();
    settle();
    ASSERT_TRUE(model->offer());
    ASSERT_FALSE(model->hasSocket());
    writeFile(home + "/pick.txt", "x");
    const int peers = rtc.created;
    model->sendFile(home + "/pick.txt");
    const QStringList reqs = QDir(model->outboxFolder()).entryList({"*.req"}, QDir::Files);
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0], QString("%1.req").arg(vt.now().toMSecsSinceEpoch() * 1000));
    EXPECT_EQ(readAll(model->outboxFolder() + "/" + reqs[0]), (home + "/pick.txt").toUtf8());
    EXPECT_EQ(rtc.created, peers);
}

TEST_F(Transfers, HostPublishesItsStateAndTheUiAdoptsOnlyItsOwnSession)
{
    open(true);
    const QString statePath = shared + "/rc_state.json";
    ASSERT_TRUE(QFileInfo::exists(statePath));
    EXPECT_EQ(readAll(statePath), R"({"transfers":[],"sid":"s1"})");
    ctl->onText(R"({"t":"pick"})");
    EXPECT_EQ(readAll(statePath), R"({"transfers":[],"pick":1,"sid":"s1"})");
    // The heartbeat puts it back every 10 s.
    QFile::remove(statePath);
    vt.advance(RemoteControl::kHeartbeatMs);
    EXPECT_TRUE(QFileInfo::exists(statePath));

    // The host's stop removes the file.
    model->stop();
    settle();
    EXPECT_FALSE(QFileInfo::exists(statePath));
}

TEST_F(Transfers, UiShowsTheHostsStateForItsSessionUntilTheHostIsGone)
{
    const QString statePath = shared + "/rc_state.json";
    auto writeState = [&](const char* text, const QDateTime& modified) {
        writeFile(statePath, text);
        QFile f(statePath);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    env.makeInjector = [] { return nullptr; };  // its own start fails
    make();
    writeOffer(offerJson("s1"));
    writeState(R"({"transfers":[],"pick":1,"sid":"s1"})", vt.now());
    model->start();
    settle();
    ASSERT_TRUE(model->offer());
    EXPECT_FALSE(model->hasSocket());
    poll();
    EXPECT_EQ(model->banner()["pick"], 1);
    // A state of another session is not adopted.
    writeState(R"({"transfers":[],"pick":5,"sid":"other"})", vt.now());
    poll();
    EXPECT_EQ(model->banner()["pick"], 1);
    // While the host's state is fresh the banner stays past 45 s.
    writeState(R"({"transfers":[],"pick":2,"sid":"s1"})", vt.now().addSecs(50));
    poll(50'000);
    EXPECT_TRUE(model->offer());
    EXPECT_EQ(model->banner()["pick"], 2);
    // State older than 45 s: the host is gone, and so is the banner.
    poll(46'000);
    EXPECT_FALSE(model->offer());
    EXPECT_EQ(model->banner(), Json::object());
    EXPECT_TRUE(QFileInfo::exists(statePath));  // a UI never deletes it
}

}  // namespace
