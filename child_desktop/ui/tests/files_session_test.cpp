// The file-browsing session over the adapter's fake, a scripted socket and a FileLink on the
// parent's side, in virtual time: offers, the greeting, listings, downloads and refusals, the
// relay reports, the idle stop and every way the session ends.
#include "files/files_session.h"
#include "remote_fixture.h"

#include "wdn/i18n.h"
#include "wdn/testing/fake_channel.h"

#include <QCryptographicHash>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::test;

namespace {

class Files : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        shared = dir.filePath("public");
        home = dir.filePath("home");
        QDir().mkpath(shared);
        QDir().mkpath(home + "/Documents");
        useTestSession(env, rtc, vt, sockets);
        env.home = home;
        env.volumeFolders = QStringList{dir.filePath("media")};
        env.accessMarker = dir.filePath("data/Wardlyn/.files-asked");
        env.print = [this](const QString& t) { printed.push_back(t); };
        before = coreLanguage();
        setCoreLanguage("en");
    }

    void TearDown() override
    {
        model.reset();
        settle();
        setCoreLanguage(before);
    }

    void make()
    {
        model = std::make_unique<FilesSession>(shared + "/files.json", env);
        QObject::connect(model.get(), &FilesSession::changed, [this] { ++notifications; });
    }

    Json offerJson(const std::string& sid, int64_t ageMs = 0) const
    {
        return Json{{"sid", sid},          {"token", "tok-" + sid}, {"url", "ws://127.0.0.1:9/v1/rc/ws?token=old"},
                    {"by", "Mẹ"},          {"ice", Json::array()},  {"kind", "files"},
                    {"at", formatUtcIso(vt.now().addMSecs(-ageMs))}};
    }

    void writeOffer(const Json& offer) { writeText(json::dump(offer)); }
    void writeText(const std::string& text)
    {
        QFile f(shared + "/files.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(text));
    }
    void removeOffer() { QFile::remove(shared + "/files.json"); }

    void poll(int64_t ms = FilesSession::kWatchSlowMs)
    {
        vt.advance(ms);
        settle();
    }

    SocketState& socket() { return *sockets.back(); }

    // Offer taken and socket connected; the parent's offer answered.
    rtc::FakePeerConnection* connect(const std::string& sid = "s1", const std::string& offerSdp = "v=0 offer")
    {
        writeOffer(offerJson(sid));
        if (!model) make();
        model->start();
        settle();
        if (sockets.empty()) return nullptr;
        connectSocket(socket());
        auto* peer = rtc.last();
        if (!peer) return nullptr;
        if (!answerSdp.empty()) peer->answerSdp = answerSdp;
        relay(Json{{"op", "signal"}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", offerSdp}}}}}});
        return peer;
    }

    void relay(const Json& frame)
    {
        relayFrame(socket(), frame);
    }

    // The parent's channel with a FileLink on its side.
    void openChannel()
    {
        channel = std::make_shared<BridgeChannel>("files", wire.a);
        peer->onDataChannel(channel);
        parent = parentLink(wire.b, vt, received, parentDone, [this](const std::string& t) {
            if (auto j = json::parseObject(t)) parentGot.push_back(*j);
        });
        settle();
        poll(10);
    }

    void session(const std::string& sid = "s1", const std::string& offerSdp = "v=0 offer")
    {
        make();
        peer = connect(sid, offerSdp);
        ASSERT_TRUE(peer);
        openChannel();
    }

    void ask(const Json& request)
    {
        wire.b.sendText(json::dump(request));
        poll(10);
    }

    bool runUntil(const std::function<bool()>& pred, int64_t maxMs = 60'000)
    {
        for (int64_t t = 0; t < maxMs && !pred(); t += 10) poll(10);
        return pred();
    }

    std::vector<Json> sentOps(const std::string& op)
    {
        std::vector<Json> out;
        for (const auto& f : socket().sent)
            if (f.value("op", "") == op) out.push_back(f);
        return out;
    }

    void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QTemporaryDir dir;
    QString shared, home;
    std::string answerSdp;  // the fake peer's answer, when set
    std::string before;
    VirtualTime vt;
    rtc::FakeRtcFactory rtc;
    std::vector<std::shared_ptr<SocketState>> sockets;
    std::vector<QString> printed;
    int notifications = 0;
    FilesSessionEnv env;
    std::unique_ptr<FilesSession> model;

    wdn::test::FakeChannel wire{vt};
    rtc::FakePeerConnection* peer = nullptr;
    std::shared_ptr<BridgeChannel> channel;
    std::unique_ptr<FileLink> parent;
    std::vector<QByteArray> received;
    std::vector<TransferPtr> parentDone;
    std::vector<Json> parentGot;
};

TEST_F(Files, OfferIsTakenOnlyWhenFreshUnseenAndWellFormed)
{
    struct Case {
        const char* name;
        std::function<void(Files&)> write;
        bool starts;
        bool prints;
    };
    const std::vector<Case> cases = {
        {"new", [](Files& f) { f.writeOffer(f.offerJson("a", 0)); }, true, false},
        {"1 min 59 s old", [](Files& f) { f.writeOffer(f.offerJson("a", 119'000)); }, true, false},
        {"2 min old", [](Files& f) { f.writeOffer(f.offerJson("a", 120'000)); }, false, false},
        {"in the future", [](Files& f) { f.writeOffer(f.offerJson("a", -3'600'000)); }, true, false},
        {"not JSON", [](Files& f) { f.writeText("{nope"); }, false, true},
        {"no token", [](Files& f) {
             Json o = f.offerJson("a");
             o.erase("token");
             f.writeOffer(o);
         }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sockets.clear();
        printed.clear();
        make();
        c.write(*this);
        model->start();
        settle();
        EXPECT_EQ(model->offer().has_value(), c.starts);
        EXPECT_EQ(sockets.size(), c.starts ? 1u : 0u);
        EXPECT_EQ(!printed.empty(), c.prints);
        if (c.prints) {
            EXPECT_TRUE(printed.back().startsWith("files: "));
        }
        // A malformed file is reported at each check.
        poll();
        if (c.prints) {
            EXPECT_GE(printed.size(), 2u);
        }
        model.reset();
        settle();
    }
    // A seen sid never starts a second session in the same process, even after the first ended.
    sockets.clear();
    make();
    writeOffer(offerJson("s"));
    model->start();
    settle();
    ASSERT_TRUE(model->offer());
    model->stop();
    settle();
    EXPECT_FALSE(model->offer());
    poll();
    EXPECT_FALSE(model->offer());
    EXPECT_EQ(sockets.size(), 1u);
    // A new sid in the same file does.
    writeOffer(offerJson("t"));
    poll();
    ASSERT_TRUE(model->offer());
    EXPECT_EQ(model->offer()->sid, "t");
    EXPECT_EQ(sockets.back()->url.query(), "token=tok-t");
}

TEST_F(Files, AnswersTheParentSayingItTakesLargeListingsAndGreetsWithTheRoots)
{
    QDir(home).mkdir("Desktop");
    // The answer names the largest message this side takes, so listings of up to 256 KiB
    // may go (the channel sends up to the smaller of both sides' sizes).
    const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n";
    answerSdp = head + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\na=sctp-port:5000\r\n";
    const std::string edited = answerSdp + "a=max-message-size:262144\r\n";
    session();
    ASSERT_EQ(peer->localDescriptions.size(), 1u);
    EXPECT_EQ(peer->local, edited);
    ASSERT_EQ(sentOps("signal").size(), 1u);
    EXPECT_EQ(sentOps("signal")[0]["data"]["sdp"]["sdp"], edited);
    EXPECT_FALSE(model->connected());
    peer->emitConnectionState(rtc::ConnectionState::Connected);
    settle();
    EXPECT_TRUE(model->connected());

    ASSERT_FALSE(parentGot.empty());
    const Json& hello = parentGot.front();
    std::vector<std::string> keys;
    for (auto it = hello.begin(); it != hello.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"t", "platform", "access", "roots"}));
    EXPECT_EQ(hello["t"], "hello");
    EXPECT_EQ(hello["platform"], "macos");
    EXPECT_EQ(hello["access"], "full");
    ASSERT_EQ(hello["roots"].size(), 3u);
    EXPECT_EQ(hello["roots"][0]["n"], "Desktop");
    EXPECT_EQ(hello["roots"][1]["n"], "Documents");
    EXPECT_EQ(hello["roots"][2]["n"], "Home folder");
    EXPECT_EQ(hello["roots"][2]["p"], home.toStdString());
}

TEST_F(Files, ListingsAnswerEachRequestWithItsNumber)
{
    writeFile(home + "/Documents/b.txt", "bb");
    QDir(home + "/Documents").mkdir("A");
    session();
    struct Case {
        Json request;
        int64_t req;
        std::optional<std::string> error;
        size_t entries;
    };
    const std::vector<Case> cases = {
        {Json{{"t", "ls"}, {"path", (home + "/Documents").toStdString()}}, 0, std::nullopt, 2},
        {Json{{"t", "ls"}, {"path", (home + "/Documents").toStdString()}, {"req", 7.9}}, 7, std::nullopt, 2},
        {Json{{"t", "ls"}, {"path", ""}, {"req", 2}}, 2, std::nullopt, 2},  // the roots: Documents, home
        {Json{{"t", "ls"}, {"req", 3}}, 3, std::nullopt, 2},
        {Json{{"t", "ls"}, {"path", "/etc"}, {"req", 4}}, 4, "denied", 0},
        {Json{{"t", "ls"}, {"path", (home + "/nope").toStdString()}, {"req", 5}}, 5, "notFound", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::dump(c.request));
        parentGot.clear();
        ask(c.request);
        ASSERT_EQ(parentGot.size(), 1u);
        const Json& r = parentGot[0];
        EXPECT_EQ(r["t"], "ls");
        EXPECT_EQ(r["req"], c.req);
        EXPECT_EQ(r.contains("error"), c.error.has_value());
        if (c.error) {
            EXPECT_EQ(r["error"], *c.error);
        }
        EXPECT_EQ(r["entries"].size(), c.entries);
    }
    // Anything else is no request: no answer, the session goes on.
    parentGot.clear();
    ask(Json{{"t", "rm"}, {"path", "/"}});
    wire.b.sendText("not json");
    poll(10);
    EXPECT_TRUE(parentGot.empty());
    EXPECT_TRUE(model->offer());
}

TEST_F(Files, ListingTooLargeForOneMessageIsAnsweredCutToTheParentsLimit)
{
    // 1,900 entries of about 190 bytes each: some 360 KB of listing, under the count limit.
    const QString many = home + "/Documents/many";
    QDir().mkpath(many);
    for (int i = 0; i < 1900; ++i)
        writeFile(many + QString("/holiday-photo-%1-").arg(i, 4, 10, QChar('0')) + QString(40, QChar('x')) + ".jpg", "j");
    struct Case {
        std::string offerSdp;
        size_t limit;
    } cases[] = {
        {"v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", 65'536},  // none given: 64 KiB
        {"v=0\r\na=max-message-size:16384\r\n", 16'384},
        {"v=0\r\na=max-message-size:262144\r\n", 262'144},  // a browser's
        {"v=0\r\na=max-message-size:1048576\r\n", 262'144},  // at most what this side says it takes
        {"v=0\r\na=max-message-size:0\r\n", 262'144},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offerSdp);
        model.reset();
        settle();
        session("big" + std::to_string(++n), c.offerSdp);
        EXPECT_EQ(model->messageLimit(), c.limit);
        parentGot.clear();
        ask(Json{{"t", "ls"}, {"path", many.toStdString()}, {"req", 9}});
        ASSERT_EQ(parentGot.size(), 1u);
        const Json& r = parentGot[0];
        EXPECT_EQ(r["req"], 9);
        EXPECT_EQ(r["more"], true);
        EXPECT_GT(r["entries"].size(), 0u);
        EXPECT_LT(r["entries"].size(), 1900u);
        EXPECT_LE(channel->texts.back().size(), c.limit);
        EXPECT_GT(channel->texts.back().size(), c.limit * 9 / 10);  // nearly full
        EXPECT_TRUE(printed.empty()) << printed.front().toStdString();
    }
    // A folder that fits is answered whole.
    parentGot.clear();
    ask(Json{{"t", "ls"}, {"path", (home + "/Documents").toStdString()}, {"req", 10}});
    ASSERT_EQ(parentGot.size(), 1u);
    EXPECT_FALSE(parentGot[0].contains("more"));
}

TEST_F(Files, DownloadsAreSentOrRefusedWithAReason)
{
    QByteArray bytes(300'000, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    writeFile(home + "/Documents/photo.jpg", bytes);
    writeFile(home + "/Documents/big.bin", "x");
    ASSERT_EQ(::truncate(QFile::encodeName(home + "/Documents/big.bin").constData(), DesktopFs::kMaxFileBytes + 1), 0);
    session();

    // The first get runs; a second one meanwhile is busy.
    wire.a.setStalled(true);
    ask(Json{{"t", "get"}, {"path", (home + "/Documents/photo.jpg").toStdString()}});
    EXPECT_EQ(model->sending(), QString("photo.jpg"));
    ask(Json{{"t", "get"}, {"path", (home + "/Documents/photo.jpg").toStdString()}});
    wire.a.setStalled(false);
    ASSERT_TRUE(runUntil([&] { return !parentDone.empty(); }));
    EXPECT_EQ(parentDone[0]->state, TransferState::done);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], bytes);
    EXPECT_FALSE(model->sending());
    const auto reports = sentOps("file");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(json::dump(reports[0]), json::dump(Json{{"t", "rc"}, {"op", "file"}, {"dir", "toParent"},
                                                      {"name", "photo.jpg"}, {"size", 300'000}, {"status", "done"}}));

    struct Case {
        QString path;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"/etc/passwd", "denied"},
        {home + "/Documents", "notFound"},
        {home + "/Documents/missing", "notFound"},
        {home + "/Documents/big.bin", "tooLarge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ask(Json{{"t", "get"}, {"path", c.path.toStdString()}});
    }
    std::vector<Json> errors;
    for (const auto& m : parentGot)
        if (m["t"] == "getError") errors.push_back(m);
    ASSERT_EQ(errors.size(), 1u + cases.size());
    EXPECT_EQ(json::dump(errors[0]), json::dump(Json{{"t", "getError"},
                                                     {"path", (home + "/Documents/photo.jpg").toStdString()},
                                                     {"reason", "busy"}}));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(errors[i + 1]["path"], cases[i].path.toStdString());
        EXPECT_EQ(errors[i + 1]["reason"], cases[i].reason);
    }
    EXPECT_TRUE(model->offer());
}

TEST_F(Files, AFileThatChangesDuringItsDownloadEndsAsAnnounced)
{
    // Grown: delivered at the size announced; shrunk: failed. Either way, one report.
    struct Case {
        const char* what;
        qint64 change;
        TransferState state;
        const char* status;
    } cases[] = {{"grows", 1 << 20, TransferState::done, "done"}, {"shrinks", -(1 << 20), TransferState::failed, "failed"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model.reset();
        settle();
        const QByteArray bytes(3 << 20, 'a');
        const QString path = home + "/Documents/" + c.what + ".bin";
        writeFile(path, bytes);
        parentDone.clear();
        received.clear();
        session("change" + std::to_string(++n));
        // The channel holds what was sent: the rest is read after the change.
        wire.a.setStalled(true);
        ask(Json{{"t", "get"}, {"path", path.toStdString()}});
        ASSERT_TRUE(model->sending());
        ASSERT_TRUE(QFile::resize(path, bytes.size() + c.change));
        wire.a.setStalled(false);
        ASSERT_TRUE(runUntil([&] { return !parentDone.empty(); }));
        EXPECT_EQ(parentDone[0]->state, c.state);
        if (c.state == TransferState::done) {
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0], bytes);
        }
        poll(100);
        const auto reports = sentOps("file");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0]["size"], 3 << 20);
        EXPECT_EQ(reports[0]["status"], c.status);
    }
}

TEST_F(Files, ADownloadCancelledAfterItsEndIsReportedOnce)
{
    writeFile(home + "/Documents/a.txt", "hello");
    session();
    // The parent cancels instead of answering the child's "end".
    std::vector<std::string> ops;
    wire.b.onText = [&](const std::string& text) {
        const auto m = json::parseObject(text);
        if (!m || m->value("t", "") != "file") return;
        ops.push_back(m->value("op", ""));
        if (m->value("op", "") == "end")
            wire.b.sendText(json::dump(Json{{"t", "file"}, {"op", "cancel"}, {"id", m->value("id", "")}}));
    };
    ask(Json{{"t", "get"}, {"path", (home + "/Documents/a.txt").toStdString()}});
    poll(1'000);
    EXPECT_EQ(ops, (std::vector<std::string>{"start", "end"}));
    EXPECT_FALSE(model->sending());
    const auto reports = sentOps("file");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["status"], "cancelled");
    EXPECT_TRUE(model->offer());
}

TEST_F(Files, FilesFromTheParentAreRefusedAndReported)
{
    session();
    parent->send("gift.txt", 5, bytesChunks("hello"));
    ASSERT_TRUE(runUntil([&] { return !parentDone.empty(); }));
    EXPECT_EQ(parentDone[0]->state, TransferState::failed);
    const auto reports = sentOps("file");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["dir"], "toParent");
    EXPECT_EQ(reports[0]["name"], "gift.txt");
    EXPECT_EQ(reports[0]["status"], "failed");
    EXPECT_FALSE(model->sending());
    EXPECT_TRUE(model->offer());
}

TEST_F(Files, IdleSessionEndsAfterTenMinutesButNotDuringADownload)
{
    writeFile(home + "/Documents/a.bin", QByteArray(10 << 20, 'a'));
    session();
    // Each request restarts the idle time.
    poll(FilesSession::kIdleMs - 1'000);
    ask(Json{{"t", "ls"}});
    poll(FilesSession::kIdleMs - 1'000);
    EXPECT_TRUE(model->offer());

    // A download longer than the idle time (one 16 KiB message a second) keeps the session.
    wire.a.bytesPerTick = 1;
    wire.a.deliveryMs = 1'000;
    ask(Json{{"t", "get"}, {"path", (home + "/Documents/a.bin").toStdString()}});
    for (int i = 0; i < 61; ++i) poll(10'000);
    EXPECT_TRUE(model->offer());
    EXPECT_TRUE(model->sending());
    wire.a.bytesPerTick = 0;
    wire.a.deliveryMs = 1;
    ASSERT_TRUE(runUntil([&] { return !parentDone.empty(); }));
    // It ends 600 s after the transfer's end.
    poll(FilesSession::kIdleMs - 100);
    EXPECT_TRUE(model->offer());
    poll(200);
    EXPECT_FALSE(model->offer());
    EXPECT_EQ(sentOps("end").size(), 1u);
}

TEST_F(Files, OfferFileGoneDuringADownloadFailsItAndEndsTheSession)
{
    writeFile(home + "/Documents/a.bin", QByteArray(200'000, 'a'));
    session();
    wire.a.setStalled(true);
    ask(Json{{"t", "get"}, {"path", (home + "/Documents/a.bin").toStdString()}});
    ASSERT_TRUE(model->sending());
    removeOffer();
    poll(FilesSession::kWatchFastMs);
    EXPECT_FALSE(model->offer());
    EXPECT_FALSE(model->sending());
    EXPECT_EQ(sentOps("end").size(), 1u);
    EXPECT_EQ(rtc.created, 1);
    // The report of the failed transfer does not outlive the socket.
    EXPECT_TRUE(sentOps("file").empty());
}

TEST_F(Files, EverySessionEndEndsItOnce)
{
    struct Case {
        const char* name;
        std::function<void(Files&)> end;
    };
    const std::vector<Case> cases = {
        {"offer file removed", [](Files& f) { f.removeOffer(); f.poll(FilesSession::kWatchFastMs); }},
        {"relay end", [](Files& f) { f.relay(Json{{"op", "end"}, {"reason", "parent"}}); }},
        {"socket closed", [](Files& f) {
             f.socket().connected = false;
             f.socket().socket->onClosed(1006, "gone");
         }},
        {"socket error", [](Files& f) { f.socket().socket->onError("reset"); }},
        {"peer failed", [](Files& f) { f.peer->emitConnectionState(rtc::ConnectionState::Failed); }},
        {"peer closed", [](Files& f) { f.peer->emitConnectionState(rtc::ConnectionState::Closed); }},
        {"channel closed", [](Files& f) {
             f.channel->close();
             f.channel->onClose();
         }},
        {"idle", [](Files& f) { f.poll(FilesSession::kIdleMs); }},
        {"stop", [](Files& f) { f.model->stop(); }},
        {"dispose", [](Files& f) { f.model->dispose(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sockets.clear();
        parentGot.clear();
        session();
        SocketState& s = socket();
        c.end(*this);
        settle();
        poll(FilesSession::kSocketCloseWaitMs);
        EXPECT_FALSE(model->offer());
        EXPECT_FALSE(model->hasSocket());
        EXPECT_FALSE(model->connected());
        EXPECT_FALSE(model->idleTimerRunning());
        // The peer connection is closed and let go; the socket closed once, with one "end".
        EXPECT_TRUE(rtc.peers.empty());
        EXPECT_LE(s.closeCalls, 1);
        auto ends = [&s] {
            int n = 0;
            for (const auto& f : s.sent) n += f.value("op", "") == "end";
            return n;
        };
        EXPECT_LE(ends(), 1);
        const int closes = s.closeCalls, endsBefore = ends();
        // Later triggers change nothing.
        model->stop();
        removeOffer();
        poll(FilesSession::kIdleMs);
        EXPECT_EQ(s.closeCalls, closes);
        EXPECT_EQ(ends(), endsBefore);
        model.reset();
        settle();
        EXPECT_TRUE(rtc.peers.empty());
        channel.reset();
        parent.reset();
    }
}

TEST_F(Files, SetUpFailureEndsTheSessionAndTheSocketThatComesLateIsLetGo)
{
    make();
    writeOffer(offerJson("s1"));
    model->start();
    settle();
    ASSERT_EQ(sockets.size(), 1u);
    socket().socket->onError("403 for ws://127.0.0.1:9/v1/rc/ws?token=tok-s1");
    settle();
    ASSERT_FALSE(printed.empty());
    EXPECT_TRUE(printed.back().startsWith("files: "));
    EXPECT_FALSE(printed.back().contains("tok-s1"));
    EXPECT_FALSE(model->offer());
    EXPECT_FALSE(model->hasSocket());
    EXPECT_EQ(rtc.created, 0);

    // The offer file stopped while the socket connects: the socket is let go at once.
    writeOffer(offerJson("s2"));
    poll();
    ASSERT_EQ(sockets.size(), 2u);
    removeOffer();
    poll(FilesSession::kWatchFastMs);
    EXPECT_FALSE(model->offer());
    EXPECT_EQ(socket().closeCalls, 1);
    if (socket().socket && socket().socket->onConnected) {
        socket().connected = true;
        socket().socket->onConnected();
    }
    settle();
    EXPECT_FALSE(model->hasSocket());
    EXPECT_EQ(rtc.created, 0);
}

TEST_F(Files, AccessPromptRunsOncePerUserWithoutHoldingTheWatch)
{
    make();
    writeOffer(offerJson("s1"));
    model->start();
    settle();
    // The watch took the offer before the prompt's turn.
    EXPECT_TRUE(model->offer());
    poll(1);
    ASSERT_TRUE(QFileInfo::exists(env.accessMarker));
    QFile f(env.accessMarker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray first = f.readAll();
    EXPECT_TRUE(parseIso(first.toStdString()));
    f.close();
    model.reset();
    settle();

    vt.advance(3'600'000);
    make();
    model->start();
    poll(1);
    QFile again(env.accessMarker);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), first);

    // The default marker lives in the user's data folder, not a "Library" folder of a Linux home.
    EXPECT_FALSE(FilesSession::accessMarkerPath().contains("Library"));
    EXPECT_TRUE(FilesSession::accessMarkerPath().endsWith("/Wardlyn/.files-asked"));
}

TEST_F(Files, BannerShowsWhoBrowsesAndWhatIsSent)
{
    writeFile(home + "/Documents/a.bin", QByteArray(100'000, 'a'));
    session();
    EXPECT_EQ(FilesBanner(*model).mainText(), QString("Your parents are about to view files on this device"));
    peer->emitConnectionState(rtc::ConnectionState::Connected);
    settle();
    EXPECT_EQ(FilesBanner(*model).mainText(), QString("Mẹ is viewing files on this device"));
    EXPECT_TRUE(FilesBanner(*model).sendingText().isEmpty());
    wire.a.setStalled(true);
    ask(Json{{"t", "get"}, {"path", (home + "/Documents/a.bin").toStdString()}});
    EXPECT_EQ(FilesBanner(*model).sendingText(), QString("Sending to your parents: a.bin"));
    EXPECT_EQ(FilesBanner(*model).height(), FilesBanner::kHeight);
}

}  // namespace
