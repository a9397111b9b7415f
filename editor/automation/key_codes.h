// The key codes of step files: the desktop-neutral virtual key numbers the "key" step names
// (36 Return, 53 Escape, 123 Left …), as the Qt keys the page overlay reads.
#pragma once

#include <Qt>
#include <optional>

namespace orvik::devscript {

// The Qt key of a step file's key code; nullopt for a code the overlay has no use for.
std::optional<Qt::Key> qtKeyOf(int code);

}  // namespace orvik::devscript
