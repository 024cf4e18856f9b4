// The real UI and agent against the stand-in backend on an X server: screenshots that the
// parents' policy turns on reach the backend as JPEG bundles, and the program of the active X11
// window is reported as the foreground application and reaches the agent's status report.
//
// The test plays the window manager: it marks its own window active and managed on the root.

#include "wdn/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

// Xlib last: its macros clash with Qt's names.
#include "e2e_helpers.h"

using namespace wdn;
using namespace wdn::agent::test;

namespace {

void setRootWindows(Display* d, const char* property, const std::vector<Window>& windows)
{
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(windows.data()), static_cast<int>(windows.size()));
    XSync(d, False);
}

std::optional<Json> readJson(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return json::parseObject(f.readAll().toStdString());
}

// A plain X11 window of this process, named by its process id as toolkits do.
Window openWindow(Display* d)
{
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0xffffff);
    XStoreName(d, w, "homework");
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

class DesktopSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X server";
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        ASSERT_TRUE(m_home.isValid());
    }
    void TearDown() override
    {
        if (!m_display) return;
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False));
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_CLIENT_LIST", False));
        XCloseDisplay(m_display);
    }

    Display* m_display = nullptr;
    QTemporaryDir m_home;
};

TEST_F(DesktopSession, PolicyScreenshotsArriveAsJpegBundles)
{
    StandIn be;
    DataFolder data(be.origin());
    AgentProcess agent(data);
    pairAgent(be, data);
    be.backend.setPolicy(Json{{"screenshots", {{"enabled", true}, {"intervalSec", 60}}}});
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("screenshots") == true; }));

    // Each start of the UI takes a shot at once; the agent sends a bundle from three.
    const QString inbox = data.path() + "/public/inbox";
    for (int i = 1; i <= 3; ++i) {
        UiProcess ui(data, m_home.path());
        ASSERT_TRUE(waitUntil(
            [&] {
                return QDir(inbox).entryList({"shot-*.jpg"}, QDir::Files).size() >= i ||
                       !be.backend.device()->shotBundles.empty();
            },
            20'000))
            << "shot " << i;
    }
    ASSERT_TRUE(waitUntil([&] { return !be.backend.device()->shotBundles.empty(); }, 30'000));
    const auto& bundle = be.backend.device()->shotBundles.front();
    ASSERT_EQ(bundle.size(), 3u);
    const int screenWidth = DisplayWidth(m_display, DefaultScreen(m_display));
    for (const auto& shot : bundle) {
        EXPECT_EQ(shot.meta["type"], "image/jpeg");
        EXPECT_EQ(shot.meta["length"], shot.image.size());
        EXPECT_TRUE(shot.image.startsWith("\xFF\xD8"));
        QImage image;
        ASSERT_TRUE(image.loadFromData(shot.image, "JPEG"));
        EXPECT_EQ(image.width(), std::min(screenWidth, 1280));
    }
    // Nothing of them is left behind in the scratch folder.
    EXPECT_TRUE(QDir(m_home.filePath(QStringLiteral("wdn-%1").arg(::geteuid())))
                    .entryList(QDir::Files | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST_F(DesktopSession, ActiveWindowProgramIsReportedAndReachesTheStatusReport)
{
    const Window w = openWindow(m_display);
    setRootWindows(m_display, "_NET_ACTIVE_WINDOW", {w});
    setRootWindows(m_display, "_NET_CLIENT_LIST", {w});
    const QString self = QCoreApplication::applicationFilePath();
    const std::string bundle = self.toStdString() + ".app/";
    const std::string process = QFileInfo(self).fileName().toStdString() + ".app";

    StandIn be;
    DataFolder data(be.origin());
    AgentProcess agent(data);
    pairAgent(be, data);
    UiProcess ui(data, m_home.path());

    const QString inbox = data.path() + "/public/inbox";
    ASSERT_TRUE(waitUntil([&] { return readJson(inbox + "/foreground.json").has_value(); }, 20'000));
    EXPECT_EQ(readJson(inbox + "/foreground.json")->value("exe", ""), bundle);
    ASSERT_TRUE(waitUntil([&] { return readJson(inbox + "/open_apps.json").has_value(); }, 20'000));
    EXPECT_EQ(readJson(inbox + "/open_apps.json")->at("apps"), Json{bundle});

    // A reconnect makes the agent report at once.
    const size_t before = be.backend.device()->statuses.size();
    be.backend.dropSockets();
    auto carries = [&] {
        const auto& statuses = be.backend.device()->statuses;
        for (size_t i = before; i < statuses.size(); ++i)
            for (const auto& app : statuses[i].value("runningApps", Json::array()))
                if (app.value("process", "") == process && statuses[i].value("inUse", false)) return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(carries, 30'000)) << be.backend.device()->statuses.back().dump();
}

}  // namespace
