// PDF text strings (PDFDocEncoding or UTF-16BE with a byte-order mark) to and from UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pdfcore/mupdf.h"

namespace pdfcore {

// Decodes the bytes of a PDF text string. Invalid UTF-16 is replaced by U+FFFD.
std::string textStringToUtf8(std::string_view bytes);

// Encodes UTF-8 as a PDF text string: PDFDocEncoding when every character has a code there,
// otherwise UTF-16BE with a byte-order mark. Invalid UTF-8 bytes become U+FFFD.
std::string utf8ToTextString(std::string_view utf8);

// The text of a string object (empty for anything that is not a string).
std::string objToUtf8(fz_context* ctx, pdf_obj* obj);

// A new string object holding utf8 as a PDF text string.
pdf_obj* newTextString(fz_context* ctx, std::string_view utf8);

// Appends the UTF-8 bytes of code point cp; surrogates and values past U+10FFFF become U+FFFD.
void appendUtf8(std::string& out, uint32_t cp);

// Replaces invalid UTF-8 sequences by U+FFFD so the text can go into JSON.
std::string sanitizeUtf8(std::string_view bytes);

// Latin-1 bytes of a UTF-8 string, or nullopt-like empty flag when a character is outside Latin-1.
bool utf8ToLatin1(std::string_view utf8, std::string& out);

}  // namespace pdfcore
