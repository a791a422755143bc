// Runs the desktop tests on Qt's offscreen platform (unless the caller chose
// another), with the program's home and runtime directories in a temporary
// directory so that no real settings, logs or running copy are touched.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/temp_dir.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the thread checker: its locks are invisible to it, so
// the memory Qt's own worker threads (image conversion, the thread pool)
// touch would be reported as races. Only accesses made by our instrumented
// code are checked.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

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
