#pragma once
// The parents' computer password (stored only as a salted PBKDF2 hash inside the policy) and
// the short-lived 8-digit uninstall code derived from a backend key and a 10-minute window.
// Comparisons of secrets take the same time wherever the first difference lies.

#include "wdn/json.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wdn {

// A salt, hash or key text that is not valid Base64.
class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// PBKDF2 with HMAC-SHA-256 and a 32-byte key; an iteration count below 1 counts as 1.
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int64_t iterations);

// True when a and b have the same length and bytes; the time does not depend on where they differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

struct PasswordHash {
    // Counts above this come from a broken or hostile backend: verifying would stall the agent.
    static constexpr int64_t kMaxIterations = 10'000'000;

    std::string salt;  // Base64
    std::string hash;  // Base64 of 32 bytes
    int64_t iterations = 60000;

    // Throws ReadError when "salt" or "hash" is missing or not a text.
    static PasswordHash fromJson(const Json& obj);
    Json toJson() const;

    // True when password (UTF-8, exactly as typed) derives the stored hash. False without hashing
    // when the iteration count is above kMaxIterations. Throws Base64Error for a bad salt or hash.
    bool verify(std::string_view password) const;

    bool operator==(const PasswordHash&) const = default;
};

// The uninstall code of a 600-second window, keyed by the backend's secret.
struct UninstallCode {
    // Whole 600-second periods since the epoch.
    static int64_t windowAt(const QDateTime& t);
    // Eight decimal digits, leading zeros kept.
    static std::string forWindow(const QByteArray& key, int64_t window);
    // True when entered (spaces and dashes ignored) is the code of t's window or one of the three
    // before it. False for an absent or empty key. Throws Base64Error for a bad key text.
    static bool verify(const std::optional<std::string>& keyText, std::string_view entered, const QDateTime& t);
};

}  // namespace wdn
