#pragma once
// The UI's one place for the privacy permissions it needs (accessibility, screen recording,
// microphone, camera): asks the shell over "wdn/perm", shows the system prompts at a bounded
// rate, opens the matching settings pane and, when screen recording is granted while the UI runs,
// ends the process so that it comes back with the grant in force. All operations are static; the
// only lasting state is a file of time stamps in the home folder.

#include "wdn/json.h"
#include "wdn/platform/channel_hub.h"
#include "wdn/process.h"
#include "wdn/time.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace wdn::ui {

// The process-wide browser-automation permission state (the tab guard learns it) (true, false or none), told to listeners on change.
class AutomationState : public QObject {
    Q_OBJECT
public:
    static AutomationState& instance();
    std::optional<bool> value() const { return m_value; }
    void set(std::optional<bool> value);

signals:
    void changed();

private:
    std::optional<bool> m_value;
};

struct PermStatus {
    bool ax = true;
    bool screen = true;
    bool operator==(const PermStatus&) const = default;
};

struct PermAll {
    bool ax = true, cam = true, mic = true, screen = true;
    bool operator==(const PermAll&) const = default;
};

class MacPerm {
public:
    struct Env {
        platform::ChannelHub* hub = nullptr;  // none: every answer is the caller's fallback
        const Clock* clock = nullptr;         // default: the system clock
        TimerSource* timers = nullptr;        // default: Qt timers
        ProcessRunner* runner = nullptr;      // default: the system runner
        QString selfExe;                      // default: this executable
        QString stateFile;                    // default: HOME + "/.wdn_perm_state"
        std::function<void(int)> exit;        // default: quits the application with the code
    };
    // Sets what the operations use and forgets the in-memory state (watch, fresh check, last
    // reset); calls still under way from before are dropped.
    static void configure(Env env);

    static constexpr int64_t kPromptSpanMs = 12LL * 3600 * 1000;
    static constexpr int64_t kRelaunchQuietMs = 600'000;
    static constexpr int64_t kRelaunchAskSpanMs = 60'000;
    static constexpr int64_t kResetSpanMs = 120'000;
    static constexpr int64_t kWatchTickMs = 5'000;
    static constexpr int kWatchMaxTicks = 360;
    static constexpr int64_t kFreshCacheMs = 10'000;
    static constexpr int kPermCheckTimeoutMs = 10'000;
    static constexpr int64_t kRelaunchDelayMs = 600;

    // One channel method giving a bool: an absent (null) answer is false; an error, a missing
    // channel or an answer of another kind is the fallback.
    static void call(const std::string& method, Json argument, bool fallback, std::function<void(bool)> done);

    static void status(std::function<void(PermStatus)> done);
    static void all(std::function<void(PermAll)> done);
    // Prompts for what is missing (accessibility at most every 12 hours unless the user asked)
    // and gives the status taken at the start.
    static void ensure(bool userAction, std::function<void(PermStatus)> done = {});
    static void ensureScreen(std::function<void()> done = {});
    // The start-up prompt: ensure (not a user action) 3 s from now, nothing awaited.
    static constexpr int64_t kStartPromptDelayMs = 3'000;
    static void ensureAfterStart();
    static void mic(std::function<void(bool)> done);
    // Asks for the permission behind key, then opens its settings pane.
    static void openSettings(const std::string& key, std::function<void()> done = {});
    // Quits 600 ms from now so a new grant takes effect; false (and nothing done) when asked
    // within the last 60 s.
    static bool relaunchNow();
    // Resets the privacy entries and asks again; at most every 120 s.
    static void resetStale(std::function<void(bool)> done);

    // Whether a screen-recording grant shows in a fresh process (cached for 10 s).
    static void grantedFresh(std::function<void(bool)> done);

    // State file.
    static QString stateFile();
    static int64_t stamp(const std::string& key);
    static bool within(const std::string& key, int64_t spanMs);
    static void mark(const std::string& key);
    static void clear(std::initializer_list<std::string> keys);

    // The screen watch.
    static void watchScreen();
    static bool watching();
    static int watchTicks();

private:
    static void askScreen();
    static void watchTick(uint64_t generation);
    static void stopWatch();
};

}  // namespace wdn::ui
