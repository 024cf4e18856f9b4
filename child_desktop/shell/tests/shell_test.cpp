#include "channels.h"
#include "main_window.h"
#include "shell.h"
#include "single_instance.h"
#include "test_util.h"

#include "wdn/platform/fake/kiosk.h"
#include "wdn/platform/fake/location.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::platform;
using namespace wdn::shell;

namespace {
// Lets a test keep its fake system while the window owns the kiosk's.
class ForwardingKiosk : public KioskSystem {
public:
    explicit ForwardingKiosk(KioskSystem& to) : m_to(to) {}
    std::vector<QRect> screenFrames() const override { return m_to.screenFrames(); }
    bool setPresentationOptions(uint64_t o) override { return m_to.setPresentationOptions(o); }
    void activate() override { m_to.activate(); }

private:
    KioskSystem& m_to;
};
}  // namespace

TEST(SingleInstance, TheLockDecidesAndIsFreedWithItsHolder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("org.wardlyn.child.lock");
    auto first = InstanceLock::acquire(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceLock::acquire(path));
    first.reset();
    EXPECT_TRUE(InstanceLock::acquire(path));
    EXPECT_FALSE(InstanceLock::acquire(dir.filePath("missing/x.lock")));
}

TEST(SingleInstance, WhatALaterCopyDoes)
{
    struct Case { bool gotLock; QStringList args; StartDecision decision; } cases[] = {
        {true, {"Wardlyn"}, StartDecision::Run},
        {true, {"Wardlyn", "--tray"}, StartDecision::Run},
        {false, {"Wardlyn"}, StartDecision::ShowFirstAndExit},
        {false, {"Wardlyn", "--tray"}, StartDecision::ExitQuietly},
    };
    for (const auto& c : cases) EXPECT_EQ(decideStart(c.gotLock, c.args), c.decision) << c.args.join(' ').toStdString();
    EXPECT_EQ(showName("org.wardlyn.child"), "org.wardlyn.child.show");
    EXPECT_EQ(showName(""), "net.tendrill.show");
}

TEST(SingleInstance, ShowRequestReachesTheFirstCopy)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(showName(kBundleId));
    EXPECT_FALSE(postShow(socket, 100));
    ShowListener listener;
    ASSERT_TRUE(listener.listen(socket));
    int shows = 0;
    QObject::connect(&listener, &ShowListener::showRequested, [&] { ++shows; });
    // The sender blocks, so it runs beside the listener's event loop.
    bool sent = false;
    QTimer::singleShot(0, [&] { sent = postShow(socket); });
    test::spin(300);
    EXPECT_TRUE(sent);
    EXPECT_EQ(shows, 1);
}

TEST(QuitRefusal, RefusedWhileTheKioskIsOn)
{
    fake::FakeKioskSystem system;
    fake::FakeLocationProvider location;
    ChannelHub hub;
    MainWindow window({"Wardlyn"}, hub, location, systemClock(), qtTimers(),
                      [&](x11::X11Window&) { return std::make_unique<ForwardingKiosk>(system); });
    QuitGuard guard([&] { return window.kiosk().isOn(); });
    qApp->installEventFilter(&guard);

    ASSERT_EQ(test::call(hub, kLockChannel, "kiosk", true)->value, true);
    bool stillRunning = false;
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer::singleShot(100, [&] {
        stillRunning = true;
        window.kiosk().set(false);
        QCoreApplication::quit();
    });
    QTimer::singleShot(3000, [] { QCoreApplication::exit(2); });  // guard against hanging
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(stillRunning);
    qApp->removeEventFilter(&guard);
}

TEST(MainWindowTest, BackgroundStartSkipsOnlyTheFirstShowing)
{
    fake::FakeLocationProvider location;
    ChannelHub hub;
    MainWindow tray({"Wardlyn", "--tray"}, hub, location, systemClock(), qtTimers());
    EXPECT_EQ(hub.window(), &tray.controller());
    EXPECT_EQ(hub.view(), tray.engineView());
    EXPECT_TRUE(hub.hasChannel(kLockChannel));
    EXPECT_TRUE(hub.hasChannel(kLocationChannel));
    tray.show();
    EXPECT_FALSE(tray.isVisible());
    tray.showWindow();
    EXPECT_TRUE(tray.isVisible());

    ChannelHub hub2;
    MainWindow normal({"Wardlyn"}, hub2, location, systemClock(), qtTimers());
    normal.show();
    EXPECT_TRUE(normal.isVisible());
    // Offscreen nothing can hold the input: the kiosk says so.
    EXPECT_EQ(test::call(hub2, kLockChannel, "kiosk", true)->value, false);
    EXPECT_EQ(test::call(hub2, kLockChannel, "kiosk", false)->value, true);
}

TEST(PermCheck, ExitStatusWithoutADisplayAndNoWindow)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");  // a window attempt would fail loudly
    p.setProcessEnvironment(env);
    p.start(WARDLYN_EXE, {"--perm-check"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), kPermMissing);
    EXPECT_TRUE(p.readAllStandardError().isEmpty());
}
