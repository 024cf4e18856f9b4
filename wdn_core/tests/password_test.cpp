#include "wdn/base64.h"
#include "wdn/password.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>

using namespace wdn;

namespace {

QByteArray bytes(const char* s, size_t n) { return QByteArray(s, static_cast<qsizetype>(n)); }

PasswordHash hashOf(const QByteArray& password, const QByteArray& salt, int64_t iterations)
{
    return PasswordHash{encodeBase64(salt).toStdString(),
                        encodeBase64(pbkdf2Sha256(password, salt, iterations)).toStdString(), iterations};
}

// Collects warnings while alive.
struct WarningCapture {
    static inline QStringList* sink = nullptr;
    QStringList lines;
    QtMessageHandler previous;
    WarningCapture()
    {
        sink = &lines;
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) {
            if (sink) sink->append(msg);
        });
    }
    ~WarningCapture()
    {
        qInstallMessageHandler(previous);
        sink = nullptr;
    }
};

}  // namespace

TEST(Pbkdf2, PublishedVectors)
{
    // RFC 7914 section 11 and the widely published PBKDF2-HMAC-SHA256 vectors (first 32 bytes).
    struct Case {
        QByteArray password, salt;
        int64_t iterations;
        const char* hex;
    } cases[] = {
        {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"Password", "NaCl", 80000, "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
        {"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
        {bytes("pass\0word", 9), bytes("sa\0lt", 5), 4096,
         "89b69d0516f829893c696226650a86878c029ac13ee276509d5ae58b6466a724"},
        // A count below 1 counts as 1.
        {"password", "salt", 0, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", -7, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pbkdf2Sha256(c.password, c.salt, c.iterations).toHex(), QByteArray(c.hex))
            << c.password.toStdString() << " " << c.iterations;
}

TEST(PasswordHash, VerifiesTheTypedPasswordExactly)
{
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const PasswordHash h = hashOf("Mật khẩu 1", salt, 1000);
    struct Case {
        const char* typed;
        bool ok;
    } cases[] = {
        {"Mật khẩu 1", true}, {"mật khẩu 1", false}, {"Mật khẩu 1 ", false}, {"Mật khẩu", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(h.verify(c.typed), c.ok) << c.typed;

    EXPECT_TRUE(hashOf("", salt, 10).verify(""));                   // an empty password hashes like any other
    EXPECT_TRUE(hashOf("pw", salt, 1).verify("pw"));
    PasswordHash below = hashOf("pw", salt, 1);
    below.iterations = -3;                                          // counts as 1
    EXPECT_TRUE(below.verify("pw"));

    PasswordHash shortHash = h;
    shortHash.hash = encodeBase64(pbkdf2Sha256("Mật khẩu 1", salt, 1000).left(16)).toStdString();
    EXPECT_FALSE(shortHash.verify("Mật khẩu 1"));                   // 16 bytes never match 32

    PasswordHash badSalt = h;
    badSalt.salt = "not*base64";
    EXPECT_THROW(badSalt.verify("Mật khẩu 1"), Base64Error);
    PasswordHash badHash = h;
    badHash.hash = "aGFz=aA==";
    EXPECT_THROW(badHash.verify("Mật khẩu 1"), Base64Error);
}

TEST(PasswordHash, HugeIterationCountIsRefusedWithoutHashing)
{
    // Hashing INT64_MAX rounds would not finish; the refusal must come at once and be logged.
    for (int64_t count : {PasswordHash::kMaxIterations + 1, std::numeric_limits<int64_t>::max()}) {
        PasswordHash h = hashOf("pw", "salt", 1);
        h.iterations = count;
        WarningCapture log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(h.verify("pw"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines[0].contains(QString::number(count))) << log.lines[0].toStdString();
    }
}

TEST(PasswordHash, JsonForm)
{
    const PasswordHash h = PasswordHash::fromJson(Json::parse(R"({"hash":"aA==","salt":"cw=="})"));
    EXPECT_EQ(h.iterations, 60000);
    EXPECT_EQ(json::dump(h.toJson()), R"({"salt":"cw==","hash":"aA==","iterations":60000})");
    EXPECT_EQ(PasswordHash::fromJson(Json::parse(R"({"salt":"a","hash":"b","iterations":null})")).iterations, 60000);
    EXPECT_EQ(PasswordHash::fromJson(Json::parse(R"({"salt":"a","hash":"b","iterations":-2.7})")).iterations, -2);
    for (const char* bad : {R"({})", R"({"salt":"a"})", R"({"hash":"b"})", R"({"salt":null,"hash":"b"})",
                            R"({"salt":"a","hash":7})", R"({"salt":"a","hash":"b","iterations":"1"})"})
        EXPECT_THROW(PasswordHash::fromJson(Json::parse(bad)), ReadError) << bad;
}

TEST(UninstallCode, WindowNumbersAndCodes)
{
    struct WindowCase {
        int64_t ms, window;
    } windows[] = {
        {0, 0}, {599'999, 0}, {600'000, 1}, {-1, 0}, {-600'000, -1}, {-600'001, -1}, {1'740'000'000'000, 2'900'000},
    };
    for (const auto& c : windows) EXPECT_EQ(UninstallCode::windowAt(QDateTime::fromMSecsSinceEpoch(c.ms)), c.window);

    // Expected codes computed independently (HMAC-SHA-256 over the decimal window, dynamic truncation).
    const QByteArray key = *decodeBase64Strict("AQIDBAUGBwgJCgsMDQ4PEBESExQ=");
    struct CodeCase {
        int64_t window;
        const char* code;
    } codes[] = {
        {0, "47460459"}, {-1, "52179470"}, {2'900'000, "72073871"}, {2'900'003, "15222372"}, {2'900'007, "02868192"},
    };
    for (const auto& c : codes) EXPECT_EQ(UninstallCode::forWindow(key, c.window), c.code) << c.window;
}

TEST(UninstallCode, AcceptedForFourWindows)
{
    const std::optional<std::string> key = "AQIDBAUGBwgJCgsMDQ4PEBESExQ=";
    const int64_t w = 2'900'000, windowMs = 600'000;
    const std::string code = "72073871";  // the code of window w
    struct Case {
        int64_t ms;
        bool ok;
    } cases[] = {
        {w * windowMs - 1, false},          // last moment of w - 1
        {w * windowMs, true},               // first moment of w
        {(w + 2) * windowMs + 12'345, true},
        {(w + 4) * windowMs - 1, true},     // last moment of w + 3
        {(w + 4) * windowMs, false},        // first moment of w + 4
    };
    for (const auto& c : cases)
        EXPECT_EQ(UninstallCode::verify(key, code, QDateTime::fromMSecsSinceEpoch(c.ms)), c.ok) << c.ms;
}

TEST(UninstallCode, EnteredTextAndKey)
{
    const std::optional<std::string> key = "AQIDBAUGBwgJCgsMDQ4PEBESExQ=";
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(2'900'007LL * 600'000);
    struct Case {
        const char* entered;
        bool ok;
    } cases[] = {
        {"02868192", true},      {"0286 8192", true},       {"02-86-81-92", true}, {" 0286\t8192\n", true},
        {"2868192", false},      {"028681920", false},      {"0286819a", false},   {"", false},
        {"٠٢٨٦٨١٩٢", false},     // digits of another script
        {"02868193", false},
    };
    for (const auto& c : cases) EXPECT_EQ(UninstallCode::verify(key, c.entered, t), c.ok) << c.entered;

    EXPECT_FALSE(UninstallCode::verify(std::nullopt, "02868192", t));
    EXPECT_FALSE(UninstallCode::verify(std::string(), "02868192", t));
    EXPECT_THROW(UninstallCode::verify(std::string("AQ*D"), "02868192", t), Base64Error);
    EXPECT_FALSE(UninstallCode::verify(std::string("AQ*D"), "abc", t));  // the code is checked first
}
