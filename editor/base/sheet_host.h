// Shows a panel as a sheet of a document window: a dialog modal to that window alone, of a fixed
// size, with a title bar and no close, minimise or resize control of its own. The larger feature
// dialogs (Recognise Text, Reduce File Size, Save as Optimized PDF) live in one each.
#pragma once

#include <QSize>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace orvik {

class SheetHost {
public:
    // Puts panel (the sheet takes it) into a new window-modal dialog on parent's window, titled
    // title, of size (grown to what the panel needs where the desktop's fonts are larger), and
    // shows it. The sheet deletes itself once it is ended. Escape and the window system's close
    // (Alt+F4) run close, which ends the sheet with end() when it agrees to; without close they end
    // it at once. The caller keeps the sheet (a QPointer) and ends it itself.
    static QDialog* present(QWidget* panel, QWidget* parent, QSize size, const QString& title,
                            std::function<void()> close = {});
    // Ends a sheet: it hides and is deleted on a later turn of the event loop; nothing for nullptr.
    static void end(QDialog* sheet);
    // The sheet shown on window now (the latest, when a sheet has opened another), else nullptr.
    static QDialog* currentSheet(QWidget* window);
};

}  // namespace orvik
