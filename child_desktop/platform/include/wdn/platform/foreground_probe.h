#pragma once
// Which applications the user has in front and open, named as application bundles: the path of
// the bundle folder followed by "/". Where applications are plain executables (X11), the
// executable's path with ".app/" appended stands for its bundle, so the same labelling rules
// apply on every system.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wdn::platform {

class ForegroundProbe {
public:
    using FrontDone = std::function<void(std::optional<std::string>)>;
    using ListDone = std::function<void(std::vector<std::string>)>;
    virtual ~ForegroundProbe() = default;
    // The frontmost application, none when there is none or it cannot be found. done runs once,
    // on the caller's thread, after the call has returned.
    virtual void frontmost(FrontDone done) = 0;
    // The applications with a user interface that are open, in the system's order, possibly with
    // repeats and the caller's own application; empty when they cannot be found. done as above.
    virtual void openApps(ListDone done) = 0;
};

// The bundle-like name of an executable: "/usr/bin/xterm" gives "/usr/bin/xterm.app/".
inline std::string bundleLikePath(const std::string& executable)
{
    return executable.empty() ? std::string() : executable + ".app/";
}

}  // namespace wdn::platform
