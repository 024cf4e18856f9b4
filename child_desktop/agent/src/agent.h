#pragma once
// The paired agent: its main loop, state, and the exchanges with the backend and the UI.

#include "backend.h"
#include "relays.h"
#include "run_loop.h"
#include "settings.h"
#include "system.h"

#include "wdn/json.h"
#include "wdn/time.h"

#include <QObject>
#include <QUrl>

#include <memory>

namespace wdn::agent {

struct AgentEnv {
    AgentPaths paths;
    QUrl origin;
    DeviceConfig device;
    Clock& clock;
    TimerSource& timers;
    Backend& backend;
    SystemTools& system;
    int64_t tickPauseMs = kTickPauseMs;
    bool useDeviceSocket = true;  // unit tests drive pushes by hand
    bool watchInbox = true;       // unit tests hand inbox changes over by hand
};

class Agent : public QObject {
    Q_OBJECT
public:
    explicit Agent(AgentEnv env, QObject* parent = nullptr);
    ~Agent() override;

    void start();
    void stop();
    RunLoop& loop() { return *m_loop; }
    Relays& relays() { return *m_relays; }

private:
    void tick(std::function<void()> done);

    AgentEnv m_env;
    std::unique_ptr<RunLoop> m_loop;
    std::unique_ptr<DeviceSocket> m_socket;
    std::unique_ptr<Relays> m_relays;
};

}  // namespace wdn::agent
