#include "wdn/base64.h"

namespace wdn {

std::optional<QByteArray> decodeBase64Strict(std::string_view text)
{
    // Qt's default mode skips bad characters; the abort mode reports them.
    auto result = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                 QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    // A lone leftover character (length % 4 == 1) carries no whole byte.
    size_t body = text.size();
    while (body > 0 && text[body - 1] == '=') --body;
    if (body % 4 == 1) return std::nullopt;
    if (body != text.size() && text.size() % 4 != 0) return std::nullopt;
    return result.decoded;
}

QByteArray encodeBase64(const QByteArray& data)
{
    return data.toBase64();
}

}  // namespace wdn
