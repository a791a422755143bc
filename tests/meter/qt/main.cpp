// Runs the desktop tests on Qt's offscreen platform (unless the caller chose
// another), with the program's home and runtime directories in a temporary
// directory so that no real settings, logs or running copy are touched.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    tv::test::TempDir home;
    ::setenv("TALLYVANE_HOME", home.Path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);  // the application profile
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
