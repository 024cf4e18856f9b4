#include "monitors/location.h"

#include "monitor_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace wdn;
using namespace wdn::ui;
using wdn::ui::test::ScriptedChannel;
using wdn::ui::test::settle;

namespace {

TEST(FixFrom, ShellAnswers)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC);
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json answer;
        std::optional<Json> fix;  // without "at"
    } cases[] = {
        {{{"lat", 21.03}, {"lon", 105.85}, {"acc", 65.0}}, Json{{"lat", 21.03}, {"lon", 105.85}, {"acc", 65.0}, {"src", "wifi"}}},
        {{{"lat", 10}, {"lon", -74}}, Json{{"lat", 10.0}, {"lon", -74.0}, {"acc", 5000.0}, {"src", "ip"}}},
        {{{"lat", -33.9}, {"lon", 18.4}, {"acc", 1500}}, Json{{"lat", -33.9}, {"lon", 18.4}, {"acc", 1500.0}, {"src", "wifi"}}},
        {{{"lat", 1}, {"lon", 2}, {"acc", 1500.5}}, Json{{"lat", 1.0}, {"lon", 2.0}, {"acc", 1500.5}, {"src", "ip"}}},
        {{{"lat", 0}, {"lon", 0}, {"acc", 10}}, std::nullopt},
        {{{"lat", 0}, {"lon", 5}}, Json{{"lat", 0.0}, {"lon", 5.0}, {"acc", 5000.0}, {"src", "ip"}}},
        {{{"lat", "21"}, {"lon", 105}}, std::nullopt},
        {{{"lon", 105}}, std::nullopt},
        {{{"lat", nan}, {"lon", 105}}, std::nullopt},
        {{{"lat", 21}, {"lon", inf}}, std::nullopt},
        {{{"lat", 21}, {"lon", 105}, {"acc", -1}}, std::nullopt},
        {{{"lat", 21}, {"lon", 105}, {"acc", nan}}, std::nullopt},
        {{{"lat", 21}, {"lon", 105}, {"acc", inf}}, std::nullopt},
        {{{"lat", 21}, {"lon", 105}, {"acc", nullptr}}, Json{{"lat", 21.0}, {"lon", 105.0}, {"acc", 5000.0}, {"src", "ip"}}},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto fix = fixFrom(c.answer, now);
        if (!c.fix) {
            EXPECT_EQ(fix, std::nullopt) << c.answer.dump();
            continue;
        }
        ASSERT_TRUE(fix) << c.answer.dump();
        Json expected = *c.fix;
        expected["at"] = "2027-01-15T08:00:00.123Z";
        EXPECT_EQ(*fix, expected);
    }
}

struct LocatorFixture : ::testing::Test {
    VirtualTime time;
    platform::ChannelHub hub;
    ScriptedChannel location;
    QTemporaryDir shared;
    std::unique_ptr<DesktopLocator> locator;

    void SetUp() override
    {
        location.install(hub, "wdn/location");
        location.value("locate", Json{{"lat", 21.03}, {"lon", 105.85}, {"acc", 65.0}});
        locator = std::make_unique<DesktopLocator>(shared.path(), DesktopLocator::Deps{&hub, time, time});
    }
    int fixes() const { return static_cast<int>(location.calls.size()); }
    QStringList files() const { return QDir(shared.filePath("inbox")).entryList(QDir::Files); }
    void tick(bool on, std::optional<std::string> locateAt = std::nullopt)
    {
        locator->tick(on, locateAt);
        settle();
    }
    // Ticks every 5 s for the given time.
    void refreshFor(int64_t ms, std::optional<std::string> locateAt = std::nullopt)
    {
        for (int64_t t = 0; t < ms; t += 5000) {
            time.advance(5000);
            tick(true, locateAt);
        }
    }
};

TEST_F(LocatorFixture, FixFileInTheInbox)
{
    tick(true);
    ASSERT_EQ(files(), QStringList{QStringLiteral("location-%1.json").arg(time.nowMs())});
    QFile f(shared.filePath("inbox/" + files()[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto content = json::parseObject(f.readAll().toStdString());
    ASSERT_TRUE(content);
    EXPECT_EQ((*content)["type"], "location");
    ASSERT_EQ((*content)["fixes"].size(), 1u);
    EXPECT_EQ((*content)["fixes"][0]["src"], "wifi");
    EXPECT_EQ((*content)["fixes"][0]["at"], formatUtcIso(time.now()));
    EXPECT_FALSE(locator->busy());
}

TEST_F(LocatorFixture, EveryFifteenMinutesAndOnEachNewRequest)
{
    tick(false);
    EXPECT_EQ(fixes(), 0);
    tick(true);  // no fix yet: at once
    EXPECT_EQ(fixes(), 1);
    refreshFor(900'000 - 5000);
    EXPECT_EQ(fixes(), 1);
    refreshFor(5000);
    EXPECT_EQ(fixes(), 2);

    // A request: one fix at once, none more while it stays; the period restarts.
    refreshFor(5000, "2027-01-15T08:00:00Z");
    EXPECT_EQ(fixes(), 3);
    refreshFor(900'000 - 10'000, "2027-01-15T08:00:00Z");
    EXPECT_EQ(fixes(), 3);
    refreshFor(5000, "2027-01-15T08:20:00Z");
    EXPECT_EQ(fixes(), 4);
    refreshFor(900'000 - 5000, "2027-01-15T08:20:00Z");
    EXPECT_EQ(fixes(), 4);
    refreshFor(5000, "2027-01-15T08:20:00Z");
    EXPECT_EQ(fixes(), 5);
}

TEST_F(LocatorFixture, SharingTurnedOnLaterWaitsForTheRestOfThePeriod)
{
    tick(true);
    refreshFor(300'000);  // on for 5 minutes more
    for (int i = 0; i < 60; ++i) {  // off for 5 minutes
        time.advance(5000);
        tick(false, "req-while-off");
    }
    EXPECT_EQ(fixes(), 1);
    // On again with the last fix 10 minutes old: the next comes 5 minutes later, unless asked.
    refreshFor(295'000);
    EXPECT_EQ(fixes(), 1);
    refreshFor(5000);
    EXPECT_EQ(fixes(), 2);
}

TEST_F(LocatorFixture, NoAnswerWithin45SecondsLosesTheFix)
{
    std::vector<platform::Reply> held;
    location.answers["locate"] = [&](const platform::MethodCall&, platform::Reply r) { held.push_back(r); };
    tick(true);
    EXPECT_TRUE(locator->busy());
    tick(true, "req");  // busy: nothing
    EXPECT_EQ(fixes(), 1);
    time.advance(44'999);
    settle();
    EXPECT_TRUE(locator->busy());
    time.advance(1);
    settle();
    EXPECT_FALSE(locator->busy());
    held.front().value(Json{{"lat", 1}, {"lon", 2}});  // too late
    settle();
    EXPECT_TRUE(files().isEmpty());

    // A refused location (null) and a bad fix write nothing either.
    for (Json answer : {Json(nullptr), Json{{"lat", 1}, {"lon", 2}, {"acc", -1}}}) {
        location.value("locate", answer);
        tick(true, "req-" + answer.dump());
        EXPECT_FALSE(locator->busy());
    }
    EXPECT_EQ(fixes(), 3);
    EXPECT_TRUE(files().isEmpty());
}

}  // namespace
