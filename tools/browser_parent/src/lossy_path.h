#pragma once
// A lossy network for the browser tests: the process moves into a network namespace of its own
// (loopback only, as root), so the child, the stand-in servers and every browser it starts talk
// over a loopback whose UDP loss the test sets with iptables. Every packet on loopback passes
// the INPUT chain once, so a share dropped there is lost both ways; TCP (the relays, the page's
// own routes) is left alone. The kernel here has no netem, so loss is by packet, not delay.

#include <QtGlobal>

#include <string>

namespace wdn::browser {

class LossyPath {
public:
    // Moves this process into a namespace of its own with loopback up, once; later calls give
    // the first result. Namespaces belong to threads, so this must run before any thread starts
    // (at program start). Empty when done, else why not (not root, threads running, ...).
    static const std::string& enter();
    static bool active() { return enter().empty(); }

    // Drops this share (0 to 1) of incoming UDP packets; 0 drops none. The first call also gives
    // the namespace an address and a default route, without which Chromium gathers no candidate:
    // call it before starting a browser.
    static bool setLoss(double share);
    // While on, drops every packet but TCP to and from keepTcpPort (the test's signalling server):
    // ICE would otherwise carry the media over TCP while UDP is cut.
    static bool setCut(bool on, quint16 keepTcpPort = 0);
    // Packets dropped so far by the loss and the cut.
    static quint64 dropped();
    // The last iptables failure, for a test's message.
    static std::string lastError();
};

}  // namespace wdn::browser
