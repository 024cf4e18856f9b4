#pragma once
#include "wdn/platform/permission_probe.h"

#include <map>
#include <mutex>

namespace wdn::platform::fake {

class FakePermissionProbe : public PermissionProbe {
public:
    bool screen = true, screenRequestAnswer = true, ax = true;
    std::map<MediaKind, MediaAuthorization> media{{MediaKind::Microphone, MediaAuthorization::Authorized},
                                                  {MediaKind::Camera, MediaAuthorization::Authorized}};
    std::optional<FrontApp> front;
    int automation = 0;
    std::optional<std::vector<OnScreenWindow>> windows = std::vector<OnScreenWindow>{};
    bool openOk = true;

    // Recorded calls (automation runs on a worker thread).
    mutable std::mutex lock;
    std::vector<bool> axPrompts;
    std::vector<MediaKind> mediaRequests;
    std::vector<std::pair<std::string, bool>> automationCalls;
    std::vector<QString> openedUrls;
    int screenRequests = 0;
    // Media requests waiting for the user's choice.
    std::vector<std::function<void(bool)>> pendingMedia;

    bool screenPreflight() override { return screen; }
    bool requestScreenAccess() override
    {
        ++screenRequests;
        return screenRequestAnswer;
    }
    MediaAuthorization mediaAuthorization(MediaKind kind) override { return media[kind]; }
    void requestMediaAccess(MediaKind kind, std::function<void(bool)> done) override
    {
        mediaRequests.push_back(kind);
        pendingMedia.push_back(std::move(done));
    }
    bool accessibilityTrusted(bool prompt) override
    {
        axPrompts.push_back(prompt);
        return ax;
    }
    std::optional<FrontApp> frontApp() override { return front; }
    int automationStatus(const std::string& bundleId, bool ask) override
    {
        std::lock_guard g(lock);
        automationCalls.emplace_back(bundleId, ask);
        return automation;
    }
    bool openUrl(const QString& url) override
    {
        openedUrls.push_back(url);
        return openOk;
    }
    std::optional<std::vector<OnScreenWindow>> onScreenWindows() override { return windows; }
};

}  // namespace wdn::platform::fake
