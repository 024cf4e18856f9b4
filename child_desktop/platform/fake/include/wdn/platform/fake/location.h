#pragma once
#include "wdn/platform/location_provider.h"

namespace wdn::platform::fake {

class FakeLocationProvider : public LocationProvider {
public:
    LocationAuthorization status = LocationAuthorization::Authorized;
    std::optional<LocationFix> cached;
    int authorizationRequests = 0;
    int locationRequests = 0;
    Delegate delegate;

    void setDelegate(Delegate d) override { delegate = std::move(d); }
    LocationAuthorization authorization() const override { return status; }
    void requestAuthorization() override { ++authorizationRequests; }
    void requestLocation() override { ++locationRequests; }
    std::optional<LocationFix> cachedLocation() const override { return cached; }

    // The service delivers fixes (and remembers the last as its cache).
    void deliver(const std::vector<LocationFix>& fixes)
    {
        if (!fixes.empty()) cached = fixes.back();
        if (delegate.onLocations) delegate.onLocations(fixes);
    }
    void fail()
    {
        if (delegate.onFailure) delegate.onFailure();
    }
    void changeAuthorization(LocationAuthorization s)
    {
        status = s;
        if (delegate.onAuthorizationChange) delegate.onAuthorizationChange(s);
    }
};

}  // namespace wdn::platform::fake
