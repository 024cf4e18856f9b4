#pragma once
// What an area running inside the status page sees of it: the agent's status document, the
// shared folder and inbox, the window's messages and dialogs, and the page's refresh and rebuild. The status page implements it, so the areas need not know it.

#include "wdn/json.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace wdn::ui {

class PageHost {
public:
    virtual ~PageHost() = default;

    // The agent's status document last read; none before the first good read.
    virtual const std::optional<Json>& status() const = 0;
    virtual bool unpaired() const = 0;
    // Started and not yet disposed.
    virtual bool mounted() const = 0;
    virtual bool lockMode() const = 0;
    // The screen or its inputs changed: the page rebuilds.
    virtual void rebuild() = 0;
    // Writes one JSON object into the inbox, swallowing every error.
    virtual void writeJson(const QString& name, const Json& value) const = 0;
    virtual QString inboxPath(const QString& name) const = 0;
    virtual QString sharedPath(const QString& name) const = 0;
    // Reads the agent's document again; done (when given) runs after that refresh.
    virtual void refresh(std::function<void()> done = {}) = 0;
    // Where dialogs and floating messages are shown (the window's root view).
    virtual QWidget* overlayHost() const = 0;
    // A floating message at the bottom of the window.
    virtual void showMessage(const QString& text, int64_t durationMs, int pixelSize = 0) = 0;
    // Ends the UI as the parents' "exit" does.
    virtual void exitApp() = 0;
};

}  // namespace wdn::ui
