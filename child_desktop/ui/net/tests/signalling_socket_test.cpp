#include "wdn/net/signalling_socket.h"

#include "wdn/pinning.h"
#include "wdn/testing/qt_wait.h"
#include "wdn/testing/tls_loopback.h"

#include <QCoreApplication>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

using namespace wdn;
using wdn::test::waitUntil;

namespace {

const QDateTime kWhilePinned = QDateTime(QDate(2027, 6, 1), QTime(12, 0), Qt::UTC);

}  // namespace

TEST(ConnectPinned, TrustStoreFollowsThePinningDecision)
{
    VirtualTime pinning(kWhilePinned);
    VirtualTime over(QDateTime(QDate(2029, 1, 1), QTime(0, 0), Qt::UTC));
    const QString backend = "api." + pinnedBaseDomain();
    struct Case { QString uri; const Clock* clock; bool pinned; } cases[] = {
        {"wss://" + backend + "/v1/rc/ws?token=abc", &pinning, true},
        {"wss://" + pinnedBaseDomain() + "./v1/rc/ws?token=abc", &pinning, true},
        {"ws://" + backend + "/v1/rc/ws?token=abc", &pinning, false},
        {"wss://relay.example.org/v1/rc/ws?token=abc", &pinning, false},
        {"wss://" + backend + "/v1/rc/ws?token=abc", &over, false},
    };
    for (const auto& c : cases) {
        auto socket = connectPinned(QUrl(c.uri), *c.clock);
        EXPECT_EQ(socket->requestUrl(), QUrl(c.uri));  // used as given
        EXPECT_EQ(socket->sslConfiguration() == pinnedSecurityContext(), c.pinned) << c.uri.toStdString();
        EXPECT_EQ(socket->sslConfiguration() == QSslConfiguration::defaultConfiguration(), !c.pinned)
            << c.uri.toStdString();
        socket->abort();
    }
}

// Real TLS handshakes against a wss server on 127.0.0.1 with a root made for this run; a
// CONNECT proxy lets the clients use the backend's host name.
class PinnedSocket : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString api = "api." + pinnedBaseDomain();
        s_pki = new test::TestPki(test::TestPki::make({api, "relay.example.org"}));
    }
    static void TearDownTestSuite()
    {
        delete s_pki;
        s_pki = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_pki->error.isEmpty()) << s_pki->error.toStdString();
        m_savedDefault = QSslConfiguration::defaultConfiguration();
        m_server.setSslConfiguration(s_pki->server);
        ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            while (QWebSocket* s = m_server.nextPendingConnection()) {
                s->setParent(&m_server);
                m_seen << s->requestUrl();
            }
        });
        ASSERT_TRUE(m_proxy.listening());
        QNetworkProxy::setApplicationProxy(m_proxy.proxy());
    }
    void TearDown() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QSslConfiguration::setDefaultConfiguration(m_savedDefault);
    }

    QUrl url(const QString& host) const
    {
        return QUrl(QString("wss://%1:%2/v1/rc/ws?token=s3cr3t-t0ken-42").arg(host).arg(m_server.serverPort()));
    }

    struct Outcome {
        bool connected = false;
        QString error;
    };
    Outcome open(const QUrl& uri, const QSslConfiguration* pins)
    {
        VirtualTime clock(kWhilePinned);
        auto socket = connectPinned(uri, clock, pins);
        Outcome out;
        bool failed = false;
        QObject::connect(socket.get(), &QWebSocket::connected, [&] { out.connected = true; });
        QObject::connect(socket.get(), &QWebSocket::disconnected, [&] { failed = true; });
        QObject::connect(socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), [&] { failed = true; });
        EXPECT_TRUE(waitUntil([&] { return out.connected || failed; }));
        if (!out.connected) out.error = socketErrorText(*socket);
        socket->abort();
        return out;
    }

    static inline test::TestPki* s_pki = nullptr;
    QSslConfiguration m_savedDefault;
    QWebSocketServer m_server{"relay", QWebSocketServer::SecureMode};
    test::LoopbackProxy m_proxy;
    QList<QUrl> m_seen;
};

TEST_F(PinnedSocket, OnlyTheRightRootsOpenTheSocket)
{
    const QString backend = "api." + pinnedBaseDomain();
    const QSslConfiguration testPins = trustStoreOf({s_pki->root});
    struct Case {
        const char* what;
        QString host;
        bool testPinned;      // the pinned store holds the test root instead of the built-in roots
        bool rootInSystem;    // the test root was added to the system's store
        bool connects;
    } cases[] = {
        {"pinned to the test root", backend, true, false, true},
        {"the built-in roots refuse the test root", backend, false, false, false},
        {"a root added to the system does not open a pinned host", backend, false, true, false},
        {"other hosts use the system's store", "relay.example.org", false, true, true},
        {"the system's store refuses unknown roots", "relay.example.org", false, false, false},
    };
    for (const auto& c : cases) {
        QSslConfiguration::setDefaultConfiguration(m_savedDefault);
        if (c.rootInSystem) {
            QSslConfiguration sys = m_savedDefault;
            sys.addCaCertificate(s_pki->root);
            QSslConfiguration::setDefaultConfiguration(sys);
        }
        m_seen.clear();
        m_proxy.asked.clear();
        const auto out = open(url(c.host), c.testPinned ? &testPins : nullptr);
        EXPECT_EQ(out.connected, c.connects) << c.what;
        EXPECT_EQ(m_proxy.asked.value(0), c.host) << c.what;
        if (c.connects) {
            ASSERT_TRUE(waitUntil([&] { return !m_seen.isEmpty(); })) << c.what;
            EXPECT_EQ(m_seen.first().query(), "token=s3cr3t-t0ken-42") << c.what;
        } else {
            EXPECT_FALSE(out.error.isEmpty()) << c.what;
            EXPECT_FALSE(out.error.contains("s3cr3t")) << out.error.toStdString();
        }
    }
}

TEST(SessionUrlsInLogs, TheQueryNeverShows)
{
    const QUrl url("wss://api.example.test:8443/v1/rc/ws?token=abc%2Fdef-123456&x=1");
    EXPECT_EQ(urlForLog(url), "wss://api.example.test:8443/v1/rc/ws");
    struct Case { QString in; QString out; } cases[] = {
        {"cannot reach wss://api.example.test:8443/v1/rc/ws?token=abc%2Fdef-123456&x=1 now",
         "cannot reach wss://api.example.test:8443/v1/rc/ws now"},
        {"cannot reach wss://api.example.test:8443/v1/rc/ws?token=abc/def-123456&x=1",
         "cannot reach wss://api.example.test:8443/v1/rc/ws"},
        {"token abc/def-123456 refused", "token *** refused"},
        {"token abc%2Fdef-123456 refused", "token *** refused"},
        {"Host not found (x=1)", "Host not found (x=1)"},  // short values are ordinary text
    };
    for (const auto& c : cases) EXPECT_EQ(scrubUrlQuery(c.in, url), c.out) << c.in.toStdString();
    EXPECT_EQ(scrubUrlQuery("plain", QUrl("wss://h/p")), "plain");
}

TEST(SignallingSocketCap, AMessageOverTheCapIsRefusedAndTheSocketCloses)
{
    // A relay that sends an ordinary message, then one far larger than any signalling carries,
    // in frames of the given size.
    struct Case {
        const char* what;
        quint64 frameBytes;
    };
    for (const auto& c : {Case{"in many frames", 512 * 1024}, Case{"in one frame", 8 * 1024 * 1024}}) {
        QWebSocketServer server("relay", QWebSocketServer::NonSecureMode);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        const QString ordinary(100'000, QLatin1Char('a'));
        const QString huge(int(kMaxSignallingMessageBytes) * 3, QLatin1Char('b'));
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
            while (QWebSocket* s = server.nextPendingConnection()) {
                s->setParent(&server);
                s->setOutgoingFrameSize(c.frameBytes);
                s->sendTextMessage(ordinary);
                s->sendTextMessage(huge);
                s->sendTextMessage(QStringLiteral("after"));
            }
        });
        auto socket = connectPinned(QUrl(QString("ws://127.0.0.1:%1/v1/gcall/ws?token=t").arg(server.serverPort())));
        std::vector<qsizetype> got;
        bool closed = false;
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&](const QString& t) { got.push_back(t.size()); });
        QObject::connect(socket.get(), &QWebSocket::disconnected, [&] { closed = true; });
        EXPECT_TRUE(waitUntil([&] { return closed; })) << c.what;
        EXPECT_EQ(got, std::vector<qsizetype>{ordinary.size()}) << c.what;
        EXPECT_EQ(socket->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData) << c.what;
    }
}
