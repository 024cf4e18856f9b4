#include "wdn/testing/glib_criticals.h"

#include <QApplication>

// Tests of the X11 backends: on the X server named by DISPLAY whatever platform the environment
// asks for; without one they skip. A GLib critical fails the test that was running.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    wdn::test::failOnGlibCriticals();
    return RUN_ALL_TESTS();
}
