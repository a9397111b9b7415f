// A file's cross-reference offset checked, and mended when it points at the wrong place.
//
// MuPDF repairs a file whose startxref is wrong by scanning it for objects, but that cannot read an
// encrypted file whose objects sit in object streams: the streams are decrypted with a key that
// only the password gives, and the password is asked for after the repair. Reading such a file
// with its startxref mended lets the usual order (the password, then the object streams) work.
#pragma once

#include <optional>
#include <string>

#include "pdfcore/file_stream.h"

namespace pdfcore {

// When the last startxref of the file at path does not point at a cross-reference section (a
// table or a cross-reference stream), or the file has none: the end to read it with instead, whose
// startxref names the last section found in the file. Nothing when the offset is right, when no
// section is found, or when the file cannot be read.
std::optional<ReplacedEnd> mendedStartxref(const std::string& path);

}  // namespace pdfcore
