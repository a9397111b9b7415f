// The engine's optimisation presets: what the optimised-save dialog offers and what
// "optimize.run" maps its three choices onto.
#pragma once

#include <wire/opt_settings.h>

#include <string>
#include <vector>

namespace ovpdf {

// In the order the dialog lists them; "standard" first.
const std::vector<wire::OptPreset>& optimizePresets();
// The preset with that id; throws std::out_of_range for an unknown id.
const wire::OptPreset& optimizePreset(const std::string& id);

}  // namespace ovpdf
