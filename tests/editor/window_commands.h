// What the tests of the window's commands share: scripted answers for the window's panels (and a
// record of what each panel was asked), and a document opened in its window with the real engine.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPrinter>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alert_recorder.h"
#include "document/pdf_editor_document.h"
#include "pdfview/editor_pdf_view.h"
#include "test_util.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"
#include "window/window_panels.h"
#include "window_fixture.h"

namespace edtest {

class ScriptedWindowPanels : public orvik::WindowPanels {
public:
    ScriptedWindowPanels() { orvik::WindowPanels::setForTesting(this); }
    ~ScriptedWindowPanels() override { orvik::WindowPanels::setForTesting(nullptr); }

    QStringList openFiles(QWidget*, const QString& message, orvik::FilePick pick, const QString& filter) override {
        openAsked.push_back({message, filter, pick == orvik::FilePick::several});
        if (opens.empty()) return {};
        QStringList a = opens.front();
        opens.pop_front();
        return a;
    }
    std::optional<QString> chooseFolder(QWidget*, const QString& prompt, const QString& message) override {
        folderAsked.push_back({prompt, message});
        return next(folders);
    }
    std::optional<SaveChoice> saveFile(QWidget*, const SaveRequest& request) override {
        saveAsked.push_back(request);
        return next(saves);
    }
    int choose(QWidget*, const QString& message, const QString& informative, const QStringList& buttons) override {
        chooseAsked.push_back({message, informative, buttons});
        if (choices.empty()) return -1;
        int a = choices.front();
        choices.pop_front();
        return a;
    }
    void reveal(const QStringList& paths) override { revealed.push_back(paths); }
    std::optional<QString> askNote(QWidget*, const QString& title, const QString& text) override {
        noteAsked.push_back({title, text});
        return next(notes);
    }

    std::optional<orvik::Json> askLink(QWidget*, int pageCount) override {
        linkAsked.push_back(pageCount);
        return next(links);
    }
    std::optional<PrintChoice> askPrint(QWidget*, QPrinter& printer, int pageCount, int current) override {
        printAsked.push_back({pageCount, current});
        if (!printAnswer) return std::nullopt;
        return printAnswer(printer);
    }

    template <typename T>
    static std::optional<T> next(std::deque<std::optional<T>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = q.front();
        q.pop_front();
        return v;
    }

    struct OpenAsked {
        QString message, filter;
        bool multiple;
    };
    struct Asked {
        QString first, second;
    };
    struct ChooseAsked {
        QString message, informative;
        QStringList buttons;
    };
    // Answers, in order; an empty queue answers Cancel.
    std::deque<QStringList> opens;
    std::deque<std::optional<QString>> folders, notes;
    std::deque<std::optional<SaveChoice>> saves;
    std::deque<int> choices;
    std::deque<std::optional<orvik::Json>> links;
    // What was asked and shown.
    std::vector<OpenAsked> openAsked;
    std::vector<Asked> folderAsked, noteAsked;
    std::vector<SaveRequest> saveAsked;
    std::vector<ChooseAsked> chooseAsked;
    std::vector<QStringList> revealed;
    std::vector<int> linkAsked;
    // The print dialog: sets what the user chose on the printer and answers where it goes, or
    // nullopt for Cancel.
    std::function<std::optional<PrintChoice>(QPrinter&)> printAnswer;
    std::vector<std::pair<int, int>> printAsked;  // page count, current page
};

// A document in its window, with the real engine; panels and alerts answered from scripts.
class CommandWindowTest : public WindowFixture {
protected:
    // The document knows its file, as one opened from disk does.
    orvik::MainWindowController* open(const std::string& file) {
        window = WindowFixture::open(file, true);
        QObject::connect(window, &orvik::MainWindowController::pagesToSelect, window,
                         [this](const std::vector<int>& pages) { selected.push_back(pages); });
        return window;
    }

    // Runs a command of the window as its menu item (or page menu entry) does.
    bool run(const char* id, int tag = 0, std::vector<int> pages = {}) {
        return orvik::ActionTable::shared().perform(QString::fromLatin1(id), tag, window, std::move(pages));
    }
    // Waits until no request runs and the done steps (and the selections they post) have run.
    bool settle(int timeoutMs = 60000) {
        bool idle = waitUntil([&] { return !doc->busy(); }, timeoutMs);
        spin(30);
        return idle && !doc->busy();
    }
    // Waits for the undo stack to reach n steps and the document to be idle.
    bool waitForSteps(int n, int timeoutMs = 60000) {
        return waitUntil([&] { return doc->undoStack()->count() >= n && !doc->busy(); }, timeoutMs) && settle();
    }
    std::vector<QString> undoLabels() const {
        std::vector<QString> out;
        for (int i = 0; i < doc->undoStack()->count(); ++i) out.push_back(doc->undoStack()->text(i));
        return out;
    }
    // The dialog of that name shown on the window, once it is there.
    QDialog* sheet(const char* name) {
        QDialog* found = nullptr;
        waitUntil(
            [&] { return (found = window->findChild<QDialog*>(QString::fromLatin1(name))) && found->isVisible(); });
        return found;
    }

    std::string current() const { return doc->current().toStdString(); }

    orvik::MainWindowController* window = nullptr;
    AlertRecorder alerts;
    ScriptedWindowPanels panels;
    std::vector<std::vector<int>> selected;  // every pagesToSelect, in order
};

// The visible titles of a menu's entries ("-" for a separator), and whether each is enabled.
inline std::vector<std::string> menuTitles(const QMenu& menu) {
    std::vector<std::string> out;
    for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
}

}  // namespace edtest
