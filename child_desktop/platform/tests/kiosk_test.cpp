#include "wdn/platform/fake/kiosk.h"
#include "wdn/platform/fake/window.h"
#include "wdn/platform/kiosk.h"

#include <gtest/gtest.h>

using namespace wdn::platform;
using namespace wdn::platform::mac;
using wdn::platform::fake::FakeKioskSystem;
using wdn::platform::fake::FakeWindow;

namespace {

struct KioskFixture : ::testing::Test {
    FakeWindow window;
    FakeKioskSystem system;
    Kiosk kiosk{window, system};

    void SetUp() override
    {
        window.rect = QRect(420, 60, 440, 680);
        window.windowStyle = WindowStyle{};
        window.visible = true;
    }
    struct Snapshot {
        QRect frame;
        WindowStyle style;
        bool onTop, allWorkspaces, fullScreen;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const
    {
        return {window.rect, window.windowStyle, window.onTop, window.allWorkspaces, window.fullScreen};
    }
};

}  // namespace

TEST(KioskValues, MacAttributesOfTheKiosk)
{
    EXPECT_EQ(kKioskPresentation, kPresentationHideDock | kPresentationHideMenuBar | kPresentationDisableAppleMenu |
                                      kPresentationDisableProcessSwitching | kPresentationDisableForceQuit |
                                      kPresentationDisableSessionTermination | kPresentationDisableHideApplication);
    EXPECT_EQ(kKioskPresentation, 506u);
    EXPECT_EQ(kKioskCollection, kCollectionCanJoinAllSpaces | kCollectionStationary | kCollectionFullScreenAuxiliary);
    struct Case { uint64_t mask; uint64_t kiosk; } cases[] = {
        {0xF, 0x1}, {0x1, 0x1}, {0x0, 0x0}, {0x8000 | 0xF, 0x8001}, {0xE, 0x0},
    };
    for (const auto& c : cases) {
        const WindowRecord r = kioskRecord(c.mask, {QRect(0, 0, 10, 10)});
        EXPECT_EQ(r.styleMask, c.kiosk) << c.mask;
        EXPECT_EQ(r.level, 1000);
        EXPECT_EQ(r.collection, 0x111u);
    }
    EXPECT_EQ(unionOfScreens({}), QRect());
    EXPECT_EQ(unionOfScreens({QRect(0, 0, 1280, 800), QRect(1280, -100, 1024, 768)}), QRect(0, -100, 2304, 900));
}

TEST(KioskValues, RecordOfAWindowAndBack)
{
    FakeWindow w;
    w.windowStyle = WindowStyle{true, true, false, true, true};
    w.onTop = true;
    w.allWorkspaces = true;
    w.rect = QRect(1, 2, 3, 4);
    const WindowRecord r = recordOf(w);
    EXPECT_EQ(r.styleMask, kStyleTitled | kStyleClosable | kStyleResizable);
    EXPECT_EQ(r.level, kFloatingLevel);
    EXPECT_EQ(r.collection, kCollectionCanJoinAllSpaces);
    FakeWindow other;
    applyRecord(other, r, true);
    EXPECT_EQ(recordOf(other), r);
    EXPECT_TRUE(other.windowStyle.movable);
}

TEST_F(KioskFixture, OnOnOffRestoresTheFirstSavedState)
{
    window.onTop = false;
    window.windowStyle.titleBar = false;  // a strip-mode window
    const Snapshot before = snapshot();

    ASSERT_TRUE(kiosk.set(true));
    EXPECT_TRUE(kiosk.isOn());
    EXPECT_EQ(window.rect, QRect(0, 0, 1280, 800));
    EXPECT_TRUE(window.onTop);
    EXPECT_TRUE(window.allWorkspaces);
    EXPECT_FALSE(window.windowStyle.closable);
    EXPECT_FALSE(window.windowStyle.minimizable);
    EXPECT_FALSE(window.windowStyle.resizable);
    EXPECT_FALSE(window.windowStyle.movable);
    EXPECT_EQ(system.options, kKioskPresentation);
    EXPECT_GE(system.activations, 1);

    window.rect = QRect(5, 5, 100, 100);  // something moved it meanwhile
    ASSERT_TRUE(kiosk.set(true));
    EXPECT_EQ(window.rect, QRect(0, 0, 1280, 800));

    ASSERT_TRUE(kiosk.set(false));
    EXPECT_FALSE(kiosk.isOn());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(system.options, 0u);
    EXPECT_FALSE(kiosk.saved().has_value());
}

TEST_F(KioskFixture, OffWithoutOnChangesNothing)
{
    const Snapshot before = snapshot();
    window.calls.clear();
    EXPECT_TRUE(kiosk.set(false));
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(system.optionsSet.empty());
}

TEST_F(KioskFixture, FullScreenIsLeftAndTheStateBeforeIsRestored)
{
    window.fullScreen = true;
    ASSERT_TRUE(kiosk.set(true));
    EXPECT_FALSE(window.fullScreen);
    ASSERT_TRUE(kiosk.saved());
    EXPECT_EQ(kiosk.saved()->styleMask & kStyleFullScreen, 0u);
    ASSERT_TRUE(kiosk.set(false));
    EXPECT_EQ(window.rect, QRect(420, 60, 440, 680));
    EXPECT_FALSE(window.fullScreen);
}

TEST_F(KioskFixture, CoversScreensOfDifferentSize)
{
    system.screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    ASSERT_TRUE(kiosk.set(true));
    EXPECT_EQ(window.rect, QRect(0, 0, 3200, 1080));
}

TEST_F(KioskFixture, AnswersFalseWhenInputCannotBeHeld)
{
    system.failGrab = true;
    EXPECT_FALSE(kiosk.set(true));
    // Still on: quitting stays refused and the UI's fallback runs on top of it.
    EXPECT_TRUE(kiosk.isOn());
    system.failGrab = false;
    EXPECT_TRUE(kiosk.set(false));
    EXPECT_EQ(window.rect, QRect(420, 60, 440, 680));
}
