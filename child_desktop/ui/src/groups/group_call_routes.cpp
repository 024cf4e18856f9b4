#include "groups/group_call_routes.h"

#include "chat/chat_files.h"

namespace wdn::ui {

GroupCallRoutes::GroupCallRoutes(WindowHost& page, GroupChatStore& store, GroupCallWatch::Deps watchDeps,
                                 GroupCallPageEnv pageEnv, QObject* parent)
    : QObject(parent), m_page(page), m_store(store), m_watch(std::move(watchDeps)), m_env(std::move(pageEnv))
{
    m_watch.onRing = [this](const Json& ring) { onGroupRing(ring); };
    // The group pages redraw their call strip when a ring comes or goes.
    connect(&m_watch, &GroupCallWatch::changed, this, [this] {
        if (!m_disposed) m_store.notify();
    });
    GroupCallView view;
    view.callOf = [this](const QString& groupId) { return m_watch.callOf(groupId); };
    view.ringVideo = [this] {
        const auto& ring = m_watch.ring();
        if (!ring) return true;
        auto v = ring->find("video");
        return !(v != ring->end() && *v == false);
    };
    view.call = [this](const QString& groupId, const QString& name, bool video, std::optional<QString> callId) {
        openCall(groupId, name, video, std::move(callId));
    };
    m_store.calls = std::move(view);
}

GroupCallRoutes::~GroupCallRoutes() { dispose(); }

void GroupCallRoutes::start()
{
    if (!m_disposed) m_watch.start();
}

void GroupCallRoutes::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    m_watch.dispose();
    m_store.calls.reset();
}

void GroupCallRoutes::onGroupRing(const Json& ring)
{
    if (m_disposed || m_ringOpen || !m_page.mounted()) return;
    m_ringOpen = true;
    m_page.window().show();
    m_page.window().focus();
    GroupIncomingPage* page = nullptr;
    m_page.pushPage([&](QWidget* parent) {
        return page = new GroupIncomingPage(
                   m_watch, ring,
                   [this](const QString& groupId, const QString& name, bool video, std::optional<QString> callId) {
                       openCall(groupId, name, video, std::move(callId));
                   },
                   m_env, parent);
    });
    if (!page) {
        m_ringOpen = false;
        return;
    }
    const QString shown = page->callId();
    m_page.addCallPage(page, [p = QPointer<GroupIncomingPage>(page)] { return p && !p->isDone(); });
    // The page closes as its ring goes, and that may be because another call rang in its place
    // (its own hook call came while this page was open): a ring still fresh is shown now.
    connect(page, &GroupIncomingPage::closed, this, [this, page, shown] {
        m_ringOpen = false;
        m_page.callPageClosed(page);
        if (m_disposed) return;
        if (const auto ring = m_watch.freshRing(); ring && textOf(*ring, "callId") != shown) onGroupRing(*ring);
    });
}

void GroupCallRoutes::openCall(const QString& groupId, const QString& name, bool video, std::optional<QString> callId)
{
    // One call at a time: a second tap while a call page is open opens nothing. A page that
    // only shows how its call ended gives way (an answered ring must not be lost behind it).
    if (m_disposed || !m_page.mounted()) return;
    if (m_callPage && !m_callPage->isClosed()) {
        if (!m_callPage->showsEnd()) return;
        m_callPage->closePage();
    }
    GroupCallPage* page = nullptr;
    m_page.pushPage([&](QWidget* parent) {
        return page = new GroupCallPage(m_watch, groupId, name, video, std::move(callId), m_env, parent);
    });
    if (!page) return;
    m_callPage = page;
    m_page.addCallPage(page, [p = QPointer<GroupCallPage>(page)] { return p && p->busy(); });
    connect(&page->call(), &GroupCallController::changed, this, [this] { m_page.callPageChanged(); });
    connect(page, &GroupCallPage::closed, this, [this, page] { m_page.callPageClosed(page); });
}

}  // namespace wdn::ui
