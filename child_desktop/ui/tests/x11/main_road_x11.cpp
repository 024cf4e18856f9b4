// The child's main road end to end, on an X server: the stand-in backend, the real agent and the
// real app. The code is typed into the pairing screen, the status screen appears, a pushed
// policy with the day's limit used up turns the window into the kiosk lock screen, "ask for more
// time" reaches the backend, and the parents' grant brings the normal window back. Screenshots of
// the pairing, status and lock screens are saved for review. The same lock on a volume the
// child has filled is on the screen within 2 s.

#include "small_volume.h"

#include "wdn/testing/glib_criticals.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

// X11 last: its macros clash with names in the headers above.
#include "e2e_helpers.h"

using namespace wdn;
using namespace wdn::agent::test;
using wdn::xtest::Desktop;

namespace {

// The pairing screen's error note.
bool isErrorNote(QRgb p) { return qRed(p) > 240 && qGreen(p) > 210 && qGreen(p) < 232 && qBlue(p) > 205 && qBlue(p) < 228; }

// Middle of the first run of at least minHeight primary pixels down the column x, within rect.
std::optional<QPoint> filledButton(const QImage& img, const QRect& area, int x, int minHeight = 30)
{
    int run = 0;
    for (int y = area.top(); y <= area.bottom() && y < img.height(); ++y) {
        run = isPrimary(img.pixel(x, y)) ? run + 1 : 0;
        if (run == minHeight) {
            int end = y;
            while (end + 1 < img.height() && isPrimary(img.pixel(x, end + 1))) ++end;
            return QPoint(area.center().x(), y - minHeight + 1 + (end - (y - minHeight + 1)) / 2);
        }
    }
    return std::nullopt;
}

struct MainRoad : ::testing::Test {
    StandIn standIn;
    DataFolder data{standIn.origin()};
    QTemporaryDir home;
    Desktop desktop;
    std::unique_ptr<AgentProcess> agent;
    QProcess ui;
    wdn::test::ProcessCriticals uiCriticals{ui, QStringLiteral("Wardlyn")};

    ~MainRoad() override
    {
        if (ui.state() != QProcess::NotRunning) {
            ui.kill();
            ui.waitForFinished(3000);
        }
    }

    void startUi()
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WDN_DATA_DIR"), data.path());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        ui.setProcessEnvironment(env);
        ui.setProgram(QStringLiteral(WARDLYN_EXE));
        ui.start();
        ASSERT_TRUE(ui.waitForStarted(5000));
    }
    std::optional<Window> window() { return desktop.window(ui.processId()); }
    // Where the pairing and status screens show: a window of their size in the middle.
    QRect normalWindow() const
    {
        const QSize screen = desktop.screen();
        return QRect(QPoint((screen.width() - 440) / 2, (screen.height() - 680) / 2), QSize(440, 680));
    }
    bool lockScreenUp() { return window() && desktop.rect(*window()) == QRect(QPoint(0, 0), desktop.screen()); }
    std::optional<Json> status() { return data.status(); }
    void save(const char* name) const { desktop.save(xtest::screenshotPath(name)); }
};

TEST_F(MainRoad, PairStatusLockAskForTimeAndUnlock)
{
    if (!desktop.d) GTEST_SKIP() << "no X server";
    const QString code = standIn.backend.issuePairingCode(QStringLiteral("Na"));
    agent = std::make_unique<AgentProcess>(data, 500);
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("state") == "unpaired"; }, 15'000));
    startUi();

    // The pairing screen, in the middle of the screen.
    ASSERT_TRUE(waitUntil([&] { return window().has_value(); }, 15'000)) << "no window";
    const QSize screen = desktop.screen();
    const QRect normal = normalWindow();
    ASSERT_TRUE(waitUntil([&] { return desktop.rect(*window()).size() == QSize(440, 680); }, 5000));
    std::optional<QPoint> link;
    ASSERT_TRUE(waitUntil([&] { return (link = filledButton(desktop.grab(), desktop.rect(*window()),
                                                            desktop.rect(*window()).left() + 40)).has_value(); },
                          10'000))
        << "no Link button";
    save("pairing");

    // A window just mapped takes a moment before it takes input: Link with no code until the
    // error note shows, then the code typed with a dash into the field above, then Return.
    const QRect win = desktop.rect(*window());
    auto errorShown = [&] {
        const QImage img = desktop.grab();
        for (int y = link->y(); y < win.bottom(); y += 2)
            if (isErrorNote(img.pixel(win.left() + 30, y))) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] {
        // Found again each time: the first frames may not be laid out yet.
        link = filledButton(desktop.grab(), win, win.left() + 40);
        if (!link) return false;
        desktop.click(*link);
        return waitUntil(errorShown, 700);
    }, 15'000)) << "the pairing screen takes no input";
    desktop.click(QPoint(link->x(), link->y() - 68));
    pause(200);
    desktop.type(code.left(4) + "-" + code.mid(4));
    desktop.key(XK_Return);
    ASSERT_TRUE(waitUntil([&] { return standIn.backend.device() != nullptr; }, 20'000)) << "not paired";
    EXPECT_EQ(standIn.backend.device()->pairRequest.value("code", ""), code.toStdString());
    ASSERT_TRUE(waitUntil([&] {
        const auto s = status();
        return s && !s->contains("state");
    }, 20'000));
    ASSERT_TRUE(waitUntil([&] { return standIn.backend.openSockets() > 0; }, 20'000));
    pause(1500);  // the status screen replaces the pairing screen on the next read
    ASSERT_TRUE(window());
    EXPECT_EQ(desktop.rect(*window()), normal);
    save("status");

    // The parents' limit is used up: the window becomes the lock screen over the whole screen.
    standIn.backend.setPolicy(Json{{"dailyLimitMin", 0}});
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("locked") == true; }, 15'000));
    ASSERT_TRUE(waitUntil([&] { return data.inInbox("lockscreen.json"); }, 5000)) << "no lock-screen heartbeat";
    ASSERT_TRUE(waitUntil([&] { return lockScreenUp(); }, 5000)) << "not full screen";
    pause(500);
    save("lock");

    // "Ask for more time", a message, then Send (two tabs on from the message field).
    std::optional<QPoint> ask;
    ASSERT_TRUE(waitUntil([&] { return (ask = filledButton(desktop.grab(), QRect(QPoint(0, 0), screen),
                                                           screen.width() / 2 - 180)).has_value(); },
                          5000))
        << "no ask button";
    desktop.click(QPoint(screen.width() / 2, ask->y()));
    pause(500);
    desktop.type("homework");
    desktop.key(XK_Tab);
    desktop.key(XK_Tab);
    desktop.key(XK_space);
    ASSERT_TRUE(waitUntil([&] { return !standIn.backend.device()->timeRequests.empty(); }, 20'000))
        << "no time request at the backend";
    const Json request = standIn.backend.device()->timeRequests.front();
    EXPECT_EQ(request["minutes"], 15);
    EXPECT_EQ(request["message"], "homework");

    // The parents grant it: the normal window returns and the heartbeat stops.
    ASSERT_TRUE(standIn.backend.grantRequest(request["id"].get<std::string>(),
                                             QDate::currentDate().toString(Qt::ISODate).toStdString()));
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("locked") == false; }, 15'000));
    ASSERT_TRUE(waitUntil([&] { return !data.inInbox("lockscreen.json"); }, 5000));
    ASSERT_TRUE(waitUntil([&] { return window() && desktop.rect(*window()) == normal; }, 5000))
        << "the normal window did not return";
    pause(500);
    save("unlocked");
    EXPECT_EQ(ui.state(), QProcess::Running);
}

// The child has filled the volume the data folder lies on (a small tmpfs of its own; mounting
// needs root): the status cannot be written the usual way, yet a lock the parents push is on
// the screen within 2 s. The app's own writes to the inbox fail meanwhile.
TEST_F(MainRoad, APushedLockIsOnScreenWithinTwoSecondsOnAFullVolume)
{
    if (!desktop.d) GTEST_SKIP() << "no X server";
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
    SmallVolume volume(data.path(), "4m");
    if (!volume.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.error.toStdString();
    // The mount hides what the folder held: the installer's files again, on the volume.
    ASSERT_TRUE(data.install(standIn.origin()));
    ASSERT_TRUE(pairDevice(standIn, data));
    agent = std::make_unique<AgentProcess>(data, 500);
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("locked") == false; }, 15'000))
        << agent->errors().toStdString();
    ASSERT_NO_FATAL_FAILURE(startUi());
    ASSERT_TRUE(waitUntil([&] { return window() && desktop.rect(*window()) == normalWindow(); }, 15'000))
        << "no status screen";
    pause(500);
    save("status_before_full_disk");
    // The agent has set its reserve aside before the child fills the volume.
    const QString reserve = data.path() + "/status.reserve";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(reserve).size() >= 256 * 1024; }, 5'000)) << "no reserve";

    // The child fills the volume (its own files elsewhere on it; here beside the data folder).
    ASSERT_GT(fillVolumeFrom(data.path() + "/home"), 0);

    // The parents lock; the time counts from the push.
    QElapsedTimer sincePush;
    sincePush.start();
    standIn.backend.setPolicy(Json{{"lockedNow", true}});
    ASSERT_TRUE(waitUntil([&] { return lockScreenUp(); }, 10'000))
        << "no lock screen " << sincePush.elapsed() << " ms after the push: " << agent->errors().toStdString();
    const qint64 ms = sincePush.elapsed();
    std::printf("lock screen up %lld ms after the push, on the full volume\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 2'000);
    pause(500);
    save("lock_full_disk");
    ASSERT_TRUE(status());
    EXPECT_EQ(data.statusValue("locked"), true);
    EXPECT_EQ(data.statusValue("lockReason"), "parent");
    EXPECT_TRUE(agent->errors().contains("status.json được ghi vào phần dự trữ")) << agent->errors().toStdString();
    EXPECT_EQ(ui.state(), QProcess::Running);
    EXPECT_TRUE(agent->running());
}

}  // namespace
