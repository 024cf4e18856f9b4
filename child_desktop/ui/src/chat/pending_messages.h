#pragma once
// How the chat stores settle the messages sent from here against a reading of the agent's file:
// refused ones are marked first, then each of the child's confirmed messages takes away one
// pending copy of its text, and only one sent before the confirmed message was stored.
// Msg has id and text, and the pending side's failed, request and sentAfter (the highest
// message id known when it was sent: the backend stores a later message under a higher id).

#include <QString>

#include <algorithm>
#include <vector>

namespace wdn::ui {

// Marks the messages whose request files the backend refused: they will never be confirmed.
template <typename Msg>
void markRefused(std::vector<Msg>& pending, const std::vector<QString>& refused)
{
    for (const auto& request : refused)
        for (auto& p : pending)
            if (p.request == request) p.failed = true;
}

// Each confirmed message of the child's (mine) takes away the oldest pending copy of its text
// that is not refused and was sent before it. Call after markRefused: a refused copy is never
// taken for a delivered one.
template <typename Msg, typename Mine>
void confirmPending(std::vector<Msg>& pending, const std::vector<Msg>& confirmed, Mine mine)
{
    for (const auto& m : confirmed) {
        if (!mine(m)) continue;
        // A message of the same text delivered earlier confirms nothing sent since.
        auto it = std::find_if(pending.begin(), pending.end(), [&m](const Msg& p) {
            return !p.failed && m.id > p.sentAfter && p.text == m.text;
        });
        if (it != pending.end()) pending.erase(it);
    }
}

}  // namespace wdn::ui
