#pragma once
// What only the child's login session can see and the status page reports to the agent: the
// frontmost app, the open apps and the privacy permissions. None of these fails towards its
// caller; a missing answer gives the safe default.

#include "wdn/platform/channel_hub.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wdn::ui {

struct PermissionGrants {
    bool ax = true;
    bool screen = true;
};

class SessionProbes {
public:
    virtual ~SessionProbes() = default;
    // The frontmost application's bundle path plus "/", or none.
    virtual void foregroundApp(std::function<void(std::optional<std::string>)> done) = 0;
    // Bundle paths plus "/" of the open applications with a user interface (at most 40).
    virtual void openApps(std::function<void(std::vector<std::string>)> done) = 0;
    // Screen recording and accessibility grants.
    virtual void permissions(std::function<void(PermissionGrants)> done) = 0;
    // The browsers' automation permission when known.
    virtual std::optional<bool> automation() const = 0;
};

// The desktop's probes: DesktopSessionProbes (session_monitors.h).

}  // namespace wdn::ui
