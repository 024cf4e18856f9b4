#pragma once
// A status page with its chat and group routes and its group-call routes, in virtual time over
// fakes: one group "g1" ("Family", with Dad), rings written to "gcall.json" as the agent writes
// them, the join/start requests read back from the inbox.

#include "groups/group_call_pages.h"
#include "groups/group_call_routes.h"
#include "remote_fixture.h"
#include "status/page_routes.h"
#include "status_fixture.h"

#include "wdn/platform/fake/sound.h"
#include "wdn/rtc/fake_rtc.h"

#include <memory>
#include <optional>
#include <string>

namespace wdn::ui::testing {

class GroupRoutesFixture : public StatusFixture {
public:
    FakeWatches storeWatches;
    FakeWatches callWatches;
    rtc::FakeRtcFactory rtc;
    platform::fake::FakeSoundPlayer player;
    std::unique_ptr<PageRoutes> routes;
    std::unique_ptr<GroupCallRoutes> groupCalls;
    int stamp = 0;

    // The routes over make()'s state, started; the group follows with writeGroups().
    void makeGroupRoutes()
    {
        PageRoutes::Deps deps;
        deps.clock = &time;
        deps.timers = &time;
        deps.watches = storeWatches.factory();
        deps.openFolder = [](const QString&) {};
        deps.receivedDir = dir.filePath("home/Downloads/Wardlyn");
        routes = std::make_unique<PageRoutes>(*state, deps);
        makeGroupCalls();
        routes->start();
        groupCalls->start();
    }
    // The group-call routes alone (again), not started.
    void makeGroupCalls()
    {
        GroupCallPageEnv env;
        env.call.rtc = &rtc;
        env.call.micAccess = [](std::function<void(bool)> done) { done(true); };
        env.call.debugPrint = [](const QString&) {};
        env.clock = &time;
        env.timers = &time;
        env.sockets = [] { return std::make_unique<ui::test::FakeSocket>(std::make_shared<ui::test::SocketState>()); };
        env.sound.player = &player;
        env.sound.soundFile = [](const QString& name) -> std::optional<QString> { return "/sounds/" + name; };
        groupCalls = std::make_unique<GroupCallRoutes>(
            *state, routes->groups(), GroupCallWatch::Deps{folders.shared, folders.inbox, &time, &time, callWatches.factory()},
            env);
    }
    void writeGroups()
    {
        writeFile(folders.shared + "/groups.json",
                  json::dump(Json{{"groups", Json::array({Json{{"id", "g1"}, {"name", "Family"}, {"members", Json::array({"Dad"})},
                                                                {"messages", Json::array()}}})},
                                  {"me", "dev-me"}, {"updatedAt", "g1"}}));
        routes->groups().read();
        settle();
    }

    Json groupRing(const std::string& callId, bool video) const
    {
        return Json{{"groupId", "g1"}, {"group", "Family"}, {"callId", callId}, {"video", video}, {"by", "Dad"},
                    {"at", formatUtcIso(time.now())}};
    }
    // A ring in "gcall.json", newer than the one before, and the read that follows.
    void writeGroupRing(const Json& ring)
    {
        writeFile(folders.shared + "/gcall.json", json::dump(Json{{"at", "a" + std::to_string(++stamp)}, {"ring", ring}}));
        groupCalls->watch().read();
        settle();
    }
    std::optional<Json> groupRequest() const
    {
        QFile f(folders.inbox + "/gcall-request.json");
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return json::parseObject(f.readAll().toStdString());
    }
};

}  // namespace wdn::ui::testing
