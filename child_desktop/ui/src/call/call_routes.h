#pragma once
// How the status page opens the call page: to dial (the call buttons of the status and lock
// screens, offered while a parent can be called) and for a new incoming call (checked after
// every refresh and shortly after "call.json" changes). One call page at a time; one sid rings
// once. A page that shows only the end of a dial, or that waits under the lock screen where the
// child can neither use nor close it, is closed for a ring or a call button.

#include "call/call_page.h"
#include "widgets/window_host.h"

#include <QObject>
#include <QPointer>

namespace wdn::ui {

class CallRoutes : public QObject {
    Q_OBJECT
public:
    CallRoutes(WindowHost& host, CallPageEnv pageEnv, QObject* parent = nullptr);
    // Sets the page's call hooks.
    void install();

    void openCall();
    void checkIncomingCall();

    bool callOpen() const { return m_callOpen; }
    CallPage* page() const { return m_page; }

private:
    CallPage* push(std::optional<Json> ring);
    // Whether the open page gives way to a new one.
    bool pageGivesWay() const;

    WindowHost& m_host;
    CallPageEnv m_env;
    bool m_callOpen = false;
    QString m_lastCallSid;
    QPointer<CallPage> m_page;
};

}  // namespace wdn::ui
