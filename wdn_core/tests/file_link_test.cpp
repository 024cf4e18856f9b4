#include "wdn/file_link.h"

#include "wdn/json.h"
#include "wdn/testing/fake_channel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wdn;
using wdn::test::FakeChannel;

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

QByteArray pattern(int64_t size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int64_t i = 0; i < size; ++i) out[qsizetype(i)] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return out;
}

// A file of the given size that is never held in memory.
class ZeroChunks : public ChunkStream {
public:
    explicit ZeroChunks(int64_t size) : m_left(size) {}
    Read next(QByteArray& out) override
    {
        if (m_left == 0) return Read::end;
        out = m_block.left(std::min<int64_t>(m_left, m_block.size()));
        m_left -= out.size();
        return Read::chunk;
    }
    void cancel() override { *cancelled = true; }
    // Outlives the stream: a link that refuses a file cancels its stream and lets go of it.
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);

private:
    int64_t m_left;
    QByteArray m_block{64 * KiB, '\0'};
};

// Keeps what it is given; can fail, or complete its writes later.
class TestSink : public TransferSink {
public:
    void add(const QByteArray& bytes, std::function<void(bool)> done) override
    {
        auto finish = [this, bytes, done] {
            if (failAdd) return done(false);
            data += bytes;
            done(true);
        };
        if (hold) {
            held.push_back(finish);
        } else if (timers && addDelayMs > 0) {
            timers->start(addDelayMs, finish);
        } else {
            finish();
        }
    }
    void close(std::function<void(bool, std::optional<QString>)> done) override
    {
        closed = true;
        done(!failClose, failClose ? std::nullopt : path);
    }
    void abort(std::function<void()> done) override
    {
        aborted = true;
        done();
    }
    // Completes the writes held so far (and those they let through) at once.
    void release()
    {
        hold = false;
        auto pending = std::move(held);
        held.clear();
        for (auto& f : pending) f();
    }

    QByteArray data;
    bool closed = false;
    bool aborted = false;
    std::optional<QString> path = QStringLiteral("/saved/file.bin");
    bool failAdd = false;
    bool failClose = false;
    bool hold = false;
    std::vector<std::function<void()>> held;
    TimerSource* timers = nullptr;
    int addDelayMs = 0;
};

struct Update {
    TransferPtr t;
    TransferState state;
    int64_t bytes;
};

// One FileLink on one end of the fake channel, with what it reported.
struct Side {
    Side(VirtualTime& vt, FakeChannel::End& e)
        : end(e),
          link(
              FileLink::Callbacks{
                  [this](const std::string& s) { return end.sendText(s); },
                  [this](const QByteArray& b) { return end.sendBinary(b); },
                  [this] { return end.bufferedAmount(); },
                  [this](const QString& name, int64_t size, std::function<void(std::shared_ptr<TransferSink>)> done) {
                      opened.push_back({name, size});
                      auto sink = refuse ? nullptr : std::make_shared<TestSink>();
                      if (sink && prepare) prepare(*sink);
                      if (sink) sinks.push_back(sink);
                      done(sink);
                  },
                  [this](const TransferPtr& t) { updates.push_back({t, t->state, t->bytes}); }},
              vt, vt)
    {
        end.onText = [this](const std::string& s) { link.onText(s); };
        end.onBinary = [this](const QByteArray& b) { link.onBinary(b); };
    }

    std::vector<Update> updatesOf(const TransferPtr& t) const
    {
        std::vector<Update> out;
        for (const auto& u : updates)
            if (u.t == t) out.push_back(u);
        return out;
    }

    FakeChannel::End& end;
    bool refuse = false;
    std::function<void(TestSink&)> prepare;
    std::vector<std::pair<QString, int64_t>> opened;
    std::vector<std::shared_ptr<TestSink>> sinks;
    std::vector<Update> updates;
    FileLink link;
};

struct Pair {
    VirtualTime vt;
    FakeChannel ch{vt};
    Side a{vt, ch.a};
    Side b{vt, ch.b};
};

// A FileLink on end a; end b is driven by hand.
struct Raw {
    Raw()
    {
        ch.b.onText = [this](const std::string& s) { got.push_back(*json::parseObject(s)); };
        ch.b.onBinary = [this](const QByteArray& bytes) { binary += bytes.size(); };
    }
    void text(const Json& m)
    {
        ch.b.sendText(json::dump(m));
        vt.advance(5);
    }
    void bytes(int64_t n)
    {
        for (int64_t sent = 0; sent < n; sent += FileLink::kSliceBytes)
            ch.b.sendBinary(QByteArray(std::min<int64_t>(FileLink::kSliceBytes, n - sent), 'x'));
        vt.advance(5);
    }
    std::vector<std::string> ops() const
    {
        std::vector<std::string> out;
        for (const auto& m : got) out.push_back(m.value("op", ""));
        return out;
    }

    VirtualTime vt;
    FakeChannel ch{vt};
    Side a{vt, ch.a};
    std::vector<Json> got;
    int64_t binary = 0;
};

Json msg(const char* op, const std::string& id, Json more = Json::object())
{
    Json m = {{"t", "file"}, {"op", op}, {"id", id}};
    for (auto& [k, v] : more.items()) m[k] = v;
    return m;
}

std::vector<std::string> opsOf(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (const auto& s : texts) out.push_back(json::parseObject(s)->value("op", ""));
    return out;
}

std::vector<int64_t> gotBytes(const std::vector<std::string>& texts)
{
    std::vector<int64_t> out;
    for (const auto& s : texts) {
        const auto m = *json::parseObject(s);
        if (m.value("op", "") == "got") out.push_back(m.at("bytes").get<int64_t>());
    }
    return out;
}

void runUntilDone(VirtualTime& vt, const TransferPtr& t, int64_t limitMs = 600'000)
{
    for (int64_t ms = 0; t->running() && ms < limitMs; ms += 10) vt.advance(10);
}

}  // namespace

TEST(FileLink, MovesFilesIntactWithTheirWireMessages)
{
    struct Case {
        int64_t size;
        int chunk;  // bytes per chunk of the stream
        std::vector<int64_t> gots;  // what the receiver acknowledges
    } cases[] = {
        {0, 65'536, {}},  // start, end, ok: the sink opens and closes, nothing to acknowledge
        {1, 65'536, {1}},
        {16 * KiB, 65'536, {16 * KiB}},
        {16 * KiB + 1, 65'536, {16 * KiB + 1}},
        {256 * KiB, 65'536, {256 * KiB}},  // exactly one "got"
        {256 * KiB + 1, 65'536, {256 * KiB, 256 * KiB + 1}},
        // Slices never span chunks: 6 x 16 KiB and 1,696 bytes per chunk.
        {300'000, 100'000, {265'536, 300'000}},
        {3 * MiB + 7, 65'536, {}},  // past the acknowledgement window; every 256 KiB, then the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Pair p;
        const QByteArray data = pattern(c.size);
        TransferPtr result;
        auto t = p.a.link.send("photo.jpg", c.size, bytesChunks(data, c.chunk), [&](const TransferPtr& r) { result = r; });
        runUntilDone(p.vt, t);
        p.vt.advance(10);

        ASSERT_EQ(result, t);
        EXPECT_EQ(t->state, TransferState::done);
        EXPECT_EQ(t->bytes, c.size);
        EXPECT_EQ(t->path, QStringLiteral("/saved/file.bin"));
        ASSERT_EQ(p.b.sinks.size(), 1u);
        EXPECT_EQ(p.b.sinks[0]->data, data);
        EXPECT_TRUE(p.b.sinks[0]->closed);
        EXPECT_FALSE(p.b.sinks[0]->aborted);
        EXPECT_EQ(p.b.opened[0], std::make_pair(QStringLiteral("photo.jpg"), c.size));

        auto in = p.b.link.inTransfer();
        ASSERT_TRUE(in);
        EXPECT_EQ(in->id, t->id);
        EXPECT_EQ(in->state, TransferState::done);
        EXPECT_EQ(in->path, QStringLiteral("/saved/file.bin"));

        // No message carries more than one slice; none goes out after the end.
        for (int64_t n : p.ch.a.sentBinarySizes) EXPECT_LE(n, FileLink::kSliceBytes);
        if (c.chunk == 100'000) {
            const std::vector<int64_t> perChunk{16'384, 16'384, 16'384, 16'384, 16'384, 16'384, 1'696};
            std::vector<int64_t> want;
            for (int i = 0; i < 3; ++i) want.insert(want.end(), perChunk.begin(), perChunk.end());
            EXPECT_EQ(p.ch.a.sentBinarySizes, want);
        }
        const auto aOps = opsOf(p.ch.a.sentTexts);
        EXPECT_EQ(aOps, (std::vector<std::string>{"start", "end"}));
        const auto start = *json::parseObject(p.ch.a.sentTexts[0]);
        EXPECT_EQ(json::dump(start), json::dump(msg("start", t->id.toStdString(),
                                                    {{"name", "photo.jpg"}, {"size", c.size}})));

        auto gots = gotBytes(p.ch.b.sentTexts);
        if (c.size == 3 * MiB + 7) {
            ASSERT_EQ(gots.size(), 13u);
            for (size_t i = 0; i + 1 < gots.size(); ++i) EXPECT_EQ(gots[i], int64_t(i + 1) * 256 * KiB);
            EXPECT_EQ(gots.back(), c.size);
        } else {
            EXPECT_EQ(gots, c.gots);
        }
        EXPECT_EQ(opsOf(p.ch.b.sentTexts).back(), "ok");
        EXPECT_EQ(p.a.link.peerAcks(), c.size == 0 ? std::nullopt : std::optional<bool>(true));

        // Progress every 256 KiB and the end; the end is reported once on each side.
        const auto ups = p.a.updatesOf(t);
        EXPECT_EQ(ups.front().state, TransferState::running);
        EXPECT_EQ(ups.back().state, TransferState::done);
        EXPECT_EQ(ups.size(), size_t(2 + c.size / (256 * KiB)));
        const auto inUps = p.b.updatesOf(in);
        EXPECT_EQ(inUps.back().state, TransferState::done);
        EXPECT_EQ(inUps.size(), 2 + gots.size());
    }
}

TEST(FileLink, SendsFromAFileAndNamesTransfersByTimeAndCounter)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.txt");
    const QByteArray data = pattern(200 * KiB + 3);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    Pair p;
    auto t1 = p.a.link.send(path, data.size(), fileChunks(path));
    EXPECT_EQ(t1->id, QString::number(p.vt.nowMs() * 1000) + "-0");
    EXPECT_EQ(t1->name, "notes.txt");
    runUntilDone(p.vt, t1);
    EXPECT_EQ(t1->state, TransferState::done);
    EXPECT_EQ(p.b.sinks[0]->data, data);

    // A file that cannot be read: the peer is told to cancel, and the sink is thrown away.
    auto t2 = p.a.link.send("gone.txt", 10, fileChunks(dir.filePath("missing")));
    EXPECT_TRUE(t2->id.endsWith("-1"));
    runUntilDone(p.vt, t2);
    p.vt.advance(10);
    EXPECT_EQ(t2->state, TransferState::failed);
    EXPECT_EQ(opsOf(p.ch.a.sentTexts).back(), "cancel");
    EXPECT_EQ(p.b.link.inTransfer()->state, TransferState::cancelled);
    EXPECT_TRUE(p.b.sinks[1]->aborted);
}

TEST(FileLink, SizeLimitOnBothSides)
{
    // Exactly the limit: the sender announces it and the receiver opens a sink for it.
    {
        Pair p;
        auto t = p.a.link.send("big.iso", FileLink::kMaxFileBytes, std::make_unique<ZeroChunks>(FileLink::kMaxFileBytes));
        p.vt.advance(30);
        EXPECT_TRUE(t->running());
        EXPECT_EQ(p.b.opened, (std::vector<std::pair<QString, int64_t>>{{"big.iso", FileLink::kMaxFileBytes}}));
        EXPECT_TRUE(p.b.link.inTransfer()->running());
        p.a.link.cancel(t);
        p.vt.advance(30);
        EXPECT_EQ(p.b.link.inTransfer()->state, TransferState::cancelled);
        EXPECT_TRUE(p.b.sinks[0]->aborted);
    }
    // One byte more fails at once on the sender; nothing goes out.
    {
        Pair p;
        auto stream = std::make_unique<ZeroChunks>(FileLink::kMaxFileBytes + 1);
        const std::shared_ptr<bool> cancelled = stream->cancelled;
        TransferPtr result;
        auto t = p.a.link.send("big.iso", FileLink::kMaxFileBytes + 1, std::move(stream), [&](auto r) { result = r; });
        EXPECT_EQ(result, t);
        EXPECT_EQ(t->state, TransferState::failed);
        EXPECT_TRUE(*cancelled);
        EXPECT_EQ(p.a.updates.size(), 1u);
        EXPECT_TRUE(p.ch.a.sentTexts.empty());
    }
    // The receiver refuses what it cannot take, without telling its session.
    for (Json size : {Json(FileLink::kMaxFileBytes + 1), Json(-1), Json(1e300)}) {
        Raw r;
        r.text(msg("start", "7-0", {{"name", "x"}, {"size", size}}));
        EXPECT_EQ(json::dump(r.got.at(0)), json::dump(msg("error", "7-0", {{"reason", "tooLarge"}}))) << size;
        EXPECT_TRUE(r.a.updates.empty());
        EXPECT_TRUE(r.a.opened.empty());
    }
}

TEST(FileLink, PeerThatNeverAcknowledgesIsWaitedForOnce)
{
    Pair p;
    p.ch.b.drop = [](const FakeChannel::Message& m) { return !m.binary && m.text().find("\"got\"") != std::string::npos; };
    const QByteArray data = pattern(6 * MiB);

    const int64_t start1 = p.vt.nowMs();
    auto t1 = p.a.link.send("a.bin", data.size(), bytesChunks(data));
    runUntilDone(p.vt, t1);
    const int64_t took1 = p.vt.nowMs() - start1;
    EXPECT_EQ(t1->state, TransferState::done);
    EXPECT_EQ(p.a.link.peerAcks(), false);
    EXPECT_GE(took1, 3000);
    EXPECT_LT(took1, 3500);

    // For the rest of the link's life it streams without waiting.
    const int64_t start2 = p.vt.nowMs();
    auto t2 = p.a.link.send("b.bin", data.size(), bytesChunks(data));
    runUntilDone(p.vt, t2);
    EXPECT_EQ(t2->state, TransferState::done);
    EXPECT_LT(p.vt.nowMs() - start2, 500);
    EXPECT_EQ(p.b.sinks[1]->data, data);
}

TEST(FileLink, SenderStaysWithinBufferAndAcknowledgementWindow)
{
    Pair p;
    // A slow link: 64 KiB per millisecond.
    p.ch.a.bytesPerTick = 64 * KiB;
    int64_t maxBuffered = 0, maxAhead = 0, lastGot = 0;
    p.ch.a.drop = [&](const FakeChannel::Message&) {
        maxBuffered = std::max(maxBuffered, p.ch.a.bufferedAmount());
        return false;
    };
    p.ch.b.drop = [&](const FakeChannel::Message& m) {
        if (!m.binary && m.text().find("\"got\"") != std::string::npos)
            lastGot = json::parseObject(m.text())->at("bytes").get<int64_t>();
        return false;
    };
    const QByteArray data = pattern(5 * MiB);
    auto t = p.a.link.send("a.bin", data.size(), bytesChunks(data));
    for (int i = 0; i < 100'000 && t->running(); ++i) {
        maxBuffered = std::max(maxBuffered, p.ch.a.bufferedAmount());
        maxAhead = std::max(maxAhead, p.ch.a.sentBinaryBytes - lastGot);
        p.vt.advance(1);
    }
    EXPECT_EQ(t->state, TransferState::done);
    EXPECT_LE(maxBuffered, FileLink::kMaxBufferedBytes + FileLink::kSliceBytes + 64 * KiB);
    EXPECT_LE(maxAhead, FileLink::kMaxUnackedBytes + FileLink::kSliceBytes + FileLink::kMaxBufferedBytes);
}

TEST(FileLink, PeerCancelDuringBufferWaitEndsTheSendWithOneUpdate)
{
    Raw r;
    r.ch.a.setStalled(true);  // the buffer never drains
    TransferPtr result;
    auto t = r.a.link.send("a.bin", 4 * MiB, std::make_unique<ZeroChunks>(4 * MiB), [&](auto x) { result = x; });
    r.vt.advance(100);
    ASSERT_TRUE(t->running());
    const int64_t sent = r.ch.a.sentBinaryBytes;
    EXPECT_GE(sent, FileLink::kMaxBufferedBytes - FileLink::kSliceBytes);
    EXPECT_LE(sent, FileLink::kMaxBufferedBytes + FileLink::kSliceBytes);
    const size_t before = r.a.updatesOf(t).size();

    r.a.link.onText(json::dump(msg("cancel", t->id.toStdString())));
    r.vt.advance(100);
    EXPECT_EQ(t->state, TransferState::cancelled);
    EXPECT_EQ(result, t);
    EXPECT_EQ(r.a.updatesOf(t).size(), before + 1);
    EXPECT_EQ(r.ch.a.sentBinaryBytes, sent);
    EXPECT_EQ(opsOf(r.ch.a.sentTexts), std::vector<std::string>{"start"});  // no reply to a cancel
}

TEST(FileLink, AnswerToEndIsAwaitedFor120Seconds)
{
    Raw r;
    TransferPtr result;
    auto t = r.a.link.send("a.txt", 5, bytesChunks("hello"), [&](auto x) { result = x; });
    r.vt.advance(119'000);
    EXPECT_TRUE(t->running());
    EXPECT_EQ(r.ops(), (std::vector<std::string>{"start", "end"}));
    r.vt.advance(1'000);
    EXPECT_EQ(t->state, TransferState::failed);
    EXPECT_EQ(result, t);
    EXPECT_EQ(r.a.updatesOf(t).back().state, TransferState::failed);
    r.vt.advance(1'000);
    EXPECT_EQ(r.ops(), (std::vector<std::string>{"start", "end"}));  // nothing more is said

    // Cancelling while waiting for the answer: the send ends, and its end is reported once.
    TransferPtr result2;
    auto t2 = r.a.link.send("b.txt", 5, bytesChunks("hello"), [&](auto x) { result2 = x; });
    r.vt.advance(1'000);
    const size_t before = r.a.updatesOf(t2).size();
    r.a.link.cancel(t2);
    r.vt.advance(10);
    EXPECT_EQ(t2->state, TransferState::cancelled);
    EXPECT_EQ(result2, t2);
    EXPECT_EQ(r.a.updatesOf(t2).size(), before + 1);
    EXPECT_EQ(r.ops().back(), "cancel");

    // An answer for another id changes nothing.
    auto t3 = r.a.link.send("c.txt", 5, bytesChunks("hello"));
    r.vt.advance(10);
    r.text(msg("ok", "other"));
    r.text(msg("error", "other", {{"reason", "io"}}));
    EXPECT_TRUE(t3->running());
    r.text(msg("ok", t3->id.toStdString(), {{"path", "/p/c.txt"}}));
    EXPECT_EQ(t3->state, TransferState::done);
    EXPECT_EQ(t3->path, "/p/c.txt");
}

TEST(FileLink, EveryEndIsReportedOnce)
{
    // However the end of a send that awaits the answer to its "end" is reached.
    struct Case {
        const char* what;
        std::function<void(Raw&, const TransferPtr&)> end;
        TransferState state;
    } cases[] = {
        {"the peer cancels after the end", [](Raw& r, const TransferPtr& t) { r.text(msg("cancel", t->id.toStdString())); },
         TransferState::cancelled},
        {"cancelled here", [](Raw& r, const TransferPtr& t) { r.a.link.cancel(t); }, TransferState::cancelled},
        {"the link closes", [](Raw& r, const TransferPtr&) { r.a.link.close(); }, TransferState::failed},
        {"the peer answers twice", [](Raw& r, const TransferPtr& t) {
             r.text(msg("ok", t->id.toStdString()));
             r.text(msg("cancel", t->id.toStdString()));
         }, TransferState::done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Raw r;
        int calls = 0;
        auto t = r.a.link.send("a.txt", 5, bytesChunks("hello"), [&](auto) { ++calls; });
        r.vt.advance(100);
        ASSERT_EQ(r.ops(), (std::vector<std::string>{"start", "end"}));
        c.end(r, t);
        r.vt.advance(1'000);
        EXPECT_EQ(t->state, c.state);
        EXPECT_EQ(calls, 1);
        const auto ups = r.a.updatesOf(t);
        EXPECT_EQ(std::count_if(ups.begin(), ups.end(), [](const Update& u) { return u.state != TransferState::running; }), 1);
        EXPECT_EQ(ups.back().state, c.state);
    }
}

TEST(FileLink, SendsExactlyTheAnnouncedSize)
{
    // A file read while it grows or shrinks: what was announced goes out, or the transfer fails.
    struct Case {
        const char* what;
        int64_t announced;
        int64_t streamed;
        TransferState state;
    } cases[] = {
        {"grew while sent", 300 * KiB, 450 * KiB, TransferState::done},
        {"grew from empty", 0, 10 * KiB, TransferState::done},
        {"as announced", 300 * KiB, 300 * KiB, TransferState::done},
        {"shrank while sent", 300 * KiB, 200 * KiB, TransferState::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        const QByteArray bytes = pattern(c.streamed);
        auto t = p.a.link.send("a.bin", c.announced, bytesChunks(bytes));
        runUntilDone(p.vt, t);
        p.vt.advance(50);
        EXPECT_EQ(t->state, c.state);
        EXPECT_EQ(p.ch.a.sentBinaryBytes, std::min(c.announced, c.streamed));
        ASSERT_EQ(p.b.sinks.size(), 1u);
        if (c.state == TransferState::done) {
            EXPECT_EQ(p.b.sinks[0]->data, bytes.left(qsizetype(c.announced)));
        }
        EXPECT_EQ(p.b.link.inTransfer()->state, c.state);
    }
}

TEST(FileLink, BusyOnBothSides)
{
    Raw r;
    auto t1 = r.a.link.send("a.bin", 4 * MiB, std::make_unique<ZeroChunks>(4 * MiB));
    auto t2 = r.a.link.send("b.bin", 10, bytesChunks("0123456789"));
    EXPECT_TRUE(t1->running());
    EXPECT_EQ(t2->state, TransferState::failed);
    EXPECT_EQ(r.a.updatesOf(t2).size(), 1u);
    r.vt.advance(10);
    EXPECT_EQ(r.ops(), std::vector<std::string>{"start"});

    r.text(msg("start", "9-0", {{"name", "one"}, {"size", 100}}));
    r.text(msg("start", "9-1", {{"name", "two"}, {"size", 100}}));
    EXPECT_EQ(json::dump(r.got.back()), json::dump(msg("error", "9-1", {{"reason", "busy"}})));
    EXPECT_EQ(r.a.link.inTransfer()->id, "9-0");
    EXPECT_EQ(r.a.opened.size(), 1u);
    for (const auto& u : r.a.updates) EXPECT_NE(u.t->id, "9-1");
}

TEST(FileLink, RefusedFileEndsTheSendAndIsReported)
{
    Pair p;
    p.b.refuse = true;
    TransferPtr result;
    auto t = p.a.link.send("a.bin", 3 * MiB, std::make_unique<ZeroChunks>(3 * MiB), [&](auto x) { result = x; });
    runUntilDone(p.vt, t);
    p.vt.advance(50);
    EXPECT_EQ(t->state, TransferState::failed);
    EXPECT_EQ(result, t);
    EXPECT_LT(p.ch.a.sentBinaryBytes, 3 * MiB);  // it stopped streaming
    EXPECT_EQ(json::dump(*json::parseObject(p.ch.b.sentTexts.at(0))),
              json::dump(msg("error", t->id.toStdString(), {{"reason", "refused"}})));
    const auto in = p.b.link.inTransfer();
    EXPECT_EQ(in->state, TransferState::failed);
    EXPECT_EQ(p.b.updatesOf(in).back().state, TransferState::failed);
    // The sender's session hears of the end exactly once.
    const auto ups = p.a.updatesOf(t);
    EXPECT_EQ(ups.back().state, TransferState::failed);
    EXPECT_EQ(std::count_if(ups.begin(), ups.end(), [](const Update& u) { return u.state != TransferState::running; }), 1);
}

TEST(FileLink, ReceiverRejectsWrongLengthsAndFailedWrites)
{
    struct Case {
        const char* what;
        int64_t announced;
        int64_t sent;
        std::function<void(TestSink&)> prepare;
        const char* reply;  // last message of the receiver
        TransferState state;
        bool closed;
    } cases[] = {
        {"more data than announced", 10, 20, {}, "cancel", TransferState::cancelled, false},
        {"less data than announced", 10, 5, {}, "error", TransferState::failed, false},
        {"a write fails", 50 * KiB, 50 * KiB, [](TestSink& s) { s.failAdd = true; }, "error", TransferState::failed, false},
        {"closing fails", 10, 10, [](TestSink& s) { s.failClose = true; }, "error", TransferState::failed, true},
        {"complete", 10, 10, {}, "ok", TransferState::done, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Raw r;
        r.a.prepare = c.prepare;
        r.text(msg("start", "5-0", {{"name", "f.txt"}, {"size", c.announced}}));
        r.bytes(c.sent);
        r.text(msg("end", "5-0"));
        const auto in = r.a.link.inTransfer();
        EXPECT_EQ(in->state, c.state);
        EXPECT_EQ(r.a.updatesOf(in).back().state, c.state);
        ASSERT_FALSE(r.got.empty());
        EXPECT_EQ(r.got.back().value("op", ""), c.reply);
        if (std::string(c.reply) == "error") {
            EXPECT_EQ(r.got.back().value("reason", ""), "io");
        } else if (std::string(c.reply) == "ok") {
            EXPECT_EQ(r.got.back().value("path", ""), "/saved/file.bin");
        }
        EXPECT_EQ(r.a.sinks[0]->aborted, c.state != TransferState::done);
        EXPECT_EQ(r.a.sinks[0]->closed, c.closed);
    }

    // An "end" for another id is ignored; a sink that gives no path answers "ok" without one.
    Raw r;
    r.a.prepare = [](TestSink& s) { s.path.reset(); };
    r.text(msg("start", "6-0", {{"name", "g"}, {"size", 3}}));
    r.bytes(3);
    r.text(msg("end", "6-9"));
    EXPECT_TRUE(r.a.link.inTransfer()->running());
    r.text(msg("end", "6-0"));
    EXPECT_EQ(json::dump(r.got.back()), json::dump(msg("ok", "6-0")));
}

TEST(FileLink, OnlyItsOwnMessagesAreTaken)
{
    Raw r;
    struct Case { std::string text; bool taken; } cases[] = {
        {"not json", false},
        {"[1,2]", false},
        {R"("file")", false},
        {R"({"t":"rc","op":"start"})", false},
        {R"({"op":"start","id":"1"})", false},
        {R"({"t":"file","op":"whatever"})", true},
        {R"({"t":"file"})", true},
        // Counts that are not numbers say nothing.
        {R"({"t":"file","op":"start","id":"1","name":"a","size":"12"})", true},
        {R"({"t":"file","op":"got","id":"1","bytes":"12"})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(r.a.link.onText(c.text), c.taken) << c.text;
    r.vt.advance(10);
    EXPECT_TRUE(r.got.empty());
    EXPECT_FALSE(r.a.link.inTransfer());
    EXPECT_EQ(r.a.link.peerAcks(), std::nullopt);

    // Absent fields take their defaults: id "null", name "file", size 0.
    r.text({{"t", "file"}, {"op", "start"}});
    ASSERT_TRUE(r.a.link.inTransfer());
    EXPECT_EQ(r.a.link.inTransfer()->id, "null");
    EXPECT_EQ(r.a.opened.at(0), std::make_pair(QStringLiteral("file"), int64_t(0)));
}

TEST(FileLink, SlowDiskHoldsAcknowledgementsAndBoundsTheQueue)
{
    // A disk that writes one message per 20 ms: the sender is held back by the missing "got"s.
    {
        Pair p;
        p.b.prepare = [&](TestSink& s) {
            s.timers = &p.vt;
            s.addDelayMs = 20;
        };
        int64_t maxQueued = 0;
        p.ch.a.drop = [&](const FakeChannel::Message&) {
            if (auto in = p.b.link.inTransfer(); in && !p.b.sinks.empty())
                maxQueued = std::max(maxQueued, in->bytes - int64_t(p.b.sinks[0]->data.size()));
            return false;
        };
        const QByteArray data = pattern(6 * MiB);
        auto t = p.a.link.send("a.bin", data.size(), bytesChunks(data));
        runUntilDone(p.vt, t, 3'600'000);
        EXPECT_EQ(t->state, TransferState::done);
        EXPECT_EQ(p.b.sinks[0]->data, data);
        EXPECT_EQ(p.a.link.peerAcks(), true);
        EXPECT_LE(maxQueued, FileLink::kWriteQueueAckBytes + FileLink::kMaxUnackedBytes + FileLink::kProgressBytes);
        EXPECT_EQ(gotBytes(p.ch.b.sentTexts).back(), 6 * MiB);
    }
    // The "got" waits until the queue has drained.
    {
        Raw r;
        r.a.prepare = [](TestSink& s) { s.hold = true; };
        r.text(msg("start", "1-0", {{"name", "a"}, {"size", 4 * MiB}}));
        r.bytes(3 * MiB / 2);
        auto gots = [&] {
            std::vector<int64_t> out;
            for (const auto& m : r.got) out.push_back(m.at("bytes").get<int64_t>());
            return out;
        };
        ASSERT_FALSE(gots().empty());
        EXPECT_LE(gots().back(), FileLink::kWriteQueueAckBytes + FileLink::kProgressBytes);
        r.a.sinks[0]->release();
        r.vt.advance(5);
        EXPECT_EQ(gots().back(), 3 * MiB / 2);
        EXPECT_EQ(r.a.sinks[0]->data.size(), 3 * MiB / 2);
    }
    // A sender that runs on regardless fails the transfer before the queue grows without bound.
    {
        Raw r;
        r.a.prepare = [](TestSink& s) { s.hold = true; };
        r.text(msg("start", "2-0", {{"name", "a"}, {"size", 20 * MiB}}));
        r.bytes(12 * MiB);
        const auto in = r.a.link.inTransfer();
        EXPECT_EQ(in->state, TransferState::failed);
        EXPECT_LE(in->bytes, FileLink::kWriteQueueMaxBytes + FileLink::kSliceBytes);
        EXPECT_EQ(json::dump(r.got.back()), json::dump(msg("error", "2-0", {{"reason", "io"}})));
        r.a.sinks[0]->release();
        EXPECT_TRUE(r.a.sinks[0]->aborted);
    }
}

TEST(FileLink, CloseFailsRunningTransfersSilently)
{
    Raw r;
    TransferPtr result;
    auto out = r.a.link.send("a.bin", 4 * MiB, std::make_unique<ZeroChunks>(4 * MiB), [&](auto x) { result = x; });
    r.text(msg("start", "3-0", {{"name", "b"}, {"size", 100}}));
    r.bytes(10);
    const auto in = r.a.link.inTransfer();
    const size_t said = r.got.size();
    r.a.link.close();
    EXPECT_EQ(out->state, TransferState::failed);
    EXPECT_EQ(in->state, TransferState::failed);
    EXPECT_EQ(result, out);
    EXPECT_EQ(r.a.updatesOf(out).back().state, TransferState::failed);
    EXPECT_EQ(r.a.updatesOf(in).back().state, TransferState::failed);
    EXPECT_TRUE(r.a.sinks[0]->aborted);
    r.vt.advance(1'000);
    EXPECT_EQ(r.got.size(), said);  // nothing is said after the close
}

TEST(FileLink, CleansFileNames)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    struct Case { QString in; QString out; } cases[] = {
        {"report.pdf", "report.pdf"},
        {"C:\\Users\\kid\\..secret.txt ", "secret.txt"},
        {"/home/kid/photos/a.jpg", "a.jpg"},
        {"dir\\sub/mixed\\name.txt", "name.txt"},
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        {QString("tab\there\x01.txt"), "tab_here_.txt"},
        {"  padded  ", "padded"},
        {"con.txt", "_con.txt"},
        {"CON", "_CON"},
        {"Lpt1.tar.gz", "_Lpt1.tar.gz"},
        {"com10.txt", "com10.txt"},
        {"console.txt", "console.txt"},
        {"...", "file"},
        {"", "file"},
        {"a/b/", "file"},
        {". .", "file"},
        {QString(200, 'n') + ".jpeg", QString(115, 'n') + ".jpeg"},
        {QString(200, 'n') + ".verylongext", QString(120, 'n')},
        {QString(200, 'n') + ".abcdefghi", QString(110, 'n') + ".abcdefghi"},  // 10 with the dot
        {"." + QString(200, 'n'), QString(120, 'n')},  // the dot is stripped first
        {QString(121, 'n'), QString(120, 'n')},
        {QString(120, 'n'), QString(120, 'n')},
        // The cut falls inside a character: it is kept whole or left out, never split.
        {QString(119, 'n') + smile + "tail", QString(119, 'n')},
        {QString(114, 'n') + smile + QString(20, 'x') + ".jpeg", QString(114, 'n') + ".jpeg"},
        {QString(113, 'n') + smile + QString(20, 'x') + ".jpeg", QString(113, 'n') + smile + ".jpeg"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanFileName(c.in), c.out) << c.in.toStdString();
}
