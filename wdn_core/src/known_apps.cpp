#include "wdn/known_apps.h"

#include "wdn/i18n.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <unordered_map>
#include <unordered_set>

namespace wdn {

KnownApp::KnownApp()
{
    static const auto empty = std::make_shared<const Data>();
    m_data = empty;
}

KnownApp::KnownApp(std::string id, std::string name, bool isGame, bool isUnfilteredBrowser,
                   std::vector<std::string> windowsProcesses, std::vector<std::string> androidPackages,
                   std::vector<std::string> macApps, std::vector<std::string> domains)
    : m_data(std::make_shared<const Data>(Data{std::move(id), std::move(name), isGame, isUnfilteredBrowser,
                                               std::move(windowsProcesses), std::move(androidPackages),
                                               std::move(macApps), std::move(domains)}))
{
}

std::string KnownApp::name() const
{
    const std::string key = "app." + id();
    std::string text = ct(key);
    return text == key ? storedName() : text;
}

static QString lower(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower();
}

bool KnownApp::matchesMacProcess(std::string_view processPath) const
{
    if (macApps().empty()) return false;
    const QString path = lower(processPath);
    for (const auto& bundle : macApps())
        if (path.contains(QLatin1Char('/') + lower(bundle) + QLatin1Char('/'))) return true;
    return false;
}

Json KnownApp::toJson() const
{
    Json out = Json::object();
    out["id"] = id();
    out["name"] = storedName();
    out["isGame"] = isGame();
    out["isUnfilteredBrowser"] = isUnfilteredBrowser();
    out["windowsProcesses"] = windowsProcesses();
    out["androidPackages"] = androidPackages();
    out["macApps"] = macApps();
    out["domains"] = domains();
    return out;
}

KnownApp KnownApp::fromJson(const Json& obj)
{
    return KnownApp(json::readText(obj, "id"), json::readText(obj, "name"), json::readFlag(obj, "isGame", true),
                    json::readFlag(obj, "isUnfilteredBrowser", false), json::readStrings(obj, "windowsProcesses"),
                    json::readStrings(obj, "androidPackages"), json::readStrings(obj, "macApps"),
                    json::readStrings(obj, "domains"));
}

const std::vector<KnownApp>& knownApps()
{
    static const std::vector<KnownApp> catalog{
        {"roblox", "Roblox", true, false,
         {"RobloxPlayerBeta.exe", "RobloxPlayerLauncher.exe", "Windows10Universal.exe"},
         {"com.roblox.client"},
         {"Roblox.app", "RobloxPlayer.app", "RobloxStudio.app"},
         {"roblox.com", "rbxcdn.com"}},
        {"minecraft", "Minecraft", true, false,
         {"Minecraft.Windows.exe", "MinecraftLauncher.exe", "Minecraft.exe"},
         {"com.mojang.minecraftpe"},
         {"Minecraft.app", "Minecraft Launcher.app"},
         {}},
        {"discord", "Discord", false, false, {"Discord.exe"}, {"com.discord"}, {"Discord.app"},
         {"discord.com", "discord.gg", "discordapp.com"}},
        {"among_us", "Among Us", true, false, {"Among Us.exe"}, {"com.innersloth.spacemafia"}, {"Among Us.app"}, {}},
        {"lien_quan", "Liên Quân Mobile", true, false, {}, {"com.garena.game.kgvn"}, {}, {}},
        {"free_fire", "Free Fire", true, false, {}, {"com.dts.freefireth", "com.dts.freefiremax"}, {}, {}},
        {"pubg", "PUBG", true, false, {"TslGame.exe", "PUBG.exe"}, {"com.tencent.ig", "com.vng.pubgmobile"}, {}, {}},
        {"lol", "Liên Minh Huyền Thoại", true, false,
         {"LeagueClient.exe", "League of Legends.exe", "LeagueClientUx.exe"},
         {},
         {"League of Legends.app", "Riot Client.app"},
         {}},
        {"valorant", "Valorant", true, false, {"VALORANT.exe", "VALORANT-Win64-Shipping.exe"}, {}, {}, {}},
        {"fc_online", "FC Online", true, false, {"fczf.exe", "FCOnline.exe"}, {"com.garena.game.fconline"}, {}, {}},
        {"genshin", "Genshin Impact", true, false, {"GenshinImpact.exe", "YuanShen.exe"},
         {"com.miHoYo.GenshinImpact"}, {"Genshin Impact.app"}, {}},
        {"fortnite", "Fortnite", true, false, {"FortniteClient-Win64-Shipping.exe", "FortniteLauncher.exe"}, {},
         {"Fortnite.app"}, {}},
        {"cs2", "Counter-Strike 2", true, false, {"cs2.exe"}, {}, {"Counter-Strike 2.app"}, {}},
        {"dota2", "Dota 2", true, false, {"dota2.exe"}, {}, {"Dota 2.app"}, {}},
        {"steam", "Steam", true, false, {"steam.exe", "steamwebhelper.exe"}, {}, {"Steam.app"},
         {"steampowered.com", "steamcommunity.com"}},
        {"epic", "Epic Games Launcher", true, false, {"EpicGamesLauncher.exe"}, {}, {"Epic Games Launcher.app"}, {}},
        {"tiktok", "TikTok", false, false, {"TikTok.exe"}, {"com.zhiliaoapp.musically", "com.ss.android.ugc.trill"},
         {"TikTok.app"}, {"tiktok.com", "tiktokcdn.com"}},
        {"youtube", "YouTube", false, false, {},
         {"com.google.android.youtube", "com.google.android.apps.youtube.kids"},
         {},
         {"youtube.com", "youtu.be", "ytimg.com", "googlevideo.com", "youtube-nocookie.com", "youtubekids.com"}},
        {"facebook", "Facebook", false, false, {}, {"com.facebook.katana", "com.facebook.lite"}, {},
         {"facebook.com", "fbcdn.net"}},
        {"zalo", "Zalo", false, false, {"Zalo.exe"}, {"com.zing.zalo"}, {"Zalo.app"}, {"zalo.me", "zaloapp.com"}},
        {"tor", "Tor Browser", false, true, {"tor.exe"}, {"org.torproject.torbrowser"}, {"Tor Browser.app"},
         {"torproject.org"}},
        {"opera", "Opera / Opera GX (có VPN dựng sẵn)", false, true, {"opera.exe", "opera_gx.exe"},
         {"com.opera.browser", "com.opera.gx", "com.opera.mini.native"},
         {"Opera.app", "Opera GX.app"},
         {}},
        {"brave", "Brave", false, true, {"brave.exe"}, {"com.brave.browser"}, {"Brave Browser.app"}, {}},
        {"uc_browser", "UC Browser", false, true, {"UCBrowser.exe"}, {"com.UCMobile.intl", "com.uc.browser.en"}, {},
         {}},
        {"vpn_apps", "Ứng dụng VPN (Psiphon, WARP, Proton, Hotspot Shield...)", false, true,
         {"psiphon3.exe", "Cloudflare WARP.exe", "warp-svc.exe", "ProtonVPN.exe", "hsscp.exe", "Hotspot Shield.exe",
          "windscribe.exe", "ultrasurf.exe", "u.exe"},
         {"com.psiphon3", "com.cloudflare.onedotonedotone", "ch.protonvpn.android", "hotspotshield.android.vpn",
          "com.windscribe.vpn", "com.nordvpn.android", "com.expressvpn.vpn"},
         {"ProtonVPN.app", "NordVPN.app", "ExpressVPN.app", "Windscribe.app", "Psiphon.app", "Hotspot Shield.app",
          "Surfshark.app", "1.1.1.1.app", "Cloudflare WARP.app", "Tunnelblick.app"},
         {"psiphon.ca", "protonvpn.com", "hotspotshield.com", "windscribe.com"}},
    };
    return catalog;
}

const KnownApp* findApp(std::string_view id, const std::vector<KnownApp>& customApps)
{
    for (const auto& app : customApps)
        if (app.id() == id) return &app;
    for (const auto& app : knownApps())
        if (app.id() == id) return &app;
    return nullptr;
}

std::string appDisplayName(std::string_view key)
{
    if (const KnownApp* app = findApp(key)) return app->name();
    const QString k = lower(key);
    if (k == u"wdn_child_ui.exe" || k == u"wdn_child_ui" || k == u"wardlyn") return "Wardlyn";
    return prettyProcessName(key);
}

std::string prettyProcessName(std::string_view s)
{
    static const std::unordered_map<std::string, std::string> known{
        {"chrome.exe", "Google Chrome"},
        {"msedge.exe", "Microsoft Edge"},
        {"firefox.exe", "Firefox"},
        {"iexplore.exe", "Internet Explorer"},
        {"coccoc.exe", "Cốc Cốc"},
        {"winword.exe", "Word"},
        {"excel.exe", "Excel"},
        {"powerpnt.exe", "PowerPoint"},
        {"onenote.exe", "OneNote"},
        {"outlook.exe", "Outlook"},
        {"olk.exe", "Outlook"},
        {"ms-teams.exe", "Microsoft Teams"},
        {"teams.exe", "Microsoft Teams"},
        {"zoom.exe", "Zoom"},
        {"code.exe", "Visual Studio Code"},
        {"notepad.exe", "Notepad"},
        {"mspaint.exe", "Paint"},
        {"calculatorapp.exe", "Calculator"},
        {"calc.exe", "Calculator"},
        {"acrord32.exe", "Adobe Acrobat Reader"},
        {"acrobat.exe", "Adobe Acrobat"},
        {"vlc.exe", "VLC"},
        {"spotify.exe", "Spotify"},
        {"telegram.exe", "Telegram"},
        {"messenger.exe", "Messenger"},
        {"whatsapp.exe", "WhatsApp"},
        {"skype.exe", "Skype"},
        {"claude.exe", "Claude"},
        {"chatgpt.exe", "ChatGPT"},
        {"ultraviewer_desktop.exe", "UltraViewer"},
        {"teamviewer.exe", "TeamViewer"},
        {"anydesk.exe", "AnyDesk"},
        {"taskmgr.exe", "Task Manager"},
        {"cmd.exe", "Command Prompt"},
        {"powershell.exe", "PowerShell"},
        {"windowsterminal.exe", "Windows Terminal"},
        {"photos.exe", "Photos"},
        {"microsoft.photos.exe", "Photos"},
        {"video.ui.exe", "Movies & TV"},
        {"winrar.exe", "WinRAR"},
        {"7zfm.exe", "7-Zip"},
        {"unikey.exe", "UniKey"},
        {"unikeynt.exe", "UniKey"},
        {"evkey.exe", "EVKey"},
        {"evkey64.exe", "EVKey"},
    };
    static const QRegularExpression bundleRe(QStringLiteral(R"(([^/]+\.app)/?$)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pathSep(QStringLiteral(R"([/\\])"));
    static const QRegularExpression suffixRe(QStringLiteral(R"(\.(exe|app)$)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression wordSep(QStringLiteral(R"([_\-\s]+)"));

    const QString original = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    QString name = original;
    if (auto m = bundleRe.match(name); m.hasMatch()) name = m.captured(1);
    name = name.split(pathSep).last();

    if (auto it = known.find(name.toLower().toStdString()); it != known.end()) return it->second;

    name.remove(suffixRe);
    QStringList words = name.split(wordSep, Qt::SkipEmptyParts);
    if (words.isEmpty()) return std::string(s);
    for (auto& w : words) w[0] = w[0].toUpper();
    return words.join(QLatin1Char(' ')).toStdString();
}

bool isShellProcess(std::string_view s)
{
    static const std::unordered_set<std::string> shell{
        "explorer.exe",        "textinputhost.exe",           "applicationframehost.exe", "shellexperiencehost.exe",
        "startmenuexperiencehost.exe", "searchhost.exe",      "searchapp.exe",            "searchui.exe",
        "lockapp.exe",         "logonui.exe",                 "dwm.exe",                  "shellhost.exe",
        "rundll32.exe",        "consent.exe",                 "wdn_child_ui.exe",         "wdn_child_ui",
        "wdn-lite.exe",        "wdn_agent.exe",               "finder.app",               "dock.app",
        "loginwindow.app",     "systemuiserver.app",
    };
    static const QRegularExpression pathSep(QStringLiteral(R"([/\\])"));
    const QString all = lower(s);
    const QStringList pieces = all.split(pathSep, Qt::SkipEmptyParts);
    const QString name = pieces.isEmpty() ? all : pieces.last();
    return shell.count(name.toStdString()) != 0 || name.startsWith(u"wardlyn") || name == u"tendrill.app";
}

}  // namespace wdn
