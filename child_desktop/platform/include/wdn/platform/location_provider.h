#pragma once
// The system's location service, as the shell's locator drives it.

#include <QDateTime>

#include <functional>
#include <optional>
#include <vector>

namespace wdn::platform {

struct LocationFix {
    double latitude = 0;
    double longitude = 0;
    double accuracy = -1;  // horizontal, metres; negative when invalid
    QDateTime timestamp;
};

// Authorisation values as the system reports them (3 is "authorised").
enum class LocationAuthorization { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class LocationProvider {
public:
    struct Delegate {
        std::function<void(const std::vector<LocationFix>&)> onLocations;
        std::function<void()> onFailure;
        std::function<void(LocationAuthorization)> onAuthorizationChange;
    };
    virtual ~LocationProvider() = default;
    // Events arrive on the main thread.
    virtual void setDelegate(Delegate delegate) = 0;
    virtual LocationAuthorization authorization() const = 0;
    virtual void requestAuthorization() = 0;
    // Asks for one fix; the answer comes through the delegate.
    virtual void requestLocation() = 0;
    // The service's last fix, whatever its age.
    virtual std::optional<LocationFix> cachedLocation() const = 0;
};

}  // namespace wdn::platform
