#pragma once
// The requests to the agent (a JSON file dropped into the inbox, answered by a ".result" file
// the UI polls for), the dialogs that make them, and their names, limits and texts.

#include "widgets/page_host.h"

#include "wdn/json.h"
#include "wdn/platform/window_controller.h"
#include "wdn/time.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace wdn::ui {

inline constexpr int kAskPolls = 40;   // about 20 s
inline constexpr int kPairPolls = 80;  // about 40 s: the agent talks to the backend meanwhile
inline constexpr int kDefaultPauseMinutes = 30;
inline constexpr int64_t kMessageShowMs = 4000;
inline constexpr int kMoreTimeMessageMax = 200;

// kind "-" epoch milliseconds "-" a random number below 2^30.
QString requestName(const std::string& kind, int64_t epochMs);
// The pairing screen's text for a refused pairing answer.
QString pairErrorText(const Json& answer);

class AgentRequests : public QObject {
public:
    struct Deps {
        platform::WindowController& window;
        Clock& clock;
        TimerSource& timers;
        // The inbox folder, created one level when a request is written.
        QString inbox;
        // The computer's local host name, sent with a pairing request.
        QString hostName;
    };

    AgentRequests(PageHost& page, Deps deps);
    ~AgentRequests() override;

    // Writes the request and polls for its answer: {"ok": false, "message": "c.noService"}
    // when none comes within 40 polls.
    void ask(const std::string& kind, const Json& request, std::function<void(Json)> done);
    void parentAuth(const std::string& action, const std::string& password, int minutes,
                    std::function<void(Json)> done);
    void resumeNow();
    // done gets none when paired, else the text to show.
    void pair(const QString& code, std::function<void(std::optional<QString>)> done);
    void askMoreTime(bool internet = false);
    void parentArea();
    // Number of requests still waiting for an answer.
    size_t pendingRequests() const { return m_asks.size(); }
    // Nobody waits any more: a password request must not stay behind in the inbox.
    void dispose();

private:
    struct PendingAsk;

    void askRaw(const std::string& kind, const Json& request, int maxPolls, bool secret,
                std::function<void(std::optional<Json>)> done);
    bool writeSecret(const QString& name, const Json& value) const;
    // The confirmation after a parent action; closing it after "exit" ends the UI.
    void showParentResult(const Json& answer, const std::string& action);

    PageHost& m_page;
    Deps m_deps;
    std::list<std::unique_ptr<PendingAsk>> m_asks;
};

}  // namespace wdn::ui
