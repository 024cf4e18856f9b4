#pragma once
// How many requests of one kind go to the backend in a minute. A limit sits far above what a
// child does by hand and counts only what reached the backend (taken or refused there): an
// attempt that failed on the network or with 500 or more gives its place back. What is over a
// limit waits for a later minute; only a backlog no hand could write is cut (see the readers).
// The limit's refusals are logged once a minute, not once per file.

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
inline constexpr int kGroupCallsPerMinute = 6;   // start or join a group call (declines always go)
inline constexpr int kMoreTimePerMinute = 6;     // more time or internet
inline constexpr int kLocationsPerMinute = 6;    // the UI sends one every 15 minutes, or when asked

class RateLimit {
public:
    // what names the requests in the log line.
    RateLimit(int perMinute, QString what) : m_max(perMinute), m_what(std::move(what)) {}

    // True when a request at nowMs is within the limit: it takes a place, to be given back with
    // giveBack(nowMs) when the attempt does not reach the backend. False when it is over (the
    // request waits or is refused, as its reader decides), logged once per minute.
    bool take(int64_t nowMs)
    {
        expire(nowMs);
        if (static_cast<int>(m_taken.size()) < m_max) {
            m_taken.push_back(nowMs);
            return true;
        }
        ++m_over;
        if (!m_loggedMs || nowMs - *m_loggedMs >= kRateWindowMs || nowMs < *m_loggedMs) {
            logLine(QStringLiteral("Đã tới giới hạn %1 %2 trong một phút (%3 lần đến nay)").arg(m_max).arg(m_what).arg(m_over));
            m_loggedMs = nowMs;
        }
        return false;
    }
    // The attempt of a place taken at takenAtMs never reached the backend: it counts no more.
    void giveBack(int64_t takenAtMs)
    {
        for (auto it = m_taken.begin(); it != m_taken.end(); ++it) {
            if (*it != takenAtMs) continue;
            m_taken.erase(it);
            return;
        }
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
    void expire(int64_t nowMs)
    {
        while (!m_taken.empty() && (nowMs - m_taken.front() >= kRateWindowMs || m_taken.front() > nowMs))
            m_taken.pop_front();
    }

    int m_max;
    QString m_what;
    std::deque<int64_t> m_taken;
    std::optional<int64_t> m_loggedMs;
    uint64_t m_over = 0;
};

}  // namespace wdn::agent
