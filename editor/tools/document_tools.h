// The document tools' place in the window's commands: Recognise Text and Reduce File Size open
// their sheets on the active document window. Installed once at start-up.
#pragma once

namespace orvik {

namespace DocumentTools {

void install();

}  // namespace DocumentTools

}  // namespace orvik
