#pragma once
// One request waiting for the agent's answer file.

#include "status/status_page.h"

namespace wdn::ui {

struct StatusPageState::PendingAsk {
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
