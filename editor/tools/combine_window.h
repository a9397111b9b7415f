// The window that makes one new PDF from files: the user gathers files (the panel, or drops from
// the file manager where they land in the list), puts them in order (dragging rows, or the arrow
// buttons), and "Create PDF" or "Combine" hands them to the engine; the result opens as a new
// untitled document and the window closes. It belongs to no document; several can be open.
#pragma once

#include <QListWidget>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>
#include <vector>

#include "base/json.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace orvik {

// The list of files: rows dragged within it move, files dropped on it from outside are inserted
// where they are dropped (at the end when dropped below the last row).
class CombineList : public QListWidget {
    Q_OBJECT
public:
    explicit CombineList(QWidget* parent = nullptr);
    // The files in the list's order; the same file may be listed more than once.
    QStringList files() const;
    // Inserts files before row (-1: at the end).
    void insertFiles(const QStringList& files, int row = -1);

signals:
    void filesChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

class CombineWindow : public QWidget {
    Q_OBJECT
public:
    // Opens a new window titled title (which names the action button: "Combine" for a title that
    // begins with "Combine", else "Create PDF") holding files, centred on the screen.
    static CombineWindow* show(const QString& title, const QStringList& files = {});
    // The combine windows that are open, oldest first.
    static std::vector<CombineWindow*> open();

    CombineList* list() const { return list_; }
    bool bookmarks() const;
    bool running() const { return running_; }
    QString status() const;

    // "Add Files…": the open panel; the chosen files go to the end of the list.
    void add();
    // Removes the selected rows.
    void removeSelected();
    // Moves the one selected row up (-1) or down (+1) by one place; the selection follows it.
    void moveSelected(int by);
    // The action button: asks for the password of each protected PDF in the list, then sends
    // "create.from_files". Nothing with an empty list or while a request runs.
    void create();

private:
    explicit CombineWindow(const QString& title);
    void refresh();
    void finished(const QString& out, const QString& name, bool ok, const QString& failure, const Json& reply);

    CombineList* list_;
    QPushButton* remove_;
    QPushButton* up_;
    QPushButton* down_;
    QCheckBox* bookmarks_;
    QLabel* status_;
    QProgressBar* spinner_;
    QPushButton* action_;
    bool running_ = false;
};

}  // namespace orvik
