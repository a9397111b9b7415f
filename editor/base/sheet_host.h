// Sheets: the dialogs a document window opens on itself (Recognise Text, Reduce File Size, Save as
// Optimized PDF, Split, Crop, Replace Colour, Properties, and its file panels). Every one is made
// here, so each is a dialog of the window system, transient for its document window and modal to
// it alone, with a title bar whose only control is the close button (no minimise or maximise);
// a sheet of fixed size tells the window manager so, which then offers no resizing either.
#pragma once

#include <QSize>
#include <QString>
#include <QtGlobal>
#include <functional>

class QDialog;
class QWidget;

namespace orvik {

class SheetHost {
public:
    // The window flags of every sheet.
    static constexpr Qt::WindowFlags kSheetFlags =
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

    // A new empty sheet on parent's window (application-modal without one), named and titled,
    // deleted once it is closed; the caller fills it and opens it.
    static QDialog* make(QWidget* parent, const QString& objectName, const QString& title);
    // Puts panel (the sheet takes it) into a new sheet on parent's window, titled title, of size
    // (grown to what the panel needs where the desktop's fonts are larger), and shows it. The sheet
    // deletes itself once it is ended. Escape, the close button and the window system's close
    // (Alt+F4) run close, which ends the sheet with end() when it agrees to; without close they end
    // it at once. The caller keeps the sheet (a QPointer) and ends it itself.
    static QDialog* present(QWidget* panel, QWidget* parent, QSize size, const QString& title,
                            std::function<void()> close = {});
    // Gives a dialog made elsewhere (a file panel, run with exec()) the sheet's window flags.
    static void adopt(QDialog* dialog);
    // Ends a sheet: it hides and is deleted on a later turn of the event loop; nothing for nullptr.
    static void end(QDialog* sheet);
    // The sheet shown on window now (the latest, when a sheet has opened another), else nullptr.
    static QDialog* currentSheet(QWidget* window);
};

}  // namespace orvik
