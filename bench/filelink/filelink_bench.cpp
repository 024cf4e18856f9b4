// filelink_bench: moves one file over a real WebRTC data channel on loopback, first with
// FileLink, then as raw 16 KiB binary messages under the same send-buffer limit, and prints
// both throughputs, their ratio and each side's memory growth. The two ends run in two
// processes (this program starts its own receiver) so each side's memory is its own; the
// signalling goes through the stand-in backend's session relay.
//
//   filelink_bench [--mb 200] [--rounds 2]
//
// Goals: ratio at least 0.8; memory growth under 64 MiB on each side.

#include "answering_peer.h"
#include "http_server.h"
#include "parent_peer.h"
#include "random_file.h"
#include "session_relay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace wdn;
using namespace wdn::peer;

namespace {

constexpr int kSliceBytes = FileLink::kSliceBytes;
constexpr int64_t kMaxBuffered = FileLink::kMaxBufferedBytes;

int64_t statusKiB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(static_cast<qsizetype>(strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Starts a new peak: the kernel's high-water mark drops to the current size.
int64_t startPhase()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
    return statusKiB("VmRSS:");
}

Json memoryReport(const char* phase, int64_t startKiB, bool ok)
{
    return Json{{"t", "bench"}, {"report", phase}, {"ok", ok}, {"startKiB", startKiB}, {"peakKiB", statusKiB("VmHWM:")}};
}

// ---------------------------------------------------------------------------------------
// The receiving process.

int runReceiver(const QUrl& url, const QString& folder)
{
    AnswerSide side;
    side.sendVideo = false;
    side.receiveFolder = folder;
    AnsweringPeer peer(rtc::gstRtcFactory(), side);
    int64_t fileStart = 0, rawStart = 0, rawExpected = -1, rawReceived = 0;
    size_t seenFinished = 0;
    QDir().mkpath(folder);
    QFile rawFile(folder + QStringLiteral("/raw.bin"));
    bool rawHooked = false;

    QObject::connect(&peer, &PeerEnd::changed, qApp, [&] {
        if (peer.ended()) return qApp->exit(peer.error().empty() ? 0 : 1);
        ChannelEnd* ctl = peer.channel("ctl");
        ChannelEnd* raw = peer.channel("raw");
        if (ctl) {
            for (const auto& text : ctl->texts)
                if (auto m = json::parseObject(text); m && (*m)["phase"] == "filelink") fileStart = startPhase();
            ctl->texts.clear();
            for (; seenFinished < ctl->finished.size(); ++seenFinished) {
                const auto& t = ctl->finished[seenFinished];
                if (t->dir != TransferDir::incoming) continue;
                ctl->channel().sendText(json::dump(memoryReport("filelink", fileStart, t->state == TransferState::done)));
                if (t->path) QFile::remove(*t->path);  // rounds would fill the disk
            }
        }
        if (raw && !rawHooked) {
            rawHooked = true;
            // Raw bytes go straight to disk, as the file sink does; nothing is kept.
            raw->channel().onText = [&, raw](const std::string& text) {
                auto m = json::parseObject(text);
                if (!m || (*m)["phase"] != "raw") return;
                rawExpected = json::readInt(*m, "size", 0);
                rawReceived = 0;
                rawStart = startPhase();
                rawFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
            };
            raw->channel().onBinary = [&, raw](const QByteArray& bytes) {
                rawFile.write(bytes);
                rawReceived += bytes.size();
                if (rawReceived == rawExpected) {
                    rawFile.close();
                    raw->channel().sendText(json::dump(memoryReport("raw", rawStart, true)));
                }
            };
        }
    });
    peer.start(url);
    return qApp->exec();
}

// ---------------------------------------------------------------------------------------
// The sending process.

// Sends the first sizeBytes of a file as raw slices, waiting while the channel holds more
// than the limit, as FileLink does.
class RawSender {
public:
    RawSender(rtc::DataChannel& channel, const QString& path, int64_t sizeBytes)
        : m_channel(channel), m_file(path), m_left(sizeBytes)
    {
        m_file.open(QIODevice::ReadOnly);
        m_channel.setBufferedAmountLowThreshold(kMaxBuffered);
        m_channel.onBufferedAmountLow = [this] { pump(); };
    }
    ~RawSender() { m_channel.onBufferedAmountLow = nullptr; }
    void pump()
    {
        int64_t sinceYield = 0;
        while (m_left > 0) {
            if (static_cast<int64_t>(m_channel.bufferedAmount()) > kMaxBuffered) {
                if (!m_waiting) {
                    m_waiting = true;
                    QTimer::singleShot(10, [this] { m_waiting = false; pump(); });
                }
                return;
            }
            const QByteArray slice = m_file.read(std::min<int64_t>(kSliceBytes, m_left));
            if (slice.isEmpty() || !m_channel.sendBinary(slice)) {
                std::fprintf(stderr, "filelink_bench: raw send failed\n");
                m_left = 0;
                return;
            }
            m_left -= slice.size();
            sinceYield += slice.size();
            if (sinceYield >= kMaxBuffered) {
                QTimer::singleShot(0, [this] { pump(); });
                return;
            }
        }
    }

private:
    rtc::DataChannel& m_channel;
    QFile m_file;
    int64_t m_left;
    bool m_waiting = false;
};

double mib(int64_t kib) { return static_cast<double>(kib) / 1024.0; }

struct Phase {
    enum class Kind { warmUp, fileLink, raw } kind = Kind::warmUp;
    int64_t bytes = 0;
    double seconds = 0;
    int64_t senderStartKiB = 0, senderPeakKiB = 0;
    Json receiver;
    bool ok = false;

    double growthSender() const { return mib(senderPeakKiB - senderStartKiB); }
    double growthReceiver() const { return mib(json::readInt(receiver, "peakKiB", 0) - json::readInt(receiver, "startKiB", 0)); }
};

int runSender(int64_t sizeBytes, int rounds)
{
    qputenv("WDN_ICE_LOOPBACK", "1");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("payload.bin"));
    if (!bench::makeRandomFile(path, sizeBytes)) {
        std::fprintf(stderr, "filelink_bench: cannot write %s\n", qPrintable(path));
        return 1;
    }
    dev::HttpServer server;
    if (!server.listen()) return 1;
    dev::SessionRelay relay(server);
    const QString token = relay.openSession();

    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--receive"), relay.childUrl(token), QStringLiteral("--folder"), dir.filePath(QStringLiteral("in"))});

    ParentOptions options;
    options.receiveVideo = false;
    options.channels = {"ctl", "raw"};
    ParentPeer parent(rtc::gstRtcFactory(), options);

    // A short raw run first: a fresh association starts slowly (its first burst over loopback
    // UDP can lose packets and wait out a retransmission timer), which says nothing about either way.
    // Then the two ways take turns, so neither gets the warmer channel.
    auto phase = [](Phase::Kind kind, int64_t bytes) {
        Phase p;
        p.kind = kind;
        p.bytes = bytes;
        return p;
    };
    std::vector<Phase> phases{phase(Phase::Kind::warmUp, std::min<int64_t>(sizeBytes, 20'000'000))};
    for (int r = 0; r < rounds; ++r) {
        phases.push_back(phase(Phase::Kind::fileLink, sizeBytes));
        phases.push_back(phase(Phase::Kind::raw, sizeBytes));
    }
    size_t current = 0;
    bool running = false, failed = false;
    QElapsedTimer clock;
    std::unique_ptr<RawSender> rawSender;

    auto finishPhase = [&](Phase& p, Json report) {
        p.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        p.senderPeakKiB = statusKiB("VmHWM:");
        p.receiver = std::move(report);
        p.ok = p.ok || (p.kind != Phase::Kind::fileLink && json::readFlag(p.receiver, "ok", false));
        rawSender.reset();
        running = false;
        ++current;
    };

    std::function<void()> step = [&] {
        ChannelEnd* ctl = parent.channel("ctl");
        ChannelEnd* raw = parent.channel("raw");
        if (parent.ended() && current < phases.size()) {
            std::fprintf(stderr, "filelink_bench: the session ended early: %s\n", parent.error().c_str());
            failed = true;
            return qApp->quit();
        }
        if (!ctl || !ctl->isOpen() || !raw || !raw->isOpen()) return;
        // Reports of the receiving end.
        for (ChannelEnd* ch : {ctl, raw}) {
            auto texts = std::move(ch->texts);
            ch->texts.clear();
            for (const auto& text : texts) {
                auto m = json::parseObject(text);
                if (!m || !m->contains("report") || !running || current >= phases.size()) continue;
                Phase& p = phases[current];
                // FileLink's own end is the sender's "ok"; the report only adds the receiver's memory.
                if (p.kind == Phase::Kind::fileLink) p.receiver = *m;
                else finishPhase(p, *m);
            }
        }
        if (running && current < phases.size()) {
            Phase& p = phases[current];
            if (p.kind == Phase::Kind::fileLink && p.seconds > 0 && !p.receiver.is_null()) {
                running = false;
                ++current;
            }
        }
        if (running) return;
        if (current >= phases.size()) {
            parent.stop(true);
            return qApp->quit();
        }
        Phase& p = phases[current];
        running = true;
        const char* name = p.kind == Phase::Kind::fileLink ? "filelink" : "raw";
        ChannelEnd* ch = p.kind == Phase::Kind::fileLink ? ctl : raw;
        ch->channel().sendText(json::dump(Json{{"t", "bench"}, {"phase", name}, {"size", p.bytes}}));
        p.senderStartKiB = startPhase();
        clock.start();
        if (p.kind == Phase::Kind::fileLink) {
            const size_t index = current;
            ctl->sendFile(path, [&, index](const TransferPtr& t) {
                // "ok" comes only once the receiver has written and closed the file.
                Phase& fp = phases[index];
                fp.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
                fp.senderPeakKiB = statusKiB("VmHWM:");
                fp.ok = t->state == TransferState::done;
                QTimer::singleShot(0, qApp, [&] { step(); });
            });
        } else {
            rawSender = std::make_unique<RawSender>(raw->channel(), path, p.bytes);
            rawSender->pump();
        }
    };
    QObject::connect(&parent, &PeerEnd::changed, qApp, [&] { step(); });
    QTimer::singleShot(900'000, qApp, [&] {
        std::fprintf(stderr, "filelink_bench: gave up after 15 minutes\n");
        failed = true;
        qApp->quit();
    });
    parent.start(QUrl(relay.parentUrl(token)));
    qApp->exec();

    // Let the receiver see the end and go.
    if (receiver.state() != QProcess::NotRunning) {
        QEventLoop wait;
        QObject::connect(&receiver, &QProcess::finished, &wait, &QEventLoop::quit);
        QTimer::singleShot(5000, &wait, &QEventLoop::quit);
        wait.exec();
        if (receiver.state() != QProcess::NotRunning) {
            receiver.kill();
            receiver.waitForFinished(2000);
        }
    }
    if (failed || current < phases.size()) return 1;

    std::printf("filelink_bench: %.0f MB over a loopback WebRTC data channel, %d rounds (16 KiB messages, send buffer <= 1 MiB)\n",
                static_cast<double>(sizeBytes) / 1e6, rounds);
    double fileSeconds = 0, rawSeconds = 0, fileSender = 0, rawSender_ = 0, fileReceiver = 0, rawReceiver = 0;
    int64_t peakSender = 0, peakReceiver = 0;
    bool allOk = true;
    for (const auto& p : phases) {
        if (p.kind == Phase::Kind::warmUp) continue;
        const bool isFile = p.kind == Phase::Kind::fileLink;
        allOk = allOk && p.ok;
        std::printf("  %-13s %8.1f MB/s  (%.2f s)  memory growth: sender %.1f MiB, receiver %.1f MiB%s\n",
                    isFile ? "FileLink" : "raw messages", static_cast<double>(p.bytes) / 1e6 / p.seconds, p.seconds,
                    p.growthSender(), p.growthReceiver(), p.ok ? "" : "  (INCOMPLETE)");
        (isFile ? fileSeconds : rawSeconds) += p.seconds;
        double& s = isFile ? fileSender : rawSender_;
        double& r = isFile ? fileReceiver : rawReceiver;
        s = std::max(s, p.growthSender());
        r = std::max(r, p.growthReceiver());
        peakSender = std::max(peakSender, p.senderPeakKiB);
        peakReceiver = std::max(peakReceiver, json::readInt(p.receiver, "peakKiB", 0));
    }
    const double total = static_cast<double>(sizeBytes) * rounds / 1e6;
    const double fileRate = total / fileSeconds, rawRate = total / rawSeconds;
    std::printf("  FileLink      %8.1f MB/s\n", fileRate);
    std::printf("  raw messages  %8.1f MB/s\n", rawRate);
    std::printf("  ratio         %8.2f       (goal >= 0.80)\n", fileRate / rawRate);
    std::printf("  memory growth FileLink: sender %.1f MiB, receiver %.1f MiB; raw: sender %.1f MiB, receiver %.1f MiB (goal < 64 MiB)\n",
                fileSender, fileReceiver, rawSender_, rawReceiver);
    std::printf("  peak memory   sender %.1f MiB, receiver %.1f MiB\n", mib(peakSender), mib(peakReceiver));
    return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.addHelpOption();
    cli.addOption({"mb", "Megabytes to move (default 200).", "n", "200"});
    cli.addOption({"rounds", "Turns of each way (default 2).", "n", "2"});
    cli.addOption({"receive", "Run as the receiving end on this relay URL.", "url"});
    cli.addOption({"folder", "Receiving end: where files land.", "dir"});
    cli.process(app);
    if (cli.isSet("receive")) return runReceiver(QUrl(cli.value("receive")), cli.value("folder"));
    return runSender(cli.value("mb").toLongLong() * 1'000'000, std::max(1, cli.value("rounds").toInt()));
}
