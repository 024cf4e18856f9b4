#pragma once
// Strict Base64: text that does not decode is an error, never silently skipped.

#include <QByteArray>

#include <optional>
#include <string_view>

namespace wdn {

// Standard alphabet, padding optional; nullopt on any bad character or bad padding.
std::optional<QByteArray> decodeBase64Strict(std::string_view text);
QByteArray encodeBase64(const QByteArray& data);

}  // namespace wdn
