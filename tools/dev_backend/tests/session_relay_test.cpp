#include "session_relay.h"

#include "wdn/json.h"
#include "wdn/testing/qt_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace wdn;
using namespace wdn::dev;
using wdn::test::waitUntil;

namespace {

// One end of a session, as the child's or the parent's program would hold it.
struct Peer {
    explicit Peer(const QString& url)
    {
        QObject::connect(&ws, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&ws, &QWebSocket::disconnected, [this] {
            closed = true;
            closeCode = ws.closeCode();
        });
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString& t) { texts << t; });
        QObject::connect(&ws, &QWebSocket::binaryMessageReceived, [this](const QByteArray& b) { binaries << b; });
        ws.open(QUrl(url));
    }
    bool waitConnected() { return waitUntil([this] { return connected || closed; }) && connected; }

    QWebSocket ws;
    bool connected = false;
    bool closed = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
    QStringList texts;
    QList<QByteArray> binaries;
};

struct Relay : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(server.listen()); }
    HttpServer server;
    SessionRelay relay{server};
};

}  // namespace

TEST_F(Relay, PairsBySessionAndForwardsFramesUnchanged)
{
    const QString token = relay.openSession();
    const QString otherToken = relay.openSession(QStringLiteral("other"));
    EXPECT_EQ(relay.childUrl(token), QStringLiteral("ws://127.0.0.1:%1/v1/rc/ws?token=%2").arg(server.port()).arg(token));

    const QString answer =
        R"({"t":"rc","op":"signal","data":{"sdp":{"type":"answer","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}}})";
    const QString candidate =
        R"({"t":"rc","op":"signal","data":{"ice":{"candidate":"candidate:1 1 UDP 1 127.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0}}})";
    const QString offer = QString::fromUtf8(R"({"op":"signal","data":{"sdp":{"type":"offer","sdp":"v=0\r\ns=Bé Na\r\n"}}})");
    const QString spaced = R"({ "op" : "end" ,  "reason" : null })";  // not re-encoded on the way

    // The child comes first; what it says waits for the parent.
    Peer child(relay.childUrl(token));
    ASSERT_TRUE(child.waitConnected());
    Peer bystander(relay.parentUrl(otherToken));
    ASSERT_TRUE(bystander.waitConnected());
    child.ws.sendTextMessage(answer);
    child.ws.sendTextMessage(candidate);
    ASSERT_TRUE(waitUntil([&] { return relay.frames(token).size() == 2; }));

    Peer parent(relay.parentUrl(token));
    ASSERT_TRUE(parent.waitConnected());
    ASSERT_TRUE(waitUntil([&] { return parent.texts.size() == 2; }));
    EXPECT_EQ(parent.texts, (QStringList{answer, candidate}));
    EXPECT_TRUE(relay.isConnected(token, RelaySide::child));
    EXPECT_TRUE(relay.isConnected(token, RelaySide::parent));

    parent.ws.sendTextMessage(offer);
    parent.ws.sendTextMessage(spaced);
    const QByteArray blob("\x00\x01\xff binary", 10);
    parent.ws.sendBinaryMessage(blob);
    child.ws.sendBinaryMessage(blob + blob);
    ASSERT_TRUE(waitUntil([&] { return child.texts.size() == 2 && child.binaries.size() == 1 && parent.binaries.size() == 1; }));
    EXPECT_EQ(child.texts, (QStringList{offer, spaced}));
    EXPECT_EQ(child.binaries, (QList<QByteArray>{blob}));
    EXPECT_EQ(parent.binaries, (QList<QByteArray>{blob + blob}));

    // Recorded in arrival order per side (the two sides race each other); nothing leaked into
    // the other session.
    struct Seen {
        bool binary;
        QByteArray data;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> fromChild, fromParent;
    for (const auto& f : relay.frames(token)) {
        EXPECT_FALSE(f.injected);
        (f.from == RelaySide::child ? fromChild : fromParent).push_back({f.binary, f.data});
    }
    EXPECT_EQ(fromChild, (std::vector<Seen>{{false, answer.toUtf8()}, {false, candidate.toUtf8()}, {true, blob + blob}}));
    EXPECT_EQ(fromParent, (std::vector<Seen>{{false, offer.toUtf8()}, {false, spaced.toUtf8()}, {true, blob}}));
    EXPECT_TRUE(bystander.texts.isEmpty());
    EXPECT_TRUE(relay.frames(otherToken).empty());
}

TEST_F(Relay, SaysEndClosesAndRefusesOnCommand)
{
    const QString token = relay.openSession();
    Peer child(relay.childUrl(token));
    Peer parent(relay.parentUrl(token));
    ASSERT_TRUE(child.waitConnected());
    ASSERT_TRUE(parent.waitConnected());

    EXPECT_TRUE(relay.sendEnd(token, RelaySide::child, QStringLiteral("parent left")));
    ASSERT_TRUE(waitUntil([&] { return !child.texts.isEmpty(); }));
    EXPECT_EQ(child.texts.first(), R"({"t":"rc","op":"end","reason":"parent left"})");
    EXPECT_TRUE(parent.texts.isEmpty());
    EXPECT_TRUE(relay.frames(token).back().injected);

    EXPECT_TRUE(relay.closeSide(token, RelaySide::child, QWebSocketProtocol::CloseCodeGoingAway));
    ASSERT_TRUE(waitUntil([&] { return child.closed; }));
    EXPECT_EQ(child.closeCode, QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(waitUntil([&] { return !relay.isConnected(token, RelaySide::child); }));
    EXPECT_TRUE(relay.isConnected(token, RelaySide::parent));
    EXPECT_FALSE(relay.sendEnd(token, RelaySide::child));

    // Refused at the handshake: the socket never opens. Unknown tokens are always refused.
    relay.refuse(token, 503);
    Peer refused(relay.childUrl(token));
    EXPECT_FALSE(refused.waitConnected());
    Peer stranger(relay.childUrl(QStringLiteral("nobody")));
    EXPECT_FALSE(stranger.waitConnected());
    EXPECT_TRUE(server.log().contains(QStringLiteral("WS /v1/rc/ws refused")));

    // A refusal held for a while: the socket waits, then fails, never opened.
    relay.refuse(token, 503, 800);
    QElapsedTimer held;
    held.start();
    Peer slow(relay.childUrl(token));
    ASSERT_TRUE(waitUntil([&] { return slow.closed || slow.connected; }, 10'000));
    EXPECT_FALSE(slow.connected);
    EXPECT_GE(held.elapsed(), 700);

    relay.refuse(token, 0);
    Peer again(relay.childUrl(token));
    ASSERT_TRUE(again.waitConnected());
    parent.ws.sendTextMessage(QStringLiteral("{\"op\":\"end\"}"));
    ASSERT_TRUE(waitUntil([&] { return !again.texts.isEmpty(); }));
    EXPECT_EQ(again.texts.first(), QStringLiteral("{\"op\":\"end\"}"));
}

TEST_F(Relay, ControlRoutesForLocalRuns)
{
    QNetworkAccessManager net;
    auto post = [&](const QString& path, const Json& body) {
        QNetworkRequest req(QUrl(server.origin() + path));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(net.post(req, QByteArray::fromStdString(body.dump())));
        waitUntil([&] { return reply->isFinished(); });
        return json::parseObject(reply->readAll().toStdString()).value_or(Json());
    };
    const Json session = post("/dev/rc/session", {{"token", "tok-1"}});
    EXPECT_EQ(session.value("token", ""), "tok-1");
    Peer child(QString::fromStdString(session.value("childUrl", "")));
    ASSERT_TRUE(child.waitConnected());

    EXPECT_EQ(post("/dev/rc/end", {{"token", "tok-1"}, {"reason", "x"}}).value("ok", false), true);
    ASSERT_TRUE(waitUntil([&] { return !child.texts.isEmpty(); }));
    EXPECT_EQ(child.texts.first(), R"({"t":"rc","op":"end","reason":"x"})");

    std::unique_ptr<QNetworkReply> reply(net.get(QNetworkRequest(QUrl(server.origin() + "/dev/rc/frames?token=tok-1"))));
    waitUntil([&] { return reply->isFinished(); });
    const auto frames = json::parseObject(reply->readAll().toStdString()).value_or(Json()).value("frames", Json());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].value("from", ""), "child");
    EXPECT_EQ(frames[0].value("injected", false), true);

    EXPECT_EQ(post("/dev/rc/close", {{"token", "tok-1"}, {"side", "child"}}).value("ok", false), true);
    EXPECT_TRUE(waitUntil([&] { return child.closed; }));
}
