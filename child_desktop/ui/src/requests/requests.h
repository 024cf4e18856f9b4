#pragma once
// Names, limits and texts of the requests to the agent.

#include "wdn/json.h"

#include <QString>

#include <cstdint>
#include <string>

namespace wdn::ui {

inline constexpr int kAskPolls = 40;   // about 20 s
inline constexpr int kPairPolls = 80;  // about 40 s: the agent talks to the backend meanwhile
inline constexpr int kDefaultPauseMinutes = 30;
inline constexpr int64_t kMessageShowMs = 4000;
inline constexpr int kMoreTimeMessageMax = 200;

// kind "-" epoch milliseconds "-" a random number below 2^30.
QString requestName(const std::string& kind, int64_t epochMs);
// The pairing screen's text for a refused pairing answer.
QString pairErrorText(const Json& answer);

}  // namespace wdn::ui
