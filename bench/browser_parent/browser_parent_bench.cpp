// browser_parent_bench: a browser parent's time from its offer to its first decoded frame of a
// remote-control session (run under xvfb-run -s "-screen 0 1280x720x24"), against the child's
// session model with the GStreamer adapter capturing the X screen, and against a browser child
// (a second Chromium page answering the same kind of offer with a canvas of the screen's size)
// in the same run: the floor. Prints the medians over the rounds and their ratio.
// Usage: browser_parent_bench [--rounds N] (default 5).

#include "browser_parent.h"
#include "remote/remote_control.h"
#include "session_relay.h"

#include "wdn/json.h"
#include "wdn/testing/qt_wait.h"
#include "wdn/time.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace wdn;
using wdn::test::waitUntil;

namespace {

qint64 median(std::vector<qint64> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The parent page's offer-to-first-frame, or -1 when no frame came.
qint64 firstFrame(browser::PageHub& hub, const std::string& id)
{
    if (!waitUntil([&] { return hub.last(id, "firstFrame").has_value(); }, 60'000)) {
        std::fprintf(stderr, "no frame at %s: %s\n", id.c_str(), hub.errors(id).c_str());
        return -1;
    }
    return hub.last(id, "firstFrame")->value("sinceOfferMs", qint64(-1));
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("WDN_ICE_LOOPBACK", "1");
    QApplication app(argc, argv);
    int rounds = 5;
    const QStringList args = app.arguments();
    if (const auto i = args.indexOf("--rounds"); i >= 0 && i + 1 < args.size()) rounds = std::max(1, args[i + 1].toInt());
    if (browser::Chromium::executable().isEmpty()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }

    QTemporaryDir dir;
    dev::HttpServer server;
    if (!server.listen()) return 1;
    dev::SessionRelay relay{server};
    browser::PageHub hub{server};
    const QString shared = dir.filePath("public");
    QDir().mkpath(shared);
    ui::RemoteControlEnv env;
    env.perms = ui::RcPermissions{};
    env.logPath = dir.filePath("rc.log");
    env.homeDir = dir.filePath("home");
    env.receivedDir = dir.filePath("home/Downloads/Wardlyn");
    ui::RemoteControl child(shared + "/remote.json", false, env);
    child.start();

    auto page = [&](const std::string& id, const char* kind, const QString& relayUrl) {
        QUrlQuery q;
        q.addQueryItem("id", QString::fromStdString(id));
        q.addQueryItem("kind", kind);
        q.addQueryItem("relay", relayUrl);
        return std::make_unique<browser::Chromium>(hub.pageUrl(q));
    };

    std::vector<qint64> childMs, floorMs;
    for (int round = 0; round < rounds; ++round) {
        // The child's session.
        {
            const QString token = relay.openSession();
            const std::string sid = "bench-" + std::to_string(round);
            const QString url = QStringLiteral("ws://127.0.0.1:%1%2").arg(server.port()).arg(dev::SessionRelay::kPath);
            const Json offer{{"sid", sid}, {"token", token.toStdString()}, {"url", url.toStdString()}, {"by", "bench"},
                             {"ice", Json::array()}, {"kind", "control"}, {"at", formatUtcIso(QDateTime::currentDateTimeUtc())}};
            QFile f(shared + "/remote.json");
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
            f.write(QByteArray::fromStdString(json::dump(offer)));
            f.close();
            if (!waitUntil([&] { return child.hasSocket(); }, 30'000)) {
                std::fprintf(stderr, "the child took no offer\n");
                return 1;
            }
            const std::string id = "child-" + std::to_string(round);
            auto parent = page(id, "control", relay.parentUrl(token));
            const qint64 ms = firstFrame(hub, id);
            if (ms >= 0) childMs.push_back(ms);
            parent.reset();
            QFile::remove(shared + "/remote.json");
            waitUntil([&] { return !child.offer() && !child.hasSocket(); }, 15'000);
        }
        // The floor: a browser child answering the same kind of offer.
        {
            const QString token = relay.openSession();
            const std::string id = "floor-" + std::to_string(round);
            auto answering = page("answer-" + std::to_string(round), "answer", relay.childUrl(token));
            waitUntil([&] { return relay.isConnected(token, dev::RelaySide::child); }, 30'000);
            auto parent = page(id, "control", relay.parentUrl(token));
            const qint64 ms = firstFrame(hub, id);
            if (ms >= 0) floorMs.push_back(ms);
        }
        std::printf("round %d: child %lld ms, browser child %lld ms\n", round + 1,
                    childMs.empty() ? -1LL : static_cast<long long>(childMs.back()),
                    floorMs.empty() ? -1LL : static_cast<long long>(floorMs.back()));
        std::fflush(stdout);
    }
    child.dispose();
    if (childMs.empty() || floorMs.empty()) return 1;
    std::printf("browser parent's offer to first decoded frame: child median %lld ms of %zu, browser child median %lld ms of %zu, "
                "ratio %.2f (goal at most 1.3)\n",
                static_cast<long long>(median(childMs)), childMs.size(), static_cast<long long>(median(floorMs)), floorMs.size(),
                double(median(childMs)) / double(std::max<qint64>(1, median(floorMs))));
    return 0;
}
