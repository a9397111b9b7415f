// Arabic presentation forms to base letters.
#pragma once

#include <cstdint>

namespace ovpdf {

// The UTF-8 letters a presentation-form code point stands for, or null when cp is not one.
const char* arabicBaseLetters(uint32_t cp);

}  // namespace ovpdf
