#pragma once
// What the chat stores share: reading a conversation file of the agent, writing one message
// request into the inbox, and the shape of a message's meta line.

#include "wdn/json.h"
#include "wdn/time.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace wdn::ui {

// A conversation file is at most 100 messages per conversation; anything far larger is not
// the agent's and is not read.
inline constexpr qint64 kMaxChatFileBytes = 8 * 1024 * 1024;

// The JSON object of a conversation file of the shared folder, read as untrusted input (see
// readSharedFile); none otherwise.
std::optional<Json> readSharedObject(const QString& path, qint64 maxBytes = kMaxChatFileBytes);

// Writes a request under its name in the inbox (created when missing), whole and flushed,
// replacing an older one; false when the write failed (nothing of it is left then).
bool writeInboxRequest(const QString& inbox, const QString& name, const Json& request);

// Writes one message request, "<prefix><microseconds>.json", into the inbox as
// writeInboxRequest does. The file name, or none when the write failed.
std::optional<QString> writeMessageRequest(const QString& inbox, const QString& prefix, int64_t micros,
                                           const Json& request);

// A value of a file or message in its text form (numbers in decimal); empty when the key is
// missing or null.
QString textOf(const Json& obj, const char* key);

// The request files the agent names under "refused" in a conversation file: the child's
// messages that the backend refused and that will never be confirmed.
std::vector<QString> refusedRequests(const Json& doc);

// A message time from a file: ISO-8601 text in local time; absent, not text or unparsable:
// fallback.
QDateTime messageTime(const Json& message, const QDateTime& fallback);

// "HH:MM" of a local time, 24-hour clock.
QString clockText(const QDateTime& at);

}  // namespace wdn::ui
