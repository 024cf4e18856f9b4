#include "perm/mac_perm_card.h"

#include "monitors/mac_tabs.h"

#include "monitor_support.h"

#include "wdn/i18n.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::ui;
using wdn::ui::test::settle;

namespace {

struct CardFixture : ::testing::Test {
    VirtualTime time;
    std::optional<PermAll> answer;  // none: the poll is not answered
    int polls = 0;
    std::vector<std::string> opened;
    std::unique_ptr<MacPermCard> card;

    void SetUp() override
    {
        setCoreLanguage("en");
        AutomationState::instance().set(std::nullopt);
    }
    void TearDown() override
    {
        card.reset();
        AutomationState::instance().set(std::nullopt);
    }
    void make()
    {
        card = std::make_unique<MacPermCard>(MacPermCard::Deps{&time,
                                                               [this](std::function<void(PermAll)> done) {
                                                                   ++polls;
                                                                   if (answer) done(*answer);
                                                               },
                                                               [this](const std::string& key) { opened.push_back(key); }});
        settle();
    }
    QPushButton* button(const char* name) const { return card->findChild<QPushButton*>(name); }
    // The marks of the five rows, "✓" or "○".
    std::string marks() const
    {
        std::string out;
        for (const char* key : {"mic", "cam", "screen", "ax", "auto"}) {
            auto* mark = card->findChild<QLabel*>(QStringLiteral("mark_") + key);
            out += mark ? mark->text().toStdString() : std::string("-");
        }
        return out;
    }
};

TEST_F(CardFixture, NothingShownBeforeTheFirstAnswerOrWhenAllGranted)
{
    make();
    EXPECT_FALSE(card->showing());
    EXPECT_EQ(card->nextKey(), "");

    answer = PermAll{true, true, true, true};
    time.advance(MacPermCard::kPollMs);
    settle();
    EXPECT_EQ(polls, 2);
    EXPECT_FALSE(card->showing());  // automation still unknown
    EXPECT_TRUE(card->isHidden());
}

TEST_F(CardFixture, OnlyAutomationRefused)
{
    answer = PermAll{true, true, true, true};
    make();
    AutomationState::instance().set(false);
    settle();
    ASSERT_TRUE(card->showing());
    EXPECT_EQ(marks(), "✓✓✓✓○");
    EXPECT_EQ(card->findChildren<QPushButton*>().size(), 2);  // the main button and one row button
    ASSERT_NE(button("open_auto"), nullptr);
    button("permNext")->click();
    EXPECT_EQ(opened, std::vector<std::string>{"auto"});

    AutomationState::instance().set(true);
    settle();
    EXPECT_FALSE(card->showing());
}

TEST_F(CardFixture, MissingItemsInTableOrderAndPolling)
{
    answer = PermAll{true, true, false, false};  // ax, cam, mic, screen
    make();
    EXPECT_EQ(marks(), "○✓○✓✓");
    EXPECT_EQ(card->nextKey(), "mic");
    button("permNext")->click();
    button("open_screen")->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"mic", "screen"}));
    EXPECT_EQ(button("open_cam"), nullptr);

    // A grant shows within one poll.
    answer = PermAll{true, true, true, false};
    time.advance(MacPermCard::kPollMs - 1);
    settle();
    EXPECT_EQ(marks(), "○✓○✓✓");
    time.advance(1);
    settle();
    EXPECT_EQ(marks(), "✓✓○✓✓");
    EXPECT_EQ(card->nextKey(), "screen");
}

TEST_F(CardFixture, VietnameseOrEnglish)
{
    answer = PermAll{false, true, true, true};
    setCoreLanguage("vi");
    make();
    EXPECT_EQ(button("permNext")->text(), QString::fromUtf8("Bật quyền tiếp theo"));
    EXPECT_EQ(button("open_ax")->text(), QString::fromUtf8("Mở cài đặt"));
    setCoreLanguage("de");
    EXPECT_EQ(permCardText("next"), "Turn on next permission");
    EXPECT_EQ(permCardText("ax"),
              "Accessibility, called \"Device Control and Data Access\" on macOS 27 (remote mouse and keyboard)");
}

TEST_F(CardFixture, StopsPollingWhenGone)
{
    make();
    card.reset();
    time.advance(10 * MacPermCard::kPollMs);
    settle();
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(time.pending(), 0u);
}

}  // namespace
