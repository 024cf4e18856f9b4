// The talk and camera banners: titles, lines, colours, the reply button and the preview, and
// their strips beside the others.
#include "camera/camera_banner.h"
#include "talk/talk_banner.h"

#include "wdn/i18n.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::ui;

namespace {

struct English : ::testing::Test {
    void SetUp() override { setCoreLanguage("en"); }
};

using TalkBannerTest = English;
using CameraBannerTest = English;

TEST_F(TalkBannerTest, Titles)
{
    struct Case {
        TalkBannerState s;
        const char* title;
    };
    const Case cases[] = {
        {{std::string("Mum"), false, false, false}, "Your parents are about to talk to you"},
        {{std::string("Mum"), true, false, false}, "Mum is talking to you through the speakers"},
        {{std::nullopt, true, false, false}, "Your parent is speaking…"},
        {{std::string(""), true, false, false}, "Your parent is speaking…"},
        // Speaking wins, connected or not.
        {{std::string("Mum"), false, true, false}, "Your parent is speaking…"},
        {{std::string("Mum"), true, true, true}, "Your parent is speaking…"},
    };
    for (const auto& c : cases) EXPECT_EQ(TalkBanner::titleFor(c.s), QString::fromUtf8(c.title));
}

TEST_F(TalkBannerTest, NotConnectedHasNoReplyButton)
{
    TalkBanner b({std::string("Mum"), false, false, false}, {});
    EXPECT_FALSE(b.replyButton());
    EXPECT_EQ(b.micLine(), QString::fromUtf8("Your microphone is off. Your parents can’t hear you."));
    EXPECT_EQ(b.height(), 52);
}

TEST_F(TalkBannerTest, ReplyButtonTurnsTheMicrophoneOnAndTheStripRed)
{
    std::vector<bool> asked;
    TalkBanner off({std::string("Mum"), true, false, false}, [&](bool on) { asked.push_back(on); });
    ASSERT_TRUE(off.replyButton());
    EXPECT_EQ(off.replyButton()->toolTip(), "Talk to parents");
    EXPECT_EQ(TalkBanner::colourFor({std::nullopt, true, false, false}), QColor(0x1D, 0x6B, 0x5C));
    QTest::mouseClick(off.replyButton(), Qt::LeftButton);
    TalkBanner on({std::string("Mum"), true, false, true}, [&](bool v) { asked.push_back(v); });
    EXPECT_EQ(on.replyButton()->toolTip(), "Turn mic off");
    EXPECT_EQ(on.micLine(), "Microphone on: your parents can hear you");
    EXPECT_EQ(TalkBanner::colourFor({std::nullopt, true, false, true}), QColor(0xB9, 0x1C, 0x1C));
    QTest::mouseClick(on.replyButton(), Qt::LeftButton);
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}

TEST_F(TalkBannerTest, PulseRunsOnlyWhileTheParentSpeaks)
{
    SpeakerPulse pulse(true);
    EXPECT_TRUE(pulse.animating());
    QTest::qWait(SpeakerPulse::kPeriodMs + 150);
    EXPECT_TRUE(pulse.animating());  // back and forth, over and over
    EXPECT_GE(pulse.scale(), 0.85);
    EXPECT_LE(pulse.scale(), 1.2);
    pulse.setOn(false);
    EXPECT_FALSE(pulse.animating());
    EXPECT_EQ(pulse.scale(), 1.0);
    pulse.setOn(true);
    EXPECT_TRUE(pulse.animating());
    TalkBanner quiet({std::nullopt, true, false, false}, {});
    EXPECT_FALSE(quiet.pulse()->animating());
}

TEST_F(TalkBannerTest, NamesAreShownAsPlainText)
{
    TalkBanner b({std::string("<b>Mum</b>"), true, false, false}, {});
    auto* title = b.findChild<QLabel*>("talkTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(b.title(), "<b>Mum</b> is talking to you through the speakers");
}

TEST_F(CameraBannerTest, Lines)
{
    struct Case {
        CameraBannerState s;
        const char* main;
        const char* second;
        bool red;
    };
    const Case cases[] = {
        {{std::string("Dad"), false, false, std::nullopt, nullptr}, "Your parents are about to view this camera", "", false},
        {{std::string("Dad"), true, false, std::nullopt, nullptr}, "Dad is viewing the camera", "", false},
        {{std::nullopt, true, false, std::nullopt, nullptr}, "Your parents are viewing the camera", "", false},
        {{std::string(""), true, true, std::nullopt, nullptr}, "Your parents are viewing the camera",
         "Microphone on: your parents can hear sound here", true},
        {{std::nullopt, true, false, std::string("camera_busy"), nullptr}, "Your parents are viewing the camera",
         "The camera is being used by another app.", false},
        // No camera hides the microphone line, but the band stays red.
        {{std::nullopt, true, true, std::string("no_camera"), nullptr}, "Your parents are viewing the camera",
         "This computer has no camera.", true},
    };
    for (const auto& c : cases) {
        CameraBanner b(c.s);
        EXPECT_EQ(b.mainLine(), QString::fromUtf8(c.main));
        EXPECT_EQ(b.secondLine(), QString::fromUtf8(c.second));
        EXPECT_EQ(CameraBanner::colourFor(c.s) == QColor(0xB9, 0x1C, 0x1C), c.red) << c.main;
        EXPECT_EQ(b.height(), 34);
        EXPECT_FALSE(b.showsPreview());
    }
}

TEST_F(CameraBannerTest, PreviewWhileTheCameraSends)
{
    rtc::VideoRenderer renderer;
    // A busy error after a good opening keeps the earlier picture beside the busy text.
    CameraBanner b({std::nullopt, true, false, std::string("camera_busy"), &renderer});
    EXPECT_TRUE(b.showsPreview());
    EXPECT_EQ(b.secondLine(), "The camera is being used by another app.");
    auto* preview = b.findChild<QWidget*>("cameraPreview");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->size(), QSize(38, 24));
    // Mirrored: the picture's left half (red) shows on the right.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x) picture.setPixel(x, y, qRgb(255, 0, 0));
    renderer.present(picture);
    const QImage shown = preview->grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(30, 12)), QColor(Qt::red));
    EXPECT_EQ(QColor(shown.pixel(8, 12)), QColor(Qt::blue));
}

}  // namespace
