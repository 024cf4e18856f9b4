#pragma once
// The sessions' signalling WebSockets. Sockets to the backend's own hosts check TLS against
// the pinned roots; TLS errors are never ignored. A session URL carries its token in the query,
// so nothing that is logged, printed or shown may contain the query.

#include "wdn/time.h"

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <memory>

class QWebSocket;

namespace wdn {

// The largest message and frame a signalling socket takes. The relays carry offers, answers,
// candidates and participant lists: a few tens of kilobytes at most. Anything larger is
// refused unread and the socket closes (code 1009).
inline constexpr qint64 kMaxSignallingMessageBytes = 1024 * 1024;

// Opens a WebSocket to uri as given (the caller has put the token into its query) and returns
// it at once; the caller waits for connected(), or error()/disconnected() when the connection
// or the certificate check fails. Messages over kMaxSignallingMessageBytes close it. The TLS trust store is the pinned one when shouldPin(uri),
// else the process default. pinnedTrust replaces the built-in pinned roots (tests).
std::unique_ptr<QWebSocket> connectPinned(const QUrl& uri, const Clock& clock = systemClock(),
                                          const QSslConfiguration* pinnedTrust = nullptr);

// The URL without its query, for logs and messages.
QString urlForLog(const QUrl& url);
// Text about a connection to url (an error message, say) with the query taken out of every
// mention of the URL and every query value (the token) masked.
QString scrubUrlQuery(QString text, const QUrl& url);
// The socket's error text, scrubbed of its URL's query.
QString socketErrorText(const QWebSocket& socket);

}  // namespace wdn
