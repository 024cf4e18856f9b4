#include "locator.h"

#include "wdn/platform/fake/location.h"
#include "wdn/platform/linux/x11_window.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace wdn;
using namespace wdn::platform;
using namespace wdn::shell;

namespace {

struct LocatorFixture : ::testing::Test {
    VirtualTime time;
    fake::FakeLocationProvider provider;
    Locator locator{provider, time, time};
    std::vector<Json> answers;

    Locator::Callback collect()
    {
        return [this](const Json& j) { answers.push_back(j); };
    }
    LocationFix fix(int ageSec, double acc, double lat = 1.5) { return {lat, 2.5, acc, time.now().addSecs(-ageSec)}; }
};

Json mapOf(double lat, double lon, double acc) { return Json{{"lat", lat}, {"lon", lon}, {"acc", acc}}; }

}  // namespace

TEST_F(LocatorFixture, CachedFixIsUsedOnlyWhileFreshAndValid)
{
    struct Case { int ageSec; double acc; bool atOnce; } cases[] = {
        {119, 65, true}, {0, 0, true}, {121, 65, false}, {120, 65, false}, {5, -1, false}, {5, NAN, false},
    };
    for (const auto& c : cases) {
        answers.clear();
        provider.locationRequests = 0;
        provider.cached = fix(c.ageSec, c.acc);
        locator.locate(collect());
        EXPECT_EQ(answers.size(), c.atOnce ? 1u : 0u) << c.ageSec << " " << c.acc;
        EXPECT_EQ(provider.locationRequests, c.atOnce ? 0 : 1) << c.ageSec;
        if (!c.atOnce) locator.finish(std::nullopt);
    }
}

TEST_F(LocatorFixture, CallersDuringASearchShareOneRequestAndOneFix)
{
    locator.locate(collect());
    locator.locate(collect());
    EXPECT_EQ(provider.locationRequests, 1);
    EXPECT_EQ(locator.waiting(), 2u);
    provider.deliver({fix(0, 30, 1.0), fix(0, 20, 2.0)});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], mapOf(2.0, 2.5, 20));
    EXPECT_EQ(answers[1], answers[0]);
    // The timer died with the search; a later call starts a new one.
    time.advance(60'000);
    EXPECT_EQ(answers.size(), 2u);
    provider.cached.reset();
    locator.locate(collect());
    EXPECT_EQ(provider.locationRequests, 2);
}

TEST_F(LocatorFixture, TimerAnswersWithWhateverTheServiceHasAfter30s)
{
    provider.cached = fix(600, -1);  // stale and invalid: not used at once
    locator.locate(collect());
    provider.fail();  // a failure answers nobody early
    time.advance(29'999);
    EXPECT_TRUE(answers.empty());
    time.advance(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], mapOf(1.5, 2.5, -1));

    provider.cached.reset();
    locator.locate(collect());
    time.advance(30'000);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1].is_null());
    EXPECT_EQ(time.pending(), 0u);
}

TEST_F(LocatorFixture, AuthorisationRules)
{
    for (auto refused : {LocationAuthorization::Restricted, LocationAuthorization::Denied}) {
        answers.clear();
        provider.status = refused;
        provider.cached = fix(0, 10);
        locator.locate(collect());
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].is_null());
        EXPECT_EQ(provider.locationRequests, 0);
    }

    // Undecided: the system asks; allowing it asks for the fix again.
    answers.clear();
    provider.status = LocationAuthorization::NotDetermined;
    provider.cached.reset();
    locator.locate(collect());
    EXPECT_EQ(provider.authorizationRequests, 1);
    EXPECT_EQ(provider.locationRequests, 1);
    provider.changeAuthorization(LocationAuthorization::Denied);
    EXPECT_EQ(provider.locationRequests, 1);
    provider.changeAuthorization(LocationAuthorization::Authorized);
    EXPECT_EQ(provider.locationRequests, 2);
    provider.deliver({fix(0, 15)});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], mapOf(1.5, 2.5, 15));
    // With nobody waiting a change does nothing.
    provider.changeAuthorization(LocationAuthorization::Authorized);
    EXPECT_EQ(provider.locationRequests, 2);
}

TEST(Locator, NoLocationServiceAnswersNullAtOnce)
{
    VirtualTime time;
    x11::NoLocationProvider none;
    Locator locator(none, time, time);
    std::vector<Json> answers;
    locator.locate([&](const Json& j) { answers.push_back(j); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].is_null());
}
