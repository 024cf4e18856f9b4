#pragma once
// Pairing at start: while there is no device record, the agent says "unpaired" in the status
// document and takes pairing requests ("pair-*.json") from the inbox every 2 s.

#include "backend.h"
#include "settings.h"
#include "system.h"

#include "wdn/time.h"

#include <QObject>

#include <functional>
#include <optional>

namespace wdn::agent {

inline constexpr int64_t kPairScanEveryMs = 2000;
// An undecodable request younger than this may still be being written.
inline constexpr int64_t kUnreadableGraceMs = 5000;

// Writes {"state": "unpaired", "lang": ...} as "status.json" (through "status.json.tmp").
bool writeUnpairedStatus(const AgentPaths& paths);

// The pairing code as the backend wants it: spaces and dashes removed; nullopt unless exactly
// eight digits remain.
std::optional<QString> cleanPairingCode(const QString& typed);

// The answer code for a failed pairing call.
std::string pairingErrorCode(const BackendResult& result);

class PairingWait : public QObject {
    Q_OBJECT
public:
    PairingWait(const AgentPaths& paths, Clock& clock, TimerSource& timers, Backend& backend, SystemTools& system,
                QObject* parent = nullptr);
    ~PairingWait() override;

    // loadOrWaitForPairing: done gets the device record, at once when "config.json" exists,
    // else once a pairing succeeded.
    void start(std::function<void(const DeviceConfig&)> done);
    // One pass over the inbox (the 2 s timer calls it).
    void scan();

private:
    void handle(const QString& name, const Json& request);
    void answer(const QString& name, const Json& result);
    void schedule();

    AgentPaths m_paths;
    Clock& m_clock;
    TimerSource& m_timers;
    Backend& m_backend;
    SystemTools& m_system;
    std::function<void(const DeviceConfig&)> m_done;
    TimerSource::Id m_timer = 0;
    bool m_busy = false;
    bool m_finished = false;
};

}  // namespace wdn::agent
