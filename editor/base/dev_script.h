// The automation switch and its log. The switch is the environment alone: while ORVIK_DEVSCRIPT is
// set (to anything, the empty text included) alerts are logged instead of shown, questions take
// their proposed answer and a few commands take their output paths from the environment. The
// runner that reads the step file the variable names lives in automation/.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace orvik::DevScript {

// True while the environment holds ORVIK_DEVSCRIPT; read at every call.
bool active();
// Writes "devscript: " + text + a line feed to standard error as UTF-8, in one write.
void log(const QString& text);

// What the file and folder choosers answer while the switch is on, in place of a panel: files to
// open from ORVIK_OPEN_FROM (several separated by ':'), a file to write from ORVIK_SAVE_TO (else
// the proposed path, as questions take their proposed answer) and a folder from ORVIK_FOLDER_TO.
// Relative paths are taken from the current folder. A chooser whose variable is not set logs an
// error and is cancelled, so a run never waits on a panel nobody answers.
QStringList openAnswer();
std::optional<QString> saveAnswer(const QString& proposed);
std::optional<QString> folderAnswer();

}  // namespace orvik::DevScript
