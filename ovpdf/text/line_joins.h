// Lines of a paragraph joined again into running text: a hyphen at a line end either only broke a
// word there ("improve-" "ments") or belongs to a compound ("well-" "known"). A spelling dictionary
// tells them apart: the word was broken when the joined form is a word and the hyphenated one is
// not. Without a dictionary every such hyphen is kept (the printed form).
#pragma once

#include <string>
#include <vector>

#include "text/paragraphs.h"

namespace ovpdf::text {

// A soft hyphen (U+00AD): where a word may break at a line end, with a hyphen drawn there.
constexpr const char* kSoftHyphen = "\xC2\xAD";

// text with the joins of lines (lineTexts, top to bottom, as the paragraph showed them) that end
// in a hyphen mended wherever they still stand in text as "<word>- <word>" (the paragraph's
// reading puts a space or a line break at each line end): a broken word is joined with a soft
// hyphen where it broke (so a line breaker may break it there again, and nowhere else draws a
// hyphen), a compound loses the break alone.
std::string mendLineEndHyphens(const std::string& text, const std::vector<std::string>& lineTexts);
// The same, with the lines para showed. Mended para.text is what a retyping of the paragraph sets,
// which the editor shows while the paragraph is being retyped.
std::string mendLineEndHyphens(const std::string& text, const Paragraph& para);

// text without soft hyphens.
std::string withoutSoftHyphens(std::string text);

// Whether the spelling dictionary knows word (UTF-8). False when no dictionary is installed.
bool isDictionaryWord(const std::string& word);

}  // namespace ovpdf::text
