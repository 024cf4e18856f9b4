#include "call/call_routes.h"

#include "call/call_texts.h"
#include "status/status_page.h"


namespace wdn::ui {

CallRoutes::CallRoutes(StatusPageState& state, CallPageEnv pageEnv, QObject* parent)
    : QObject(parent), m_state(state), m_env(std::move(pageEnv))
{
}

void CallRoutes::install()
{
    auto& hooks = m_state.hooks();
    hooks.openCall = [this] { openCall(); };
    hooks.checkIncomingCall = [this] { checkIncomingCall(); };
    hooks.callLabel = [] { return callButtonLabel(); };
    hooks.callMainLabel = [] { return callMainLabel(); };
    hooks.callOffered = [this] { return !callableParents(m_env.publicDir).empty(); };
}

CallPage* CallRoutes::push(std::optional<Json> ring)
{
    CallPage* page = nullptr;
    m_state.pushPage([&](QWidget* parent) { return page = new CallPage(m_env, std::move(ring), parent); });
    if (!page) return nullptr;
    m_page = page;
    m_state.addCallPage(page, [p = QPointer<CallPage>(page)] { return p && p->busy(); });
    connect(page, &CallPage::phaseChanged, this, [this] { m_state.callPageChanged(); });
    connect(page, &CallPage::closed, this, [this, page] { m_state.callPageClosed(page); });
    emit pageOpened(page);
    return page;
}

void CallRoutes::openCall()
{
    if (!m_state.mounted() || m_callOpen) return;
    m_callOpen = true;
    CallPage* page = push(std::nullopt);
    if (!page) {
        m_callOpen = false;
        return;
    }
    connect(page, &CallPage::closed, this, [this] { m_callOpen = false; });
}

void CallRoutes::checkIncomingCall()
{
    if (!m_state.mounted() || m_callOpen) return;
    const auto ring = incomingCall(m_env.publicDir, (m_env.clock ? m_env.clock : &systemClock())->now());
    if (!ring) return;
    const QString sid = QString::fromStdString(json::textForm(ring->value("sid", Json())));
    if (sid == m_lastCallSid) return;
    m_lastCallSid = sid;
    m_callOpen = true;
    auto& window = m_state.env().window;
    window.show();
    window.focus();
    if (!m_state.lockMode()) window.setAlwaysOnTop(true);
    if (!m_state.mounted()) {
        m_callOpen = false;
        return;
    }
    CallPage* page = push(ring);
    if (!page) {
        m_callOpen = false;
        return;
    }
    connect(page, &CallPage::closed, this, [this] {
        m_callOpen = false;
        if (!m_state.stripMode() && !m_state.lockMode()) m_state.env().window.setAlwaysOnTop(false);
    });
}

}  // namespace wdn::ui
