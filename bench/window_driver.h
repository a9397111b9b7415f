// What the rows that measure the editor's own widgets share: the GUI application they run in and
// settings kept away from the user's.
#pragma once

#include <QApplication>

namespace bench {

// The bench has no GUI application of its own: the first call makes one (offscreen unless
// QT_QPA_PLATFORM says otherwise). It is never destroyed: tearing it down among the other static
// objects at exit crashes inside Qt.
QApplication& guiApp();

// A window's settings go to a folder of the bench's own, never the user's; a document's engine is
// the build tree's unless ORVIK_ROOT names another.
void privateSettings();

}  // namespace bench
