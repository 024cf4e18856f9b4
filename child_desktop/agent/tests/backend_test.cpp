// The backend client against the stand-in backend on loopback.
#include "backend.h"

#include "backend_paths.h"
#include "support.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

BackendResult callAndWait(HttpBackend& client, const QByteArray& method, const QString& path,
                          std::optional<Json> body, int timeoutMs = 5000)
{
    std::optional<BackendResult> got;
    client.call(method, path, body, timeoutMs, [&](const BackendResult& r) { got = r; });
    waitUntil([&] { return got.has_value(); }, timeoutMs + 5000);
    return got.value_or(BackendResult{});
}

}  // namespace

TEST(BackendClient, ResultsAreClassifiedAndEveryCallHasATimeLimit)
{
    StandIn be;
    const QString code = be.backend.issuePairingCode();
    HttpBackend anon(QUrl(be.origin()), QString());
    auto paired = callAndWait(anon, "POST", paths::kPair, Json{{"code", code.toStdString()}});
    ASSERT_TRUE(paired.ok());
    const QString token = QString::fromStdString(paired.body["token"].get<std::string>());

    HttpBackend client(QUrl(be.origin()), token);
    EXPECT_TRUE(callAndWait(client, "GET", paths::kPolicy, std::nullopt).ok());
    EXPECT_TRUE(callAndWait(client, "POST", paths::kStatus, Json{{"lastSeen", "x"}}).ok());
    EXPECT_EQ(be.backend.device()->statuses.size(), 1u);

    be.backend.failPath(paths::kRequest, 503);
    auto r = callAndWait(client, "POST", paths::kRequest, Json::object());
    EXPECT_EQ(r.kind, BackendResult::Kind::Http);
    EXPECT_EQ(r.status, 503);
    EXPECT_FALSE(r.refused());

    auto unauth = callAndWait(anon, "GET", paths::kPolicy, std::nullopt);
    EXPECT_TRUE(unauth.refused());

    be.backend.failPath(paths::kRequest, 0);  // never answers
    QElapsedTimer t;
    t.start();
    r = callAndWait(client, "POST", paths::kRequest, Json::object(), 300);
    EXPECT_EQ(r.kind, BackendResult::Kind::Timeout);
    EXPECT_LT(t.elapsed(), 3000);

    // Nothing listens: a network failure.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    HttpBackend nowhere(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), token);
    EXPECT_EQ(callAndWait(nowhere, "GET", paths::kPolicy, std::nullopt).kind, BackendResult::Kind::Network);
}

namespace {

// An HTTP server that answers every request with an endless body, counting what it sent.
class FloodServer : public QTcpServer {
public:
    explicit FloodServer(bool declareLength)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this, declareLength] {
            QTcpSocket* c = nextPendingConnection();
            connect(c, &QTcpSocket::readyRead, c, [this, c, declareLength] {
                c->readAll();
                if (c->property("answered").toBool()) return;
                c->setProperty("answered", true);
                // 2 GiB announced, or no length at all (the body ends when the connection does).
                c->write(declareLength ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2147483648\r\n\r\n"
                                       : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
                c->write("[");
                pump(c);
            });
            connect(c, &QTcpSocket::bytesWritten, c, [this, c] { pump(c); });
        });
    }
    qint64 sentBytes = 0;
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

private:
    void pump(QTcpSocket* c)
    {
        static const QByteArray chunk = QByteArray(64 * 1024, ' ');
        while (c->state() == QAbstractSocket::ConnectedState && c->bytesToWrite() < 4 * chunk.size() &&
               sentBytes < 3LL * 1024 * 1024 * 1024)
            sentBytes += c->write(chunk);
    }
};

}  // namespace

TEST(BackendClient, AnAnswerLargerThanTheCapFailsWithoutBeingKept)
{
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "length announced" : "no length");
        FloodServer server(declared);
        HttpBackend client(QUrl(server.origin()), QStringLiteral("tok"));
        QElapsedTimer t;
        t.start();
        const auto r = callAndWait(client, "GET", paths::kPolicy, std::nullopt, 20'000);
        EXPECT_EQ(r.kind, BackendResult::Kind::Network);
        EXPECT_TRUE(r.error.contains(QString::number(kMaxAnswerBytes))) << r.error.toStdString();
        EXPECT_TRUE(r.body.is_null());
        // Read no further than the cap and what the network buffers hold.
        EXPECT_LT(server.sentBytes, kMaxAnswerBytes + 32LL * 1024 * 1024);
        EXPECT_LT(t.elapsed(), 15'000);
    }
}

TEST(BackendClient, SocketUrlFollowsTheOriginsScheme)
{
    EXPECT_EQ(socketUrl(QUrl("https://api.wardlyn.example"), "/v1/device/ws").toString(),
              QStringLiteral("wss://api.wardlyn.example/v1/device/ws"));
    EXPECT_EQ(socketUrl(QUrl("http://127.0.0.1:8080"), "/v1/rc/ws").toString(),
              QStringLiteral("ws://127.0.0.1:8080/v1/rc/ws"));
}

TEST(DeviceSocketTest, ReceivesPushesAndComesBackWithGrowingPauses)
{
    StandIn be;
    const QString code = be.backend.issuePairingCode();
    HttpBackend anon(QUrl(be.origin()), QString());
    const auto paired = callAndWait(anon, "POST", paths::kPair, Json{{"code", code.toStdString()}});
    const QString token = QString::fromStdString(paired.body["token"].get<std::string>());

    DeviceSocket socket(QUrl(be.origin()), token, qtTimers());
    std::vector<Json> got;
    QObject::connect(&socket, &DeviceSocket::message, [&](const Json& m) { got.push_back(m); });
    socket.start();
    ASSERT_TRUE(waitUntil([&] { return socket.isConnected() && be.backend.openSockets() == 1; }));
    be.backend.setPolicy(Json{{"dailyLimitMin", 60}});
    ASSERT_TRUE(waitUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got[0], (Json{{"type", "update"}, {"policy", {{"dailyLimitMin", 60}}}}));

    // The backend drops the socket: the client returns after its pause.
    be.backend.dropSockets();
    ASSERT_TRUE(waitUntil([&] { return !socket.isConnected(); }));
    EXPECT_EQ(socket.nextDelayMs(), 2000);
    ASSERT_TRUE(waitUntil([&] { return socket.isConnected(); }, 5000));
    EXPECT_EQ(socket.nextDelayMs(), 1000);

    // A wrong token is refused each time, and the pause keeps growing.
    DeviceSocket stranger(QUrl(be.origin()), QStringLiteral("nope"), qtTimers());
    stranger.start();
    waitUntil([&] { return stranger.nextDelayMs() >= 4000; }, 6000);
    EXPECT_GE(stranger.nextDelayMs(), 4000);
    EXPECT_FALSE(stranger.isConnected());
}

// A redirect is a failure: the call goes nowhere else, and the token never leaves the backend's
// origin, whatever the status, the method or the place named (another host, the cloud metadata
// address).
TEST(BackendClient, RedirectsAreFailuresAndNeverFollowed)
{
    PlainHttpServer elsewhere(okAnswer());
    const QString places[] = {elsewhere.origin() + "/steal", "http://169.254.169.254/latest/meta-data/"};
    for (const QString& place : places) {
        for (const int status : {301, 302, 303, 307, 308}) {
            PlainHttpServer backend(redirectAnswer(status, place));
            HttpBackend client(QUrl(backend.origin()), QStringLiteral("SECRET-TOKEN"));
            const auto get = callAndWait(client, "GET", paths::kPolicy, std::nullopt);
            const auto post = callAndWait(client, "POST", paths::kStatus, Json{{"lastSeen", "x"}});
            for (const auto& r : {get, post}) {
                EXPECT_FALSE(r.ok()) << status;
                EXPECT_EQ(r.kind, BackendResult::Kind::Http) << status;
                EXPECT_EQ(r.status, status);
            }
            EXPECT_EQ(backend.heads().size(), 2) << status;
            // Pairing, without a token, is not followed either.
            HttpBackend anon(QUrl(backend.origin()), QString());
            EXPECT_FALSE(callAndWait(anon, "POST", paths::kPair, Json{{"code", "12345678"}}).ok());
        }
    }
    EXPECT_TRUE(elsewhere.heads().isEmpty()) << elsewhere.heads().value(0).toStdString();
}
