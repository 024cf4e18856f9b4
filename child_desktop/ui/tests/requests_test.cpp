// Requests to the agent: answer polling and its time-outs, pairing, the parents' area and the
// more-time dialog, against a fake agent answering the inbox in virtual time.

#include "status_fixture.h"

#include "requests/requests.h"
#include "chat/conversation.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QRegularExpression>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

struct RequestsTest : StatusFixture {
    // Answers every parent action: the right password is "1234", resume needs none.
    void parentsAgent()
    {
        agent.answer = [](const QString& name, const Json& r) -> std::optional<Json> {
            if (!name.startsWith("auth-")) return std::nullopt;
            const std::string action = r.value("action", "");
            if (action != "resume" && r.value("password", "") != "1234")
                return Json{{"ok", false}, {"message", "Wrong password."}};
            if (action == "pause") return Json{{"ok", true}, {"message", "Management paused for 30 min."}};
            if (action == "resume") return Json{{"ok", true}, {"message", "Management resumed."}};
            return Json{{"ok", true}, {"message", "Password correct."}};
        };
    }
    QWidget* area() { return overlay("parentArea"); }
    void typePassword(const QString& pw)
    {
        auto* field = child<QLineEdit>(area(), "pcPassword");
        ASSERT_TRUE(field);
        field->setText(pw);
    }
};

TEST_F(RequestsTest, AnswerPolledEveryHalfSecondThenNoService)
{
    auto& s = make();
    struct Case {
        const char* name;
        int answerAfterMs;  // -1: never
        Json expected;
        int64_t doneAtMs;
    } cases[] = {
        {"answered at once", 0, Json{{"ok", true}, {"message", "m"}}, 500},
        {"answered after 3 s", 3000, Json{{"ok", true}, {"message", "m"}}, 3500},
        {"no agent", -1, Json{{"ok", false}, {"message", "The Wardlyn service is not responding."}}, 20'000},
    };
    for (const auto& c : cases) {
        const int64_t start = time.nowMs();
        agent.answer = [&](const QString&, const Json&) -> std::optional<Json> {
            if (c.answerAfterMs < 0 || time.nowMs() - start < c.answerAfterMs) return std::nullopt;
            return Json{{"ok", true}, {"message", "m"}};
        };
        std::optional<Json> got;
        int64_t doneAt = 0;
        s.ask("auth", Json{{"type", "parent_auth"}, {"action", "verify"}}, [&](Json a) {
            got = a;
            doneAt = time.nowMs() - start;
        });
        advance(21'000);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
        EXPECT_EQ(doneAt, c.doneAtMs) << c.name;
        EXPECT_EQ(s.pendingRequests(), 0u);
        // The answer file is gone once read.
        EXPECT_TRUE(QDir(folders.shared).entryList({"*.result"}, QDir::Files).isEmpty()) << c.name;
    }
}

TEST_F(RequestsTest, RequestNamesAndAnAnswerStillBeingWritten)
{
    const QRegularExpression form("^auth-(\\d+)-(\\d+)$");
    for (int i = 0; i < 50; ++i) {
        const auto m = form.match(requestName("auth", 1'800'000'000'123));
        ASSERT_TRUE(m.hasMatch());
        EXPECT_EQ(m.captured(1), "1800000000123");
        EXPECT_LT(m.captured(2).toULongLong(), 1ull << 30);
    }
    auto& s = make();
    std::optional<Json> got;
    s.ask("auth", Json{{"type", "parent_auth"}}, [&](Json a) { got = a; });
    settle();
    const QString name = QDir(folders.inbox).entryList({"auth-*.json"}).value(0).chopped(5);
    ASSERT_FALSE(name.isEmpty());
    writeFile(folders.shared + "/" + name + ".result", "{\"ok\": tr");
    advance(1000);
    EXPECT_FALSE(got);  // read again at the next poll, not taken as a failure
    writeFile(folders.shared + "/" + name + ".result", R"({"ok":true,"message":"Password correct."})");
    advance(500);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["ok"], true);
}

TEST_F(RequestsTest, PasswordRequestIsPrivateAndNeverLeftBehind)
{
    auto& s = make();
    // The agent reads it while it waits: owner-only.
    agent.answer = [](const QString&, const Json&) { return std::optional<Json>(); };
    std::optional<Json> got;
    s.parentAuth("pause", "1234", 30, [&](Json a) { got = a; });
    advance(600);
    ASSERT_FALSE(agent.seen.empty());
    EXPECT_EQ(agent.seen.back().mode, 0600u);
    EXPECT_EQ(json::dump(agent.seen.back().request),
              R"({"type":"parent_auth","action":"pause","password":"1234","minutes":30})");
    // Nobody answers: when the UI stops waiting, the request goes.
    advance(20'000);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["ok"], false);
    EXPECT_TRUE(QDir(folders.inbox).entryList({"auth-*"}).isEmpty());

    // Also when the page goes away while waiting.
    s.parentAuth("exit", "1234", 30, [](Json) {});
    advance(1000);
    ASSERT_EQ(QDir(folders.inbox).entryList({"auth-*"}).size(), 1);
    s.dispose();
    EXPECT_TRUE(QDir(folders.inbox).entryList({"auth-*"}).isEmpty());
}

TEST_F(RequestsTest, PairingAnswersAndTheirTexts)
{
    writeStatus(Json{{"state", "unpaired"}, {"lang", "en"}});
    auto& s = make();
    struct Case {
        std::optional<Json> answer;
        std::optional<QString> text;
    } cases[] = {
        {Json{{"ok", false}, {"error", "bad_code"}}, "The link code is exactly 8 digits."},
        {Json{{"ok", false}, {"error", "rejected"}, {"message", "x"}}, "The code is wrong or has expired. Get a new code in the Parent app."},
        {Json{{"ok", false}, {"error", "full"}}, QString::fromStdString(ct("c.pairFull"))},
        {Json{{"ok", false}, {"error", "swapWait"}}, QString::fromStdString(ct("c.pairSwapWait"))},
        {Json{{"ok", false}, {"error", "server"}}, "The server has a problem. Try again in a few minutes."},
        {Json{{"ok", false}, {"error", "timeout"}}, QString::fromStdString(ct("c.pairTimeout"))},
        {Json{{"ok", false}, {"error", "network"}}, "Can't reach the server. Check the connection and try again."},
        {Json{{"ok", false}, {"error", "teapot"}}, "Can't reach the server. Check the connection and try again."},
        {Json{{"ok", false}}, "Can't reach the server. Check the connection and try again."},
        {Json{{"ok", "true"}}, "Can't reach the server. Check the connection and try again."},
        {std::nullopt, "The Wardlyn service is not responding."},
        {Json{{"ok", true}, {"child", "Na"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        agent.seen.clear();
        agent.answer = [&](const QString&, const Json&) { return c.answer; };
        const int64_t start = time.nowMs();
        std::optional<std::optional<QString>> got;
        int64_t doneAt = 0;
        s.pair("1234-5678", [&](std::optional<QString> text) {
            got = text;
            doneAt = time.nowMs() - start;
        });
        advance(c.answer ? 1000 : 41'000);
        ASSERT_TRUE(got) << json::dump(c.answer.value_or(Json()));
        EXPECT_EQ(*got, c.text) << json::dump(c.answer.value_or(Json()));
        if (!c.answer) {
            EXPECT_EQ(doneAt, 40'000);
        }
        ASSERT_FALSE(agent.seen.empty());
        // Sent as typed, with the computer's name.
        EXPECT_EQ(agent.seen.front().request, (Json{{"code", "1234-5678"}, {"name", "kids-mac"}}));
        EXPECT_TRUE(agent.seen.front().name.startsWith("pair-"));
        QDir(folders.inbox).removeRecursively();
    }
}

TEST_F(RequestsTest, PairingOkRefreshesBeforeItReports)
{
    writeStatus(Json{{"state", "unpaired"}, {"lang", "en"}});
    auto& s = make();
    agent.answer = [&](const QString&, const Json&) -> std::optional<Json> {
        writeStatus(paired());  // the agent's next document
        return Json{{"ok", true}, {"message", ""}, {"child", "Na"}};
    };
    bool done = false;
    s.pair("12345678", [&](std::optional<QString> text) {
        EXPECT_FALSE(text);
        EXPECT_EQ(s.screen(), Screen::Status);
        done = true;
    });
    advance(600);
    EXPECT_TRUE(done);
}

TEST_F(RequestsTest, ParentsAreaWrongThenRightPassword)
{
    writeStatus(locked());
    auto& s = make();
    parentsAgent();
    s.parentArea();
    ASSERT_TRUE(area());
    // In lock mode only the unlock choice is offered, with its lengths and note.
    EXPECT_EQ(child<QRadioButton>(area(), "action_pause")->text(), "Unlock (pause management)");
    EXPECT_FALSE(child<QRadioButton>(area(), "action_resume"));
    EXPECT_FALSE(child<QRadioButton>(area(), "action_exit"));
    auto* lengths = child<QComboBox>(area(), "pauseMinutes");
    ASSERT_EQ(lengths->count(), 6);
    EXPECT_EQ(lengths->currentData().toInt(), 30);
    EXPECT_EQ(lengths->itemText(5), "Until the end of today");

    typePassword("0000");
    click(area(), "confirm");
    EXPECT_FALSE(child<QPushButton>(area(), "confirm")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(area(), "cancel")->isEnabled());
    click(area(), "confirm");  // ignored while busy
    advance(600);
    ASSERT_TRUE(area());
    EXPECT_EQ(child<QLabel>(area(), "parentError")->text(), "Wrong password.");
    EXPECT_EQ(child<QLineEdit>(area(), "pcPassword")->text(), "");
    EXPECT_TRUE(child<QPushButton>(area(), "confirm")->isEnabled());
    EXPECT_EQ(agent.seen.size(), 1u);

    lengths->setCurrentIndex(5);
    typePassword("1234");
    emit child<QLineEdit>(area(), "pcPassword")->returnPressed();  // Return confirms
    advance(600);
    EXPECT_FALSE(area());
    ASSERT_EQ(agent.seen.size(), 2u);
    EXPECT_EQ(agent.seen.back().request["minutes"], -1);
    QWidget* result = overlay("parentResult");
    ASSERT_TRUE(result);
    EXPECT_EQ(child<QLabel>(result, "parentResultMessage")->text(), "Management paused for 30 min.");
    EXPECT_TRUE(window.visible);
    // The agent's next document carries the pause: the lock goes on the next refresh.
    writeStatus(locked({{"pausedUntil", "2027-01-15T23:59:00"}}));
    advance(5000);
    EXPECT_FALSE(s.lockMode());
    EXPECT_EQ(quits, 0);
}

TEST_F(RequestsTest, ParentsAreaExitEndsTheUiAfterTheConfirmation)
{
    writeStatus(paired());
    auto& s = make();
    parentsAgent();
    window.preventClose = true;
    std::vector<std::string> stops;
    s.hooks().beforeExit.push_back([&](std::function<void()> done) {
        stops.push_back("remote");
        done();
    });
    s.hooks().beforeExit.push_back([&](std::function<void()> done) {
        stops.push_back("talk");
        done();
    });
    s.parentArea();
    EXPECT_EQ(child<QRadioButton>(area(), "action_pause")->text(), "Pause management");
    child<QRadioButton>(area(), "action_exit")->setChecked(true);
    EXPECT_FALSE(child<QComboBox>(area(), "pauseMinutes")->isVisibleTo(area()));
    typePassword("1234");
    click(area(), "confirm");
    advance(600);
    QWidget* result = overlay("parentResult");
    ASSERT_TRUE(result);
    EXPECT_EQ(child<QLabel>(result, "parentResultMessage")->text(), "Password correct.");
    EXPECT_EQ(quits, 0);
    auto* ok = child<QDialogButtonBox>(result, "parentResultOk")->button(QDialogButtonBox::Ok);
    ok->click();
    settle();
    EXPECT_EQ(stops, (std::vector<std::string>{"remote", "talk"}));
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(window.preventClose);
    ASSERT_EQ(agent.seen.size(), 1u);
    EXPECT_EQ(agent.seen[0].request["action"], "exit");
    EXPECT_EQ(agent.seen[0].request["minutes"], 30);
}

TEST_F(RequestsTest, ParentsAreaWithoutAgentShowsNoServiceAndCancelCloses)
{
    writeStatus(paired());
    auto& s = make();
    s.parentArea();
    typePassword("1234");
    click(area(), "confirm");
    advance(19'000);
    EXPECT_FALSE(child<QPushButton>(area(), "confirm")->isEnabled());
    advance(1000);
    EXPECT_EQ(child<QLabel>(area(), "parentError")->text(), "The Wardlyn service is not responding.");
    // A tap outside does not close it; cancel does, and so does Escape.
    QTest::mouseClick(area(), Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(area());
    click(area(), "cancel");
    EXPECT_FALSE(area());
    s.parentArea();
    ASSERT_TRUE(area());
    QTest::keyClick(child<QLineEdit>(area(), "pcPassword"), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(area());
}

TEST_F(RequestsTest, ParentsAreaKeepsItsPlaceWhenAnErrorComes)
{
    writeStatus(paired());
    auto& s = make();
    s.parentArea();
    settle();
    auto* card = area()->findChild<QWidget*>("overlayCard");
    ASSERT_TRUE(card);
    const QRect before = card->geometry();
    typePassword("1234");
    click(area(), "confirm");
    advance(20'000);
    settle();
    EXPECT_EQ(child<QLabel>(area(), "parentError")->text(), "The Wardlyn service is not responding.");
    // A one-line error takes the line kept for it: the card neither moves nor grows.
    EXPECT_EQ(card->geometry(), before);
}

TEST_F(RequestsTest, ResumeSendsNoPasswordAndShowsTheAnswer)
{
    writeStatus(paired({{"pausedUntil", "2027-01-15T18:00:00"}}));
    auto& s = make();
    parentsAgent();
    const int refreshes = s.refreshCount();
    s.resumeNow();
    advance(600);
    ASSERT_EQ(agent.seen.size(), 1u);
    EXPECT_EQ(agent.seen[0].request["action"], "resume");
    EXPECT_EQ(agent.seen[0].request["password"], "");
    EXPECT_EQ(s.refreshCount(), refreshes + 1);
    EXPECT_EQ(snack(), "Management resumed.");
    advance(4000);
    EXPECT_EQ(snack(), "");
}

TEST_F(RequestsTest, MoreTimeDialog)
{
    writeStatus(paired());
    auto& s = make();
    struct Case {
        bool internet;
        const char* title;
        int preselected;
        const char* pick;  // none: keep the preselection
        int minutes;
    } cases[] = {
        {false, "Ask for more time", 15, nullptr, 15},
        {true, "Ask to unblock Internet", 30, nullptr, 30},
        {false, "Ask for more time", 15, "minutes60", 60},
    };
    for (const auto& c : cases) {
        QDir(folders.inbox).removeRecursively();
        s.askMoreTime(c.internet);
        QWidget* d = overlay("moreTimeDialog");
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->findChild<QLabel*>() && d->findChildren<QLabel*>().front()->text() == c.title);
        EXPECT_TRUE(child<QPushButton>(d, QString("minutes%1").arg(c.preselected).toLatin1().constData())->isChecked());
        EXPECT_EQ(child<QPushButton>(d, "minutes60")->text(), "1 h");
        if (c.pick) click(d, c.pick);
        auto* message = child<MessageInput>(d, "moreTimeMessage");
        QTest::keyClicks(message, QString(210, 'a'));
        EXPECT_EQ(message->text().size(), 200);
        click(d, "send");
        EXPECT_FALSE(overlay("moreTimeDialog"));
        const auto files = QDir(folders.inbox).entryList({"req-*.json"});
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files[0], QString("req-%1.json").arg(time.nowMs()));
        Json expected{{"type", "more_time"}, {"minutes", c.minutes}, {"message", std::string(200, 'a')}};
        if (c.internet) expected["kind"] = "internet";
        EXPECT_EQ(json::dump(*inbox(files[0])), json::dump(expected));
        EXPECT_EQ(snack(), "Sent. Your parents will get a notification.");
        advance(4000);
    }
    // "Never mind" and a tap outside send nothing.
    QDir(folders.inbox).removeRecursively();
    s.askMoreTime();
    click(overlay("moreTimeDialog"), "notNow");
    EXPECT_FALSE(overlay("moreTimeDialog"));
    s.askMoreTime();
    QTest::mouseClick(overlay("moreTimeDialog"), Qt::LeftButton, {}, QPoint(2, 2));
    settle();
    EXPECT_FALSE(overlay("moreTimeDialog"));
    EXPECT_TRUE(QDir(folders.inbox).entryList({"req-*"}).isEmpty());
}

}  // namespace
