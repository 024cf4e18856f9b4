#include "x11_env.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery only lists the tests.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    wdn::shell::x11test::Desktop desktop;
    if (!wdn::shell::x11test::startDesktop(desktop)) {
        std::fprintf(stderr, "cannot start Xvfb with a window manager\n");
        wdn::shell::x11test::stopDesktop(desktop);
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    wdn::shell::x11test::stopDesktop(desktop);
    return rc;
}
