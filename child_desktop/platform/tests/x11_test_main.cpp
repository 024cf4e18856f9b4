#include <QApplication>

#include <gtest/gtest.h>

// Tests of the X11 backends: on the X server named by DISPLAY whatever platform the environment
// asks for; without one they skip.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
