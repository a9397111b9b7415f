// The real panels of the window's commands, shown and answered through their widgets: a save
// panel shows its message whole above the panel (a note such as Remove Password's is read there,
// not cut short in a title) and still proposes its name and folder; the panels of a document's
// window start in the document's folder.
#include "window/window_panels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <climits>

#include "base/alerts.h"
#include "fixtures/pdf_builder.h"
#include "test_util.h"
#include "window_fixture.h"

namespace {

TEST(WindowPanels, ASavePanelShowsItsMessageWholeAboveThePanel) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString note = QStringLiteral(
        "The password this PDF was opened with will be taken off the copy, so it opens with no password.\n\n"
        "Removed: printing, copying.");
    struct Seen {
        QString title, message, folder;
        bool messageShown = false, wraps = false, messageFirst = false;
        QStringList files;
    } seen;
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* panel = qobject_cast<QFileDialog*>(w);
            if (!panel || !panel->isVisible() || answered) continue;
            answered = true;
            seen.title = panel->windowTitle();
            seen.folder = panel->directory().absolutePath();
            seen.files = panel->selectedFiles();
            if (auto* label = panel->findChild<QLabel*>(QStringLiteral("saveMessage"))) {
                seen.message = label->text();
                seen.messageShown = label->isVisible();
                seen.wraps = label->wordWrap();
                // Above everything else the panel shows.
                int lowestTop = INT_MAX;
                for (QWidget* other : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                    if (other != label && other->isVisible()) lowestTop = std::min(lowestTop, other->y());
                seen.messageFirst = label->y() < lowestTop;
            }
            panel->reject();
        }
    });
    poll.start(20);
    orvik::StandardWindowPanels panels;
    orvik::WindowPanels::SaveRequest request;
    request.message = note;
    request.proposedName = QStringLiteral("Report (unlocked).pdf");
    request.folder = dir.path();
    request.filters = {QStringLiteral("PDF documents (*.pdf)")};
    EXPECT_FALSE(panels.saveFile(nullptr, request).has_value());  // cancelled
    poll.stop();
    ASSERT_TRUE(answered);
    EXPECT_EQ(seen.title, "Save");
    EXPECT_EQ(seen.message, note);
    EXPECT_TRUE(seen.messageShown);
    EXPECT_TRUE(seen.wraps);
    EXPECT_TRUE(seen.messageFirst);
    EXPECT_EQ(seen.folder, QDir(dir.path()).absolutePath());
    ASSERT_EQ(seen.files.size(), 1);
    EXPECT_EQ(QFileInfo(seen.files[0]).fileName(), "Report (unlocked).pdf");
}

// A message box with a short message is still as wide as its title bar needs, so the window
// manager does not cut the application's name short.
TEST(Alerts, AShortMessageBoxKeepsItsTitleWhole) {
    orvik::Alerts::info(QStringLiteral("Done."), QStringLiteral("OK"), nullptr);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(edtest::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        return box != nullptr;
    }));
    const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
    EXPECT_GE(box->width(), fm.horizontalAdvance(box->windowTitle()) + 160);
    box->close();
}

// Answers the first file panel that shows with cancel, after reading where it started.
class FolderOfPanel {
public:
    FolderOfPanel() {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* panel = qobject_cast<QFileDialog*>(w);
                if (!panel || !panel->isVisible()) continue;
                folders.push_back(panel->directory().absolutePath());
                panel->reject();
            }
        });
        poll_.start(20);
    }
    std::vector<QString> folders;

private:
    QTimer poll_;
};

class DocumentFolderTest : public edtest::WindowFixture {};

TEST_F(DocumentFolderTest, ThePanelsOfADocumentWindowStartInItsFolder) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("papers"));
    const std::string file = dir.filePath("papers/letter.pdf").toStdString();
    fixtures::writeTextPdf(file, 1);
    orvik::MainWindowController* window = open(file, true);
    const QString folder = QDir(dir.filePath("papers")).absolutePath();
    orvik::StandardWindowPanels panels;
    FolderOfPanel seen;
    EXPECT_TRUE(panels.openFiles(window, QStringLiteral("Insert"), orvik::FilePick::several, QString()).isEmpty());
    EXPECT_FALSE(panels.chooseFolder(window, QStringLiteral("Extract"), QStringLiteral("Choose a folder")));
    orvik::WindowPanels::SaveRequest request;
    request.proposedName = QStringLiteral("letter.docx");
    EXPECT_FALSE(panels.saveFile(window, request));
    EXPECT_EQ(seen.folders, (std::vector<QString>{folder, folder, folder}));
}

}  // namespace
