#include "wdn/pinning.h"

#include "qt_loop.h"
#include "wdn/testing/tls_loopback.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <memory>

using namespace wdn;

namespace {

QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

}  // namespace

TEST(PinnedRoots, PemHoldsTheThirteenRootsInOrder)
{
    ensureQtApp();  // Qt Network hooks into the application object
    struct Root { const char* name; const char* sha256; } roots[] = {
        {"ISRG Root X1", "96bcec06264976f37460779acf28c5a7cfe8a3c0aae11a8ffcee05c0bddf08c6"},
        {"ISRG Root X2", "69729b8e15a86efc177a57afb7171dfc64add28c2fca8cf1507e34453ccb1470"},
        {"USERTrust RSA Certification Authority", "e793c9b02fd8aa13e21c31228accb08119643b749c898964b1746d46c3d4cbd2"},
        {"USERTrust ECC Certification Authority", "4ff460d54b9c86dabfbcfc5712e0400d2bed3fbc4d4fbdaa86e06adcd2a9ad7a"},
        {"GTS Root R1", "d947432abde7b7fa90fc2e6b59101b1280e0e1c7e4e40fa3c6887fff57a7f4cf"},
        {"GTS Root R3", "34d8a73ee208d9bcdb0d956520934b4e40e69482596e8b6f73c8426b010a6f48"},
        {"GTS Root R4", "349dfa4058c5e263123b398ae795573c4e1313c83fe68f93556cd5e8031b3c7d"},
        {"DigiCert Global Root G2", "cb3ccbb76031e5e0138f8dd39a23f9de47ffc35e43c1144cea27d46a5ab1cb5f"},
        {"DigiCert Global Root G3", "31ad6648f8104138c738f39ea4320133393e3a18cc02296ef97c2ac9ef6731d0"},
        {"Amazon Root CA 1", "8ecde6884f3d87b1125ba31ac3fcb13d7016de7f57cc904fe1cb97c6ae98196e"},
        {"Amazon Root CA 2", "1ba5b2aa8c65401a82960118f80bec4f62304d83cec4713a19c39c011ea46db4"},
        {"Amazon Root CA 3", "18ce6cfe7bf14e60b2e347b8dfe868cb31d02ebb3ada271569f50343b46db3a4"},
        {"Amazon Root CA 4", "e35d28419ed02025cfa69038cd623962458da5c695fbdea3c22b0bfb25897092"},
    };
    const std::string_view pem = pinnedRootsPem();
    EXPECT_EQ(QString::fromUtf8(pem.data(), qsizetype(pem.size())).size(), 16'089);

    // The text alternates: a "# name" line, then exactly one certificate block.
    const QList<QByteArray> blocks = QByteArray(pem.data(), qsizetype(pem.size())).split('#');
    ASSERT_EQ(blocks.size(), 14);
    EXPECT_TRUE(blocks[0].isEmpty());
    const QList<QSslCertificate> certs = QSslCertificate::fromData(QByteArray(pem.data(), qsizetype(pem.size())));
    ASSERT_EQ(certs.size(), 13);
    for (int i = 0; i < 13; ++i) {
        const QByteArray& block = blocks[i + 1];
        EXPECT_TRUE(block.startsWith(QByteArray(" ") + roots[i].name + "\n-----BEGIN CERTIFICATE-----\n")) << i;
        EXPECT_TRUE(block.endsWith("-----END CERTIFICATE-----\n")) << i;
        EXPECT_EQ(certs[i].digest(QCryptographicHash::Sha256).toHex(), roots[i].sha256) << roots[i].name;
        EXPECT_EQ(certs[i].subjectInfo(QSslCertificate::CommonName), QStringList{roots[i].name});
        EXPECT_TRUE(certs[i].isSelfSigned()) << roots[i].name;
    }
    // The trust store holds these and nothing else, and is made only once.
    EXPECT_EQ(pinnedSecurityContext().caCertificates(), certs);
    EXPECT_EQ(&pinnedSecurityContext(), &pinnedSecurityContext());
}

TEST(Pinning, PinnedHosts)
{
    const QString base = pinnedBaseDomain();
    struct Case { QString host; bool pinned; } cases[] = {
        {base, true},
        {"api." + base, true},
        {"a.b.c." + base, true},
        {base.toUpper(), true},
        {"WS.API." + base.toUpper(), true},
        {base + ".", true},           // one trailing dot names the same host
        {"api." + base + ".", true},
        {"x" + base, false},          // another domain that merely ends with the letters
        {"api-" + base, false},
        {base + ".evil.test", false},
        {base + "..", false},
        {base.mid(1), false},
        {"", false},
        {".", false},
        {"127.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPinnedHost(c.host), c.pinned) << c.host.toStdString();
}

TEST(Pinning, ShouldPinBySchemeHostAndDate)
{
    const QString base = pinnedBaseDomain();
    VirtualTime before(utc("2028-12-31T23:59:00Z"));
    struct Case { QString url; bool pinned; } cases[] = {
        {"https://" + base + "/v1/device/status", true},
        {"wss://api." + base + "/v1/rc/ws?token=t", true},
        {"https://A.B." + base.toUpper() + ":8443/x", true},
        {"HTTPS://api." + base + "./", true},  // QUrl lower-cases the scheme; one trailing dot is dropped
        {"http://api." + base + "/", false},
        {"ws://api." + base + "/", false},
        {"ftp://api." + base + "/", false},
        {"https://x" + base + "/", false},
        {"https://127.0.0.1/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shouldPin(QUrl(c.url), before), c.pinned) << c.url.toStdString();
}

TEST(Pinning, EndsExactlyAtTheEndDate)
{
    const QUrl url("https://api." + pinnedBaseDomain() + "/");
    struct Case { QDateTime now; bool pinned; } cases[] = {
        {utc("2026-06-01T12:00:00Z"), true},
        {utc("2028-12-31T23:59:00Z"), true},
        {utc("2028-12-31T23:59:59.999Z"), true},
        {utc("2029-01-01T00:00:00Z"), false},
        {utc("2029-01-01T00:00:00.001Z"), false},
        {utc("2040-01-01T00:00:00Z"), false},
        // The instant counts, not the wall clock of the zone it is given in.
        {utc("2029-01-01T06:59:59.999+07:00"), true},
        {utc("2028-12-31T19:00:00-05:00"), false},
    };
    for (const auto& c : cases) {
        VirtualTime clock(c.now);
        EXPECT_EQ(shouldPin(url, clock), c.pinned) << c.now.toString(Qt::ISODateWithMs).toStdString();
    }
    EXPECT_EQ(pinningExpires(), utc("2029-01-01T00:00:00Z"));
}

TEST(Pinning, ClientsAndSocketsGetTheirTrustStoreFromTheDecision)
{
    ensureQtApp();
    VirtualTime clock(utc("2027-01-01T00:00:00Z"));
    const QUrl pinned("https://api." + pinnedBaseDomain() + "/");
    const QUrl other("https://example.org/");

    auto first = pinnedHttpClient();
    auto second = httpClientFor(pinned, clock);
    auto* a = dynamic_cast<PinnedHttpClient*>(first.get());
    auto* b = dynamic_cast<PinnedHttpClient*>(second.get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->trustStore(), pinnedSecurityContext());
    EXPECT_EQ(b->trustStore(), pinnedSecurityContext());
    EXPECT_EQ(dynamic_cast<PinnedHttpClient*>(httpClientFor(other, clock).get()), nullptr);
    EXPECT_EQ(dynamic_cast<PinnedHttpClient*>(httpClientFor(QUrl("http://api." + pinnedBaseDomain()), clock).get()),
              nullptr);

    EXPECT_EQ(tlsConfigurationFor(QUrl("wss://api." + pinnedBaseDomain() + "/v1/rc/ws"), clock), pinnedSecurityContext());
    EXPECT_EQ(tlsConfigurationFor(QUrl("wss://example.org/"), clock), QSslConfiguration::defaultConfiguration());
    VirtualTime after(utc("2029-01-01T00:00:00Z"));
    EXPECT_EQ(tlsConfigurationFor(pinned, after), QSslConfiguration::defaultConfiguration());
}

// Real TLS handshakes on loopback against a root made for the test. A small CONNECT proxy
// stands in for name resolution: clients ask for the backend's host name and the proxy
// connects them to 127.0.0.1, so the pinning decision sees the real names.
class PinnedConnections : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensureQtApp();
        // Names with a trailing dot too, so that the TLS name check alone would let them through.
        const QString api = "api." + pinnedBaseDomain();
        s_pki = new wdn::test::TestPki(wdn::test::TestPki::make({api, api + ".", "other.example", "other.example."}));
        ASSERT_TRUE(s_pki->error.isEmpty()) << s_pki->error.toStdString();
        s_root = &s_pki->root;
        s_server = &s_pki->server;
    }
    static void TearDownTestSuite()
    {
        delete s_pki;
        s_pki = nullptr;
        s_root = nullptr;
        s_server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_server && s_root && !s_root->isNull()) << "no test root";
        m_savedDefault = QSslConfiguration::defaultConfiguration();

        m_https.setSslConfiguration(*s_server);
        ASSERT_TRUE(m_https.listen(QHostAddress::LocalHost));
        QObject::connect(&m_https, &QTcpServer::pendingConnectionAvailable, &m_https, [this] {
            while (QTcpSocket* s = m_https.nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, request] {
                    *request += s->readAll();
                    if (!request->contains("\r\n\r\n")) return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });

        m_wss.setSslConfiguration(*s_server);
        ASSERT_TRUE(m_wss.listen(QHostAddress::LocalHost));
        QObject::connect(&m_wss, &QWebSocketServer::newConnection, &m_wss, [this] {
            while (QWebSocket* s = m_wss.nextPendingConnection()) s->setParent(&m_wss);
        });

        ASSERT_TRUE(m_proxy.listening());
    }

    void TearDown() override { QSslConfiguration::setDefaultConfiguration(m_savedDefault); }

    // As if the computer's own trust store had been given the test root.
    void addTestRootToSystemStore()
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.addCaCertificate(*s_root);
        QSslConfiguration::setDefaultConfiguration(c);
    }

    QNetworkProxy proxy() const { return m_proxy.proxy(); }

    enum class Via { Http, WebSocket };

    // True when a client for host (as the pinning decides it) completes a request.
    bool connects(Via via, const QString& host, const Clock& clock, const QSslConfiguration* pinnedTrust)
    {
        if (via == Via::Http) {
            const QUrl url(QString("https://%1:%2/ping").arg(host).arg(m_https.serverPort()));
            auto client = httpClientFor(url, clock, pinnedTrust);
            client->setProxy(proxy());
            QNetworkReply* reply = client->get(QNetworkRequest(url));
            EXPECT_TRUE(runLoopUntil([&] { return reply->isFinished(); }));
            const bool ok = reply->error() == QNetworkReply::NoError && reply->readAll() == "ok";
            delete reply;
            return ok;
        }
        const QUrl url(QString("wss://%1:%2/v1/rc/ws?token=t").arg(host).arg(m_wss.serverPort()));
        QWebSocket socket;
        socket.setProxy(proxy());
        socket.setSslConfiguration(tlsConfigurationFor(url, clock, pinnedTrust));
        bool connected = false, failed = false;
        QObject::connect(&socket, &QWebSocket::connected, [&] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [&] { failed = true; });
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), [&] { failed = true; });
        socket.open(url);
        EXPECT_TRUE(runLoopUntil([&] { return connected || failed; }));
        const bool ok = connected && !failed;
        socket.abort();
        return ok;
    }

    static inline wdn::test::TestPki* s_pki = nullptr;
    static inline QSslCertificate* s_root = nullptr;
    static inline QSslConfiguration* s_server = nullptr;

    wdn::test::LoopbackProxy m_proxy;  // records the host names the clients asked for
    QSslConfiguration m_savedDefault;

private:
    QSslServer m_https;
    QWebSocketServer m_wss{"test", QWebSocketServer::SecureMode};
};

TEST_F(PinnedConnections, OnlyTheRootsOfThePinnedStoreAreTrusted)
{
    const QString backend = "api." + pinnedBaseDomain();
    const QSslConfiguration testPins = trustStoreOf({*s_root});
    VirtualTime pinning(utc("2028-12-31T23:59:00Z"));
    VirtualTime over(utc("2029-01-01T00:00:00Z"));
    enum Store { BuiltIn, TestRoot };
    struct Case {
        const char* what;
        Via via;
        QString host;
        const Clock* clock;
        Store pins;
        bool rootAddedToSystem;
        bool connects;
    } cases[] = {
        {"built-in pins refuse the test root (HTTP)", Via::Http, backend, &pinning, BuiltIn, false, false},
        {"built-in pins refuse the test root (WebSocket)", Via::WebSocket, backend, &pinning, BuiltIn, false, false},
        {"pinned to the test root (HTTP)", Via::Http, backend, &pinning, TestRoot, false, true},
        {"pinned to the test root (WebSocket)", Via::WebSocket, backend, &pinning, TestRoot, false, true},
        {"a root added to the system does not count (HTTP)", Via::Http, backend, &pinning, BuiltIn, true, false},
        {"a root added to the system does not count (WebSocket)", Via::WebSocket, backend, &pinning, BuiltIn, true, false},
        {"the trailing-dot name is pinned too", Via::Http, backend + ".", &pinning, BuiltIn, true, false},
        {"the trailing-dot name is pinned too (WebSocket)", Via::WebSocket, backend + ".", &pinning, BuiltIn, true, false},
        {"other hosts use the system store", Via::Http, "other.example", &pinning, BuiltIn, true, true},
        {"other hosts with a trailing dot too", Via::Http, "other.example.", &pinning, BuiltIn, true, true},
        {"other hosts use the system store (WebSocket)", Via::WebSocket, "other.example", &pinning, BuiltIn, true, true},
        {"after the end date the system store decides", Via::Http, backend, &over, BuiltIn, true, true},
        {"after the end date the system store decides (WebSocket)", Via::WebSocket, backend, &over, BuiltIn, true, true},
        {"the system store still refuses unknown roots", Via::Http, "other.example", &pinning, BuiltIn, false, false},
    };
    for (const auto& c : cases) {
        QSslConfiguration::setDefaultConfiguration(m_savedDefault);
        if (c.rootAddedToSystem) addTestRootToSystemStore();
        m_proxy.asked.clear();
        EXPECT_EQ(connects(c.via, c.host, *c.clock, c.pins == TestRoot ? &testPins : nullptr), c.connects) << c.what;
        // The client really asked for the name (nothing was resolved on the way).
        EXPECT_EQ(m_proxy.asked.value(0), c.host) << c.what;
    }
}
