// Sessions on loopback: the child's end of the adapter <-> the stand-in backend's session
// relay <-> the stand-in parent, with test sources (no X server, no devices).
#include "answering_peer.h"
#include "http_server.h"
#include "parent_peer.h"
#include "session_relay.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::peer;

namespace {

class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        token = relay.openSession();
    }

    void connect(AnswerSide side = {}, ParentOptions options = {})
    {
        side.receiveFolder = dir.filePath("child");
        options.receiveFolder = dir.filePath("parent");
        child = std::make_unique<AnsweringPeer>(rtc::gstRtcFactory(), side);
        parent = std::make_unique<ParentPeer>(rtc::gstRtcFactory(), options);
        child->start(QUrl(relay.childUrl(token)));
        parent->start(QUrl(relay.parentUrl(token)));
    }

    bool channelsOpen(const std::vector<std::string>& labels, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] {
            for (const auto& l : labels) {
                if (!parent->channel(l) || !parent->channel(l)->isOpen()) return false;
                if (!child->channel(l) || !child->channel(l)->isOpen()) return false;
            }
            return true;
        }, timeoutMs);
    }

    std::vector<Json> framesFrom(dev::RelaySide side)
    {
        std::vector<Json> out;
        for (const auto& f : relay.frames(token))
            if (f.from == side && !f.injected)
                if (auto j = json::parseObject(f.data.toStdString())) out.push_back(*j);
        return out;
    }

    QTemporaryDir dir;
    dev::HttpServer server;
    dev::SessionRelay relay{server};
    QString token;
    std::unique_ptr<AnsweringPeer> child;
    std::unique_ptr<ParentPeer> parent;
};

TEST_F(Session, ConnectsThroughTheRelayAndCarriesMessagesAndMedia)
{
    AnswerSide side;
    side.sendAudio = true;
    std::vector<std::string> edited;
    side.editAnswer = [&](const std::string& sdp) {
        edited.push_back(sdp);
        return dropVideoCodecs(sdp);
    };
    ParentOptions options;
    options.audio = true;
    connect(side, options);
    ASSERT_TRUE(channelsOpen({"ctl", "input"})) << parent->error() << child->error();
    EXPECT_EQ(parent->state(), rtc::ConnectionState::Connected);

    // Text and binary both ways; non-file texts on the file channel stay the session's.
    const QByteArray slice = QByteArray(16'384, '\x5a') + QByteArray("\x00\xff", 2);
    ASSERT_TRUE(parent->channel("ctl")->channel().sendText(R"({"t":"quality","level":"low"})"));
    ASSERT_TRUE(parent->channel("input")->channel().sendBinary(slice));
    ASSERT_TRUE(child->channel("ctl")->channel().sendText(R"({"t":"screens","list":[],"current":null})"));
    ASSERT_TRUE(child->channel("input")->channel().sendBinary(QByteArray("\x01\x02", 2)));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !child->channel("ctl")->texts.empty() && !child->channel("input")->binaries.empty()
            && !parent->channel("ctl")->texts.empty() && !parent->channel("input")->binaries.empty();
    }, 10000));
    EXPECT_EQ(child->channel("ctl")->texts, std::vector<std::string>{R"({"t":"quality","level":"low"})"});
    EXPECT_EQ(child->channel("input")->binaries, std::vector<QByteArray>{slice});
    EXPECT_EQ(parent->channel("ctl")->texts, std::vector<std::string>{R"({"t":"screens","list":[],"current":null})"});
    EXPECT_EQ(parent->channel("input")->binaries, std::vector<QByteArray>{QByteArray("\x01\x02", 2)});

    // The parent decodes the child's test video; audio arrives both ways.
    ASSERT_TRUE(QTest::qWaitFor([&] { return parent->videoFrames() >= 15; }, 20000)) << parent->videoFrames();
    EXPECT_EQ(parent->lastFrame().size(), QSize(640, 480));
    EXPECT_TRUE(QTest::qWaitFor([&] { return parent->remoteAudioTracks() == 1 && child->remoteAudioTracks() == 1; }, 10000));

    // On the wire: the envelope, the parent's offer with AV1 and its retransmission, an
    // answer without AV1, and candidates that name their section both ways.
    const auto fromParent = framesFrom(dev::RelaySide::parent);
    const auto fromChild = framesFrom(dev::RelaySide::child);
    ASSERT_FALSE(fromParent.empty());
    ASSERT_FALSE(fromChild.empty());
    const std::string offer = fromParent.front()["data"]["sdp"]["sdp"];
    EXPECT_EQ(fromParent.front()["data"]["sdp"]["type"], "offer");
    EXPECT_NE(offer.find(" AV1/90000"), std::string::npos);
    EXPECT_NE(offer.find(" apt="), std::string::npos);
    int answers = 0, candidates = 0;
    for (const auto& f : fromChild) {
        EXPECT_EQ(f["t"], "rc");
        EXPECT_EQ(f["op"], "signal");
        if (f["data"].contains("sdp")) {
            ++answers;
            EXPECT_EQ(f["data"]["sdp"]["type"], "answer");
            const std::string answer = f["data"]["sdp"]["sdp"];
            EXPECT_EQ(answer.find("AV1"), std::string::npos);
            EXPECT_EQ(answer.find("av1"), std::string::npos);
            EXPECT_NE(answer.find("VP8/90000"), std::string::npos);
        } else {
            ++candidates;
            const Json& ice = f["data"]["ice"];
            EXPECT_TRUE(ice["candidate"].is_string());
            EXPECT_TRUE(ice["sdpMid"].is_string());
            EXPECT_TRUE(ice["sdpMLineIndex"].is_number_integer());
            EXPECT_NE(ice["candidate"].get<std::string>().find("127.0.0.1"), std::string::npos);
        }
    }
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(edited.size(), 1u);  // the answer went through the session's edit
    EXPECT_GE(candidates, 1);
}

QByteArray sha256Of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

QString makeFile(const QString& path, qint64 size, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    QRandomGenerator rng(seed);
    QByteArray block(1 << 20, '\0');
    for (qint64 left = size; left > 0;) {
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 n = std::min<qint64>(left, block.size());
        f.write(block.constData(), n);
        left -= n;
    }
    return path;
}

TEST_F(Session, FileLinkMovesFiftyMegabytesEachWayIntact)
{
    AnswerSide side;
    side.sendVideo = false;
    ParentOptions options;
    options.receiveVideo = false;
    connect(side, options);
    ASSERT_TRUE(channelsOpen({"ctl"})) << parent->error() << child->error();

    const qint64 size = 50LL * 1000 * 1000;
    const QString toChild = makeFile(dir.filePath("to child.bin"), size, 1);
    const QString toParent = makeFile(dir.filePath("to parent.bin"), size + 7, 2);
    TransferPtr down, up;
    parent->channel("ctl")->sendFile(toChild, [&](const TransferPtr& t) { down = t; });
    child->channel("ctl")->sendFile(toParent, [&](const TransferPtr& t) { up = t; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return down && up; }, 240000));
    ASSERT_EQ(down->state, TransferState::done);
    ASSERT_EQ(up->state, TransferState::done);

    // The receivers' ends finished too, with the files under their cleaned names.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return child->channel("ctl")->finished.size() == 2 && parent->channel("ctl")->finished.size() == 2;
    }, 5000));
    EXPECT_EQ(down->path, dir.filePath("child/to child.bin"));
    EXPECT_EQ(up->path, dir.filePath("parent/to parent.bin"));
    EXPECT_EQ(sha256Of(dir.filePath("child/to child.bin")), sha256Of(toChild));
    EXPECT_EQ(sha256Of(dir.filePath("parent/to parent.bin")), sha256Of(toParent));
    EXPECT_FALSE(QFile::exists(dir.filePath("child/to child.bin.part")));
}

TEST_F(Session, TheRelaysEndStopsTheChildAndClosingStopsTheParent)
{
    AnswerSide side;
    side.sendVideo = false;
    ParentOptions options;
    options.receiveVideo = false;
    connect(side, options);
    ASSERT_TRUE(channelsOpen({"ctl"})) << parent->error() << child->error();
    ASSERT_TRUE(relay.sendEnd(token, dev::RelaySide::child, "ended"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return child->ended(); }, 5000));
    ASSERT_TRUE(relay.closeSide(token, dev::RelaySide::parent));
    EXPECT_TRUE(QTest::qWaitFor([&] { return parent->ended(); }, 5000));
    EXPECT_FALSE(parent->error().empty());  // a closed socket is reported, not taken for an end
}

}  // namespace
