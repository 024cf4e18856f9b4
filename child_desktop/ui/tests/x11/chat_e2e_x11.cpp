// Chat and family groups end to end on an X server: the stand-in backend, the real agent and the
// real app started in the background. A parent's message pushed by the backend brings up the
// hidden window with the chat page over the status screen; the child's replies typed there reach
// the backend once each, in order; a message the backend refuses is named back to the app; a
// sibling's group message opens the group's page with the sibling's name; and a parent's message
// while the computer is locked opens the chat over the lock screen. Screenshots are kept.

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

// X11 last: its macros clash with names in the headers above.
#include "e2e_helpers.h"

using namespace wdn;
using namespace wdn::agent::test;
using wdn::xtest::Desktop;

namespace {

// Pixels of that colour inside the rectangle (a bubble's or a strip's fill).
int countColour(const QImage& img, const QRect& area, QRgb colour)
{
    int n = 0;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2)
            if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

constexpr QRgb kParentBubble = 0xECEFF3;
constexpr QRgb kSiblingBubble = 0xF3E5F5;

struct ChatE2E : ::testing::Test {
    StandIn standIn;
    DataFolder data{standIn.origin()};
    QTemporaryDir home;
    Desktop desktop;
    std::unique_ptr<AgentProcess> agent;
    std::unique_ptr<UiProcess> ui;

    void pair() { pairAgent(standIn, data, QStringLiteral("Na"), 15'000, 15'000); }
    std::optional<Window> window() { return desktop.window(ui->pid()); }
    QRect windowRect() { return desktop.windowRect(ui->pid()).value_or(QRect()); }
    bool shows(QRgb colour, int minPixels = 40)
    {
        const QRect r = windowRect();
        return r.isValid() && countColour(desktop.grab(), r, colour) >= minPixels;
    }
    void save(const char* name) const { desktop.save(xtest::screenshotPath(name)); }
    std::optional<Json> readRelay(const QString& name) const
    {
        QFile f(data.path() + QStringLiteral("/public/") + name);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return json::parseObject(f.readAll().toStdString());
    }
    std::vector<std::string> childMessages() const
    {
        std::vector<std::string> out;
        for (const auto& m : standIn.relays.chat())
            if (m.value("from", "") == "child") out.push_back(m.value("text", ""));
        return out;
    }
    void backArrow()
    {
        const QRect r = windowRect();
        desktop.click(r.topLeft() + QPoint(22, 24));
        pause(400);
    }
};

TEST_F(ChatE2E, ParentsSiblingsAndTheLockScreen)
{
    if (!desktop.d) GTEST_SKIP() << "no X server";
    agent = std::make_unique<AgentProcess>(data, 500);
    pair();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(data.path() + "/public/chat.json"); }, 15'000));
    ui = std::make_unique<UiProcess>(data, home.path());
    ASSERT_TRUE(ui->running());
    pause(2500);  // the app's first reading of the chat counts nothing as new
    EXPECT_FALSE(window().has_value()) << "started in the background";

    // A parent writes: the hidden window comes up with the chat page over the status screen.
    standIn.relays.parentSays("Hello Na, dinner is ready", "Mẹ@family.example");
    ASSERT_TRUE(waitUntil([&] { return window().has_value(); }, 10'000)) << "the window did not come up";
    ASSERT_TRUE(waitUntil([&] { return shows(kParentBubble); }, 10'000)) << "no parent bubble on the screen";
    pause(300);
    save("chat_page");

    // The child answers twice (Enter sends); each reaches the backend once, in order.
    const QRect r = windowRect();
    desktop.click(QPoint(r.left() + 120, r.bottom() - 30));
    pause(300);
    desktop.type("on my way");
    desktop.key(XK_Return);
    desktop.type("two minutes");
    desktop.key(XK_Return);
    ASSERT_TRUE(waitUntil([&] { return childMessages().size() >= 2; }, 15'000)) << "the replies did not arrive";
    pause(3000);  // nothing comes twice
    EXPECT_EQ(childMessages(), (std::vector<std::string>{"on my way", "two minutes"}));
    save("chat_replies");

    // A message the backend refuses: the agent names its request back to the app.
    standIn.relays.refuseMessages(403);
    desktop.type("refused");
    desktop.key(XK_Return);
    ASSERT_TRUE(waitUntil([&] {
        const auto chat = readRelay("chat.json");
        return chat && chat->contains("refused");
    }, 15'000));
    standIn.relays.refuseMessages(0);
    EXPECT_EQ(childMessages().size(), 2u);
    pause(2500);  // the open page reads every 2 s
    save("chat_refused");
    backArrow();

    // The family group: a sibling writes; its page opens with the sibling's name.
    dev::DevGroup family;
    family.id = "g1";
    family.name = "Family";
    family.members = Json::array({"Mẹ", "Bố", "Na", "Bin"});
    standIn.relays.setGroups({family});
    ASSERT_TRUE(waitUntil([&] {
        const auto g = readRelay("groups.json");
        return g && g->value("groups", Json::array()).size() == 1;
    }, 10'000));
    pause(2500);
    standIn.relays.memberSays("g1", "Hi everyone, it's Bin", "Bin", "child", "dev-bin");
    ASSERT_TRUE(waitUntil([&] { return shows(kSiblingBubble); }, 10'000)) << "no sibling bubble on the screen";
    pause(300);
    save("group_chat");
    backArrow();

    // Locked: a parent's message opens the chat over the lock screen.
    standIn.backend.setPolicy(Json{{"dailyLimitMin", 0}});
    const QRect screen(QPoint(0, 0), desktop.screen());
    ASSERT_TRUE(waitUntil([&] { return windowRect() == screen; }, 20'000)) << "no lock screen";
    pause(800);
    standIn.relays.parentSays("Time for bed", "Bố");
    ASSERT_TRUE(waitUntil([&] { return shows(kParentBubble); }, 10'000)) << "no chat over the lock screen";
    EXPECT_EQ(windowRect(), screen);
    pause(300);
    save("chat_over_lock");
    EXPECT_TRUE(ui->running());
}

}  // namespace
