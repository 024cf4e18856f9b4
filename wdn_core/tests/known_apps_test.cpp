#include "wdn/i18n.h"
#include "wdn/known_apps.h"

#include <gtest/gtest.h>

#include <set>

using namespace wdn;

TEST(KnownApps, CatalogShape)
{
    const std::vector<std::string> ids{"roblox", "minecraft", "discord", "among_us", "lien_quan", "free_fire",
                                       "pubg", "lol", "valorant", "fc_online", "genshin", "fortnite", "cs2",
                                       "dota2", "steam", "epic", "tiktok", "youtube", "facebook", "zalo", "tor",
                                       "opera", "brave", "uc_browser", "vpn_apps"};
    const auto& apps = knownApps();
    ASSERT_EQ(apps.size(), ids.size());
    size_t domains = 0, packages = 0;
    std::set<std::string> games, browsers;
    for (size_t i = 0; i < apps.size(); ++i) {
        EXPECT_EQ(apps[i].id(), ids[i]);
        domains += apps[i].domains().size();
        packages += apps[i].androidPackages().size();
        if (apps[i].isGame()) games.insert(apps[i].id());
        if (apps[i].isUnfilteredBrowser()) browsers.insert(apps[i].id());
    }
    EXPECT_EQ(domains, 24u);
    EXPECT_EQ(packages, 32u);
    EXPECT_EQ(games, (std::set<std::string>{"roblox", "minecraft", "among_us", "lien_quan", "free_fire", "pubg", "lol",
                                            "valorant", "fc_online", "genshin", "fortnite", "cs2", "dota2", "steam",
                                            "epic"}));
    EXPECT_EQ(browsers, (std::set<std::string>{"tor", "opera", "brave", "uc_browser", "vpn_apps"}));
    EXPECT_EQ(findApp("vpn_apps")->macApps().size(), 10u);
    EXPECT_EQ(findApp("vpn_apps")->windowsProcesses().back(), "u.exe");
    EXPECT_EQ(findApp("lol")->storedName(), "Liên Minh Huyền Thoại");
}

TEST(KnownApps, FindAppIsExactAndCustomAppsShadowTheCatalog)
{
    const std::vector<KnownApp> custom{KnownApp("steam", "Our Steam", false, false, {}, {}, {}, {}),
                                       KnownApp("homework", "Homework", false, false, {}, {}, {}, {})};
    struct Case {
        const char* id;
        bool withCustom;
        const char* storedName;  // nullptr = not found
    } cases[] = {
        {"roblox", false, "Roblox"},       {"Roblox", false, nullptr},   {"", false, nullptr},
        {"steam", false, "Steam"},         {"steam", true, "Our Steam"}, {"homework", true, "Homework"},
        {"homework", false, nullptr},      {"vpn_apps", true, "Ứng dụng VPN (Psiphon, WARP, Proton, Hotspot Shield...)"},
    };
    for (const auto& c : cases) {
        const KnownApp* app = c.withCustom ? findApp(c.id, custom) : findApp(c.id);
        if (!c.storedName) {
            EXPECT_EQ(app, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(app, nullptr) << c.id;
        EXPECT_EQ(app->storedName(), c.storedName);
    }
    EXPECT_EQ(findApp("steam", custom), &custom[0]);
}

TEST(KnownApps, NameComesFromTheTextCatalogOnlyWhereItHasOne)
{
    for (const auto& lang : coreLanguages()) {
        setCoreLanguage(lang);
        EXPECT_EQ(findApp("lol")->name(), "Liên Minh Huyền Thoại") << lang;
        EXPECT_EQ(findApp("roblox")->name(), "Roblox") << lang;
        // A custom app with a catalog id has no text of its own beyond the catalog's.
        EXPECT_EQ(KnownApp("x_custom", "Mine", false, false, {}, {}, {}, {}).name(), "Mine") << lang;
    }
    setCoreLanguage("en");
    if (ct("app.opera") == "app.opera") GTEST_SKIP() << "text catalog not present";
    EXPECT_EQ(findApp("opera")->name(), "Opera / Opera GX (built-in VPN)");
    EXPECT_EQ(findApp("vpn_apps")->name(), "VPN apps (Psiphon, WARP, Proton, Hotspot Shield...)");
    EXPECT_EQ(findApp("opera")->toJson()["name"], "Opera / Opera GX (có VPN dựng sẵn)");
}

TEST(KnownApps, MatchesMacProcessByBundleFolder)
{
    struct Case {
        const char* app;
        const char* path;
        bool match;
    } cases[] = {
        {"steam", "/Applications/Steam.app/Contents/MacOS/steam_osx", true},
        {"steam", "/APPLICATIONS/STEAM.APP/Contents/MacOS/x", true},
        {"steam", "/Applications/SteamTools/Steam", false},
        {"steam", "/Applications/SteamTools.app/Contents/MacOS/Steam", false},
        {"steam", "Steam.app/Contents", false},  // no "/" before the bundle
        {"roblox", "/Applications/Roblox.app/Contents/MacOS/RobloxPlayer", true},
        {"vpn_apps", "/Applications/1.1.1.1.app/Contents/MacOS/x", true},
        {"youtube", "/Applications/YouTube.app/Contents/MacOS/x", false},  // no bundles at all
    };
    for (const auto& c : cases) EXPECT_EQ(findApp(c.app)->matchesMacProcess(c.path), c.match) << c.app << " " << c.path;
}

TEST(KnownApps, JsonRoundTripDefaultsAndErrors)
{
    const KnownApp& roblox = *findApp("roblox");
    const Json j = roblox.toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "isGame", "isUnfilteredBrowser", "windowsProcesses",
                                              "androidPackages", "macApps", "domains"}));
    EXPECT_EQ(KnownApp::fromJson(j), roblox);

    const KnownApp onlyId = KnownApp::fromJson(Json::parse(R"({"id":"x"})"));
    EXPECT_EQ(onlyId, KnownApp("x", "", true, false, {}, {}, {}, {}));

    const KnownApp tolerant = KnownApp::fromJson(Json::parse(
        R"({"id":null,"name":null,"isGame":null,"isUnfilteredBrowser":true,"windowsProcesses":"a.exe",
            "androidPackages":[1,"p",true],"macApps":{"a":1},"domains":[null]})"));
    EXPECT_EQ(tolerant, KnownApp("", "", true, true, {}, {"1", "p", "true"}, {}, {"null"}));

    for (const char* bad : {R"({"id":1})", R"({"name":false})", R"({"isGame":"yes"})", R"({"isUnfilteredBrowser":0})"})
        EXPECT_THROW(KnownApp::fromJson(Json::parse(bad)), ReadError) << bad;
}

TEST(KnownApps, DisplayNames)
{
    setCoreLanguage("en");
    struct Case {
        const char* in;
        const char* display;  // appDisplayName
        const char* pretty;   // prettyProcessName
    } cases[] = {
        {"roblox", "Roblox", "Roblox"},
        {"WDN_Child_UI", "Wardlyn", "WDN Child UI"},
        {"wdn_child_ui.exe", "Wardlyn", "Wdn Child Ui"},
        {"Wardlyn", "Wardlyn", "Wardlyn"},
        {"/Applications/Zalo.app", "Zalo", "Zalo"},
        {"/Applications/Google Chrome.app/", "Google Chrome", "Google Chrome"},
        {"/Applications/Foo.app/Contents/MacOS/foo", "Foo", "Foo"},
        {"C:\\Windows\\System32\\calc.exe", "Calculator", "Calculator"},
        {"C:\\Program Files\\Google\\CHROME.EXE", "Google Chrome", "Google Chrome"},
        {"my_tool-v2.exe", "My Tool V2", "My Tool V2"},
        {"__.exe", "__.exe", "__.exe"},
        {"", "", ""},
        {"ứng_dụng", "Ứng Dụng", "Ứng Dụng"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appDisplayName(c.in), c.display) << c.in;
        EXPECT_EQ(prettyProcessName(c.in), c.pretty) << c.in;
    }
}

TEST(KnownApps, ShellProcesses)
{
    struct Case {
        const char* in;
        bool shell;
    } cases[] = {
        {"/System/Library/CoreServices/Finder.app", true},
        {"/System/Library/CoreServices/Finder.app/", true},
        {"C:\\Windows\\explorer.exe", true},
        {"/Applications/Wardlyn.app", true},
        {"wardlyn-helper", true},
        {"Tendrill.app", true},
        {"DWM.EXE", true},
        {"wdn_child_ui", true},
        {"/Applications/Safari.app", false},
        {"explorer.exe.bak", false},
        {"", false},
        {"///", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isShellProcess(c.in), c.shell) << c.in;
}
