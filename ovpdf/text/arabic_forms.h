// Characters read off a page, made fit for text: which letters run right to left, Arabic
// presentation forms back to the letters they show, and the clean-up every reader of page text
// applies to what fonts map their glyphs to.
#pragma once

#include <cstdint>
#include <string>

namespace ovpdf {

// A letter of a right-to-left script: Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan, Mandaic and
// the presentation forms of Hebrew and Arabic.
bool isRtlLetter(uint32_t c);

// The UTF-8 letters a presentation-form code point stands for, or null when cp is not one.
const char* arabicBaseLetters(uint32_t cp);

// What a control character read off a page becomes.
enum class ControlChars {
    space,   // a space: text kept on one line (paragraphs, table cells)
    layout,  // a space for tab, line and page breaks and NEL, U+FFFD for the others: the text
             // export, whose own line feeds and form feeds must be the only ones in the file
};

// Appends c as UTF-8: a presentation form as its base letters, a control character as controls
// says, a surrogate half or a value beyond Unicode as U+FFFD.
void appendPageChar(std::string& out, uint32_t c, ControlChars controls = ControlChars::space);

}  // namespace ovpdf
