#pragma once
// The browser-tab guard: every 2 s while paired, lists the tabs of the browser in front through
// AppleScript, turns short-video and Facebook-video tabs back to the site's home page when the
// parents block them, and leaves three reports in the inbox: a heartbeat ("mac_tabs.json"), the
// domains in front during the last minutes ("mac_web.json") and a record of the last step
// ("mac_tabs_diag.json"). It also updates the browser-automation permission state.

#include "perm/mac_perm.h"

#include "wdn/json.h"
#include "wdn/platform/channel_hub.h"
#include "wdn/process.h"
#include "wdn/time.h"

#include <QDateTime>
#include <QObject>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wdn::ui {

// Writes one report into the inbox given its file name; errors are swallowed.
using InboxWriter = std::function<void(const QString& name, const Json& report)>;

struct BrowserInfo {
    const char* bundleId;
    const char* name;
    const char* folder;
};
extern const std::array<BrowserInfo, 5> kBrowsers;

// The automation status values of the Apple-event permission.
inline constexpr int kAutomationGranted = 0;
inline constexpr int kAutomationNotRunning = -600;

// The browser name for an application path ("/Applications/Safari.app/" gives "Safari").
std::optional<std::string> browserOf(const std::string& path);
std::optional<std::string> bundleIdOf(const std::string& browser);

struct BlockedTab {
    int window = 0;
    int tab = 0;
    std::string target;
    bool operator==(const BlockedTab&) const = default;
};

// The AppleScript that prints "A " + the active tab's URL, then "window tab URL" per tab.
std::string listScript(const std::string& browser);
// The AppleScript that points each blocked tab at its target.
std::string setScript(const std::string& browser, const std::vector<BlockedTab>& tabs);
std::optional<std::string> activeUrlOf(const std::string& output);
std::vector<BlockedTab> blockedTabs(const std::string& output, bool blockShorts, bool blockFbVideo);
bool isShortVideoUrl(const std::string& url);
bool isFacebookVideoUrl(const std::string& url);
const std::string& shortVideoHome();
const std::string& facebookHome();

class MacTabGuard {
public:
    struct Deps {
        platform::ChannelHub* hub = nullptr;  // none: the front app comes from the given path only
        const Clock& clock;
        ProcessRunner& runner;
        InboxWriter write;  // the status page's inbox writer
    };
    static constexpr int kScriptTimeoutMs = 8000;

    explicit MacTabGuard(Deps deps);
    ~MacTabGuard();
    MacTabGuard(const MacTabGuard&) = delete;
    MacTabGuard& operator=(const MacTabGuard&) = delete;

    // One guard step; done (when given) runs when it has ended. A step asked for while one runs
    // is dropped.
    void tick(bool blockFbVideo, std::optional<std::string> frontPath, bool blockShorts,
              std::function<void()> done = {});

    static AutomationState& automation() { return AutomationState::instance(); }
    std::optional<bool> autoOk() const { return m_autoOk; }
    bool busy() const { return m_busy; }
    const std::map<std::string, int>& autoStatus() const { return m_autoStatus; }
    // Domains seen, in the order they were first entered.
    std::vector<std::string> seenDomains() const;

private:
    struct Tick;
    void front(const std::optional<std::string>& path,
               std::function<void(std::optional<std::string> browser, std::string fg)> done);
    void automationOf(const std::string& browser, std::function<void(int)> done);
    void noteActive(const std::optional<std::string>& url, const QDateTime& now);
    void diag(Json record);
    void setOk(bool ok);
    void write(const char* name, const Json& report);

    Deps m_deps;
    std::optional<bool> m_autoOk;
    bool m_busy = false;
    QDateTime m_tabsAt, m_lastRun, m_webAt, m_diagAt;
    std::string m_webText, m_diagText;
    std::map<std::string, int> m_autoStatus;
    std::map<std::string, QDateTime> m_askedAt;
    std::vector<std::pair<std::string, QDateTime>> m_seen;
    std::shared_ptr<MacTabGuard*> m_self;  // callbacks hold it weakly
};

}  // namespace wdn::ui
