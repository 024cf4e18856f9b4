#pragma once
// How group calls reach the window: the one group-call watch (made, started and disposed with
// the status page), its rings opening the incoming page (one at a time), its changes redrawing
// the group pages, and the group pages' call buttons and join strip opening the call page.

#include "groups/group_call_pages.h"
#include "groups/group_call_watch.h"
#include "groups/group_chat_store.h"
#include "widgets/window_host.h"

#include <QObject>
#include <QPointer>

namespace wdn::ui {

class GroupCallRoutes : public QObject {
    Q_OBJECT
public:
    GroupCallRoutes(WindowHost& page, GroupChatStore& store, GroupCallWatch::Deps watchDeps,
                    GroupCallPageEnv pageEnv = {}, QObject* parent = nullptr);
    ~GroupCallRoutes() override;

    void start();
    void dispose();

    GroupCallWatch& watch() { return m_watch; }
    // A new ring: the incoming page, unless one is open already.
    void onGroupRing(const Json& ring);
    // The call page, to start a call or to join one.
    void openCall(const QString& groupId, const QString& name, bool video, std::optional<QString> callId);

    bool ringOpen() const { return m_ringOpen; }
    GroupCallPage* callPage() const { return m_callPage; }

private:
    WindowHost& m_page;
    GroupChatStore& m_store;
    GroupCallWatch m_watch;
    GroupCallPageEnv m_env;
    bool m_ringOpen = false;
    bool m_disposed = false;
    QPointer<GroupCallPage> m_callPage;
};

}  // namespace wdn::ui
