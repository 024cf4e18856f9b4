#include "wdn/net/signalling_socket.h"

#include "wdn/pinning.h"

#include <QUrlQuery>
#include <QWebSocket>

namespace wdn {

std::unique_ptr<QWebSocket> connectPinned(const QUrl& uri, const Clock& clock, const QSslConfiguration* pinnedTrust)
{
    auto socket = std::make_unique<QWebSocket>();
    // Set before opening: the handshake checks the server against this store alone. Nothing here
    // or in the callers answers sslErrors with ignoreSslErrors, so a bad certificate ends the
    // connection.
    socket->setSslConfiguration(tlsConfigurationFor(uri, clock, pinnedTrust));
    socket->setMaxAllowedIncomingMessageSize(kMaxSignallingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxSignallingMessageBytes);
    socket->open(uri);
    return socket;
}

QString urlForLog(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveQuery).toString();
}

QString scrubUrlQuery(QString text, const QUrl& url)
{
    if (!url.hasQuery()) return text;
    for (const auto format : {QUrl::FullyEncoded, QUrl::PrettyDecoded, QUrl::FullyDecoded}) {
        const QString query = url.query(format);
        if (!query.isEmpty()) text.replace(QLatin1Char('?') + query, QString());
    }
    // The values (the token) may still appear on their own, encoded or not; short ones are
    // left alone so that ordinary words of the text survive.
    for (const auto format : {QUrl::FullyEncoded, QUrl::FullyDecoded}) {
        for (const auto& [key, value] : QUrlQuery(url).queryItems(format))
            if (value.size() >= 8) text.replace(value, QStringLiteral("***"));
    }
    return text;
}

QString socketErrorText(const QWebSocket& socket)
{
    return scrubUrlQuery(socket.errorString(), socket.requestUrl());
}

}  // namespace wdn
