// The window of one open document: toolbar, page view, sidebar and inspector panes, busy view.
#pragma once

#include <QMainWindow>

namespace orvik {

class PDFEditorDocument;

class MainWindowController : public QMainWindow {
public:
    // Makes and shows the window of a document that has just been opened (or created). This is the
    // one way a document gets its window. The window is deleted together with the document; closing
    // it asks the document's owner first (see onCloseRequest).
    static MainWindowController* openWindow(PDFEditorDocument* doc);
};

}  // namespace orvik
