// session_soak: what every session kind leaves behind in the child's process, session after
// session, as over weeks of use (run under xvfb-run -a -s "-screen 0 1280x720x24").
//
// Remote control (with a file from the parent), file browsing, talk and camera run in the UI
// executable, a process of its own with a PulseAudio daemon of its own and a test camera; the
// stand-in relay and parents run here and the offer files are written as the agent writes them.
// One-to-one calls (the call page, rung and answered) and group calls (the controller) run in
// this process with the real adapter, each parent or member a stand-in program of its own, so
// what is counted here is the child's. Sessions end in turn by the relay's "end" and by the offer
// file going.
//
// After each session: the process's resident memory, descriptors (by kind) and threads, the XShm
// segments it made, the daemon's playback and recording streams and clients, the windows on the
// display (and here, the live WebRTC elements). Prints per kind the growth per session over the
// measured sessions after a warm-up; the program runs no event loop of its own, so it deletes
// what was let go "later" before each sample.
//
// The chat runs here too: its page opens, a parent's message comes, the child answers, the
// page closes (the history the agent keeps stays at its last 30 messages).
//
//   session_soak [--warmup 5] [--sessions 40] [--kinds remote,files,talk,camera,call,gcall,chat]

#include "call/call_page.h"
#include "chat/chat_page.h"
#include "chat/chat_store.h"
#include "dev_backend.h"
#include "dev_relays.h"
#include "groups/group_call.h"
#include "parent_peer.h"
#include "session_driver.h"
#include "session_relay.h"

#include "wdn/testing/pulse_daemon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace wdn;
using bench::pump;
using bench::waitFor;

namespace {

struct Sample {
    long rssKb = 0;
    long heapKb = -1;  // bytes the allocator has handed out and not had back, where the session ran here
    int fds = 0;
    int threads = 0;
    int shmSegments = 0;
    int pulseStreams = 0;  // playback plus recording streams on the daemon
    int pulseClients = 0;
    int xWindows = 0;      // windows on the display (the strips', banners', pages')
    int webrtc = -1;       // live WebRTC elements, where the session ran in this process
    std::map<QString, int> fdKinds;  // descriptors by what they point at
};

int lines(const std::optional<QString>& text)
{
    return text ? static_cast<int>(text->split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()) : -1;
}

int relayPort = 0;

Sample sample(qint64 pid, const test::PulseDaemon& pulse, bool here)
{
    Sample s;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    // TCP sockets by inode: which end of the relay they are, and their state.
    std::map<QString, QString> tcp;
    for (const char* table : {"/net/tcp", "/net/tcp6", "/net/udp", "/net/udp6"}) {
        QFile f(proc + table);
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> c = line.simplified().split(' ');
            if (c.size() < 10 || !c[1].contains(':')) continue;
            const int local = c[1].split(':').last().toInt(nullptr, 16), remote = c[2].split(':').last().toInt(nullptr, 16);
            const QString side = local == relayPort ? QStringLiteral("relay-end") : remote == relayPort ? QStringLiteral("to-relay")
                                                                                                      : QStringLiteral("other");
            tcp[QString::fromLatin1(c[9])] = QStringLiteral("%1-%2-st%3").arg(QString::fromLatin1(table + 5), side, QString::fromLatin1(c[3]));
        }
    }
    QByteArray unixSockets;
    const QStringList fds = QDir(proc + "/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    s.fds = static_cast<int>(fds.size());
    for (const QString& fd : fds) {
        char buf[512] = {};
        const ssize_t n = ::readlink(QFile::encodeName(proc + "/fd/" + fd).constData(), buf, sizeof buf - 1);
        const QString raw = n > 0 ? QString::fromLocal8Bit(buf, n) : QStringLiteral("?");
        // "socket:[123]" and the like by their kind; files by their path.
        const int bracket = raw.indexOf('[');
        if (raw.startsWith("socket:[")) {
            const QString inode = raw.mid(8, raw.size() - 9);
            if (auto it = tcp.find(inode); it != tcp.end()) {
                ++s.fdKinds[it->second];
                continue;
            }
            if (unixSockets.isEmpty()) {
                QFile f(proc + "/net/unix");
                if (f.open(QIODevice::ReadOnly)) unixSockets = f.readAll();
            }
            if (unixSockets.contains(" " + inode.toLatin1())) {
                ++s.fdKinds[QStringLiteral("unix-socket")];
                continue;
            }
        }
        ++s.fdKinds[bracket > 0 && !raw.startsWith('/') ? raw.left(bracket) : raw];
    }
    QFile status(proc + "/status");
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:")) s.threads = line.mid(8).trimmed().toInt();
            else if (line.startsWith("VmRSS:")) s.rssKb = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    // key shmid perms size cpid lpid ...: the segments this process made.
    QFile shm(QStringLiteral("/proc/sysvipc/shm"));
    if (shm.open(QIODevice::ReadOnly))
        for (const QByteArray& line : shm.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 4 && f[4].toLongLong() == pid) ++s.shmSegments;
        }
#ifdef __GLIBC__
    // What is live on the heap, apart from what the allocator keeps: tells a leak from RSS the
    // allocator holds on to.
    if (here) {
        const struct mallinfo2 m = mallinfo2();
        s.heapKb = long((m.uordblks + m.hblkhd) / 1024);
    }
#endif
    s.pulseStreams = lines(pulse.pactl({"list", "short", "sink-inputs"})) + lines(pulse.pactl({"list", "short", "source-outputs"}));
    s.pulseClients = lines(pulse.pactl({"list", "short", "clients"}));
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {"-root", "-tree"});
    if (xwininfo.waitForFinished(5000))
        for (const QByteArray& line : xwininfo.readAllStandardOutput().split('\n'))
            if (line.trimmed().startsWith("0x")) ++s.xWindows;
    if (here) s.webrtc = rtc::liveWebrtcElements();
    return s;
}

// Least-squares slope of values over their index: the growth per session.
double slope(const std::vector<double>& v)
{
    const double n = static_cast<double>(v.size());
    if (n < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        sx += double(i);
        sy += v[i];
        sxx += double(i) * double(i);
        sxy += double(i) * v[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// One kind's run: warm-up sessions, then measured ones, a sample after each.
class KindRun {
public:
    KindRun(const char* kind, int warmup, int measured) : m_kind(kind), m_warmup(warmup), m_measured(measured) {}

    // session(i) runs one whole session; false when it failed. take() samples the process.
    bool run(const std::function<bool(int)>& session, const std::function<Sample()>& take)
    {
        std::vector<Sample> samples;
        const Sample start = take();
        for (int i = 0; i < m_warmup + m_measured; ++i) {
            if (!session(i)) {
                std::fprintf(stderr, "%s: session %d failed\n", m_kind, i + 1);
                ++m_failed;
                if (m_failed > 3) return false;
                continue;
            }
            // What the session gave back is given back by now. This program runs no event
            // loop of its own, so the objects let go "later" are deleted here, as the app's
            // loop deletes them.
            for (int k = 0; k < 3; ++k) {
                pump(500);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            const Sample s = take();
            if (i >= m_warmup) samples.push_back(s);
            else if (i == m_warmup - 1) m_base = s;
            // Under GStreamer's leaks tracer (GST_TRACERS=leaks GST_LEAKS_TRACER_SIG=1): its
            // list of live objects after the warm-up and at the end.
            if ((i == m_warmup - 1 || i == m_warmup + m_measured - 1) && qEnvironmentVariableIsSet("GST_LEAKS_TRACER_SIG")) {
                std::raise(SIGUSR1);
                pump(500);
            }
        }
        if (samples.empty()) return false;
        if (m_warmup == 0) m_base = samples.front();
        report(start, samples);
        return true;
    }

private:
    void report(const Sample& start, const std::vector<Sample>& s) const
    {
        auto series = [&](auto field) {
            std::vector<double> v;
            for (const Sample& x : s) v.push_back(double(field(x)));
            return v;
        };
        const Sample& last = s.back();
        const auto rss = series([](const Sample& x) { return x.rssKb; });
        std::printf("%-7s before any %ld kB %d fd %d thr | after warm-up %ld kB %d fd %d thr %d shm %d pa-streams %d pa-clients "
                    "%d X windows",
                    m_kind, start.rssKb, start.fds, start.threads, m_base.rssKb, m_base.fds, m_base.threads, m_base.shmSegments,
                    m_base.pulseStreams, m_base.pulseClients, m_base.xWindows);
        if (m_base.webrtc >= 0) std::printf(" %d webrtc", m_base.webrtc);
        std::printf("\n        after %d more  %ld kB %d fd %d thr %d shm %d pa-streams %d pa-clients %d X windows", int(s.size()),
                    last.rssKb, last.fds, last.threads, last.shmSegments, last.pulseStreams, last.pulseClients, last.xWindows);
        if (last.webrtc >= 0) std::printf(" %d webrtc", last.webrtc);
        std::printf("\n        per session: RSS %+.1f kB (slope), %+.1f kB (second half slope); fd %+.2f; threads %+.2f; "
                    "shm %+.2f; pa-streams %+.2f; pa-clients %+.2f; X windows %+.2f%s\n",
                    slope(rss), slope(std::vector<double>(rss.begin() + long(rss.size() / 2), rss.end())),
                    slope(series([](const Sample& x) { return x.fds; })), slope(series([](const Sample& x) { return x.threads; })),
                    slope(series([](const Sample& x) { return x.shmSegments; })),
                    slope(series([](const Sample& x) { return x.pulseStreams; })),
                    slope(series([](const Sample& x) { return x.pulseClients; })),
                    slope(series([](const Sample& x) { return x.xWindows; })), m_failed ? qPrintable(QStringLiteral(" (%1 sessions failed)").arg(m_failed)) : "");
        QString trail;
        for (size_t i = 0; i < s.size(); i += std::max<size_t>(1, s.size() / 10))
            trail += QStringLiteral(" %1/%2/%3").arg(s[i].rssKb / 1024).arg(s[i].fds).arg(s[i].threads);
        std::printf("        MB/fd/threads along the way:%s\n", qPrintable(trail));
        if (last.heapKb >= 0) {
            const auto heap = series([](const Sample& x) { return x.heapKb; });
            std::printf("        live heap: %ld kB after warm-up, %ld kB at the end; per session %+.1f kB (slope), %+.1f kB (second half slope)\n",
                        m_base.heapKb, last.heapKb, slope(heap), slope(std::vector<double>(heap.begin() + long(heap.size() / 2), heap.end())));
        }
        QString moved;
        std::map<QString, int> kinds = last.fdKinds;
        for (const auto& [k, n] : m_base.fdKinds) kinds[k] -= n;
        for (const auto& [k, n] : kinds)
            if (n) moved += QStringLiteral(" %1 %2%3").arg(k).arg(n > 0 ? "+" : "").arg(n);
        if (!moved.isEmpty()) std::printf("        descriptors that came or went since the warm-up:%s\n", qPrintable(moved));
    }

    const char* m_kind;
    int m_warmup, m_measured, m_failed = 0;
    Sample m_base;
};

// The stand-in parent of one offer-file session in this process: it joins, waits for what
// ready() says, then the session ends by the relay or by the offer file going.
bool offerSession(dev::SessionRelay& relay, const QString& url, bench::ChildUi& ui, const char* file, const char* kind,
                  const std::string& sid, peer::ParentOptions options, bool endByRelay,
                  const std::function<bool(peer::ParentPeer&)>& ready)
{
    const QString token = relay.openSession();
    peer::ParentPeer parent(rtc::gstRtcFactory(), std::move(options));
    parent.start(QUrl(relay.parentUrl(token)));
    bench::writeOffer(ui.shared(file), sid, token, url, kind);
    const bool ok = waitFor([&] { return ready(parent); }, 30'000);
    if (!ok) std::fprintf(stderr, "%s %s: not ready: %s\n", kind, sid.c_str(), parent.error().c_str());
    if (endByRelay) relay.sendEnd(token, dev::RelaySide::child, QStringLiteral("soak"));
    else QFile::remove(ui.shared(file));
    waitFor([&] { return parent.ended(); }, 5'000);
    QFile::remove(ui.shared(file));
    parent.stop(false);
    waitFor([&] { return !relay.isConnected(token, dev::RelaySide::child); }, 5'000);
    return ok;
}

bool channelOpen(peer::ParentPeer& p, const char* label) { return p.channel(label) && p.channel(label)->isOpen(); }

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int warmup = 5, sessions = 40;
    QStringList kinds{"remote", "files", "talk", "camera", "call", "gcall", "chat"};
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--warmup") warmup = std::max(0, atoi(argv[i + 1]));
        if (a == "--sessions") sessions = std::max(2, atoi(argv[i + 1]));
        if (a == "--kinds") kinds = QString(argv[i + 1]).split(',');
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "session_soak: needs an X server (xvfb-run)\n");
        return 2;
    }
    qputenv("WDN_ICE_LOOPBACK", "1");
    test::PulseDaemon pulse;
    if (!pulse.ready()) {
        std::fprintf(stderr, "session_soak: %s\n", qPrintable(pulse.error()));
        return 2;
    }
    pulse.setSink(50, false);

    dev::HttpServer server;
    dev::SessionRelay relay(server);
    dev::DevBackend backend(server);
    dev::DevRelays relays(server, backend);
    if (!server.listen()) return 1;
    relayPort = server.port();
    const QString url = QStringLiteral("ws://127.0.0.1:%1%2").arg(server.port()).arg(dev::SessionRelay::kPath);
    std::printf("%d warm-up and %d measured sessions per kind\n", warmup, sessions);
    int status = 0;

    // The kinds of the UI executable.
    const QStringList appKinds{"remote", "files", "talk", "camera"};
    if (std::any_of(kinds.begin(), kinds.end(), [&](const QString& k) { return appKinds.contains(k); })) {
        bench::ChildUi ui;
        QProcessEnvironment env = pulse.environment();
        env.insert("WDN_TEST_SOURCES", "camera");
        if (!ui.start(QStringLiteral(WARDLYN_EXE), {"--tray"}, env)) return 1;
        pump(3000);
        QTemporaryDir parentFiles;
        const QString payload = parentFiles.filePath("homework.bin");
        {
            QFile f(payload);
            if (!f.open(QIODevice::WriteOnly)) return 1;
            f.write(QByteArray(300'000, 'h'));
        }
        auto take = [&] { return sample(ui.pid(), pulse, false); };
        for (const QString& kind : kinds) {
            if (!appKinds.contains(kind)) continue;
            std::function<bool(int)> session;
            if (kind == "remote") {
                session = [&](int i) {
                    peer::ParentOptions o;
                    o.receiveFolder = parentFiles.path();
                    const QString landed = ui.home.filePath(QStringLiteral("Downloads/Wardlyn/homework-%1.bin").arg(i));
                    bool sent = false;
                    return offerSession(relay, url, ui, "remote.json", "control", "rc-" + std::to_string(i), o, i % 2 == 0,
                                        [&](peer::ParentPeer& p) {
                                            if (!channelOpen(p, "ctl") || !channelOpen(p, "input") || p.videoFrames() < 3) return false;
                                            if (!sent) {
                                                const QString name = QFileInfo(landed).fileName();
                                                QFile::copy(payload, parentFiles.filePath(name));
                                                p.channel("ctl")->sendFile(parentFiles.filePath(name));
                                                sent = true;
                                            }
                                            return QFileInfo(landed).size() == 300'000;
                                        });
                };
            } else if (kind == "files") {
                session = [&](int i) {
                    bool asked = false;
                    return offerSession(relay, url, ui, "files.json", "files", "files-" + std::to_string(i),
                                        peer::browsingOptions(parentFiles.path()), i % 2 == 0, [&](peer::ParentPeer& p) {
                                            if (p.browsingMessages("hello").empty()) return false;
                                            if (!asked) asked = p.requestListing(ui.home.path(), i + 1);
                                            return !p.browsingMessages("ls").empty();
                                        });
                };
            } else if (kind == "talk") {
                session = [&](int i) {
                    peer::ParentOptions o;
                    o.receiveVideo = false;
                    o.audio = true;
                    o.channels = {"talk"};
                    o.fileChannel.clear();
                    bool said = false;
                    QElapsedTimer speaking;
                    return offerSession(relay, url, ui, "talk.json", "talk", "talk-" + std::to_string(i), o, i % 2 == 0,
                                        [&](peer::ParentPeer& p) {
                                            if (!channelOpen(p, "talk")) return false;
                                            if (!said) {
                                                said = p.channel("talk")->channel().sendText(R"({"speaking":true})");
                                                speaking.start();
                                            }
                                            return said && speaking.elapsed() > 1000;
                                        });
                };
            } else if (kind == "camera") {
                session = [&](int i) {
                    peer::ParentOptions o;
                    o.receiveVideo = true;
                    o.audio = true;
                    o.audioOut = false;
                    o.channels = {"cam"};
                    o.fileChannel.clear();
                    // The parent also hears the room: the microphone opens in every session.
                    bool asked = false;
                    QElapsedTimer listening;
                    return offerSession(relay, url, ui, "camera.json", "camera", "cam-" + std::to_string(i), o, i % 2 == 0,
                                        [&](peer::ParentPeer& p) {
                                            if (p.videoFrames() < 5 || !channelOpen(p, "cam")) return false;
                                            if (!asked) {
                                                asked = p.channel("cam")->channel().sendText(R"({"audio":true})");
                                                listening.start();
                                            }
                                            return asked && listening.elapsed() > 1000;
                                        });
                };
            }
            if (!KindRun(qPrintable(kind), warmup, sessions).run(session, take)) status = 1;
            if (ui.process.state() != QProcess::Running) {
                std::fprintf(stderr, "session_soak: the UI ended\n");
                return 1;
            }
        }
    }

    auto takeHere = [&] { return sample(QCoreApplication::applicationPid(), pulse, true); };

    qint64 relayKeptBytes = 0;
    if (kinds.contains("call")) {
        QTemporaryDir pub;
        ui::CallPageEnv env;
        env.publicDir = pub.path();
        env.call.micAccess = [](std::function<void(bool)> done) { done(true); };
        qputenv("WDN_TEST_SOURCES", "camera");
        auto session = [&](int i) {
            const QString token = relay.openSession();
            const std::string sid = "call-" + std::to_string(i);
            Json ring{{"sid", sid},       {"token", token.toStdString()}, {"url", url.toStdString()}, {"by", "Mẹ"},
                      {"ice", Json::array()}, {"kind", "call"},               {"video", true},             {"incoming", true},
                      {"at", formatUtcIso(systemClock().now())}};
            {
                QFile f(pub.filePath("call.json"));
                if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
                f.write(QByteArray::fromStdString(json::dump(ring)));
            }
            QProcess parent;
            parent.setProcessEnvironment(pulse.environment());
            parent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            parent.setStandardOutputFile(QProcess::nullDevice());
            parent.start(QStringLiteral(PARENT_PEER_EXE), {"--url", relay.parentUrl(token), "--call", "--seconds", "60"});
            if (!parent.waitForStarted(5000)) return false;
            QPointer<ui::CallPage> page = new ui::CallPage(env, ring);
            page->resize(440, 680);
            page->show();
            pump(300);  // it rings
            page->answer(true);
            const bool ok = waitFor([&] {
                return page->call().connected() && page->call().remoteRenderer()->frameCount() > 5;
            }, 30'000);
            if (i % 2 == 0) page->end();
            else relay.sendEnd(token, dev::RelaySide::child, QStringLiteral("soak"));
            waitFor([&] { return page->isClosed(); }, 5'000);
            if (!page->isClosed()) page->closePage();
            delete page.data();
            parent.terminate();
            if (!parent.waitForFinished(5000)) parent.kill();
            QFile::remove(pub.filePath("call.json"));
            waitFor([] { return rtc::liveWebrtcElements() == 0; }, 5'000);
            for (const auto& frame : relay.frames(token)) relayKeptBytes += frame.data.size();
            relay.forget(token);
            return ok;
        };
        if (!KindRun("call", warmup, sessions).run(session, takeHere)) status = 1;
        std::printf("        (the stand-in relay here relayed %.1f kB a session and forgot each session after it)\n",
                    double(relayKeptBytes) / 1024.0 / (warmup + sessions));
        // Under heaptrack: what the calls left live shows as leaked when nothing is torn down.
        if (qEnvironmentVariableIsSet("WDN_SOAK_EXIT_AFTER_CALLS")) _exit(status);
    }

    if (kinds.contains("gcall")) {
        qputenv("WDN_TEST_SOURCES", "camera,microphone");
        relays.setGroups({dev::DevGroup{"g1", "Family", Json::array({"Child", "M1", "M2"}), {}}});
        auto session = [&](int) {
            const auto ring = relays.ringGroup("g1", true, "M1");
            std::vector<std::unique_ptr<QProcess>> members;
            for (int m = 0; m < 2; ++m) {
                const std::string token = m == 0 ? ring.token : relays.joinToken(ring.callId, "M" + std::to_string(m + 1));
                auto p = std::make_unique<QProcess>();
                p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                p->setStandardOutputFile(QProcess::nullDevice());
                p->start(QStringLiteral(PARENT_PEER_EXE),
                         {"--gcall", "--url", relays.gcallUrl(token), "--name", QString("M%1").arg(m + 1), "--seconds", "90"});
                members.push_back(std::move(p));
            }
            ui::GroupCallEnv env;
            env.micAccess = [](std::function<void(bool)> done) { done(true); };
            env.debugPrint = [](const QString&) {};
            const std::string callId = ring.callId;
            bool ok = false;
            {
                ui::GroupCallController child(
                    [&](ui::GroupCallController::TicketDone done) {
                        done(Json{{"token", relays.joinToken(callId, "Child")}, {"ice", Json::array()}, {"joined", true}}, {});
                    },
                    [&](const QString& token) {
                        auto s = ui::pinnedSessionSockets()();
                        s->open(QUrl(relays.gcallUrl(token.toStdString())));
                        return s;
                    },
                    [](bool) {}, true, false, env);
                child.start();
                ok = waitFor([&] {
                    if (child.peers().size() != 2) return false;
                    for (const auto& p : child.peers())
                        if (!p->hasFrame) return false;
                    return true;
                }, 60'000);
                child.leave();
                pump(500);
            }
            relays.endCall(ring.callId);
            for (auto& p : members) {
                p->terminate();
                if (!p->waitForFinished(5000)) p->kill();
            }
            waitFor([] { return rtc::liveWebrtcElements() == 0; }, 5'000);
            return ok;
        };
        if (!KindRun("gcall", warmup, sessions).run(session, takeHere)) status = 1;
    }
    if (kinds.contains("chat")) {
        QTemporaryDir folder;
        const QString shared = folder.filePath("public"), inbox = folder.filePath("public/inbox");
        QDir().mkpath(inbox);
        Json history = Json::array();
        auto publish = [&](int64_t id, bool fromChild, const QString& text) {
            history.push_back(Json{{"id", id}, {"from", fromChild ? "child" : "parent"}, {"by", "Mẹ"},
                                   {"text", text.toStdString()}, {"at", formatUtcIso(systemClock().now())}});
            while (history.size() > 30) history.erase(history.begin());
            QFile f(shared + "/chat.json.tmp");
            if (!f.open(QIODevice::WriteOnly)) return;
            f.write(QByteArray::fromStdString(
                json::dump(Json{{"updatedAt", "u-" + std::to_string(id)}, {"messages", history}})));
            f.close();
            // Over the old file, as the agent replaces it.
            std::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(shared + "/chat.json").constData());
        };
        ui::ChatStore store({shared, inbox});
        store.start();
        auto session = [&](int i) {
            QPointer<ui::ChatPage> page = new ui::ChatPage(store);
            store.setPageOpen(true);
            page->resize(440, 680);
            page->show();
            publish(2 * i + 1, false, QStringLiteral("Con ăn cơm chưa? %1").arg(i));
            const bool heard = waitFor([&] { return store.lastId() == 2 * i + 1; }, 5'000);
            store.send(QStringLiteral("Dạ rồi %1").arg(i));
            for (const QString& name : QDir(inbox).entryList(QDir::Files)) QFile::remove(inbox + "/" + name);
            publish(2 * i + 2, true, QStringLiteral("Dạ rồi %1").arg(i));
            const bool confirmed = waitFor([&] { return store.lastId() == 2 * i + 2 && store.pending().empty(); }, 5'000);
            store.setPageOpen(false);
            delete page.data();
            if (!heard || !confirmed)
                std::fprintf(stderr, "chat %d: heard %d confirmed %d, last id %lld, %zu pending\n", i, heard, confirmed,
                             static_cast<long long>(store.lastId()), store.pending().size());
            return heard && confirmed;
        };
        if (!KindRun("chat", warmup, sessions).run(session, takeHere)) status = 1;
        store.dispose();
    }
    return status;
}
