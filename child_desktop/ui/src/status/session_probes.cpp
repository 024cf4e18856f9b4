#include "session_probes.h"

#include <memory>

namespace wdn::ui {

namespace {

constexpr char kPermChannel[] = "wdn/perm";

// A bool answer of the permission channel: an absent answer is false, an error the fallback.
bool boolAnswer(const platform::ChannelResult& r, bool fallback)
{
    if (!r.isValue()) return fallback;
    return r.value.is_boolean() ? r.value.get<bool>() : false;
}

}  // namespace

std::optional<std::string> frontBundlePath(const Json& frontAnswer)
{
    if (!frontAnswer.is_object()) return std::nullopt;
    auto it = frontAnswer.find("path");
    if (it == frontAnswer.end() || !it->is_string()) return std::nullopt;
    const std::string path = it->get<std::string>();
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".app") != 0) return std::nullopt;
    return path + "/";
}

void HubSessionProbes::foregroundApp(std::function<void(std::optional<std::string>)> done)
{
    m_hub.invoke(kPermChannel, "front", nullptr, [done = std::move(done)](const platform::ChannelResult& r) {
        done(r.isValue() ? frontBundlePath(r.value) : std::nullopt);
    });
}

void HubSessionProbes::openApps(std::function<void(std::vector<std::string>)> done)
{
    // No application list without the system's own tool; an empty list is the safe default.
    done({});
}

void HubSessionProbes::permissions(std::function<void(PermissionGrants)> done)
{
    auto grants = std::make_shared<PermissionGrants>();
    m_hub.invoke(kPermChannel, "screen", nullptr,
                 [this, grants, done = std::move(done)](const platform::ChannelResult& r) mutable {
                     grants->screen = boolAnswer(r, true);
                     m_hub.invoke(kPermChannel, "ax", false,
                                  [grants, done = std::move(done)](const platform::ChannelResult& r2) {
                                      grants->ax = boolAnswer(r2, true);
                                      done(*grants);
                                  });
                 });
}

}  // namespace wdn::ui
