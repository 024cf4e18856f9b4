// browser_loss_bench: a browser parent's picture of a call on a lossy path, at 0 % and 3 % UDP
// loss, and at 3 % with a cut of every packet for 5 s mid-window: its decoded frames per second, its pauses over 500 ms without a decoded frame, the key
// frames it decoded and the key-frame requests it sent, over a window of each call. The child's
// call model with the GStreamer adapter (a 640x480 test camera at 20 fps) against a browser child
// (a second Chromium page answering the same call offer with a moving 640x480 canvas at 20 fps),
// on the same path in the same run. The process moves into a network namespace of its own where
// iptables drops the loss's share of UDP (tools/browser_parent's LossyPath): run it as root.
// After a cut, the longest pause less the cut is the time to the first decoded frame after it.
// Usage: browser_loss_bench [--rounds N] [--seconds S] (default 2 rounds of 20 s each).

#include "browser_parent.h"
#include "call/call_session.h"
#include "lossy_path.h"
#include "session_relay.h"

#include "wdn/json.h"
#include "wdn/testing/qt_wait.h"
#include "wdn/time.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

using namespace wdn;
using browser::LossyPath;
using wdn::test::waitUntil;

namespace {

// What the parent saw over one call's window.
struct Figures {
    double fps = 0;
    int freezes = 0;      // pauses over 500 ms
    qint64 maxGapMs = 0;
    int keyFrames = 0;    // decoded at the parent
    int plis = 0;         // key-frame requests the parent sent
    bool ok = false;
};

struct Totals {
    double fps = 0;
    int freezes = 0, keyFrames = 0, plis = 0, calls = 0;
    qint64 maxGapMs = 0;
    void add(const Figures& f)
    {
        if (!f.ok) return;
        fps += f.fps;
        freezes += f.freezes;
        keyFrames += f.keyFrames;
        plis += f.plis;
        maxGapMs = std::max(maxGapMs, f.maxGapMs);
        ++calls;
    }
    void print(const char* who) const
    {
        if (calls == 0) return (void)std::printf("  %-14s no call measured\n", who);
        std::printf("  %-14s %5.1f fps decoded, %d freezes over 500 ms, longest %lld ms, %d key frames, %d key-frame requests"
                    " (%d calls)\n", who, fps / calls, freezes, static_cast<long long>(maxGapMs), keyFrames, plis, calls);
    }
};

class Bench {
public:
    Bench(int seconds) : m_windowMs(seconds * 1000), relay(server), hub(server)
    {
        server.listen();
        QDir().mkpath(dir.filePath("public"));
    }

    // The parent page of a call on the relay, measured once its picture flows.
    Figures measure(const std::string& id, const QString& token, double loss, bool cut)
    {
        auto parent = page(id, "call", relay.parentUrl(token));
        Figures f;
        if (!waitUntil([&] { return hub.stats(id).value_or(Json::object()).value("framesDecoded", 0) >= 20; }, 60'000)) {
            std::fprintf(stderr, "no picture at %s: %s\n", id.c_str(), hub.errors(id).c_str());
            return f;
        }
        LossyPath::setLoss(loss);
        test::pause(1'000);
        hub.command(id, Json{{"do", "mark"}});
        const Json before = hub.stats(id).value_or(Json::object());
        if (cut) {
            test::pause(m_windowMs / 2 - kCutMs / 2);
            LossyPath::setCut(true, server.port());
            test::pause(kCutMs);
            LossyPath::setCut(false);
            test::pause(m_windowMs / 2 - kCutMs / 2);
        } else {
            test::pause(m_windowMs);
        }
        const Json after = hub.stats(id).value_or(Json::object());
        LossyPath::setLoss(0);
        const Json w = after.value("window", Json::object());
        if (!w.is_object() || w.value("ms", 0) <= 0) return f;
        f.fps = 1000.0 * w.value("decoded", 0) / w.value("ms", 1);
        f.freezes = w.value("gaps500", 0);
        f.maxGapMs = w.value("maxGapMs", 0);
        f.keyFrames = w.value("keyFrames", 0);
        f.plis = after.value("pliCount", 0) - before.value("pliCount", 0);
        f.ok = true;
        return f;
    }

    static constexpr int kCutMs = 5'000;

    Figures child(int n, double loss, bool cut)
    {
        const QString token = relay.openSession();
        const QString path = dir.filePath("public/call.json");
        const QString url = QStringLiteral("ws://127.0.0.1:%1%2").arg(server.port()).arg(dev::SessionRelay::kPath);
        const Json offer{{"sid", "bench-" + std::to_string(n)}, {"token", token.toStdString()}, {"url", url.toStdString()},
                         {"by", "bench"}, {"ice", Json::array()}, {"kind", "call"},
                         {"at", formatUtcIso(QDateTime::currentDateTimeUtc())}, {"video", true}, {"incoming", true}};
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
        f.write(QByteArray::fromStdString(json::dump(offer)));
        f.close();
        ui::CallEnv env;
        env.micAccess = [](std::function<void(bool)> done) { done(true); };
        ui::CallSession call(path, env);
        call.tryStart(std::nullopt, true, [](bool) {});
        const Figures out = measure("child-" + std::to_string(n), token, loss, cut);
        call.dispose();
        QFile::remove(path);
        return out;
    }

    Figures browserChild(int n, double loss, bool cut)
    {
        const QString token = relay.openSession();
        QUrlQuery size;
        size.addQueryItem("w", "640");
        size.addQueryItem("h", "480");
        size.addQueryItem("fps", "20");
        auto answering = page("answer-" + std::to_string(n), "answer", relay.childUrl(token), size);
        waitUntil([&] { return relay.isConnected(token, dev::RelaySide::child); }, 30'000);
        return measure("floor-" + std::to_string(n), token, loss, cut);
    }

private:
    std::unique_ptr<browser::Chromium> page(const std::string& id, const char* kind, const QString& relayUrl, QUrlQuery q = {})
    {
        q.addQueryItem("id", QString::fromStdString(id));
        q.addQueryItem("kind", kind);
        q.addQueryItem("relay", relayUrl);
        return std::make_unique<browser::Chromium>(hub.pageUrl(q));
    }

    int m_windowMs;
    QTemporaryDir dir;
    dev::HttpServer server;
    dev::SessionRelay relay;
    browser::PageHub hub;
};

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: namespaces belong to threads.
    const std::string& lossyPath = LossyPath::enter();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("WDN_ICE_LOOPBACK", "1");
    qputenv("WDN_TEST_SOURCES", "camera,microphone");
    QApplication app(argc, argv);
    if (!lossyPath.empty()) {
        std::fprintf(stderr, "no lossy path: %s\n", lossyPath.c_str());
        return 1;
    }
    if (browser::Chromium::executable().isEmpty()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    int rounds = 2, seconds = 20;
    const QStringList args = app.arguments();
    if (const auto i = args.indexOf("--rounds"); i >= 0 && i + 1 < args.size()) rounds = std::max(1, args[i + 1].toInt());
    if (const auto i = args.indexOf("--seconds"); i >= 0 && i + 1 < args.size()) seconds = std::max(10, args[i + 1].toInt());
    if (!LossyPath::setLoss(0)) {
        std::fprintf(stderr, "%s\n", LossyPath::lastError().c_str());
        return 1;
    }

    Bench bench(seconds);
    int n = 0;
    struct Path {
        double loss;
        bool cut;
    };
    for (const Path path : {Path{0.0, false}, Path{0.03, false}, Path{0.03, true}}) {
        Totals child, floor;
        for (int round = 0; round < rounds; ++round, ++n) {
            child.add(bench.child(n, path.loss, path.cut));
            floor.add(bench.browserChild(n, path.loss, path.cut));
        }
        std::printf("at %.0f %% UDP loss%s, the parent over %d s windows:\n", path.loss * 100,
                    path.cut ? " and a 5 s cut of every packet" : "", seconds);
        child.print("child");
        floor.print("browser child");
        std::fflush(stdout);
    }
    std::printf("%llu UDP packets dropped in all\n", static_cast<unsigned long long>(LossyPath::dropped()));
    return 0;
}
