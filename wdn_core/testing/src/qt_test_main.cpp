// gtest entry for tests that need Qt's event loop but no GUI: a GLib critical fails the test
// that was running.
#include "wdn/testing/glib_criticals.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    wdn::test::failOnGlibCriticals();
    return RUN_ALL_TESTS();
}
