#pragma once
// Connections to the backend's own domain trust only a fixed set of public root authorities
// built into the programs, not the system's trust store, so that a root certificate added to
// the computer cannot intercept them. Pinning ends at a fixed date, after which these
// connections fall back to the system's trust store (the built-in set would go stale).
// Every other host always uses the system's trust store.
//
// Main thread only: the kept trust store takes no lock.

#include "wdn/time.h"

#include <QDateTime>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <memory>
#include <string_view>

namespace wdn {

// The backend's registrable domain (build setting WDN_PINNED_DOMAIN), lower case.
QString pinnedBaseDomain();

// 2029-01-01T00:00:00Z.
const QDateTime& pinningExpires();

// The built-in roots as one PEM text, each block after a "# " line naming its authority.
std::string_view pinnedRootsPem();

// True for the base domain and its subdomains at any depth, in any case. One trailing dot is
// dropped first: "host." names the same host and must not escape pinning.
bool isPinnedHost(const QString& host);

// True when the scheme is "https" or "wss", the host is pinned and the clock is before
// pinningExpires().
bool shouldPin(const QUrl& uri, const Clock& clock = systemClock());

// A TLS configuration that trusts exactly these roots and none of the system's.
QSslConfiguration trustStoreOf(const QList<QSslCertificate>& roots);

// The pinned trust store over the built-in roots: made on the first call, then the same object
// for the life of the process, shared by every pinned connection.
const QSslConfiguration& pinnedSecurityContext();

// An HTTP client whose every request runs TLS on one trust store, whatever TLS settings the
// request itself carries.
class PinnedHttpClient : public QNetworkAccessManager {
public:
    explicit PinnedHttpClient(QSslConfiguration trust, QObject* parent = nullptr);
    const QSslConfiguration& trustStore() const { return m_trust; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override;

private:
    QSslConfiguration m_trust;
};

// A new HTTP client on the pinned trust store.
std::unique_ptr<QNetworkAccessManager> pinnedHttpClient();

// In the functions below, pinnedTrust replaces the built-in pinned trust store (tests pin to a
// root of their own); null means the built-in one.

// A new HTTP client for uri: a pinned one when shouldPin(uri), else one on the system's trust
// store.
std::unique_ptr<QNetworkAccessManager> httpClientFor(const QUrl& uri, const Clock& clock = systemClock(),
                                                     const QSslConfiguration* pinnedTrust = nullptr);

// The TLS configuration for a socket that is not an HTTP client (the UI's signalling
// WebSockets): the pinned trust store when shouldPin(uri), else the process default. The caller
// sets it on the socket before opening it; the core does not link Qt WebSockets.
QSslConfiguration tlsConfigurationFor(const QUrl& uri, const Clock& clock = systemClock(),
                                      const QSslConfiguration* pinnedTrust = nullptr);

}  // namespace wdn
