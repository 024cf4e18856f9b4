#pragma once
// What the areas that plug into the status page's screens or take its window see of it: the
// call and group-call routes, the session strips and the session monitors. Beyond PageHost: the
// hooks they fill, the window, the pages pushed over the home screen and the call pages among
// them, and the strip mode. The status page implements it, so the areas need not know it.

#include "widgets/page_host.h"

#include "wdn/json.h"
#include "wdn/platform/window_controller.h"
#include "wdn/ui/app_frame.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace wdn::ui {

// What later areas plug into the page. An empty action hides its button.
struct PageHooks {
    std::function<void()> openChat;
    std::function<void()> openGroups;
    std::function<void()> openCall;
    std::function<int()> chatUnread;
    std::function<int()> groupUnread;
    std::function<QString(int unread)> chatLabel;
    std::function<QString(int unread)> groupLabel;
    std::function<QString()> callLabel;
    std::function<QString()> callMainLabel;
    // Whether the call buttons are offered now (a parent can be called); unset: always.
    std::function<bool()> callOffered;
    // Builds the banner strips (strip mode, and above the lock screen).
    std::function<QWidget*(QWidget* parent)> strips;
    // Builds the permission card of the status screen.
    std::function<QWidget*(QWidget* parent)> permissionCard;
    // Each good status read, after the page's own steps (screenshots, location, tab guard).
    std::vector<std::function<void(const Json& status)>> onStatusRead;
    // Runs at the end of each refresh and shortly after "call.json" changes.
    std::function<void()> checkIncomingCall;
    // The session strips are looked at again (lock mode ended, a call page took the window or
    // gave it back): the window may go into strip mode or out of it.
    std::function<void()> refreshStrips;
    // Before the UI exits: each session stops, then calls done.
    std::vector<std::function<void(std::function<void()> done)>> beforeExit;
};

class WindowHost : public PageHost {
public:
    virtual PageHooks& hooks() = 0;
    virtual platform::WindowController& window() const = 0;
    // Tells the frame the window's mode (its close rule follows it).
    virtual void setWindowMode(WindowMode mode) = 0;
    // The frontmost-app path last reported.
    virtual const std::optional<std::string>& lastForeground() const = 0;

    // Pushes the page build makes (given its parent) on top of the home screen; none when the
    // page is not shown. The caller learns of its end from its destroyed signal.
    virtual QWidget* pushPage(const std::function<QWidget*(QWidget* parent)>& build) = 0;
    // A call page (one-to-one or group) was pushed; busy says whether it rings or carries a
    // call now. A busy page takes the window from a session strip and keeps it until it closes.
    virtual void addCallPage(QWidget* page, std::function<bool()> busy) = 0;
    // The page closed (also learnt from its destruction, later).
    virtual void callPageClosed(QWidget* page) = 0;
    // A call page's phase changed: what shows over the lock screen is looked at again.
    virtual void callPageChanged() = 0;
    // Some call page holds the window over the strips: one that took it, or one that rings or
    // carries a call now. Asking changes nothing.
    virtual bool callHoldsWindow() const = 0;
    // The call pages that ring or carry a call now take the window: each keeps it until it
    // closes (its failure or end shows), busy or not.
    virtual void takeWindowForBusyCalls() = 0;
    // Whether a pushed page stands over the lock screen (else it waits under it while locked).
    virtual bool showsOverLock(QWidget* page) const = 0;

    virtual bool stripMode() const = 0;
    virtual int stripCount() const = 0;
    // Strip mode as the session banners set it (count of shown strips).
    virtual void setStrips(bool on, int count) = 0;
};

}  // namespace wdn::ui
