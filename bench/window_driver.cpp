#include "window_driver.h"

#include <QSettings>
#include <QTemporaryDir>

namespace bench {

QApplication& guiApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    static int argc = 1;
    static char name[] = "ovpdf_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void privateSettings() {
    if (qEnvironmentVariableIsEmpty("ORVIK_ROOT")) qputenv("ORVIK_ROOT", ORVIK_BUILD_ROOT);
    static QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

}  // namespace bench
