#pragma once
// What the system says about privacy permissions and the frontmost application. A system
// without such permissions answers as granted, which is how the UI reads a missing answer too.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wdn::platform {

enum class MediaKind { Microphone, Camera };
enum class MediaAuthorization { NotDetermined, Restricted, Denied, Authorized };

struct FrontApp {
    std::string id;    // bundle identifier (X11: the window's class)
    std::string path;  // the application's path on disk
};

// One on-screen window as the window server lists it.
struct OnScreenWindow {
    std::optional<int64_t> ownerPid;
    std::string ownerName;
    std::optional<std::string> name;
};

class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    // Screen recording, without a prompt.
    virtual bool screenPreflight() = 0;
    // Asks for screen recording; the system's answer.
    virtual bool requestScreenAccess() = 0;
    virtual MediaAuthorization mediaAuthorization(MediaKind kind) = 0;
    // Asks the user; done gets the choice, on any thread.
    virtual void requestMediaAccess(MediaKind kind, std::function<void(bool)> done) = 0;
    // Trusted accessibility client; prompt shows the system's prompt when not trusted.
    virtual bool accessibilityTrusted(bool prompt) = 0;
    // None when no application is frontmost.
    virtual std::optional<FrontApp> frontApp() = 0;
    // Apple-event permission status for the bundle (0 allowed, else the system's code). May
    // wait for the user: called off the main thread.
    virtual int automationStatus(const std::string& bundleId, bool ask) = 0;
    // Opens a settings address; false when it could not be opened.
    virtual bool openUrl(const QString& url) = 0;
    // All on-screen windows, front to back; none when the list cannot be had.
    virtual std::optional<std::vector<OnScreenWindow>> onScreenWindows() = 0;
};

}  // namespace wdn::platform
