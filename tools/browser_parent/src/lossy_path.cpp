#include "lossy_path.h"

#include "wdn/process.h"

#include <QDir>
#include <QStringList>

#include <cstring>
#include <mutex>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wdn::browser {

namespace {

struct Rules {
    double loss = 0;
    bool cut = false;
    quint16 keepPort = 0;
    quint64 droppedBefore = 0;  // by rules flushed since
    bool addressed = false;
    std::string error;
};

Rules& rules()
{
    static Rules r;
    return r;
}

std::string bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) error = std::string("loopback flags: ") + std::strerror(errno);
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (error.empty() && ::ioctl(fd, SIOCSIFFLAGS, &ifr) < 0) error = std::string("loopback up: ") + std::strerror(errno);
    ::close(fd);
    return error;
}

std::string enterOnce()
{
    if (::geteuid() != 0) return "a private network namespace needs root";
    const auto threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    if (threads > 1) return "threads are already running (" + std::to_string(threads) + "): they would stay outside the namespace";
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    return bringLoopbackUp();
}


quint64 droppedByCurrentRules()
{
    const ProcessResult r =
        systemProcessRunner().run(QStringLiteral("iptables"), {QStringLiteral("-w"), QStringLiteral("-L"), QStringLiteral("INPUT"),
                                                               QStringLiteral("-n"), QStringLiteral("-v"), QStringLiteral("-x")}, 10'000);
    quint64 n = 0;
    for (const QByteArray& line : r.stdOut.split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() > 2 && cols[2] == "DROP") n += cols[0].toULongLong();
    }
    return n;
}

bool run(const QString& program, const QStringList& args)
{
    const ProcessResult r = systemProcessRunner().run(program, args, 10'000);
    if (!r.ok())
        rules().error = (program + ' ' + args.join(' ')).toStdString() + ": " + (r.started ? r.stdErr.trimmed().toStdString() : "not found");
    return r.ok();
}

bool iptables(const QStringList& args)
{
    return run(QStringLiteral("iptables"), QStringList{QStringLiteral("-w")} + args);
}

// Chromium gathers no candidate on loopback, and without a camera grant only on the interface of
// the default route: a veth pair with an address and a default route gives it one. Packets to
// that address are local, so they still pass loopback and the INPUT chain.
bool addressForBrowsers()
{
    if (rules().addressed) return true;
    const QString ip = QStringLiteral("ip");
    rules().addressed = run(ip, {"link", "add", "wdn0", "type", "veth", "peer", "name", "wdn1"}) &&
                        run(ip, {"addr", "add", "10.213.0.1/24", "dev", "wdn0"}) && run(ip, {"link", "set", "wdn0", "up"}) &&
                        run(ip, {"link", "set", "wdn1", "up"}) && run(ip, {"route", "add", "default", "via", "10.213.0.2", "dev", "wdn0"});
    return rules().addressed;
}

// Writes the chain anew from the wanted state (the namespace is ours alone).
bool apply()
{
    if (!LossyPath::active()) {
        rules().error = LossyPath::enter();
        return false;
    }
    if (!addressForBrowsers()) return false;
    rules().droppedBefore += droppedByCurrentRules();
    if (!iptables({QStringLiteral("-F"), QStringLiteral("INPUT")})) return false;
    if (rules().cut) {
        // Media may move to ICE over TCP when UDP stops: a cut takes every packet but the test's own server's.
        if (rules().keepPort) {
            const QString port = QString::number(rules().keepPort);
            for (const char* way : {"--dport", "--sport"})
                if (!iptables({QStringLiteral("-A"), QStringLiteral("INPUT"), QStringLiteral("-p"), QStringLiteral("tcp"),
                               QString::fromLatin1(way), port, QStringLiteral("-j"), QStringLiteral("ACCEPT")}))
                    return false;
        }
        return iptables({QStringLiteral("-A"), QStringLiteral("INPUT"), QStringLiteral("-j"), QStringLiteral("DROP")});
    }
    if (rules().loss <= 0) return true;
    return iptables({QStringLiteral("-A"), QStringLiteral("INPUT"), QStringLiteral("-p"), QStringLiteral("udp"), QStringLiteral("-m"),
                     QStringLiteral("statistic"), QStringLiteral("--mode"), QStringLiteral("random"), QStringLiteral("--probability"),
                     QString::number(rules().loss, 'f', 4), QStringLiteral("-j"), QStringLiteral("DROP")});
}

}  // namespace

const std::string& LossyPath::enter()
{
    static const std::string result = enterOnce();
    return result;
}

bool LossyPath::setLoss(double share)
{
    rules().loss = share;
    return apply();
}

bool LossyPath::setCut(bool on, quint16 keepTcpPort)
{
    rules().cut = on;
    rules().keepPort = keepTcpPort;
    return apply();
}

quint64 LossyPath::dropped()
{
    return active() ? rules().droppedBefore + droppedByCurrentRules() : 0;
}

std::string LossyPath::lastError()
{
    return rules().error;
}

}  // namespace wdn::browser
