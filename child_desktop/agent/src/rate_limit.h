#pragma once
// How many requests of one kind the child may send in a minute. Each request the child writes
// reaches the parents or the backend; what is over the limit is refused, with one log line per
// minute for the refusals, not one per file.

#include "log.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

namespace wdn::agent {

inline constexpr int64_t kRateWindowMs = 60'000;

// Limits far above what a child does by hand.
inline constexpr int kChatPerMinute = 30;        // one-to-one messages
inline constexpr int kGroupChatPerMinute = 30;   // group messages
inline constexpr int kRingsPerMinute = 4;        // dialling a parent
inline constexpr int kDialCancelsPerMinute = 20; // cancels while nothing rings
inline constexpr int kGroupCallsPerMinute = 6;   // start, join or decline a group call
inline constexpr int kMoreTimePerMinute = 6;     // more time or internet
inline constexpr int kLocationsPerMinute = 6;    // the UI sends one every 15 minutes, or when asked

class RateLimit {
public:
    // what names the requests in the log line.
    RateLimit(int perMinute, QString what) : m_max(perMinute), m_what(std::move(what)) {}

    // True when a request at nowMs is within the limit (and counts it); false when it is over,
    // logged once per minute.
    bool take(int64_t nowMs)
    {
        while (!m_taken.empty() && (nowMs - m_taken.front() >= kRateWindowMs || m_taken.front() > nowMs))
            m_taken.pop_front();
        if (static_cast<int>(m_taken.size()) < m_max) {
            m_taken.push_back(nowMs);
            return true;
        }
        ++m_refused;
        if (!m_loggedMs || nowMs - *m_loggedMs >= kRateWindowMs || nowMs < *m_loggedMs) {
            logLine(QStringLiteral("Quá %1 %2 trong một phút: bỏ các yêu cầu thừa (%3 đến nay)")
                        .arg(m_max)
                        .arg(m_what)
                        .arg(m_refused));
            m_loggedMs = nowMs;
        }
        return false;
    }
    // Whether a request now would be within the limit, without counting it.
    bool room(int64_t nowMs) const
    {
        int live = 0;
        for (int64_t t : m_taken)
            if (nowMs - t < kRateWindowMs && t <= nowMs) ++live;
        return live < m_max;
    }

private:
    int m_max;
    QString m_what;
    std::deque<int64_t> m_taken;
    std::optional<int64_t> m_loggedMs;
    uint64_t m_refused = 0;
};

}  // namespace wdn::agent
