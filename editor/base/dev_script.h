// The automation switch and its log. The switch is the environment alone: while ORVIK_DEVSCRIPT is
// set (to anything, the empty text included) alerts are logged instead of shown, questions take
// their proposed answer and a few commands take their output paths from the environment. The
// runner that reads the step file the variable names lives in automation/.
#pragma once

#include <QString>

namespace orvik::DevScript {

// True while the environment holds ORVIK_DEVSCRIPT; read at every call.
bool active();
// Writes "devscript: " + text + a line feed to standard error as UTF-8, in one write.
void log(const QString& text);

}  // namespace orvik::DevScript
