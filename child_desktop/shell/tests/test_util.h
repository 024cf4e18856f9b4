#pragma once
// Calls a channel through the hub and waits for its one answer.

#include "wdn/platform/channel_hub.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <optional>

namespace wdn::shell::test {

inline std::optional<platform::ChannelResult> call(platform::ChannelHub& hub, const std::string& channel,
                                                   const std::string& method, Json arg = nullptr,
                                                   int waitMs = 2000)
{
    std::optional<platform::ChannelResult> out;
    int answers = 0;
    hub.invoke(channel, method, std::move(arg), [&](const platform::ChannelResult& r) {
        out = r;
        ++answers;
    });
    QElapsedTimer t;
    t.start();
    while (!out && t.elapsed() < waitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (answers > 1) return std::nullopt;
    return out;
}

inline void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace wdn::shell::test
