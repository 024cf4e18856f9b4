#include "wdn/password.h"

#include "wdn/base64.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QString>
#include <QtDebug>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace wdn {

static constexpr int kKeyBytes = 32;

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int64_t iterations)
{
    const int rounds = static_cast<int>(std::clamp<int64_t>(iterations, 1, INT_MAX));
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, rounds, kKeyBytes);
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

static QByteArray decodeOrThrow(std::string_view text, const char* what)
{
    auto bytes = decodeBase64Strict(text);
    if (!bytes) throw Base64Error(std::string(what) + " is not valid Base64");
    return *bytes;
}

PasswordHash PasswordHash::fromJson(const Json& obj)
{
    if (json::isMissing(obj, "salt") || json::isMissing(obj, "hash"))
        throw ReadError("password record without salt or hash");
    PasswordHash out;
    out.salt = json::readText(obj, "salt");
    out.hash = json::readText(obj, "hash");
    out.iterations = json::readInt(obj, "iterations", 60000);
    return out;
}

Json PasswordHash::toJson() const
{
    Json out = Json::object();
    out["salt"] = salt;
    out["hash"] = hash;
    out["iterations"] = iterations;
    return out;
}

bool PasswordHash::verify(std::string_view password) const
{
    if (iterations > kMaxIterations) {
        qWarning("password: hash with %lld iterations refused (limit %lld)", static_cast<long long>(iterations),
                 static_cast<long long>(kMaxIterations));
        return false;
    }
    const QByteArray saltBytes = decodeOrThrow(salt, "salt");
    const QByteArray stored = decodeOrThrow(hash, "hash");
    const QByteArray derived =
        pbkdf2Sha256(QByteArray(password.data(), static_cast<qsizetype>(password.size())), saltBytes, iterations);
    return constantTimeEquals(derived, stored);
}

int64_t UninstallCode::windowAt(const QDateTime& t)
{
    return t.toMSecsSinceEpoch() / 1000 / 600;
}

std::string UninstallCode::forWindow(const QByteArray& key, int64_t window)
{
    const QByteArray d =
        QMessageAuthenticationCode::hash(QByteArray::number(static_cast<qlonglong>(window)), key,
                                         QCryptographicHash::Sha256);
    const int offset = static_cast<unsigned char>(d[31]) & 0x0f;
    const uint32_t value = ((static_cast<uint32_t>(static_cast<unsigned char>(d[offset])) & 0x7f) << 24) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(d[offset + 1])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(d[offset + 2])) << 8) |
                           static_cast<uint32_t>(static_cast<unsigned char>(d[offset + 3]));
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(value % 100000000u));
    return digits;
}

bool UninstallCode::verify(const std::optional<std::string>& keyText, std::string_view entered, const QDateTime& t)
{
    if (!keyText || keyText->empty()) return false;
    QString code;
    for (QChar c : QString::fromUtf8(entered.data(), static_cast<qsizetype>(entered.size())))
        if (!c.isSpace() && c != QLatin1Char('-')) code.append(c);
    if (code.size() != 8) return false;
    for (QChar c : code)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    const QByteArray wanted = code.toLatin1();

    const QByteArray key = decodeOrThrow(*keyText, "uninstall key");
    const int64_t w = windowAt(t);
    bool matched = false;
    // Every window is computed and compared, so the time does not tell which one matched.
    for (int64_t back = 0; back < 4; ++back) {
        const std::string candidate = forWindow(key, w - back);
        matched |= constantTimeEquals(QByteArray::fromStdString(candidate), wanted);
    }
    return matched;
}

}  // namespace wdn
