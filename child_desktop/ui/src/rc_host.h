#pragma once
// Host mode: one remote-control session without any window. The host waits up to 2 minutes
// for an offer, serves one session, publishes its banner state for a UI process and exits.

#include "remote/remote_control.h"

#include "wdn/platform/channel_hub.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <memory>

namespace wdn::ui {

class RcHost {
public:
    static constexpr int64_t kCheckMs = 2'000;
    static constexpr int64_t kWaitMinutes = 2;

    // exit gets the process's exit code once the host is done.
    RcHost(const QString& offerPath, RemoteControlEnv env, std::function<void(int)> exit);
    ~RcHost();

    void start();
    RemoteControl& model() { return *m_model; }
    bool seen() const { return m_seen; }

private:
    void check();

    std::unique_ptr<RemoteControl> m_model;
    Clock* m_clock;
    TimerSource* m_timers;
    std::function<void(int)> m_exit;
    QDateTime m_started;
    bool m_seen = false;
    bool m_done = false;
    TimerSource::Id m_timer = 0;
};

// The host process: runs until its one session is over.
int runRcHost(const QStringList& args, platform::ChannelHub& hub);

}  // namespace wdn::ui
