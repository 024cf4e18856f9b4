#pragma once
// Runs the Qt event loop until a condition holds, for tests of real sockets and processes.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace wdn::test {

// Processes events until pred holds or timeoutMs passed; pred's last answer.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10'000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Lets the event loop run for ms milliseconds.
inline void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

}  // namespace wdn::test
