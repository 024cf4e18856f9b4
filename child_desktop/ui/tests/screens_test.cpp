// The status screen's rows and the pairing screen's input rules.

#include "pair/pair_view.h"
#include "status/status_view.h"

#include "wdn/i18n.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::ui;

namespace {

struct ScreensTest : ::testing::Test {
    ScreensTest() { setCoreLanguage("en"); }

    static QStringList texts(QWidget* root, const char* rowName, const char* part = "title")
    {
        QStringList out;
        for (auto* row : root->findChildren<QFrame*>(rowName))
            if (auto* l = row->findChild<QLabel*>(part)) out << withoutIsolates(l->text());
        return out;
    }
    // The text as read, without the marks that keep mixed-direction parts in order.
    static QString withoutIsolates(QString t)
    {
        for (char16_t c : {u'\u2066', u'\u2067', u'\u2068', u'\u2069'}) t.remove(QChar(c));
        return t;
    }
    static QString text(QWidget* root, const char* name)
    {
        auto* l = root->findChild<QLabel*>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    static StatusViewInputs inputs(std::optional<Json> status)
    {
        StatusViewInputs in;
        in.status = std::move(status);
        return in;
    }
};

TEST_F(ScreensTest, WaitingStateBeforeTheFirstDocument)
{
    StatusView view(inputs(std::nullopt));
    EXPECT_EQ(text(&view, "waiting"), "Waiting for the Wardlyn service...");
    EXPECT_TRUE(view.findChild<QFrame*>("pillManaged"));
    EXPECT_EQ(view.findChild<QFrame*>("pillManaged")->toolTip(), "with Wardlyn");
    EXPECT_FALSE(view.findChild<QFrame*>("timeCard"));
    EXPECT_TRUE(view.findChild<QPushButton*>("askMore"));
    EXPECT_TRUE(view.findChild<QPushButton*>("forParents"));
    EXPECT_TRUE(view.findChild<QPushButton*>("about"));
    EXPECT_EQ(text(&view, "versionLine"), "Version 1.0.125");
    // "&" in a button's text is shown, not taken as a shortcut mark.
    EXPECT_EQ(view.findChild<QPushButton*>("about")->text(), "About && support");
}

TEST_F(ScreensTest, ScreenTimeCard)
{
    struct Case {
        const char* name;
        Json doc;
        bool bar;
        int permille;
        const char* line;
    } cases[] = {
        {"limit with time left", {{"dailyLimitMin", 120}, {"usedMin", 75}, {"remainingMin", 45}}, true, 625,
         "Used 1 h 15 min · 45 min left"},
        {"no limit", {{"dailyLimitMin", nullptr}, {"usedMin", 75}}, false, 0, "Used 1 h 15 min today"},
        {"limit 0", {{"dailyLimitMin", 0}, {"usedMin", 0}, {"remainingMin", 0}}, true, 1000, "Used 0 min · 0 min left"},
        {"no minutes left key", {{"dailyLimitMin", 30}, {"usedMin", 10}}, true, 1000, "Used 10 min · 0 min left"},
        {"nothing used", {{"dailyLimitMin", 30}, {"remainingMin", 30}}, true, 0, "Used 0 min · 30 min left"},
    };
    for (const auto& c : cases) {
        Json doc = c.doc;
        doc["summary"] = "<b>45 min</b> left";
        StatusView view(inputs(doc));
        auto* bar = view.findChild<QWidget*>("usageBar");
        EXPECT_EQ(bar != nullptr, c.bar) << c.name;
        if (bar) {
            EXPECT_EQ(bar->property("permille").toInt(), c.permille) << c.name;
        }
        EXPECT_EQ(text(&view, "usageLine"), c.line) << c.name;
        // Outside text is shown as typed.
        EXPECT_EQ(text(&view, "summary"), "<b>45 min</b> left") << c.name;
        EXPECT_EQ(view.findChild<QLabel*>("summary")->textFormat(), Qt::PlainText);
    }
}

TEST_F(ScreensTest, RowsOfTheRulesInForce)
{
    const QString tonight = QDateTime(QDate(2027, 1, 15), QTime(18, 30)).toString(Qt::ISODate);
    struct Case {
        const char* name;
        Json doc;
        const char* row;
        QStringList titles;
        QStringList subtitles;
    } cases[] = {
        {"paused", {{"pausedUntil", tonight.toStdString()}}, "pauseCard", {"Your parents paused management"}, {"until 18:30"}},
        {"paused, unreadable end", {{"pausedUntil", "soon"}}, "pauseCard", {"Your parents paused management"}, {"until "}},
        {"internet off until", {{"noInternet", true}, {"internetBackAt", tonight.toStdString()}, {"internetOffWhy", "Homework"}},
         "internetRow", {"Internet is off until 18:30. Apps and websites will not connect."}, {"Homework"}},
        {"internet off, no end", {{"noInternet", true}, {"internetBackAt", nullptr}}, "internetRow",
         {"Internet is off right now"}, {}},
        {"internet off, bad end", {{"noInternet", true}, {"internetBackAt", "later"}}, "internetRow",
         {"Internet is off right now"}, {}},
        {"internet flag not exactly true", {{"noInternet", "true"}}, "internetRow", {}, {}},
        {"no games", {{"noGames", true}}, "noGamesRow", {"No games right now"}, {}},
        {"install block", {{"installBlock", true}}, "installRow", {"Your parents block installing new software"}, {}},
        {"web filter strict", {{"webFilter", "strict"}}, "webRow", {"Web filter is on"}, {"Strict"}},
        {"web filter unknown level", {{"webFilter", "kids"}}, "webRow", {"Web filter is on"}, {"Custom"}},
        {"web filter off", {{"webFilter", nullptr}}, "webRow", {}, {}},
        {"schedules",
         {{"schedules", Json::array({{{"label", "School"}, {"start", "08:00"}, {"end", "15:00"}, {"days", {1, 2, 3, 4, 5}},
                                      {"action", "noGames"}, {"active", true}},
                                     {{"label", "Night"}, {"start", "21:00"}, {"end", "07:00"},
                                      {"days", {1, 2, 3, 4, 5, 6, 7}}, {"action", "lock"}, {"active", false}},
                                     {{"label", "<Odd>"}, {"start", "10:00"}, {"end", "11:00"}, {"days", {6, 7}},
                                      {"action", "quiet"}}})}},
         "scheduleRow",
         {"School · 08:00 - 15:00", "Night · 21:00 - 07:00", "<Odd> · 10:00 - 11:00"},
         {"No games · Mon, Tue, Wed, Thu, Fri", "Lock computer · Every day", "quiet · Sat, Sun"}},
        {"apps used today",
         {{"appsToday", {{"Finder.app", 50}, {"roblox", 40}, {"minecraft", 25}, {"a1", 1}, {"a2", 2}, {"a3", 3}, {"a4", 4},
                         {"a5", 5}, {"a6", 6}, {"a7", 7}, {"a8", 8}}}},
         "appRow", {}, {}},
        {"only shell processes", {{"appsToday", {{"Finder.app", 50}, {"/System/Library/CoreServices/Dock.app", 5}}}}, "appRow", {}, {}},
        // While paused the web blocks are off, as the pause note says.
        {"web filter while paused", {{"webFilter", "strict"}, {"pausedUntil", tonight.toStdString()}}, "webRow", {}, {}},
    };
    for (const auto& c : cases) {
        StatusView view(inputs(c.doc));
        if (std::string(c.row) == "appRow") continue;  // below
        // Each rule's row is there exactly when it is in force.
        EXPECT_EQ(texts(&view, c.row), c.titles) << c.name;
        EXPECT_EQ(texts(&view, c.row, "subtitle"), c.subtitles) << c.name;
        for (auto* l : view.findChildren<QLabel*>()) {
            if (l->text().isEmpty()) continue;
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
        }
    }
    StatusView apps(inputs(cases[12].doc));
    const QStringList titles = texts(&apps, "appRow");
    ASSERT_EQ(titles.size(), 6);
    EXPECT_EQ(titles[0], "Roblox");
    EXPECT_EQ(titles[1], "Minecraft");
    EXPECT_FALSE(titles.contains("Finder"));
    EXPECT_EQ(texts(&apps, "appRow", "minutes").front(), "40 min");
    StatusView none(inputs(cases[13].doc));
    EXPECT_TRUE(texts(&none, "appRow").isEmpty());
    StatusView schedules(inputs(cases[11].doc));
    const auto schedule = schedules.findChildren<QFrame*>("scheduleRow");
    ASSERT_EQ(schedule.size(), 3);
    EXPECT_TRUE(schedule[0]->property("active").toBool());
    EXPECT_FALSE(schedule[1]->property("active").toBool());
}

TEST_F(ScreensTest, BadgesBlockedAppsAndActions)
{
    Json doc{{"location", true}, {"screenshots", true}, {"blockedApps", {"Roblox", "<Steam>"}}};
    int more = 0, internet = 0, parents = 0, chat = 0;
    StatusViewInputs in = inputs(doc);
    in.askMoreTime = [&] { ++more; };
    in.askInternet = [&] { ++internet; };
    in.parentArea = [&] { ++parents; };
    StatusView view(in);
    EXPECT_EQ(view.findChild<QFrame*>("pillLocation")->toolTip(), QString::fromStdString(ct("c.locationSub")));
    EXPECT_TRUE(view.findChild<QFrame*>("pillShots"));
    QStringList chips;
    for (auto* l : view.findChild<QWidget*>("blockedApps")->findChildren<QLabel*>("chip")) chips << l->text();
    EXPECT_EQ(chips, (QStringList{"Roblox", "<Steam>"}));
    view.findChild<QPushButton*>("askMore")->click();
    view.findChild<QPushButton*>("forParents")->click();
    EXPECT_EQ(more, 1);
    EXPECT_EQ(parents, 1);
    // Chat, groups and call appear only with their actions.
    EXPECT_FALSE(view.findChild<QPushButton*>("chat"));
    EXPECT_FALSE(view.findChild<QPushButton*>("groups"));
    EXPECT_FALSE(view.findChild<QPushButton*>("call"));
    for (int unread : {0, 3}) {
        in.openChat = [&] { ++chat; };
        in.chatUnread = unread;
        in.chatLabel = unread ? "New message from your parents" : "Message your parents";
        view.setInputs(in);
        auto* b = view.findChild<QPushButton*>("chat");
        ASSERT_TRUE(b);
        EXPECT_EQ(b->property("badge").toInt(), unread);
        EXPECT_EQ(b->text(), in.chatLabel);
    }
    // The internet row's button asks for the internet.
    doc["noInternet"] = true;
    in.status = doc;
    view.setInputs(in);
    view.findChild<QFrame*>("internetRow")->findChild<QPushButton*>("askInternet")->click();
    EXPECT_EQ(internet, 1);
}

TEST_F(ScreensTest, HelperTexts)
{
    EXPECT_EQ(daysText(Json::array({1, 3, 5})), "Mon, Wed, Fri");
    EXPECT_EQ(daysText(Json::array({7, 1, 2, 3, 4, 5, 6})), "Every day");
    EXPECT_EQ(levelName("moderate"), "Moderate");
    EXPECT_EQ(levelName(3), "Custom");
    EXPECT_EQ(hhmm(Json("2027-01-15T07:05:00")), "07:05");
    EXPECT_EQ(hhmm(Json(12)), "");
    setCoreLanguage("de");
    EXPECT_EQ(daysText(Json::array({1, 2})), QString::fromStdString(ct("c.days")).split(',').mid(0, 2).join(", "));
    setCoreLanguage("en");
}

TEST_F(ScreensTest, PairingCodeInput)
{
    std::vector<QString> sent;
    std::function<void(std::optional<QString>)> pending;
    PairView view([&](const QString& code, std::function<void(std::optional<QString>)> done) {
        sent.push_back(code);
        pending = std::move(done);
    });
    auto* field = view.findChild<QLineEdit*>("pairCode");
    auto* button = view.findChild<QPushButton*>("pairButton");
    auto shown = [&](const char* name) { return view.findChild<QWidget*>(name)->isVisibleTo(&view); };

    // Letters are dropped, and nothing beyond 11 characters is taken.
    QTest::keyClicks(field, "12ab34-5678 9012");
    EXPECT_EQ(field->text(), "1234-5678 9");
    EXPECT_EQ(PairView::filterCode("1a2b3c"), "123");

    struct Case {
        const char* typed;
        std::optional<QString> sends;
    } cases[] = {
        {"1234567", std::nullopt}, {"123456789", std::nullopt}, {"   -   ", std::nullopt},
        {"1234 5678", "12345678"}, {"1234-5678", "12345678"},
    };
    for (const auto& c : cases) {
        sent.clear();
        field->setText(c.typed);
        button->click();
        if (c.sends) {
            ASSERT_EQ(sent.size(), 1u) << c.typed;
            EXPECT_EQ(sent[0], *c.sends);
            EXPECT_EQ(view.phase(), PairView::Phase::Busy);
            EXPECT_FALSE(field->isEnabled());
            EXPECT_FALSE(button->isEnabled());
            EXPECT_EQ(button->text(), "Linking...");
            EXPECT_TRUE(shown("pairBusy"));
            button->click();
            emit field->returnPressed();
            EXPECT_EQ(sent.size(), 1u);  // no second request while one runs
            pending(QString("Can't reach the server. Check the connection and try again."));
            EXPECT_EQ(view.phase(), PairView::Phase::Idle);
            EXPECT_TRUE(shown("pairError"));
            EXPECT_EQ(view.error(), "Can't reach the server. Check the connection and try again.");
        } else {
            EXPECT_TRUE(sent.empty()) << c.typed;
            EXPECT_EQ(view.error(), "The link code is exactly 8 digits.") << c.typed;
            EXPECT_EQ(view.phase(), PairView::Phase::Idle);
        }
        // Editing the code removes the error.
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_FALSE(shown("pairError")) << c.typed;
    }

    field->setText("87654321");
    emit field->returnPressed();
    ASSERT_TRUE(pending);
    pending(std::nullopt);
    EXPECT_EQ(view.phase(), PairView::Phase::Done);
    EXPECT_TRUE(shown("pairDone"));
    EXPECT_FALSE(shown("pairBusy"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(text(&view, "pairTitle"), "Link to the Parent app");
}

}  // namespace
