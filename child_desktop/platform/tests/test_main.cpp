// gtest entry with a QApplication; a GLib critical fails the test that was running.
#include "wdn/testing/glib_criticals.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Test discovery runs the binary outside the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    wdn::test::failOnGlibCriticals();
    return RUN_ALL_TESTS();
}
