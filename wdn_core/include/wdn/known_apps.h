#pragma once
// The known-app catalog: which programs, packages and web domains belong to each app key on
// every platform, which apps are games and which reach the web around the filter. Families can
// add apps of their own (custom apps); they have the same form and JSON.

#include "wdn/json.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wdn {

class KnownApp {
public:
    KnownApp();
    KnownApp(std::string id, std::string name, bool isGame, bool isUnfilteredBrowser,
             std::vector<std::string> windowsProcesses, std::vector<std::string> androidPackages,
             std::vector<std::string> macApps, std::vector<std::string> domains);
    // Copies share the app's texts; a moved-from app stays a valid copy.
    KnownApp(const KnownApp&) = default;
    KnownApp& operator=(const KnownApp&) = default;

    const std::string& id() const { return m_data->id; }
    // The display name in the current language: the text "app.<id>" when the catalog has one,
    // else the stored name.
    std::string name() const;
    const std::string& storedName() const { return m_data->name; }
    bool isGame() const { return m_data->isGame; }
    bool isUnfilteredBrowser() const { return m_data->isUnfilteredBrowser; }
    const std::vector<std::string>& windowsProcesses() const { return m_data->windowsProcesses; }
    const std::vector<std::string>& androidPackages() const { return m_data->androidPackages; }
    const std::vector<std::string>& macApps() const { return m_data->macApps; }
    const std::vector<std::string>& domains() const { return m_data->domains; }

    // True when the process path runs through one of the app's bundle folders (any case).
    bool matchesMacProcess(std::string_view processPath) const;

    Json toJson() const;
    // Throws ReadError when "id", "name", "isGame" or "isUnfilteredBrowser" has the wrong kind.
    static KnownApp fromJson(const Json& obj);

    bool operator==(const KnownApp& other) const { return m_data == other.m_data || *m_data == *other.m_data; }

private:
    struct Data {
        std::string id;
        std::string name;
        bool isGame = true;
        bool isUnfilteredBrowser = false;
        std::vector<std::string> windowsProcesses;
        std::vector<std::string> androidPackages;
        std::vector<std::string> macApps;
        std::vector<std::string> domains;
        bool operator==(const Data&) const = default;
    };
    // An app never changes once made, so copies (every evaluation copies the app lists)
    // share one set of texts instead of copying them all.
    std::shared_ptr<const Data> m_data;
};

// The 25 built-in apps, in search order.
const std::vector<KnownApp>& knownApps();

// The first custom app with exactly this id, else the first catalog app; nullptr when none.
// The pointer refers into customApps or the catalog.
const KnownApp* findApp(std::string_view id, const std::vector<KnownApp>& customApps = {});

// A readable name for an app key or process name (catalog name, the product, or a tidied name).
std::string appDisplayName(std::string_view key);
// A readable name for a process name or path: known Windows programs by table, otherwise the
// file name without ".exe"/".app", words capitalised.
std::string prettyProcessName(std::string_view s);
// True for the desktop's own shell processes and this product's own programs.
bool isShellProcess(std::string_view s);

}  // namespace wdn
