// Editor tests need a QApplication; they run on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and other per-user files go to a test location, never the developer's own.
    QStandardPaths::setTestModeEnabled(true);
    // The shared engine client finds the build tree's engine through ORVIK_ROOT.
    if (qEnvironmentVariableIsEmpty("ORVIK_ROOT")) qputenv("ORVIK_ROOT", ORVIK_BUILD_ROOT);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
