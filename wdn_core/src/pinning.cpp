#include "wdn/pinning.h"

#include "wdn/embedded.h"

#include <QNetworkRequest>

namespace wdn {

QString pinnedBaseDomain()
{
    return QStringLiteral(WDN_PINNED_DOMAIN).toLower();
}

const QDateTime& pinningExpires()
{
    static const QDateTime expires(QDate(2029, 1, 1), QTime(0, 0), Qt::UTC);
    return expires;
}

std::string_view pinnedRootsPem()
{
    for (const auto& file : embedded::pinnedRoots())
        if (file.path == "pinned_roots.pem") return file.data;
    return {};
}

bool isPinnedHost(const QString& host)
{
    QString h = host.toLower();
    if (h.endsWith(u'.')) h.chop(1);
    const QString base = pinnedBaseDomain();
    return h == base || h.endsWith(u'.' + base);
}

bool shouldPin(const QUrl& uri, const Clock& clock)
{
    const QString scheme = uri.scheme();
    if (scheme != u"https" && scheme != u"wss") return false;
    if (!isPinnedHost(uri.host())) return false;
    return clock.now() < pinningExpires();
}

QSslConfiguration trustStoreOf(const QList<QSslCertificate>& roots)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Setting the list explicitly also stops Qt from loading system roots on demand.
    config.setCaCertificates(roots);
    return config;
}

const QSslConfiguration& pinnedSecurityContext()
{
    static const QSslConfiguration store = [] {
        const std::string_view pem = pinnedRootsPem();
        return trustStoreOf(QSslCertificate::fromData(QByteArray(pem.data(), qsizetype(pem.size())), QSsl::Pem));
    }();
    return store;
}

PinnedHttpClient::PinnedHttpClient(QSslConfiguration trust, QObject* parent)
    : QNetworkAccessManager(parent), m_trust(std::move(trust))
{
}

QNetworkReply* PinnedHttpClient::createRequest(Operation op, const QNetworkRequest& request, QIODevice* data)
{
    QNetworkRequest pinned(request);
    pinned.setSslConfiguration(m_trust);
    return QNetworkAccessManager::createRequest(op, pinned, data);
}

std::unique_ptr<QNetworkAccessManager> pinnedHttpClient()
{
    return std::make_unique<PinnedHttpClient>(pinnedSecurityContext());
}

std::unique_ptr<QNetworkAccessManager> httpClientFor(const QUrl& uri, const Clock& clock,
                                                     const QSslConfiguration* pinnedTrust)
{
    if (!shouldPin(uri, clock)) return std::make_unique<QNetworkAccessManager>();
    if (!pinnedTrust) return pinnedHttpClient();
    return std::make_unique<PinnedHttpClient>(*pinnedTrust);
}

QSslConfiguration tlsConfigurationFor(const QUrl& uri, const Clock& clock, const QSslConfiguration* pinnedTrust)
{
    if (!shouldPin(uri, clock)) return QSslConfiguration::defaultConfiguration();
    return pinnedTrust ? *pinnedTrust : pinnedSecurityContext();
}

}  // namespace wdn
