#include "wdn/atomic_file.h"
#include "wdn/base64.h"
#include "wdn/json.h"
#include "wdn/process.h"
#include "wdn/time.h"

#include "test_tz.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

using namespace wdn;

TEST(JsonNumbers, TruncateTowardZeroAndSaturate)
{
    struct Case { double in; int64_t out; } cases[] = {
        {2.9, 2}, {-2.9, -2}, {0.0, 0}, {1e300, std::numeric_limits<int64_t>::max()},
        {-1e300, std::numeric_limits<int64_t>::min()}, {NAN, 0},
        {INFINITY, std::numeric_limits<int64_t>::max()}, {-INFINITY, std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(json::truncToInt64(c.in), c.out) << c.in;
    EXPECT_EQ(json::truncToInt(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(json::truncToInt(-1e12), std::numeric_limits<int>::min());
    EXPECT_EQ(*json::numberAsInt(Json::parse("18446744073709551615")), std::numeric_limits<int64_t>::max());
}

TEST(JsonReaders, StrictKindsDefaultsAndFailures)
{
    const Json obj = Json::parse(R"({"i":3.7,"f":true,"t":"x","n":null,"bad":"3","l":[{"a":1}],"nums":[1,2.5]})");
    EXPECT_EQ(json::readInt(obj, "i", 0), 3);
    EXPECT_EQ(json::readInt(obj, "n", 9), 9);        // null counts as missing
    EXPECT_EQ(json::readInt(obj, "absent", 5), 5);
    EXPECT_THROW(json::readInt(obj, "bad", 0), ReadError);
    EXPECT_TRUE(json::readFlag(obj, "f", false));
    EXPECT_THROW(json::readFlag(obj, "i", false), ReadError);
    EXPECT_EQ(json::readText(obj, "t"), "x");
    EXPECT_THROW(json::readText(obj, "i"), ReadError);
    EXPECT_EQ(json::readObjects(obj, "l").size(), 1u);
    EXPECT_THROW(json::readObjects(Json::parse(R"({"l":[{},1]})"), "l"), ReadError);
    EXPECT_EQ(json::readNumbers(obj, "nums"), (std::vector<int64_t>{1, 2}));
    EXPECT_THROW(json::readNumbers(Json::parse(R"({"l":[1,"2"]})"), "l"), ReadError);
}

TEST(JsonReaders, TolerantKinds)
{
    const Json obj = Json::parse(R"({"s":["a",1,2.5,true,null],"m":{"x":1.9,"y":2},"bm":{"x":null},"ns":"str"})");
    EXPECT_EQ(json::readStrings(obj, "s"), (std::vector<std::string>{"a", "1", "2.5", "true", "null"}));
    EXPECT_TRUE(json::readStrings(obj, "ns").empty());
    auto m = json::readIntMap(obj, "m");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], (std::pair<std::string, int64_t>{"x", 1}));
    EXPECT_TRUE(json::readIntMap(obj, "ns").empty());
    EXPECT_THROW(json::readIntMap(obj, "bm"), ReadError);
    EXPECT_FALSE(json::readMap(obj, "ns").has_value());
    static constexpr std::string_view names[] = {"light", "moderate"};
    enum class L { light, moderate };
    EXPECT_EQ(json::readEnum(Json::parse(R"({"l":"light"})"), "l", names, L::moderate), L::light);
    EXPECT_EQ(json::readEnum(Json::parse(R"({"l":"other"})"), "l", names, L::moderate), L::moderate);
    EXPECT_EQ(json::readEnum(Json::parse(R"({"l":3})"), "l", names, L::moderate), L::moderate);
}

TEST(JsonParse, NeverThrows)
{
    EXPECT_FALSE(json::parse("{").has_value());
    EXPECT_FALSE(json::parseObject("[1]").has_value());
    EXPECT_TRUE(json::parseObject(R"({"a":1})").has_value());
    EXPECT_EQ(json::dump(Json::parse(R"({"b":1,"a":1.0})")), R"({"b":1,"a":1.0})");
}

TEST(JsonParse, NestingDeeperThanTheCapIsRefusedNotCrashed)
{
    auto nested = [](int depth, const std::string& open, const std::string& close, const std::string& inner) {
        std::string t;
        for (int i = 0; i < depth; ++i) t += open;
        t += inner;
        for (int i = 0; i < depth; ++i) t += close;
        return t;
    };
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested(json::kMaxDepth, "[", "]", "1"), true},
        {nested(json::kMaxDepth + 1, "[", "]", "1"), false},
        {nested(json::kMaxDepth, "{\"a\":", "}", "{}"), false},  // the innermost {} is one level more
        {nested(json::kMaxDepth - 1, "{\"a\":", "}", "{}"), true},
        {"{\"reason\":" + nested(100'000, "[", "]", "") + "}", false},
        {std::string(200'000, '['), false},                     // unclosed: refused at the cap, not at the end
        {nested(100'000, "[", "]", ""), false},
    };
    for (const auto& c : cases) {
        const auto v = json::parse(c.text);
        EXPECT_EQ(v.has_value(), c.accepted) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
        // What was accepted can be copied, compared and written, all of which recurse.
        if (v) {
            EXPECT_EQ(json::dump(Json(*v)), c.text);
        }
    }
    EXPECT_FALSE(json::parseObject("{\"a\":" + nested(1000, "[", "]", "") + "}"));
}

TEST(JsonParse, SameValuesAsTheLibraryInLinearTime)
{
    // Repeated keys keep their first place and take the last value, in small and big objects.
    for (const char* text : {R"({"a":1,"b":2,"a":3})", R"({"b":{"x":[1,2.0,"s",null,true]},"a":-1,"b":7})",
                             R"([1,{"k":{}},[],"\u00e9\ud83d\ude00"])", "17", "1.0", "-0", "\"x\"", "null"}) {
        EXPECT_EQ(json::dump(*json::parse(text)), json::dump(Json::parse(text))) << text;
    }
    std::string big = "{";
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k3\":\"again\",\"k39\":null}";
    const auto parsed = json::parse(big);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, Json::parse(big));
    EXPECT_EQ(parsed->size(), 40u);
    EXPECT_EQ(parsed->begin().key(), "k0");
    EXPECT_EQ((*parsed)["k3"], "again");
    for (const char* bad : {"", "{", "[1,]", "{\"a\"}", "1 2", "\"\xff\"", "{\"a\":1}x"})
        EXPECT_FALSE(json::parse(bad)) << bad;

    Json built = Json::object();
    json::appendNew(built, "z", 1);
    json::appendNew(built, "a", Json::array());
    EXPECT_EQ(json::dump(built), R"({"z":1,"a":[]})");
}

TEST(IsoTime, ParseAndFormat)
{
    qputenv("TZ", "Europe/Berlin");
    auto utc = parseIso("2026-03-29T00:30:00.123Z");
    ASSERT_TRUE(utc);
    EXPECT_EQ(formatUtcIso(*utc), "2026-03-29T00:30:00.123Z");
    EXPECT_EQ(formatUtcIso(*parseIso("2026-03-29T02:30:00+02:00")), "2026-03-29T00:30:00.000Z");
    EXPECT_EQ(formatUtcIso(*parseIso("2026-01-01")), "2025-12-31T23:00:00.000Z");  // local midnight
    EXPECT_EQ(formatLocalIso(*parseIso("2026-07-01T10:00:00Z")), "2026-07-01T12:00:00.000");
    EXPECT_EQ(formatUtcIso(*parseIso("2026-07-01 10:00:00.5Z")), "2026-07-01T10:00:00.500Z");
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-02-30T00:00Z", "2026-01-01T25:00"})
        EXPECT_FALSE(parseIso(bad).has_value()) << bad;
    // A report's "at" may be a megabyte of anything: refused, not a stack overflow.
    EXPECT_FALSE(parseIso(std::string(1 << 20, ' ')));
    EXPECT_FALSE(parseIso("2026-01-01T00:00:00" + std::string(100'000, ' ')));
    EXPECT_TRUE(parseIso("  2026-01-01T00:00:00.123456789+05:30  "));
}

TEST(IsoTime, LocalTimesAcrossTheClockChanges)
{
    ScopedTimeZone tz("Europe/Berlin");
    // 2025-03-30: 02:00 becomes 03:00. 2025-10-26: 03:00 becomes 02:00 again.
    struct Case {
        const char* text;
        const char* utc;
    } cases[] = {
        {"2025-03-30T01:59:59", "2025-03-30T00:59:59.000Z"},
        {"2025-03-30T02:00:00", "2025-03-30T01:00:00.000Z"},  // skipped: the first time after the gap
        {"2025-03-30T02:30:00", "2025-03-30T01:00:00.000Z"},
        {"2025-03-30T02:59:00", "2025-03-30T01:00:00.000Z"},
        {"2025-03-30T03:00:00", "2025-03-30T01:00:00.000Z"},
        {"2025-10-26T01:59:00", "2025-10-25T23:59:00.000Z"},
        {"2025-10-26T02:30:00", "2025-10-26T01:30:00.000Z"},  // twice on the clock: the later, standard time
        {"2025-10-26T03:00:00", "2025-10-26T02:00:00.000Z"},
        {"2025-03-30T02:30:00Z", "2025-03-30T02:30:00.000Z"}, // a zone given: no gap applies
        {"2025-03-30T02:30:00+01:00", "2025-03-30T01:30:00.000Z"},
    };
    for (const auto& c : cases) {
        const auto t = parseIso(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(formatUtcIso(*t), c.utc) << c.text;
    }
    ScopedTimeZone vn("Asia/Ho_Chi_Minh");
    EXPECT_EQ(formatUtcIso(*parseIso("2025-03-30T02:30:00")), "2025-03-29T19:30:00.000Z");
}

TEST(VirtualTime, FiresTimersInOrder)
{
    VirtualTime vt;
    std::vector<int> fired;
    const auto start = vt.nowMs();
    vt.start(300, [&] { fired.push_back(300); });
    auto id = vt.start(200, [&] { fired.push_back(200); });
    vt.start(100, [&] {
        fired.push_back(100);
        vt.start(50, [&] { fired.push_back(150); });
    });
    vt.cancel(id);
    vt.advance(250);
    EXPECT_EQ(fired, (std::vector<int>{100, 150}));
    EXPECT_EQ(vt.nowMs() - start, 250);
    vt.advance(100);
    EXPECT_EQ(fired.back(), 300);
    EXPECT_EQ(vt.pending(), 0u);
}

TEST(Clocks, MicrosecondsAgreeWithMilliseconds)
{
    // Virtual time has whole milliseconds only.
    VirtualTime vt(QDateTime::fromMSecsSinceEpoch(1'800'000'000'123));
    EXPECT_EQ(vt.nowUs(), 1'800'000'000'123'000);
    // The real clock gives finer steps that lie between two millisecond readings.
    const Clock& real = systemClock();
    const int64_t beforeMs = real.nowMs();
    const int64_t us = real.nowUs();
    const int64_t afterMs = real.nowMs();
    EXPECT_GE(us, beforeMs * 1000);
    EXPECT_LT(us, (afterMs + 1) * 1000);
}

TEST(Base64Strict, RefusesWhatDoesNotDecode)
{
    EXPECT_EQ(*decodeBase64Strict("aGVsbG8="), QByteArray("hello"));
    EXPECT_EQ(*decodeBase64Strict("aGVsbG8"), QByteArray("hello"));
    EXPECT_EQ(*decodeBase64Strict(""), QByteArray());
    for (const char* bad : {"aGV*bG8=", "a", "aGVsbG8==", "a GVsbG8="})
        EXPECT_FALSE(decodeBase64Strict(bad).has_value()) << bad;
}

TEST(AtomicFile, WritesWholeFileWithModeAndLeavesNoTemp)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/status.json");
    QString err;
    EXPECT_FALSE(writeFileAtomic(path, "x", {}, &err));  // no parent folder
    EXPECT_FALSE(err.isEmpty());
    AtomicWriteOptions opt;
    opt.mode = 0600;
    opt.createParent = true;
    ASSERT_TRUE(writeFileAtomic(path, "{\"a\":1}", opt, &err)) << err.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("{\"a\":1}"));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFile::exists(path + ".tmp"));
    // A link planted at the temporary name is replaced, not followed.
    const QString victim = dir.filePath("victim");
    QFile::link(victim, path + ".tmp");
    ASSERT_TRUE(writeFileAtomic(path, "2", opt));
    EXPECT_FALSE(QFile::exists(victim));
}

TEST(Processes, RealRunnerReportsExitOutputAndTimeout)
{
    auto& r = systemProcessRunner();
    auto ok = r.run("sh", {"-c", "printf hi; exit 3"}, 5000);
    EXPECT_TRUE(ok.started);
    EXPECT_EQ(ok.exitCode, 3);
    EXPECT_EQ(ok.stdOut, QByteArray("hi"));
    auto slow = r.run("sleep", {"5"}, 200);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.ok());
    auto missing = r.run("/nonexistent/tool", {}, 1000);
    EXPECT_FALSE(missing.started);
}

TEST(Processes, FakeRecordsCalls)
{
    FakeProcessRunner fake;
    ProcessResult fail;
    fail.started = true;
    fail.exitCode = 1;
    fake.queued.push_back(fail);
    EXPECT_FALSE(fake.run("launchctl", {"print", "gui/501/org.wardlyn.ui"}, 1000).ok());
    EXPECT_TRUE(fake.run("launchctl", {"enable"}, 1000).ok());
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].args, (QStringList{"print", "gui/501/org.wardlyn.ui"}));
}
