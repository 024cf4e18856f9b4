#include "locator.h"

namespace wdn::shell {

using platform::LocationAuthorization;
using platform::LocationFix;

Json locationAnswer(const std::optional<LocationFix>& fix)
{
    if (!fix) return nullptr;
    return Json{{"lat", fix->latitude}, {"lon", fix->longitude}, {"acc", fix->accuracy}};
}

Locator::Locator(platform::LocationProvider& provider, Clock& clock, TimerSource& timers)
    : m_provider(provider), m_clock(clock), m_timers(timers)
{
    platform::LocationProvider::Delegate d;
    d.onLocations = [this](const std::vector<LocationFix>& fixes) {
        finish(fixes.empty() ? std::nullopt : std::optional<LocationFix>(fixes.back()));
    };
    // A failure answers nobody early: the timer does.
    d.onFailure = [] {};
    d.onAuthorizationChange = [this](LocationAuthorization status) {
        if (!m_pending.empty() && status == LocationAuthorization::Authorized) m_provider.requestLocation();
    };
    m_provider.setDelegate(std::move(d));
}

Locator::~Locator()
{
    m_provider.setDelegate({});
    if (m_timer) m_timers.cancel(*m_timer);
}

void Locator::locate(Callback callback)
{
    m_pending.push_back(std::move(callback));
    if (m_pending.size() > 1) return;  // the running search answers this caller too

    switch (m_provider.authorization()) {
    case LocationAuthorization::Restricted:
    case LocationAuthorization::Denied: finish(std::nullopt); return;
    case LocationAuthorization::NotDetermined: m_provider.requestAuthorization(); break;
    case LocationAuthorization::Authorized:
        if (const auto cached = m_provider.cachedLocation()) {
            const int64_t ageMs = m_clock.nowMs() - cached->timestamp.toMSecsSinceEpoch();
            if (ageMs < kFreshMs && cached->accuracy >= 0) {
                finish(cached);
                return;
            }
        }
        break;
    }
    m_provider.requestLocation();
    if (m_timer) m_timers.cancel(*m_timer);
    m_timer = m_timers.start(kTimeoutMs, [this] {
        m_timer.reset();
        finish(m_provider.cachedLocation());
    });
}

void Locator::finish(const std::optional<LocationFix>& fix)
{
    if (m_timer) {
        m_timers.cancel(*m_timer);
        m_timer.reset();
    }
    const Json answer = locationAnswer(fix);
    std::vector<Callback> callers;
    callers.swap(m_pending);
    for (auto& c : callers) c(answer);
}

}  // namespace wdn::shell
