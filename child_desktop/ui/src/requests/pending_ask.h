#pragma once
// One request waiting for the agent's answer file.

#include "requests/requests.h"

#include "wdn/ui/ui_timer.h"

namespace wdn::ui {

struct AgentRequests::PendingAsk {
    explicit PendingAsk(TimerSource& timers) : timer(timers) {}
    QString requestPath;
    QString answerPath;
    bool secret = false;  // carries a password: removed when the UI stops waiting
    int polls = 0;
    int maxPolls = 0;
    UiTimer timer;
    std::function<void(std::optional<Json>)> done;
};

}  // namespace wdn::ui
