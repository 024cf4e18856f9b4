// The open applications the UI reports, as the status report names them.
#include "agent_fixture.h"

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

TEST(RunningApps, BundlePathsWithTheirFinalSlashNameTheirBundle)
{
    AgentFixture f;
    f.start();
    f.data.inboxJson("open_apps.json", Json{{"apps", {"/Applications/Roblox.app/", "/Applications/Notes.app/",
                                                      "/usr/bin/xterm.app/"}},
                                            {"at", formatUtcIso(f.vt.now())}});
    f.backend.calls.clear();
    f.vt.advance(kSyncEveryMs);
    const auto posts = f.backend.callsTo(paths::kStatus);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ((*posts[0].body)["runningApps"], Json::parse(R"([{"id":"roblox","name":"Roblox","process":"Roblox.app"},
                                                              {"id":"Notes.app","name":"Notes","process":"Notes.app"},
                                                              {"id":"xterm.app","name":"Xterm","process":"xterm.app"}])"));
}
