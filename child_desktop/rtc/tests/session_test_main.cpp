// gtest entry for tests that run sessions over the real media stack and need Qt's event loop
// but no GUI: a GLib critical fails the test that was running (glib_criticals.h).
#include "glib_criticals.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    wdn::test::failOnGlibCriticals();
    return RUN_ALL_TESTS();
}
