// Every screen of the window in five languages (one of them written right to left) at the
// window's minimum and normal size: no widget is cut by its parent, one-line texts get the room
// they need, and Arabic is laid out from the right. The screenshots stay in the build folder.

#include "remote/banners.h"
#include "remote/remote_control.h"
#include "remote/strips.h"
#include "remote_fixture.h"
#include "screen_fit.h"
#include "status_fixture.h"
#include "widgets/style.h"

#include "wdn/platform/fake/input.h"
#include "wdn/rtc/fake_rtc.h"
#include "wdn/ui/app_frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <string>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

const char* const kLanguages[] = {"en", "vi", "ru", "ar", "zh"};
const QSize kSizes[] = {QSize(380, 520), QSize(440, 680)};

struct ScreensFit : StatusFixture {
    QWidget frame;  // the window's client area
    ChildApp* app = nullptr;
    rtc::FakeRtcFactory rtc;
    platform::fake::FakeClipboard clipboard;
    std::unique_ptr<RemoteControl> remote;
    std::unique_ptr<SessionStrips> strips;
    int offers = 0;  // each offer a new session (a session id is taken once)

    ~ScreensFit() override
    {
        delete app;
        strips.reset();
        if (remote) remote->dispose();
        remote.reset();
        // Later tests run in English, left to right.
        setCoreLanguage("en");
        AppLanguage::instance().set("en");
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }

    // A text of the catalog in that language (the agent writes its summaries so).
    static std::string lang(const char* language, const char* key, const TextParams& params = {})
    {
        setCoreLanguage(language);
        return ct(key, params);
    }

    // A day with everything on the screen: a pause aside, every rule, long names.
    static Json busyDay(const char* language)
    {
        Json s = paired({{"lang", language},
                         {"summary", lang(language, "remaining", {{"time", lang(language, "min", {{"n", 45}})}})},
                         {"location", true},
                         {"screenshots", true},
                         {"noInternet", true},
                         {"internetBackAt", "2030-01-15T18:30:00"},
                         {"internetOffWhy", lang(language, "c.netOffSched", {{"label", "Homework"}})},
                         {"noGames", true},
                         {"installBlock", true},
                         {"webFilter", "moderate"},
                         {"schedules", Json::array({{{"label", "Homework"}, {"start", "17:00"}, {"end", "19:00"},
                                                     {"days", {1, 2, 3, 4, 5}}, {"action", "noInternet"},
                                                     {"active", true}},
                                                    {{"label", lang(language, "preset.bedtime")}, {"start", "21:30"},
                                                     {"end", "07:00"}, {"days", {1, 2, 3, 4, 5, 6, 7}},
                                                     {"action", "lock"}}})},
                         {"blockedApps", {"Roblox", "Minecraft: Java Edition with a very long launcher name",
                                          "Steam", "Discord"}},
                         {"appsToday", {{"roblox", 50}, {"minecraft", 25}, {"Safari.app", 12}}}});
        return s;
    }

    void show(const char* language, const QSize& size, const Json& status)
    {
        writeStatus(status);
        if (!state) {
            make();
            remote = std::make_unique<RemoteControl>(
                folders.shared + "/remote.json", false,
                ui::test::bannerOnlyEnv(rtc, time, clipboard, dir.path(), dir.filePath("received")));
            strips = std::make_unique<SessionStrips>(*state, *remote,
                                                     SessionStrips::Deps{time, processes, [](auto, auto) {}, {}});
            remote->start();
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(0, 0, 0, 0);
            app = new ChildApp([this](QWidget* parent) { return new StatusPage(*state, parent); }, &frame);
            layout->addWidget(app);
            state->setOverlayHost(&frame);
        }
        setCoreLanguage(language);
        AppLanguage::instance().set(QString::fromLatin1(language));
        frame.resize(size);
        frame.show();
        advance(5000);
        settle();
    }

    void offer()
    {
        writeFile(folders.shared + "/remote.json",
                  json::dump(Json{{"sid", "s" + std::to_string(++offers)}, {"token", "t"}, {"url", "ws://127.0.0.1:9/v1/rc/ws"},
                                  {"by", "Mẹ"}, {"ice", Json::array()}, {"at", formatUtcIso(time.now())}}));
        advance(1000);
    }

    void keep(const QString& name) { keepShot(&frame, name); }

    // One screen in every language and size.
    void check(const char* screen, const std::function<Json(const char* language)>& status,
               const std::function<void()>& open = {}, const std::function<void(const char*)>& rtl = {})
    {
        for (const char* language : kLanguages)
            for (const QSize& size : kSizes) {
                const QString shot = QStringLiteral("%1_%2_%3x%4").arg(screen, language).arg(size.width()).arg(size.height());
                SCOPED_TRACE(shot.toStdString());
                show(language, size, status(language));
                if (open) open();
                settle();
                keep(shot);
                const QStringList cut = cuts(&frame);
                EXPECT_TRUE(cut.isEmpty()) << cut.join("\n").toStdString();
                // Every icon is one of our own line icons.
                const QStringList foreign = foreignIcons(&frame);
                EXPECT_TRUE(foreign.isEmpty()) << foreign.join("\n").toStdString();
                EXPECT_EQ(app->layoutDirection(), std::string(language) == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
                if (rtl) rtl(language);
                for (auto* o : frame.findChildren<Overlay*>()) o->finish();
                settle();
            }
    }

    // Icon and label of a button lie in the writing direction, next to each other.
    void expectButtonFlow(const char* language, const char* name)
    {
        auto* b = shown<ActionButton>(&frame, name);
        ASSERT_TRUE(b) << name;
        const QRect icon = b->iconRect(), label = b->labelRect();
        ASSERT_FALSE(icon.isEmpty()) << name;
        if (std::string(language) == "ar") {
            EXPECT_GT(icon.left(), label.right()) << name;
            EXPECT_LE(icon.left() - label.right(), 12) << name;
        } else {
            EXPECT_LT(icon.right(), label.left()) << name;
            EXPECT_LE(label.left() - icon.right(), 12) << name;
        }
    }
};

TEST_F(ScreensFit, StatusScreen)
{
    check("status", [](const char* l) { return busyDay(l); }, {}, [this](const char* language) {
        expectButtonFlow(language, "askMore");
        auto* badges = shown(&frame, "badges");
        auto* managed = shown(&frame, "pillManaged");
        ASSERT_TRUE(badges && managed);
        auto* row = shown(&frame, "webRow");
        ASSERT_TRUE(row);
        auto* title = shown<QLabel>(row, "title");
        QLabel* icon = nullptr;
        for (auto* l : row->findChildren<QLabel*>())
            if (!l->pixmap().isNull()) icon = l;
        ASSERT_TRUE(title && icon);
        // The screen-time bar fills from the side the text starts on.
        auto* bar = shown(&frame, "usageBar");
        ASSERT_TRUE(bar);
        const QImage fill = bar->grab().toImage();
        const QColor start = fill.pixelColor(std::string(language) == "ar" ? fill.width() - 4 : 3, fill.height() / 2);
        EXPECT_EQ(start.rgb(), bar->palette().color(QPalette::Highlight).rgb());
        // A schedule's title stands next to its icon, at the writing side.
        auto* schedule = shown(&frame, "scheduleRow");
        ASSERT_TRUE(schedule);
        auto* scheduleTitle = shown<QLabel>(schedule, "title");
        ASSERT_TRUE(scheduleTitle);
        EXPECT_EQ(bool(QStyle::visualAlignment(scheduleTitle->layoutDirection(), scheduleTitle->alignment()) & Qt::AlignRight),
                  std::string(language) == "ar");
        if (std::string(language) == "ar") {
            // The first badge starts at the right, rows lead with their icon on the right.
            EXPECT_EQ(managed->geometry().right(), badges->width() - 1);
            EXPECT_GT(icon->x(), title->x());
        } else {
            EXPECT_EQ(managed->x(), 0);
            EXPECT_LT(icon->x(), title->x());
        }
    });
}

TEST_F(ScreensFit, WaitingStatusScreen)
{
    // No document yet: the page is the same in any size.
    for (const QSize& size : kSizes) {
        show("ru", size, Json());
        writeStatusText("not yet");
        advance(25'000);
        EXPECT_TRUE(cuts(&frame).isEmpty()) << cuts(&frame).join("\n").toStdString();
    }
}

TEST_F(ScreensFit, LockScreen)
{
    check("lock", [](const char* l) {
        Json s = busyDay(l);
        s["locked"] = true;
        s["summary"] = lang(l, "dailyLimit");
        return s;
    }, {}, [this](const char* language) {
        ASSERT_TRUE(shown(&frame, "lockView"));
        expectButtonFlow(language, "askMore");
    });
}

TEST_F(ScreensFit, LockScreenWithASessionBanner)
{
    check("lock_banner", [](const char* l) {
        Json s = busyDay(l);
        s["locked"] = true;
        s["summary"] = lang(l, "dailyLimit");
        return s;
    }, [this] {
        if (!remote->offer()) offer();
    }, [this](const char*) {
        auto* lock = shown(&frame, "lockView");
        auto* banner = shown(&frame, "remoteBanner");
        auto* column = shown(&frame, "lockColumn");
        ASSERT_TRUE(lock && banner && column);
        // The banner at the very top at its own height, the column right below it.
        EXPECT_EQ(banner->mapTo(lock, QPoint(0, 0)), QPoint(0, 0));
        EXPECT_EQ(banner->height(), kBannerHeight);
        EXPECT_EQ(banner->width(), lock->width());
        // Who is connected stays readable: the banner's buttons give up their labels first.
        auto* title = shown<ElidedLabel>(banner, "rcTitle");
        ASSERT_TRUE(title);
        EXPECT_FALSE(title->isElided()) << title->text().toStdString();
        auto* strips = shown(&frame, "strips");
        ASSERT_TRUE(strips);
        EXPECT_EQ(strips->height(), kBannerHeight);
        EXPECT_FALSE(strips->property("movesWindow").toBool());
        // Above the lock screen the strips do not move the window.
        const QRect before = window.rect;
        QTest::mousePress(banner, Qt::LeftButton, {}, QPoint(100, 20));
        QTest::mouseMove(banner, QPoint(160, 40));
        QTest::mouseRelease(banner, Qt::LeftButton, {}, QPoint(160, 40));
        EXPECT_EQ(window.rect, before);
    });
}

TEST_F(ScreensFit, PairingScreen)
{
    check("pairing", [](const char* l) { return Json{{"state", "unpaired"}, {"lang", l}}; }, [this] {
        // With the error note under the button.
        if (auto* code = shown<QLineEdit>(&frame, "pairCode")) {
            code->setText("123");
            shown<QPushButton>(&frame, "pairButton")->click();
        }
    }, [this](const char* language) {
        ASSERT_TRUE(shown(&frame, "pairError"));
        expectButtonFlow(language, "pairButton");
    });
}

TEST_F(ScreensFit, ParentsScreenOverTheStatusAndTheLockScreen)
{
    for (const bool locked : {false, true}) {
        check(locked ? "parents_locked" : "parents", [locked](const char* l) {
            Json s = busyDay(l);
            s["locked"] = locked;
            return s;
        }, [this] { state->parentArea(); }, [this](const char* language) {
            auto* area = shown(&frame, "parentArea");
            ASSERT_TRUE(area);
            auto* card = shown(area, "overlayCard");
            ASSERT_TRUE(card);
            EXPECT_TRUE(area->rect().contains(card->geometry()));
            // It scrolls only when the window has no more room for it.
            auto* scroll = shown<QScrollArea>(card, "overlayScroll");
            ASSERT_TRUE(scroll);
            if (card->height() < area->height() - 30) {
                EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << card->height() << " of " << area->height();
            }
            auto* pause = shown<QAbstractButton>(area, "action_pause");
            ASSERT_TRUE(pause);
            // The choices' marks stand at the writing side.
            QStyleOptionButton opt;
            opt.initFrom(pause);
            const QRect mark = pause->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, pause);
            if (std::string(language) == "ar")
                EXPECT_GT(mark.center().x(), pause->width() / 2);
            else
                EXPECT_LT(mark.center().x(), pause->width() / 2);
        });
    }
}

TEST_F(ScreensFit, MoreTimeDialogMarksTheChosenLengthClearly)
{
    show("en", QSize(380, 520), busyDay("en"));
    state->askMoreTime(false);
    settle();
    auto* dialog = shown(&frame, "moreTimeDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(cuts(&frame).isEmpty()) << cuts(&frame).join("\n").toStdString();
    keep("more_time_en_380x520");
    auto fill = [this](QAbstractButton* b) {
        const QImage img = frame.grab().toImage();
        return img.pixelColor(b->mapTo(&frame, QPoint(b->width() / 2, 4)));
    };
    auto contrast = [](const QColor& a, const QColor& b) {
        return std::abs(a.lightness() - b.lightness()) + std::abs(a.hslHue() - b.hslHue()) / 4;
    };
    for (int chosen : {15, 60}) {
        auto* pick = shown<QAbstractButton>(dialog, chosen == 15 ? "minutes15" : "minutes60");
        pick->click();
        settle();
        for (int m : {15, 30, 60}) {
            auto* b = shown<QAbstractButton>(dialog, QStringLiteral("minutes%1").arg(m).toLatin1().constData());
            ASSERT_TRUE(b);
            EXPECT_EQ(b->isChecked(), m == chosen);
            // The chosen one carries a mark, and its fill stands apart from the others'.
            EXPECT_EQ(!b->icon().isNull(), m == chosen) << m;
            if (m != chosen) {
                EXPECT_GT(contrast(fill(pick), fill(b)), 60) << chosen << " vs " << m;
            }
        }
    }
}

TEST_F(ScreensFit, DraggingTheStripMovesTheWindow)
{
    show("en", QSize(440, 680), busyDay("en"));
    offer();
    ASSERT_TRUE(state->stripMode());
    auto* column = shown(&frame, "strips");
    auto* banner = shown(&frame, "remoteBanner");
    ASSERT_TRUE(column && banner);
    EXPECT_TRUE(column->property("movesWindow").toBool());
    const QRect before = window.rect;
    // Pressed on the banner's text (not a button), dragged by 120, 70.
    auto* title = shown(banner, "rcTitle");
    ASSERT_TRUE(title);
    const QPoint at = title->rect().center();
    QTest::mousePress(title, Qt::LeftButton, {}, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(120, 70)), title->mapToGlobal(QPointF(at + QPoint(120, 70))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title, &move);
    QTest::mouseRelease(title, Qt::LeftButton, {}, at + QPoint(120, 70));
    EXPECT_EQ(window.rect, before.translated(120, 70));
    // A button in the banner is still a button.
    auto* send = shown<QPushButton>(banner, "rcSendFile");
    ASSERT_TRUE(send);
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(window.rect, before.translated(120, 70));
}

}  // namespace
