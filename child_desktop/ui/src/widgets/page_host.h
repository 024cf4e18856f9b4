#pragma once
// What an area running inside the status page sees of it: the agent's status document, the
// inbox, and the page's rebuild. The status page implements it, so the areas need not know it.

#include "wdn/json.h"

#include <QString>

#include <optional>

namespace wdn::ui {

class PageHost {
public:
    virtual ~PageHost() = default;

    // The agent's status document last read; none before the first good read.
    virtual const std::optional<Json>& status() const = 0;
    virtual bool unpaired() const = 0;
    // The screen or its inputs changed: the page rebuilds.
    virtual void rebuild() = 0;
    // Writes one JSON object into the inbox, swallowing every error.
    virtual void writeJson(const QString& name, const Json& value) const = 0;
    virtual QString inboxPath(const QString& name) const = 0;
};

}  // namespace wdn::ui
