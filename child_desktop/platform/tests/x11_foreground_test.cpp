// The X11 foreground probe and screen grabber against a real X server. The test plays the window
// manager's part: it names the active window and the managed windows on the root window.

#include "wdn/platform/linux/x11_foreground.h"
#include "wdn/platform/linux/x11_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace wdn::platform::x11 {
namespace {

class X11Foreground : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!available()) GTEST_SKIP() << "no X server";
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
    }
    void TearDown() override
    {
        if (!m_display) return;
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False));
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_CLIENT_LIST", False));
        XCloseDisplay(m_display);
    }
    void setRootWindows(const char* property, const std::vector<Window>& windows)
    {
        XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, property, False), XA_WINDOW,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(windows.data()),
                        static_cast<int>(windows.size()));
        XSync(m_display, False);
    }
    static Window shownWindow(QWidget& w)
    {
        w.resize(200, 120);
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return static_cast<Window>(w.winId());
    }
    template <typename T, typename Start>
    static T await(Start start)
    {
        std::optional<T> out;
        start([&](T v) { out = std::move(v); });
        QElapsedTimer t;
        t.start();
        while (!out && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(out.has_value());
        return out.value_or(T{});
    }

    Display* m_display = nullptr;
};

TEST_F(X11Foreground, ActiveWindowNamesItsProgramAsABundle)
{
    QWidget window;
    window.setWindowTitle("front");
    const Window w = shownWindow(window);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    X11ForegroundProbe probe;

    setRootWindows("_NET_ACTIVE_WINDOW", {w});
    EXPECT_EQ(await<std::optional<std::string>>([&](auto done) { probe.frontmost(done); }),
              std::optional<std::string>(self + ".app/"));
    // The shell's "front" answer reads the same window.
    X11PermissionProbe perm;
    const auto front = perm.frontApp();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->path, self);
    EXPECT_FALSE(front->id.empty());

    setRootWindows("_NET_ACTIVE_WINDOW", {0});
    EXPECT_EQ(await<std::optional<std::string>>([&](auto done) { probe.frontmost(done); }), std::nullopt);
}

TEST_F(X11Foreground, OpenAppsFollowTheClientList)
{
    QWidget a, b;
    const Window wa = shownWindow(a), wb = shownWindow(b);
    const std::string self = QCoreApplication::applicationFilePath().toStdString() + ".app/";
    X11ForegroundProbe probe;

    setRootWindows("_NET_CLIENT_LIST", {wa, wb, 0x7fffff0});  // the last one does not exist
    EXPECT_EQ(await<std::vector<std::string>>([&](auto done) { probe.openApps(done); }),
              (std::vector<std::string>{self, self}));
    setRootWindows("_NET_CLIENT_LIST", {});
    EXPECT_TRUE(await<std::vector<std::string>>([&](auto done) { probe.openApps(done); }).empty());
}

TEST_F(X11Foreground, GrabWritesAScaledJpegToANewFileOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("wdn-shot.jpg");
    X11ScreenGrabber grabber;
    const int screenWidth = DisplayWidth(m_display, DefaultScreen(m_display));
    const int screenHeight = DisplayHeight(m_display, DefaultScreen(m_display));

    ASSERT_TRUE(await<bool>([&](auto done) { grabber.grabJpeg(path, 640, 50, done); }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xFF\xD8")) << "not a JPEG";
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{});
    QImage image;
    ASSERT_TRUE(image.loadFromData(bytes, "JPEG"));
    const int longer = std::max(screenWidth, screenHeight);
    EXPECT_EQ(std::max(image.width(), image.height()), std::min(640, longer));
    EXPECT_NEAR(double(image.width()) / image.height(), double(screenWidth) / screenHeight, 0.02);

    // An existing name is never written over.
    EXPECT_FALSE(await<bool>([&](auto done) { grabber.grabJpeg(path, 640, 50, done); }));
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), bytes);
}

}  // namespace
}  // namespace wdn::platform::x11
