// Every sheet a document window opens, opened through the window's own commands, and the standard
// file panels: each is a dialog of the window system transient for its document window and modal
// to it, whose title bar offers only the close button (no minimise or maximise), of fixed size where
// it is not a file panel. Under an X server the same is read back from the window properties the
// window manager reads (xprop): the window type, WM_TRANSIENT_FOR, the Motif hints and the size
// hints.
#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <functional>

#include "base/sheet_host.h"
#include "document/document_panels.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "window_commands.h"

using namespace orvik;

namespace {

// The Motif hints' function bits, as the window manager reads them.
constexpr unsigned long kMwmFunctionsFlag = 1, kFuncAll = 1, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16,
                        kFuncClose = 32;

class SheetsTest : public edtest::CommandWindowTest {
protected:
    struct Opened {
        const char* what;
        std::function<void()> open;
        const char* name;  // the dialog's object name
    };

    // Each sheet of the window, opened as the user opens it.
    std::vector<Opened> sheets() {
        return {
            {"Recognise Text", [this] { run("showOCR:"); }, "sheet"},
            {"Reduce File Size", [this] { run("showOptimize:"); }, "sheet"},
            {"Save as Optimized PDF", [this] { run("showOptimizedSave:"); }, "optimizedSaveSheet"},
            {"Document Properties", [this] { run("showProperties:"); }, "propertiesSheet"},
            {"Split Document", [this] { run("splitDocument:", 0, {0}); }, "splitSheet"},
            {"Replace Colour", [this] { run("showReplaceColor:"); }, "replaceColorSheet"},
            {"Crop (after drawing the area)",
             [this] {
                 window->confirmCrop(PdfRect{72, 72, 300, 400}, 0);
             },
             "cropSheet"},
        };
    }

    static void expectSheetFlags(QWidget* dialog, QWidget* window, bool fixedSize) {
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr, window);
        EXPECT_NE(dialog->windowModality(), Qt::NonModal);
        if (fixedSize) {
            EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
        }
    }

    // The properties of a shown top-level window, as xprop prints them.
    static std::string xprops(QWidget* w) {
        return fixtures::runCommand("xprop -id " + std::to_string(w->window()->winId()) + " 2>&1");
    }
    static void expectWindowManagerSeesASheet(QWidget* dialog, QWidget* window, bool fixedSize) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const QString props = QString::fromStdString(xprops(dialog));
        SCOPED_TRACE(props.toStdString());
        const QRegularExpressionMatch type =
            QRegularExpression(QStringLiteral("_NET_WM_WINDOW_TYPE\\(ATOM\\) = (\\w+)")).match(props);
        EXPECT_EQ(type.captured(1), QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG"));
        const QRegularExpressionMatch transient =
            QRegularExpression(QStringLiteral("WM_TRANSIENT_FOR\\(WINDOW\\): window id # (0x[0-9a-f]+)")).match(props);
        ASSERT_TRUE(transient.hasMatch());
        EXPECT_EQ(transient.captured(1).toULongLong(nullptr, 16), window->winId());
        const QRegularExpressionMatch mwm =
            QRegularExpression(QStringLiteral("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = (0x[0-9a-f]+), (0x[0-9a-f]+)"))
                .match(props);
        ASSERT_TRUE(mwm.hasMatch());
        const unsigned long flags = mwm.captured(1).toULong(nullptr, 16),
                            functions = mwm.captured(2).toULong(nullptr, 16);
        EXPECT_TRUE(flags & kMwmFunctionsFlag);
        EXPECT_FALSE(functions & kFuncAll);
        EXPECT_TRUE(functions & kFuncClose);
        EXPECT_TRUE(functions & kFuncMove);
        EXPECT_FALSE(functions & (kFuncMinimize | kFuncMaximize));
        if (fixedSize) {
            // The size hints say the window cannot be resized: the window manager offers no
            // resizing and no maximise.
            const QRegularExpressionMatch min =
                QRegularExpression(QStringLiteral("program specified minimum size: (\\d+) by (\\d+)")).match(props);
            const QRegularExpressionMatch max =
                QRegularExpression(QStringLiteral("program specified maximum size: (\\d+) by (\\d+)")).match(props);
            ASSERT_TRUE(min.hasMatch() && max.hasMatch());
            EXPECT_EQ(min.captured(0).section(u':', 1), max.captured(0).section(u':', 1));
        }
    }

    // Opens every sheet and file panel of a window on a document and checks each with check.
    void checkEverySheet(const std::function<void(QWidget* dialog, bool fixedSize)>& check) {
        fixtures::writeTextPdf(path("doc.pdf"), 3);
        open(path("doc.pdf"));
        window->resize(1200, 800);
        window->show();
        QApplication::setActiveWindow(window);
        for (const Opened& s : sheets()) {
            SCOPED_TRACE(s.what);
            s.open();
            QDialog* dialog = sheet(s.name);
            ASSERT_TRUE(dialog);
            check(dialog, true);
            QPointer<QDialog> gone(dialog);
            SheetHost::end(dialog);
            dialog->close();
            ASSERT_TRUE(edtest::waitUntil([&] { return gone.isNull(); }));
        }

        // The file panels and the print dialog, as the desktop shows them (no scripted stand-in):
        // each is checked once shown, then cancelled.
        StandardWindowPanels windowPanels;
        StandardDocumentPanels documentPanels;
        QPrinter printer;
        const std::vector<std::pair<const char*, std::function<void()>>> panels = {
            {"Save", [&] { windowPanels.saveFile(window, {}); }},
            {"Open", [&] { windowPanels.openFiles(window, QStringLiteral("Insert"), FilePick::one, {}); }},
            {"Choose a folder", [&] { windowPanels.chooseFolder(window, QStringLiteral("Split"), {}); }},
            {"Save a Copy",
             [&] {
                 documentPanels.savePath(window, QStringLiteral("Save a Copy"), QString::fromStdString(path("c.pdf")));
             }},
            {"Open a document", [&] { documentPanels.openPath(window); }},
            {"Print", [&] { windowPanels.askPrint(window, printer, 3, 0); }},
        };
        for (const auto& [what, ask] : panels) {
            SCOPED_TRACE(what);
            bool seen = false;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible() || seen) return;
                seen = true;
                check(dialog, false);
                dialog->reject();
            });
            poll.start(50);
            ask();
            poll.stop();
            EXPECT_TRUE(seen);
        }
    }
};

}  // namespace

TEST_F(SheetsTest, EverySheetAndFilePanelIsADialogOfItsWindowWithOnlyACloseButton) {
    checkEverySheet([this](QWidget* dialog, bool fixedSize) { expectSheetFlags(dialog, window, fixedSize); });
}

TEST_F(SheetsTest, UnderXvfbTheWindowManagerIsToldEachSheetIsAFixedDialogOfItsWindowWithOnlyAClose) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    checkEverySheet([this](QWidget* dialog, bool fixedSize) {
        expectSheetFlags(dialog, window, fixedSize);
        expectWindowManagerSeesASheet(dialog, window, fixedSize);
    });
}
