#include "agent.h"

#include "log.h"

namespace wdn::agent {

Agent::Agent(AgentEnv env, QObject* parent) : QObject(parent), m_env(std::move(env))
{
    m_loop = std::make_unique<RunLoop>(m_env.clock, m_env.timers, [this](std::function<void()> done) { tick(std::move(done)); },
                                       m_env.tickPauseMs);
}

Agent::~Agent() { stop(); }

void Agent::start()
{
    ensureSharedFolders(m_env.paths);
    if (m_env.useDeviceSocket) {
        m_socket = std::make_unique<DeviceSocket>(m_env.origin, QString::fromStdString(m_env.device.token), m_env.timers);
        m_socket->start();
    }
    m_loop->start();
}

void Agent::stop()
{
    m_loop->stop();
    if (m_socket) m_socket->stop();
}

void Agent::tick(std::function<void()> done)
{
    ensureSharedFolders(m_env.paths);
    m_env.system.ensureUi();
    done();
}

}  // namespace wdn::agent
