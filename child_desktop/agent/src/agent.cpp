#include "agent.h"

#include "log.h"

#include <unistd.h>

namespace wdn::agent {

Agent::Agent(AgentEnv env, QObject* parent) : QObject(parent), m_env(std::move(env))
{
    m_relays = std::make_unique<Relays>(RelayContext{m_env.paths, m_env.origin, m_env.device.deviceId, m_env.clock,
                                                     m_env.timers, m_env.backend,
                                                     [this] { return m_env.system.consoleUid(); }, ::geteuid() == 0});
    m_loop = std::make_unique<RunLoop>(m_env.clock, m_env.timers, [this](std::function<void()> done) { tick(std::move(done)); },
                                       m_env.tickPauseMs);
}

Agent::~Agent() { stop(); }

void Agent::start()
{
    ensureSharedFolders(m_env.paths);
    m_relays->start(m_env.watchInbox);
    if (m_env.useDeviceSocket) {
        m_socket = std::make_unique<DeviceSocket>(m_env.origin, QString::fromStdString(m_env.device.token), m_env.timers);
        // Relay pushes, and a fresh copy of parents, chat and groups on every (re)connection.
        connect(m_socket.get(), &DeviceSocket::message, m_relays.get(), [this](const Json& m) { m_relays->handlePush(m); });
        connect(m_socket.get(), &DeviceSocket::connectedChanged, m_relays.get(), [this](bool up) {
            if (up) m_relays->reload();
        });
        m_socket->start();
    }
    m_loop->start();
}

void Agent::stop()
{
    m_loop->stop();
    if (m_socket) m_socket->stop();
    m_relays->stop();
}

void Agent::tick(std::function<void()> done)
{
    ensureSharedFolders(m_env.paths);
    m_env.system.ensureUi();
    m_relays->tick();
    done();
}

}  // namespace wdn::agent
