// A process that makes its first peer connection and exits soon after, as an app told to quit
// just as a session starts does. Argument: milliseconds to wait before exiting.

#include "wdn/rtc/rtc.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int waitMs = argc > 1 ? std::atoi(argv[1]) : 0;
    auto peer = wdn::rtc::gstRtcFactory().createPeerConnection({{}, false});
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    peer.reset();
    return 0;
}
