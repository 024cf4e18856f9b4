#pragma once
// Folder watches under a test's control.

#include "wdn/ui/dir_watch.h"

#include <memory>

namespace wdn::ui::testing {

struct FakeWatches {
    struct Watch : FolderWatch {
        FakeWatches* owner;
        explicit Watch(FakeWatches* o) : owner(o) {}
        ~Watch() override { owner->live = nullptr; }
    };
    bool folderExists = true;
    int started = 0;
    Watch* live = nullptr;
    FolderWatchHooks hooks;

    FolderWatchFactory factory()
    {
        return [this](const QString&, FolderWatchHooks h) -> std::unique_ptr<FolderWatch> {
            if (!folderExists) return nullptr;
            ++started;
            hooks = std::move(h);
            auto w = std::make_unique<Watch>(this);
            live = w.get();
            return w;
        };
    }
    void event(FolderEvent::Kind kind, const QString& name, const QString& destination = {})
    {
        if (hooks.onEvent) hooks.onEvent({kind, "/shared/" + name, destination.isEmpty() ? QString() : "/shared/" + destination});
    }
};

}  // namespace wdn::ui::testing
