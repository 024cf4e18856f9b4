// The injector's system events: types, buttons, click counts, points, wheel lines, keys.
#include "remote/inject.h"

#include "wdn/platform/fake/input.h"
#include "wdn/platform/mac_keys.h"

#include <gtest/gtest.h>

#include <set>

using namespace wdn;
using namespace wdn::ui;
using platform::InputEvent;

namespace {

class Inject : public ::testing::Test {
protected:
    Inject()
    {
        auto b = std::make_unique<platform::fake::FakeInputBackend>();
        backend = b.get();
        injector = std::make_unique<MacInjector>(std::move(b), vt);
    }

    void press(int button, bool down, double x = 0.5, double y = 0.5, ModifierSet mods = {})
    {
        injector->handle(PointerButton{button, down, x, y, mods});
    }

    const InputEvent& last() const { return backend->events.back(); }

    VirtualTime vt;
    platform::fake::FakeInputBackend* backend = nullptr;
    std::unique_ptr<MacInjector> injector;
};

TEST_F(Inject, ClickCountsFollowTheGapBetweenPresses)
{
    // (gap before the press in ms, button) -> click state on the press and its release
    struct Step {
        int64_t gapMs;
        int button;
        int64_t clicks;
    };
    const Step steps[] = {
        {10'000, 0, 1}, {300, 0, 2}, {300, 0, 3}, {300, 0, 3},  // a fourth press stays at 3
        {450, 0, 1},                                             // 450 ms later: a new click
        {449, 0, 2},
        {1'000, 0, 1}, {100, 1, 2},                              // the button does not matter
    };
    for (const auto& s : steps) {
        vt.advance(s.gapMs);
        press(s.button, true);
        EXPECT_EQ(last().clickState, s.clicks) << "gap " << s.gapMs;
        EXPECT_EQ(last().type, s.button == 0 ? platform::mac::kLeftMouseDown : platform::mac::kRightMouseDown);
        EXPECT_EQ(last().button, s.button);
        press(s.button, false);
        EXPECT_EQ(last().clickState, s.clicks);
        EXPECT_EQ(last().type, s.button == 0 ? platform::mac::kLeftMouseUp : platform::mac::kRightMouseUp);
    }
}

TEST_F(Inject, MovesAreDragsWhileAButtonIsDown)
{
    struct Case {
        int button;
        int press, release, drag;
    };
    const Case cases[] = {{0, 1, 2, 6}, {1, 3, 4, 7}, {2, 25, 26, 27}};
    for (const auto& c : cases) {
        injector->handle(PointerMove{0.1, 0.1});
        EXPECT_EQ(last().type, platform::mac::kMouseMoved);
        EXPECT_EQ(last().button, 0);
        press(c.button, true);
        EXPECT_EQ(last().type, c.press);
        injector->handle(PointerMove{0.2, 0.2});
        EXPECT_EQ(last().type, c.drag);
        EXPECT_EQ(last().button, c.button);
        press(c.button, false);
        EXPECT_EQ(last().type, c.release);
        injector->handle(PointerMove{0.3, 0.3});
        EXPECT_EQ(last().type, platform::mac::kMouseMoved);
    }
    // Modifiers ride on the button events as flags.
    press(0, true, 0.5, 0.5, ModifierSet::of({ModifierSet::Shift, ModifierSet::Meta}));
    EXPECT_EQ(last().flags, platform::mac::kFlagShift | platform::mac::kFlagCommand);
}

TEST_F(Inject, PointsLandOnTheCapturedDisplayOrTheMainOne)
{
    backend->main = 1;
    backend->displays = {{1, {0, 0, 1440, 900}}, {2, {1440, -100, 1920, 1080}}};
    injector->handle(PointerMove{0.5, 0.5});
    EXPECT_DOUBLE_EQ(last().x, 720);
    EXPECT_DOUBLE_EQ(last().y, 450);
    injector->setScreen("2");
    injector->handle(PointerMove{0.5, 0.5});
    EXPECT_DOUBLE_EQ(last().x, 1440 + 960);
    EXPECT_DOUBLE_EQ(last().y, -100 + 540);
    injector->handle(PointerMove{1.0, 0.0});
    EXPECT_DOUBLE_EQ(last().x, 1440 + 1920);
    EXPECT_DOUBLE_EQ(last().y, -100);
    // One screen: the session passes none, and the main display is used again.
    injector->setScreen(std::nullopt);
    injector->handle(PointerMove{0.0, 1.0});
    EXPECT_DOUBLE_EQ(last().x, 0);
    EXPECT_DOUBLE_EQ(last().y, 900);
    injector->setScreen("not a number");
    EXPECT_EQ(injector->display(), std::nullopt);
}

TEST_F(Inject, WheelScrollsThreeLinesPerStepRoundedAwayFromZero)
{
    struct Case {
        double dx, dy;
        int32_t wheel1, wheel2;
    };
    const Case cases[] = {{0, 1.5, -5, 0}, {0, -1.5, 5, 0}, {0.5, 0, 0, -2}, {-20, 20, -60, 60}, {0.1, 0.1, 0, 0}};
    for (const auto& c : cases) {
        injector->handle(Wheel{c.dx, c.dy});
        EXPECT_EQ(last().kind, InputEvent::Kind::Scroll);
        EXPECT_EQ(last().units, platform::mac::kScrollUnitLine);
        EXPECT_EQ(last().wheelCount, 2);
        EXPECT_EQ(last().wheel1, c.wheel1) << c.dy;
        EXPECT_EQ(last().wheel2, c.wheel2) << c.dx;
        EXPECT_EQ(last().wheel3, 0);
    }
}

TEST_F(Inject, KeysAreWholePressesWithModifiersAsFlags)
{
    struct Case {
        const char* key;
        ModifierSet mods;
        std::optional<uint16_t> code;
        uint64_t flags;
    };
    const Case cases[] = {
        {"Meta", {}, 55, 0},
        {"a", ModifierSet::of({ModifierSet::Meta, ModifierSet::Shift}), 0, 0x120000},
        {"Enter", ModifierSet::of({ModifierSet::Ctrl, ModifierSet::Alt}), 36, 0xC0000},
        {"F12", {}, 111, 0},
        {"5", {}, 23, 0},
        {"Back", {}, std::nullopt, 0},  // a phone key: nothing on this system
    };
    for (const auto& c : cases) {
        backend->events.clear();
        injector->handle(KeyPress{c.key, c.mods});
        if (!c.code) {
            EXPECT_TRUE(backend->events.empty()) << c.key;
            continue;
        }
        ASSERT_EQ(backend->events.size(), 2u) << c.key;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(backend->events[i].kind, InputEvent::Kind::Key);
            EXPECT_EQ(backend->events[i].keyCode, *c.code) << c.key;
            EXPECT_EQ(backend->events[i].flags, c.flags) << c.key;
            EXPECT_EQ(backend->events[i].keyDown, i == 0);
            EXPECT_TRUE(backend->events[i].text.empty());
        }
    }
}

TEST_F(Inject, TextTravelsWholeInOneKeyDownAndOneKeyUp)
{
    injector->handle(TypeText{"Chào 😀"});
    ASSERT_EQ(backend->events.size(), 2u);
    const std::u16string expected = u"Chào 😀";
    EXPECT_EQ(expected.size(), 7u);  // the emoji is two UTF-16 units
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(backend->events[i].keyCode, 0);
        EXPECT_EQ(backend->events[i].text, expected);
        EXPECT_EQ(backend->events[i].keyDown, i == 0);
        EXPECT_EQ(backend->events[i].flags, 0u);
    }
}

TEST_F(Inject, EndOfSessionReleasesAHeldButton)
{
    injector->handle(PointerMove{0.25, 0.5});
    press(2, true, 0.25, 0.5);
    backend->events.clear();
    injector->endSession();
    ASSERT_EQ(backend->events.size(), 1u);
    EXPECT_EQ(last().type, platform::mac::kOtherMouseUp);
    EXPECT_EQ(last().button, 2);
    EXPECT_DOUBLE_EQ(last().x, 360);
    EXPECT_EQ(injector->pressedButton(), std::nullopt);
    // Nothing held: nothing posted.
    injector->endSession();
    EXPECT_EQ(backend->events.size(), 1u);
    injector->handle(PointerMove{0.3, 0.3});
    EXPECT_EQ(last().type, platform::mac::kMouseMoved);
}

TEST(MacKeys, EveryDesktopKeyNameHasItsCode)
{
    EXPECT_EQ(platform::macKeys().size(), 63u);
    std::set<std::string_view> names;
    std::set<uint16_t> codes;
    for (const auto& k : platform::macKeys()) {
        names.insert(k.name);
        codes.insert(k.code);
        EXPECT_TRUE(isRemoteKey(k.name)) << k.name;
        EXPECT_EQ(platform::macKeyName(k.code), k.name);
    }
    EXPECT_EQ(names.size(), 63u);
    EXPECT_EQ(codes.size(), 63u);
    for (char c = 'a'; c <= 'z'; ++c) EXPECT_TRUE(macKeyCode(std::string(1, c))) << c;
    for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(macKeyCode(std::string(1, c))) << c;
    EXPECT_FALSE(macKeyCode("A"));
    EXPECT_FALSE(macKeyCode("Unlock"));
    EXPECT_EQ(*macKeyCode("ArrowUp"), 126);
    EXPECT_EQ(*macKeyCode("PageDown"), 121);
}

}  // namespace
