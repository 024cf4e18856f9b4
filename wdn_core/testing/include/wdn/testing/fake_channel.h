#pragma once
// An in-process data channel for tests: two ends whose messages cross on a TimerSource
// (VirtualTime in unit tests), so a sender sees its buffered amount grow until the channel
// drains, as on a real data channel.

#include "wdn/time.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wdn::test {

class FakeChannel {
public:
    struct Message {
        bool binary = false;
        QByteArray data;
        std::string text() const { return data.toStdString(); }
    };

    class End {
    public:
        // What arrives from the other end.
        std::function<void(const std::string&)> onText;
        std::function<void(const QByteArray&)> onBinary;
        // Called when this end's send buffer drains to lowThreshold or below.
        std::function<void()> onBufferedLow;
        int64_t lowThreshold = 0;

        // Outbound messages stay in the buffer while stalled.
        void setStalled(bool stalled)
        {
            m_stalled = stalled;
            schedule();
        }
        // Outbound messages for which this answers true are lost on the way.
        std::function<bool(const Message&)> drop;
        // Bytes delivered per tick of deliveryMs; 0 delivers the whole buffer at once.
        int64_t bytesPerTick = 0;
        int deliveryMs = 1;
        // Sends fail once closed.
        bool closed = false;

        bool sendText(const std::string& text) { return push({false, QByteArray::fromStdString(text)}); }
        bool sendBinary(const QByteArray& bytes) { return push({true, bytes}); }
        int64_t bufferedAmount() const { return m_buffered; }

        // Every message this end handed to the channel, in order (binary ones as sizes only).
        std::vector<std::string> sentTexts;
        std::vector<int64_t> sentBinarySizes;
        int64_t sentBinaryBytes = 0;

    private:
        friend class FakeChannel;

        bool push(Message m)
        {
            if (closed) return false;
            if (m.binary) {
                sentBinarySizes.push_back(m.data.size());
                sentBinaryBytes += m.data.size();
            } else {
                sentTexts.push_back(m.text());
            }
            m_buffered += m.data.size();
            m_queue.push_back(std::move(m));
            schedule();
            return true;
        }

        void schedule()
        {
            if (m_timer || m_stalled || m_queue.empty()) return;
            m_timer = m_timers->start(deliveryMs, [this] {
                m_timer.reset();
                deliver();
            });
        }

        void deliver()
        {
            const int64_t before = m_buffered;
            int64_t budget = bytesPerTick > 0 ? bytesPerTick : INT64_MAX;
            while (!m_queue.empty() && !m_stalled && budget > 0) {
                Message m = std::move(m_queue.front());
                m_queue.pop_front();
                m_buffered -= m.data.size();
                budget -= std::max<int64_t>(1, m.data.size());
                if (drop && drop(m)) continue;
                if (m.binary) {
                    if (m_peer->onBinary) m_peer->onBinary(m.data);
                } else if (m_peer->onText) {
                    m_peer->onText(m.text());
                }
            }
            if (before > lowThreshold && m_buffered <= lowThreshold && onBufferedLow) onBufferedLow();
            schedule();
        }

        TimerSource* m_timers = nullptr;
        End* m_peer = nullptr;
        std::deque<Message> m_queue;
        int64_t m_buffered = 0;
        bool m_stalled = false;
        std::optional<TimerSource::Id> m_timer;
    };

    explicit FakeChannel(TimerSource& timers)
    {
        a.m_timers = b.m_timers = &timers;
        a.m_peer = &b;
        b.m_peer = &a;
    }
    ~FakeChannel()
    {
        for (End* e : {&a, &b})
            if (e->m_timer) e->m_timers->cancel(*e->m_timer);
    }
    FakeChannel(const FakeChannel&) = delete;
    FakeChannel& operator=(const FakeChannel&) = delete;

    End a;
    End b;
};

}  // namespace wdn::test
