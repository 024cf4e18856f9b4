// The tray against a real tray host (trayer) on an X server: the icon docks, its menu holds the
// right items in English and Vietnamese (screenshots kept), a left click on the icon shows the
// window, a right click opens the menu, and "Files from parents" opens the folder while the
// window stays hidden.

#include "remote/rc_texts.h"
#include "status/page_routes.h"
#include "status_fixture.h"
#include "texts/comm_texts.h"

#include "wdn/i18n.h"
#include "wdn/platform/linux/qt_tray.h"
#include "wdn/testing/qt_wait.h"
#include "wdn/ui/app_frame.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>

// X11 last: its macros clash with Qt's names.
#include "x_desktop.h"

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

using wdn::test::pause;
using wdn::test::waitUntil;

class TrayX11 : public StatusFixture {
protected:
    QProcess host;
    std::unique_ptr<platform::QtTray> tray;
    std::unique_ptr<PageRoutes> routes;
    std::vector<QString> opened;
    Display* d = nullptr;

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X server";
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (trayer.isEmpty()) GTEST_SKIP() << "no tray host (scripts/setup installs trayer)";
        host.setProgram(trayer);
        host.setArguments({"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                           "--SetDockType", "true", "--transparent", "false", "--tint", "0x404040"});
        host.start();
        ASSERT_TRUE(host.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "the tray host did not come up";
        d = XOpenDisplay(nullptr);
        ASSERT_TRUE(d);
    }
    void TearDown() override
    {
        routes.reset();
        tray.reset();
        if (d) XCloseDisplay(d);
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(3000)) host.kill();
            host.waitForFinished(2000);
        }
        setCoreLanguage("en");
        AppLanguage::instance().set("en");
    }

    void build()
    {
        writeStatus(paired());
        window.visible = false;
        AppLanguage::instance().set("en");  // as the app starts: the catalog's language mirrored
        make();
        tray = std::make_unique<platform::QtTray>();
        PageRoutes::Deps deps;
        deps.tray = tray.get();
        deps.clock = &time;
        deps.timers = &time;
        deps.watches = [](const QString&, FolderWatchHooks) { return std::unique_ptr<FolderWatch>(); };
        deps.openFolder = [this](const QString& f) { opened.push_back(f); };
        deps.receivedDir = dir.filePath("home/Downloads/Wardlyn");
        routes = std::make_unique<PageRoutes>(*state, deps);
        routes->start();
    }

    QStringList labels() const
    {
        QStringList out;
        for (QAction* a : tray->menu()->actions()) out << a->text();
        return out;
    }
    QAction* action(const char* key) const
    {
        for (QAction* a : tray->menu()->actions())
            if (a->objectName() == QLatin1String(key)) return a;
        return nullptr;
    }
    void clickAt(const QPoint& p, unsigned int button)
    {
        XTestFakeMotionEvent(d, -1, p.x(), p.y(), CurrentTime);
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
        XFlush(d);
    }
    void shoot(const char* name)
    {
        xtest::keepScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), xtest::screenshotPath(name));
    }
    void showMenu(const char* shot)
    {
        const QRect icon = tray->icon()->geometry();
        // Under the icon, as the tray host would open it.
        tray->menu()->popup(QPoint(icon.right() - tray->menu()->sizeHint().width(), icon.bottom() + 4));
        ASSERT_TRUE(waitUntil([&] { return tray->menu()->isVisible(); }));
        pause(300);
        shoot(shot);
        tray->menu()->hide();
        // Without a window manager the hidden menu keeps the input focus until the X server's
        // focus-out reaches Qt, which only then deactivates the app; a menu opened before that
        // would be closed by it.
        EXPECT_TRUE(waitUntil([] { return QGuiApplication::focusWindow() == nullptr; }, 3000))
            << "the hidden menu kept the focus";
    }
};

TEST_F(TrayX11, MenuItemsInEnglishAndVietnameseClicksAndReceivedFiles)
{
    build();
    ASSERT_TRUE(waitUntil([&] { return tray->available() && tray->icon()->geometry().isValid() &&
                                     !tray->icon()->geometry().isEmpty(); }))
        << "the icon did not dock";
    EXPECT_EQ(tray->icon()->toolTip(), "Wardlyn: this computer is managed by your parents");
    EXPECT_EQ(labels(), (QStringList{"Open Wardlyn", "Ask for more time", "Message your parents", "Files from parents"}));

    // The first family group adds its item.
    writeFile(folders.shared + "/groups.json",
              json::dump(Json{{"groups", Json::array({Json{{"id", "g1"}, {"name", "Family"}, {"members", Json::array()}}})},
                              {"me", "dev-me"}, {"updatedAt", "1"}}));
    routes->groups().read();
    EXPECT_EQ(labels(), (QStringList{"Open Wardlyn", "Ask for more time", "Message your parents", "Family group",
                                     "Files from parents"}));
    showMenu("tray_menu_en");

    // Vietnamese, as a status document's "lang" sets it.
    setCoreLanguage("vi");
    AppLanguage::instance().set("vi");
    EXPECT_EQ(labels(), (QStringList{QString::fromUtf8("Mở Wardlyn"), qct("c.askMore"), qtk("chat.title"),
                                     qgt("gc.title"), qrk("rc.filesFolder")}));
    EXPECT_EQ(labels()[0], QString::fromUtf8("Mở Wardlyn"));
    EXPECT_NE(labels()[2], "Message your parents");
    showMenu("tray_menu_vi");
    setCoreLanguage("en");
    AppLanguage::instance().set("en");

    // Files from parents: the folder opens; the window stays hidden.
    window.calls.clear();
    action("files")->trigger();
    settle();
    EXPECT_EQ(opened, (std::vector<QString>{dir.filePath("home/Downloads/Wardlyn")}));
    EXPECT_FALSE(window.visible);

    // A left click on the icon itself shows and focuses the window.
    const QRect icon = tray->icon()->geometry();
    clickAt(icon.center(), 1);
    ASSERT_TRUE(waitUntil([&] { return window.visible; }, 5000)) << "a left click did not show the window";
    EXPECT_NE(std::find(window.calls.begin(), window.calls.end(), "focus"), window.calls.end());

    // A right click opens the menu. A failure says whether the press reached the icon, and whether
    // the menu began to show and was closed again.
    int told = 0, menuShown = 0;
    QObject counting;  // the counts end with this test's body
    QObject::connect(tray->icon(), &QSystemTrayIcon::activated, &counting, [&] { ++told; });
    QObject::connect(tray->menu(), &QMenu::aboutToShow, &counting, [&] { ++menuShown; });
    clickAt(icon.center(), 3);
    EXPECT_TRUE(waitUntil([&] { return tray->menu()->isVisible(); }, 5000))
        << "a right click did not open the menu; the icon was told " << told << " activation(s), the menu began to show "
        << menuShown << " time(s)";
    tray->menu()->hide();
}

}  // namespace
