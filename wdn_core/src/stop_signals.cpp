#include "wdn/stop_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace wdn {

namespace {

int g_signalFd[2] = {-1, -1};

void writeSignal(int number)
{
    // The signal may land between a failed call and the read of its errno.
    const int savedErrno = errno;
    const unsigned char c = static_cast<unsigned char>(number);
    // A full pipe drops the byte; an earlier one still waits to be read.
    if (::write(g_signalFd[1], &c, 1) < 0) { /* nothing more a handler can do */ }
    errno = savedErrno;
}

}  // namespace

void onStopSignals(QObject* context, std::initializer_list<int> numbers, std::function<void(int number)> onSignal)
{
    if (g_signalFd[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFd) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalFd[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        unsigned char c = 0;
        while (::read(g_signalFd[0], &c, 1) == 1) onSignal(c);
    });
    struct sigaction sa {};
    sa.sa_handler = writeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : numbers) ::sigaction(s, &sa, nullptr);
}

}  // namespace wdn
