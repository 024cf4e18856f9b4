// Every reader of outside JSON gets random values and cut-off texts: none may crash, and none
// may let an exception out except a reader that signals a bad read with ReadError.
// A new reader joins with one row in readers() (and its keys in the vocabulary).

#include "wdn/device_records.h"
#include "wdn/json.h"
#include "wdn/known_apps.h"
#include "wdn/password.h"
#include "wdn/policy.h"
#include "wdn/remote_input.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace wdn;

namespace {

enum class Promise {
    NeverThrows,       // gives a default or nothing on bad input
    OnlyReadError,     // may refuse the whole read with ReadError
};

struct Reader {
    const char* name;
    Promise promise;
    std::function<void(const Json&)> read;
};

// Key names the readers look for, also used as text values so that kinds and names match often.
const std::vector<std::string>& vocabulary()
{
    static const std::vector<std::string> words{
        "k", "t", "x", "y", "b", "down", "dx", "dy", "s", "mods", "m", "w", "txt",
        "ctrl", "shift", "alt", "meta", "Enter", "F12", "a", "7", "A",
        "light", "moderate",
        "id", "name", "isGame", "macApps", "domains", "days", "start", "end", "action", "enabled", "label",
        "schedules", "apps", "web", "blockedApps", "customApps", "siteLimits", "siteWindows", "appWindows",
        "appLimits", "weeklyLimitsMin", "pcPassword", "salt", "hash", "iterations", "quickBlock", "noInternet",
        "noGames", "until", "install", "block", "since", "allowApps", "screenshots", "retentionDays", "location",
        "notify", "ios", "totalMin", "visits", "appHours", "hourMin", "browsed", "type", "createdAt", "target",
        "07:05", "24:00", "lock", "closeApp", "1", "23",
        "2026-12-16T12:00:00.000Z", "2026-12-16 13:00", "2026-02-30T25:61:00Z", "", "null",
    };
    return words;
}

constexpr std::string_view kEnumNames[] = {"light", "moderate"};
enum class Level { Light, Moderate, None };

const std::vector<Reader>& readers()
{
    static const std::vector<Reader> rows{
        {"RemoteInput::fromJson", Promise::NeverThrows, [](const Json& v) {
             if (auto ev = RemoteInput::fromJson(v)) (void)json::dump(ev->toJson());
         }},
        {"ModifierSet::fromJson", Promise::NeverThrows, [](const Json& v) { (void)ModifierSet::fromJson(v).names(); }},
        {"json::numberAsInt", Promise::NeverThrows, [](const Json& v) { (void)json::numberAsInt(v); }},
        {"json::textForm", Promise::NeverThrows, [](const Json& v) { (void)json::textForm(v); }},
        {"json::dump", Promise::NeverThrows, [](const Json& v) { (void)json::dump(v); }},
        {"json::isMissing", Promise::NeverThrows, [](const Json& v) { (void)json::isMissing(v, "k"); }},
        {"json::readInt", Promise::OnlyReadError, [](const Json& v) { (void)json::readInt(v, "k", 0); }},
        {"json::readFlag", Promise::OnlyReadError, [](const Json& v) { (void)json::readFlag(v, "k", false); }},
        {"json::readText", Promise::OnlyReadError, [](const Json& v) { (void)json::readText(v, "k"); }},
        {"json::readTimestamp", Promise::OnlyReadError, [](const Json& v) { (void)json::readTimestamp(v, "k"); }},
        {"json::readObjects", Promise::OnlyReadError, [](const Json& v) { (void)json::readObjects(v, "k"); }},
        {"json::readNumbers", Promise::OnlyReadError, [](const Json& v) { (void)json::readNumbers(v, "k"); }},
        {"json::readStrings", Promise::NeverThrows, [](const Json& v) { (void)json::readStrings(v, "k"); }},
        {"json::readIntMap", Promise::OnlyReadError, [](const Json& v) { (void)json::readIntMap(v, "k"); }},
        {"json::readMap", Promise::NeverThrows, [](const Json& v) { (void)json::readMap(v, "k"); }},
        {"json::readOptText", Promise::OnlyReadError, [](const Json& v) { (void)json::readOptText(v, "k"); }},
        {"json::readOptInt", Promise::OnlyReadError, [](const Json& v) { (void)json::readOptInt(v, "k"); }},
        {"json::readStringsStrict", Promise::OnlyReadError, [](const Json& v) { (void)json::readStringsStrict(v, "k"); }},
        {"json::readNonEmptyTexts", Promise::OnlyReadError, [](const Json& v) { (void)json::readNonEmptyTexts(v, "k"); }},
        {"KnownApp::fromJson", Promise::OnlyReadError, [](const Json& v) {
             (void)json::dump(KnownApp::fromJson(v).toJson());
         }},
        {"TimeOfDayMin::parse", Promise::OnlyReadError, [](const Json& v) {
             (void)TimeOfDayMin::parse(json::textForm(v)).toString();
         }},
        {"Schedule::fromJson", Promise::OnlyReadError, [](const Json& v) {
             const Schedule s = Schedule::fromJson(v);
             (void)s.isActiveAt(QDateTime::currentDateTime());
             (void)json::dump(s.toJson());
         }},
        {"AppWindow::fromJson", Promise::OnlyReadError, [](const Json& v) {
             (void)json::dump(AppWindow::fromJson(v).toJson());
         }},
        {"WebFilter::fromJson", Promise::OnlyReadError, [](const Json& v) {
             (void)json::dump(WebFilter::fromJson(v).toJson());
         }},
        {"AppFilter::fromJson", Promise::OnlyReadError, [](const Json& v) {
             (void)json::dump(AppFilter::fromJson(v).toJson());
         }},
        {"QuickBlock::fromJson", Promise::OnlyReadError, [](const Json& v) {
             if (auto q = QuickBlock::fromJson(v)) (void)json::dump(q->toJson());
         }},
        {"InstallRule::fromJson", Promise::OnlyReadError, [](const Json& v) {
             (void)json::dump(InstallRule::fromJson(v).toJson());
         }},
        {"ScreenshotSettings::fromJson", Promise::OnlyReadError, [](const Json& v) {
             (void)json::dump(ScreenshotSettings::fromJson(v).toJson());
         }},
        {"PasswordHash::fromJson", Promise::OnlyReadError, [](const Json& v) {
             (void)json::dump(PasswordHash::fromJson(v).toJson());
         }},
        {"Policy::fromJson", Promise::OnlyReadError, [](const Json& v) {
             const Policy p = Policy::fromJson(v);
             const QDateTime now = QDateTime::currentDateTime();
             (void)p.limitFor(now);
             (void)p.parentLockAt(now);
             // What is written reads back to the same written form.
             const std::string once = json::dump(p.toJson());
             const auto again = json::parse(once);
             if (!again || json::dump(Policy::fromJson(*again).toJson()) != once)
                 ADD_FAILURE() << "policy round trip differs: " << once;
         }},
        {"UsageDay::fromJson", Promise::OnlyReadError, [](const Json& v) {
             const UsageDay u = UsageDay::fromJson("2026-12-16", v);
             (void)json::dump(u.toJson());
         }},
        {"DeviceCommand::fromJson", Promise::OnlyReadError, [](const Json& v) {
             // Unknown types are logged; keep the run quiet.
             const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
             struct Restore {
                 QtMessageHandler h;
                 ~Restore() { qInstallMessageHandler(h); }
             } restore{previous};
             (void)json::dump(DeviceCommand::fromJson(v).toJson());
         }},
        {"json::readEnum", Promise::NeverThrows, [](const Json& v) { (void)json::readEnum(v, "k", kEnumNames, Level::None); }},
    };
    return rows;
}

// Readers of JSON text.
struct TextReader {
    const char* name;
    std::function<void(std::string_view)> read;
};

const std::vector<TextReader>& textReaders()
{
    static const std::vector<TextReader> rows{
        {"json::parse", [](std::string_view t) { (void)json::parse(t); }},
        {"json::parseObject", [](std::string_view t) { (void)json::parseObject(t); }},
    };
    return rows;
}

class RandomJson {
public:
    explicit RandomJson(uint32_t seed) : m_rng(seed) {}

    Json value(int depth = 0)
    {
        const int kinds = depth >= 4 ? 4 : 7;
        switch (pick(kinds)) {
        case 0: return nullptr;
        case 1: return pick(2) == 1;
        case 2: return number();
        case 3: return text();
        case 4: {
            Json a = Json::array();
            for (int n = pick(6); n > 0; --n) a.push_back(value(depth + 1));
            return a;
        }
        default: {
            Json o = Json::object();
            for (int n = pick(7); n > 0; --n) o[word()] = value(depth + 1);
            return o;
        }
        }
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

private:
    Json number()
    {
        switch (pick(12)) {
        case 0: return std::numeric_limits<int64_t>::max();
        case 1: return std::numeric_limits<int64_t>::min();
        case 2: return std::numeric_limits<uint64_t>::max();
        case 3: return 1e300;
        case 4: return -1e300;
        case 5: return std::numeric_limits<double>::quiet_NaN();
        case 6: return -std::numeric_limits<double>::infinity();
        case 7: return -0.0;
        case 8: return std::uniform_real_distribution<double>(-2, 2)(m_rng);
        case 9: return std::uniform_int_distribution<int64_t>(-3, 3)(m_rng) + 0.0;
        default: return std::uniform_int_distribution<int64_t>(-5, 600)(m_rng);
        }
    }

    std::string word() { return vocabulary()[size_t(pick(int(vocabulary().size())))]; }

    std::string text()
    {
        switch (pick(5)) {
        case 0: return std::string(size_t(pick(3) + 499), 'x');  // around the longest typed text
        case 1: return "\xC3\x28 bad \xFF utf-8";                  // not valid UTF-8
        case 2: return std::string("nul\0inside", 10);
        default: return word();
        }
    }

    std::mt19937 m_rng;
};

std::string describe(const Json& v)
{
    const std::string s = json::dump(v);
    return s.size() > 300 ? s.substr(0, 300) + "..." : s;
}

void feedAll(const Json& v)
{
    for (const auto& r : readers()) {
        try {
            r.read(v);
        } catch (const ReadError&) {
            if (r.promise == Promise::NeverThrows) ADD_FAILURE() << r.name << " threw ReadError on " << describe(v);
        } catch (const std::exception& e) {
            ADD_FAILURE() << r.name << " threw " << e.what() << " on " << describe(v);
        }
    }
}

}  // namespace

TEST(FuzzReaders, RandomValues)
{
    RandomJson gen(20261216);
    for (int i = 0; i < 3000; ++i) {
        const Json v = gen.value();
        feedAll(v);
        // Most readers look at one key: put the value there too.
        feedAll(Json{{vocabulary()[size_t(i) % vocabulary().size()], v}});
        if (HasFailure()) return;  // one report is enough to start from
    }
}

TEST(FuzzReaders, TruncatedTexts)
{
    RandomJson gen(7);
    std::vector<std::string> texts{
        R"({"t":"b","b":1,"down":true,"x":0.5,"y":0.25,"mods":["ctrl","shift"]})",
        R"({"t":"txt","s":"h\u00e9llo \ud83d\ude00"})",
        R"({"k":[{"k":1},{"k":[1,2.5,"x"]}],"t":"k","mods":{"k":null}})",
    };
    for (int i = 0; i < 200; ++i) texts.push_back(json::dump(gen.value()));

    int cases = 0;
    for (const auto& text : texts) {
        for (size_t cut = 0; cut <= text.size(); cut += 1 + text.size() / 40) {
            const std::string_view part(text.data(), cut);
            for (const auto& r : textReaders()) {
                try {
                    r.read(part);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << r.name << " threw " << e.what() << " on " << part;
                }
            }
            if (auto v = json::parse(part)) feedAll(*v);
            // A cut that damages one byte instead of ending the text.
            std::string damaged = text;
            if (cut < damaged.size()) damaged[cut] = static_cast<char>(gen.pick(256));
            if (auto v = json::parse(damaged)) feedAll(*v);
            ++cases;
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(cases, 2000);
}
