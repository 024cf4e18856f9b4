#include "wdn/ui/app_frame.h"

#include "wdn/i18n.h"
#include "wdn/platform/fake/window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::ui;
using wdn::platform::fake::FakeWindow;

TEST(AppFrame, NormalWindowBeforeItsFirstShowing)
{
    for (bool background : {false, true}) {
        FakeWindow w;
        w.fullScreen = true;
        w.maximized = true;
        w.minimized = true;
        w.workArea = QRect(0, 0, 1280, 800);
        setUpMainWindow(w, background);
        EXPECT_FALSE(w.fullScreen);
        EXPECT_FALSE(w.maximized);
        EXPECT_FALSE(w.minimized);
        EXPECT_EQ(w.rect, QRect(420, 60, 440, 680));
        EXPECT_EQ(w.minSize, QSize(380, 520));
        EXPECT_EQ(w.title, "Wardlyn");
        EXPECT_EQ(w.visible, !background);
        EXPECT_TRUE(w.preventClose);
        // The window is shaped before it is shown, and closing is held from then on.
        const auto show = std::find(w.calls.begin(), w.calls.end(), "show");
        EXPECT_LT(std::find(w.calls.begin(), w.calls.end(), "size"), show);
        EXPECT_EQ(w.calls.back(), "preventClose");
    }
}

TEST(AppFrame, CloseHidesOnlyInNormalMode)
{
    FakeWindow w;
    setUpMainWindow(w, false);
    ChildApp app({});
    app.followCloseEvents(w);
    for (auto mode : {WindowMode::Strip, WindowMode::Lock}) {
        app.setWindowMode(mode);
        w.userClose();
        EXPECT_TRUE(w.visible);
    }
    app.setWindowMode(WindowMode::Normal);
    w.userClose();
    EXPECT_FALSE(w.visible);

    // A root view that is gone no longer listens.
    w.show();
    {
        ChildApp gone({});
        gone.followCloseEvents(w);
    }
    app.setWindowMode(WindowMode::Lock);
    w.userClose();
    EXPECT_TRUE(w.visible);
}

TEST(AppFrame, LanguageFromTheLocale)
{
    struct Case { const char* locale; const char* language; } cases[] = {
        {"pt_BR", "pt"}, {"de_DE", "de"}, {"ar_EG", "ar"}, {"nl_NL", "vi"}, {"C", "vi"}, {"", "vi"}, {"en_US", "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(applyLocaleLanguage(c.locale), c.language) << c.locale;
        EXPECT_EQ(coreLanguage(), c.language);
        EXPECT_EQ(AppLanguage::instance().value(), c.language);
    }
}

TEST(AppFrame, LanguageChangeRebuildsTheAppKeepingWhatModelsHold)
{
    applyLocaleLanguage("en_US");
    int modelState = 0;  // stands for a model the page owner keeps outside the widgets
    ChildApp app([&](QWidget* parent) {
        ++modelState;
        return new QLabel(QString::fromStdString(coreLanguage()), parent);
    });
    EXPECT_EQ(app.builds(), 1);
    QSignalSpy spy(&AppLanguage::instance(), &AppLanguage::changed);
    QWidget* before = app.homePage();

    applyLocaleLanguage("fr_FR");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(app.builds(), 2);
    EXPECT_NE(app.homePage(), before);
    EXPECT_EQ(qobject_cast<QLabel*>(app.homePage())->text(), "fr");
    EXPECT_EQ(app.locale().name().left(2), "fr");
    EXPECT_EQ(modelState, 2);

    applyLocaleLanguage("fr_CA");  // same language: nothing to rebuild
    EXPECT_EQ(app.builds(), 2);

    applyLocaleLanguage("ar_EG");
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    applyLocaleLanguage("en_US");
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    QCoreApplication::processEvents();
}
