// files_bench: the file-browsing session's figures. Lists a folder of 2,000 entries (on its own
// and as a request over the session), then downloads a file through the real session (the
// child's FilesSession on the WebRTC adapter, the stand-in parent, the stand-in relay, all on
// loopback in this process) and, on the same peer connection, sends the same number of raw
// 16 KiB messages under the same send-buffer limit, and prints both rates and their ratio.
//
//   files_bench [--mb 200] [--rounds 20]
//
// Goals: a listing under 50 ms; the download at least 0.8 of the raw rate.

#include "files/desktop_fs.h"
#include "files/files_session.h"
#include "http_server.h"
#include "parent_peer.h"
#include "random_file.h"
#include "session_relay.h"

#include "wdn/time.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace wdn;

namespace {

// Runs the event loop until pred holds or the time runs out.
bool waitFor(const std::function<bool()>& pred, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.addHelpOption();
    cli.addOption({"mb", "Size of the downloaded file in MB (default 200).", "n", "200"});
    cli.addOption({"rounds", "Listing rounds (default 20).", "n", "20"});
    cli.process(app);
    const int64_t sizeBytes = cli.value("mb").toLongLong() * 1'000'000;
    const int rounds = std::max(1, cli.value("rounds").toInt());
    qputenv("WDN_ICE_LOOPBACK", "1");

    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    const QString folder = home + "/Documents/many";
    QDir().mkpath(folder);
    for (int i = 0; i < 2'000; ++i) {
        QFile f(folder + QString("/file-%1.txt").arg(i));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write("x");
    }

    // 1. The listing on its own.
    ui::DesktopFs fs(home, {});
    std::vector<double> listMs;
    size_t entries = 0, messageBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const FsListing l = fs.list(folder);
        const std::string message = json::dump(l.toJson(r));
        listMs.push_back(double(t.nsecsElapsed()) / 1e6);
        entries = l.entries.size();
        messageBytes = message.size();
    }
    std::printf("files_bench: listing of %zu entries (DesktopFs::list + message text): median %.1f ms, worst %.1f ms "
                "(goal < 50 ms); message %zu bytes\n",
                entries, median(listMs), *std::max_element(listMs.begin(), listMs.end()), messageBytes);

    // 2. The session: the child's model on an offer file, the parent through the relay.
    const QString payload = home + "/Documents/payload.bin";
    if (!bench::makeRandomFile(payload, sizeBytes)) return 1;
    dev::HttpServer server;
    if (!server.listen()) return 1;
    dev::SessionRelay relay(server);
    const QString token = relay.openSession();
    const QString shared = dir.filePath("public");
    QDir().mkpath(shared);
    {
        QFile offer(shared + "/files.json");
        if (!offer.open(QIODevice::WriteOnly)) return 1;
        offer.write(QByteArray::fromStdString(json::dump(Json{{"sid", "bench"},
                                                               {"token", token.toStdString()},
                                                               {"url", relay.childUrl(token).toStdString()},
                                                               {"by", "Mẹ"},
                                                               {"ice", Json::array()},
                                                               {"kind", "files"},
                                                               {"at", formatUtcIso(systemClock().now())}})));
    }
    ui::FilesSessionEnv env;
    env.home = home;
    env.volumeFolders = QStringList{};
    env.accessMarker = dir.filePath("data/.files-asked");
    ui::FilesSession session(shared + "/files.json", env);
    session.start();

    peer::ParentPeer parent(rtc::gstRtcFactory(), peer::browsingOptions(dir.filePath("parent")));
    parent.start(QUrl(relay.parentUrl(token)));
    if (!waitFor([&] { return !parent.browsingMessages("hello").empty(); }, 30'000)) {
        std::fprintf(stderr, "files_bench: no greeting: %s\n", parent.error().c_str());
        return 1;
    }
    std::vector<double> roundTripMs;
    for (int r = 0; r < rounds; ++r) {
        const size_t before = parent.browsingMessages("ls").size();
        QElapsedTimer t;
        t.start();
        // A listing of this size travels in one message under the channel's 64 KiB limit.
        parent.requestListing(home + "/Documents", r + 1);
        if (!waitFor([&] { return parent.browsingMessages("ls").size() > before; }, 10'000)) return 1;
        roundTripMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("files_bench: \"ls\" of a small folder over the session, request to answer: median %.1f ms\n",
                median(roundTripMs));

    peer::ChannelEnd* files = parent.channel("files");
    QElapsedTimer clock;
    clock.start();
    parent.requestFile(payload);
    if (!waitFor([&] { return !files->finished.empty(); }, 600'000) ||
        files->finished[0]->state != TransferState::done) {
        std::fprintf(stderr, "files_bench: the download failed\n");
        return 1;
    }
    const double downloadS = double(clock.nsecsElapsed()) / 1e9;

    // 3. Raw messages on a second channel of the same connection, under the same buffer limit;
    // the time runs until the send buffer has drained (the peer has taken every byte).
    auto raw = parent.peer()->createDataChannel("raw", true);
    if (!raw || !waitFor([&] { return raw->state() == rtc::ChannelState::Open; }, 10'000)) return 1;
    QFile in(payload);
    in.open(QIODevice::ReadOnly);
    int64_t left = sizeBytes;
    clock.restart();
    while (left > 0) {
        if (int64_t(raw->bufferedAmount()) > FileLink::kMaxBufferedBytes) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            continue;
        }
        const QByteArray slice = in.read(std::min<int64_t>(FileLink::kSliceBytes, left));
        if (slice.isEmpty() || !raw->sendBinary(slice)) return 1;
        left -= slice.size();
    }
    waitFor([&] { return raw->bufferedAmount() == 0; }, 60'000);
    const double rawS = double(clock.nsecsElapsed()) / 1e9;

    const double downloadRate = double(sizeBytes) / 1e6 / downloadS;
    const double rawRate = double(sizeBytes) / 1e6 / rawS;
    std::printf("files_bench: download of %.0f MB: %.1f MB/s (%.2f s); raw data channel: %.1f MB/s (%.2f s); "
                "ratio %.2f (goal >= 0.8)\n",
                double(sizeBytes) / 1e6, downloadRate, downloadS, rawRate, rawS, downloadRate / rawRate);
    parent.stop(true);
    session.dispose();
    waitFor([] { return false; }, 300);
    return 0;
}
