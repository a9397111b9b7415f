// Editor tests need a QApplication; they run on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "overlay/overlay.h"
#include "tools/document_tools.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen desktop: a 1440 x 900 screen with a 1920 x 1080 one to its right, so windows
    // are placed as on a real desktop.
    const QString screens = QDir::temp().filePath(QStringLiteral("orvik-test-screens-%1.json").arg(getpid()));
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        QFile config(screens);
        if (config.open(QIODevice::WriteOnly) &&
            config.write(R"({"screens": [
                {"name": "Main", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "dpr": 1},
                {"name": "Side", "x": 1440, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1}]})") >
                0 &&
            config.flush()) {
            qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toLocal8Bit());
        }
    }
    // Settings and other per-user files go to a test location, never the developer's own.
    QStandardPaths::setTestModeEnabled(true);
    // The shared engine client finds the build tree's engine through ORVIK_ROOT.
    if (qEnvironmentVariableIsEmpty("ORVIK_ROOT")) qputenv("ORVIK_ROOT", ORVIK_BUILD_ROOT);
    // Video goes through the FFmpeg media backend, as in the application.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    // Each test process has settings of its own: ctest runs tests side by side.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QFile::remove(screens);  // read at start-up
    // Windows get their editing layer, as in the application.
    orvik::Overlay::install();
    orvik::DocumentTools::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
