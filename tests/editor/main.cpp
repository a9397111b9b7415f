// Editor tests need a QApplication; they run on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and other per-user files go to a test location, never the developer's own.
    QStandardPaths::setTestModeEnabled(true);
    // The shared engine client finds the build tree's engine through ORVIK_ROOT.
    if (qEnvironmentVariableIsEmpty("ORVIK_ROOT")) qputenv("ORVIK_ROOT", ORVIK_BUILD_ROOT);
    QApplication app(argc, argv);
    // Each test process has settings of its own: ctest runs tests side by side.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
