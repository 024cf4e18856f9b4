#include "call/call_routes.h"

#include "call/call_texts.h"

namespace wdn::ui {

CallRoutes::CallRoutes(WindowHost& host, CallPageEnv pageEnv, QObject* parent)
    : QObject(parent), m_host(host), m_env(std::move(pageEnv))
{
}

void CallRoutes::install()
{
    auto& hooks = m_host.hooks();
    hooks.openCall = [this] { openCall(); };
    hooks.checkIncomingCall = [this] { checkIncomingCall(); };
    hooks.callLabel = [] { return callButtonLabel(); };
    hooks.callMainLabel = [] { return callMainLabel(); };
    hooks.callOffered = [this] { return !callableParents(m_env.publicDir).empty(); };
}

CallPage* CallRoutes::push(std::optional<Json> ring)
{
    CallPage* page = nullptr;
    m_host.pushPage([&](QWidget* parent) { return page = new CallPage(m_env, std::move(ring), parent); });
    if (!page) return nullptr;
    m_page = page;
    m_host.addCallPage(page, [p = QPointer<CallPage>(page)] { return p && p->busy(); });
    connect(page, &CallPage::phaseChanged, this, [this] { m_host.callPageChanged(); });
    connect(page, &CallPage::closed, this, [this, page] { m_host.callPageClosed(page); });
    return page;
}

bool CallRoutes::pageGivesWay() const
{
    if (!m_page) return false;
    if (m_page->showsEnd()) return true;
    return m_host.lockMode() && !m_host.showsOverLock(m_page);
}

void CallRoutes::openCall()
{
    if (!m_host.mounted() || (m_callOpen && !pageGivesWay())) return;
    // Its closing clears the guard.
    if (m_page) m_page->closePage();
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
    if (!m_host.mounted() || (m_callOpen && !pageGivesWay())) return;
    const auto ring = incomingCall(m_env.publicDir, (m_env.clock ? m_env.clock : &systemClock())->now());
    if (!ring) return;
    const QString sid = QString::fromStdString(json::textForm(ring->value("sid", Json())));
    if (sid == m_lastCallSid) return;
    if (m_page) m_page->closePage();
    m_lastCallSid = sid;
    m_callOpen = true;
    auto& window = m_host.window();
    window.show();
    window.focus();
    if (!m_host.lockMode()) window.setAlwaysOnTop(true);
    if (!m_host.mounted()) {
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
        if (!m_host.stripMode() && !m_host.lockMode()) m_host.window().setAlwaysOnTop(false);
    });
}

}  // namespace wdn::ui
