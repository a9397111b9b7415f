// The application's entry: the application object, the one delegate, the files named on the
// command line (how a Linux file manager hands files to an application), and a clean end on
// SIGTERM and SIGINT so no work folder with decrypted version files is left behind.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include "app/app_delegate.h"
#include "base/values.h"
#include "document/document_controller.h"
#include "pdfcore/context.h"
#include "window/main_window_controller.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    char c = 1;
    (void)!::write(signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Video plays through the FFmpeg media backend: the default one here fails on files it cannot
    // open by crashing the process instead of reporting an error.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    // What page readings and paintings in progress may hold together (each has its own cap too):
    // a page that claims gigabytes fails to draw instead of taking them.
    pdfcore::AllocationBudget::setProcessLimit(size_t(2) << 30);
    QApplication::setOrganizationName(QStringLiteral("Orvik"));
    QApplication::setApplicationName(QStringLiteral("Orvik PDF Editor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvik PDF Editor"));
    QApplication::setApplicationVersion(QStringLiteral(ORVIK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("orvik-pdf-editor"));
    QApplication::setWindowIcon(orvik::symbol(QStringLiteral("app-icon")));
    // The start window comes back when the last document closes; quitting is the delegate's call.
    QApplication::setQuitOnLastWindowClosed(false);

    orvik::AppDelegate delegate;
    orvik::DocumentController::shared().setWindowFactory(
        [&delegate](orvik::PDFEditorDocument* doc) -> QWidget* { return delegate.openWindow(doc); });

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate] {
            char c;
            (void)!::read(signalPipe[0], &c, 1);
            delegate.terminateNow();
        });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    }

    QStringList files = QApplication::arguments().mid(1);
    files.erase(std::remove_if(files.begin(), files.end(), [](const QString& a) { return a.startsWith(u'-'); }),
                files.end());
    delegate.applicationDidFinishLaunching(files);
    return QApplication::exec();
}
