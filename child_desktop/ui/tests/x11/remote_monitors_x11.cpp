// A remote-control session on a desktop with two monitors: one X screen of two monitors side
// by side, as a Linux desktop with two monitors is. The test runs its own X server with that
// layout (RandR monitors, which the server reports through Xinerama); the parent lists both
// monitors, switches to the second and sees what is shown there.

#include "parent_peer.h"
#include "remote/remote_control.h"
#include "session_relay.h"

#include "wdn/testing/qt_wait.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <glib.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace wdn;
using namespace wdn::ui;
using wdn::test::waitUntil;

namespace {

// Everything that reads as a warning: Qt's, GLib's (GObject property errors among them) and
// the media engine's, which the adapter passes on as "rtc: " lines.
std::vector<std::string> g_warnings;

void onQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || (type == QtInfoMsg && text.startsWith("rtc:")))
        g_warnings.push_back(text.toStdString());
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

void onGLibMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR))
        g_warnings.push_back(std::string(domain ? domain : "") + ": " + message);
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR | G_LOG_LEVEL_MESSAGE))
        std::fprintf(stderr, "%s: %s\n", domain ? domain : "", message);
}

constexpr int kFirstWidth = 640, kFirstHeight = 480, kSecondWidth = 800, kSecondHeight = 600;

TEST(RemoteMonitors, SecondMonitorIsCapturedByItsRectangleAfterASwitch)
{
    qputenv("WDN_ICE_LOOPBACK", "1");
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    // A red window fills the second monitor.
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0xff0000;
    const Window red = XCreateWindow(d, DefaultRootWindow(d), kFirstWidth, 0, kSecondWidth, kSecondHeight, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(d, red);
    XSync(d, False);

    QTemporaryDir dir;
    dev::HttpServer server;
    ASSERT_TRUE(server.listen());
    dev::SessionRelay relay(server);
    const QString token = relay.openSession();
    const QString shared = dir.filePath("public");
    QDir().mkpath(shared + "/inbox");
    RemoteControlEnv env;
    env.perms = RcPermissions{};
    env.logPath = dir.filePath("rc.log");
    env.receivedDir = dir.filePath("home/Downloads/Wardlyn");
    env.homeDir = dir.filePath("home");
    RemoteControl model(shared + "/remote.json", false, env);

    const QString url = QStringLiteral("ws://127.0.0.1:%1%2").arg(server.port()).arg(dev::SessionRelay::kPath);
    {
        const Json offer{{"sid", "monitors"}, {"token", token.toStdString()}, {"url", url.toStdString()}, {"by", "Bố"},
                         {"ice", Json::array()}, {"kind", "control"}, {"at", formatUtcIso(QDateTime::currentDateTimeUtc())}};
        QFile f(shared + "/remote.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(json::dump(offer)));
    }
    model.start();
    ASSERT_TRUE(waitUntil([&] { return model.hasSocket(); }, 25'000));
    peer::ParentPeer parent(rtc::gstRtcFactory(), peer::ParentOptions{});
    parent.start(QUrl(relay.parentUrl(token)));
    auto ctlMessages = [&](const std::string& t) {
        std::vector<Json> out;
        if (auto* ctl = parent.channel("ctl"))
            for (const auto& text : ctl->texts)
                if (auto j = json::parseObject(text); j && j->value("t", "") == t) out.push_back(*j);
        return out;
    };

    // The first monitor, by its own size, and both monitors listed with their positions as names.
    ASSERT_TRUE(waitUntil([&] { return parent.videoFrames() > 5 && !ctlMessages("screens").empty(); }, 20'000)) << parent.error();
    EXPECT_EQ(parent.lastFrame().size(), QSize(kFirstWidth, kFirstHeight));
    const Json screens = ctlMessages("screens")[0];
    EXPECT_EQ(screens["list"], (Json::array({Json{{"id", "0"}, {"name", "1"}}, Json{{"id", "1"}, {"name", "2"}}})));
    EXPECT_EQ(screens["current"], "0");

    // The parent switches: the same track shows the second monitor, red all over.
    parent.channel("ctl")->channel().sendText(R"({"t":"screen","id":"1"})");
    ASSERT_TRUE(waitUntil([&] { return ctlMessages("screens").size() >= 2; }, 10'000));
    EXPECT_EQ(ctlMessages("screens").back()["current"], "1");
    auto redFrame = [&] {
        const QImage f = parent.lastFrame();
        if (f.size() != QSize(kSecondWidth, kSecondHeight)) return false;
        for (const QPoint p : {QPoint(20, 20), QPoint(kSecondWidth / 2, kSecondHeight / 2), QPoint(kSecondWidth - 20, kSecondHeight - 20)}) {
            const QColor c = f.pixelColor(p);
            if (c.red() < 200 || c.green() > 60 || c.blue() > 60) return false;
        }
        return true;
    };
    EXPECT_TRUE(waitUntil(redFrame, 15'000)) << parent.lastFrame().width() << "x" << parent.lastFrame().height() << " "
                                              << qPrintable(parent.lastFrame().pixelColor(kSecondWidth / 2, kSecondHeight / 2).name());
    EXPECT_EQ(parent.offerSdp().empty(), false);
    EXPECT_EQ(model.screenId(), std::optional<std::string>("1"));

    relay.sendEnd(token, dev::RelaySide::child, "done");
    ASSERT_TRUE(waitUntil([&] { return !model.offer(); }, 5'000));
    parent.stop(false);
    model.dispose();
    for (const auto& w : g_warnings) ADD_FAILURE() << "warning: " << w;
    XDestroyWindow(d, red);
    XCloseDisplay(d);
}

}  // namespace

// Starts an X server of its own: one screen, two monitors side by side.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QProcess xvfb;
    xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                        QStringLiteral("%1x%2x24").arg(kFirstWidth + kSecondWidth).arg(kSecondHeight)});
    if (!xvfb.waitForStarted(5000) || !xvfb.waitForReadyRead(10000)) {
        std::fprintf(stderr, "remote_monitors: Xvfb did not start; skipped\n");
        return 0;
    }
    const QByteArray display = ":" + xvfb.readAllStandardOutput().trimmed();
    qputenv("DISPLAY", display);
    // The monitors; the second one takes the server's only output, so it is not listed twice.
    // The server keeps them while this connection stays open.
    Display* layout = XOpenDisplay(display.constData());
    if (!layout) return 1;
    {
        Display* d = layout;
        const Window root = DefaultRootWindow(d);
        XRRScreenResources* res = XRRGetScreenResources(d, root);
        RROutput output = res && res->noutput > 0 ? res->outputs[0] : 0;
        XRRMonitorInfo first{};
        first.name = XInternAtom(d, "WDN-1", False);
        first.width = kFirstWidth;
        first.height = kFirstHeight;
        first.mwidth = 160;
        first.mheight = 120;
        XRRSetMonitor(d, root, &first);
        XRRMonitorInfo second{};
        second.name = XInternAtom(d, "WDN-2", False);
        second.x = kFirstWidth;
        second.width = kSecondWidth;
        second.height = kSecondHeight;
        second.mwidth = 200;
        second.mheight = 150;
        second.noutput = output ? 1 : 0;
        second.outputs = &output;
        XRRSetMonitor(d, root, &second);
        if (res) XRRFreeScreenResources(res);
        XSync(d, False);
    }
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qInstallMessageHandler(onQtMessage);
    g_log_set_default_handler(onGLibMessage, nullptr);
    int rc = 0;
    {
        QGuiApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    XCloseDisplay(layout);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return rc;
}
