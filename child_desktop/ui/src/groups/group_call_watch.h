#pragma once
// The app's contact with the agent for family group calls, over the shared folder: it drops
// group-call requests ("start", "join", "decline") as "gcall-request.json" in the inbox and
// waits for the answer with the same request id in "gcall.json" (a ticket for the call's relay,
// or an error), and it follows the ring that "gcall.json" announces while it is fresh, handing
// each new ring to a hook.

#include "wdn/json.h"
#include "wdn/time.h"
#include "wdn/ui/dir_watch.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace wdn::ui {

class GroupCallWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kFastMs = 2'000;
    static constexpr int64_t kSlowMs = 15'000;
    static constexpr int64_t kRequestLimitMs = 20'000;
    static constexpr int64_t kRingFreshMs = 60'000;

    struct Deps {
        QString shared;
        QString inbox;
        const Clock* clock = &systemClock();
        TimerSource* timers = &qtTimers();
        FolderWatchFactory watches = inotifyWatches();
    };
    // A request's outcome: the ticket, or none with the error text ("409", "410", another
    // status code, or "0").
    using Answer = std::function<void(std::optional<Json> ticket, const QString& error)>;

    explicit GroupCallWatch(Deps deps, QObject* parent = nullptr);
    ~GroupCallWatch() override;

    void start();
    void dispose();

    // One reading of "gcall.json"; a file whose "at" was applied already changes nothing.
    void read();
    // Applies one decoded "gcall.json".
    void apply(const Json& doc);
    // Sends a request; answer is called exactly once: with the agent's answer, or failed with "0"
    // when the write fails or no answer came within 20 s (also after disposal).
    void request(const QString& op, const QString& groupId, const std::optional<QString>& callId, bool video,
                 Answer answer);
    // The call id of the current ring when it is for the group.
    std::optional<QString> callOf(const QString& groupId) const;

    const std::optional<Json>& ring() const { return m_ring; }
    // The current ring while it is still under a minute old now.
    std::optional<Json> freshRing() const;
    size_t pendingRequests() const { return m_requests.size(); }

    // Called once per new ring (the status page opens the incoming page).
    std::function<void(const Json& ring)> onRing;

signals:
    void changed();

private:
    struct Pending {
        Answer answer;
        TimerSource::Id limit = 0;
    };
    void finish(const QString& id, std::optional<Json> ticket, const QString& error);

    Deps m_deps;
    std::unique_ptr<DirWatch> m_watch;
    std::optional<Json> m_ring;
    std::optional<std::string> m_at;
    std::map<QString, Pending> m_requests;
    int64_t m_lastMicros = 0;
    bool m_disposed = false;
};

// The request file the agent reads.
inline constexpr const char* kGroupCallRequestFile = "gcall-request.json";

}  // namespace wdn::ui
