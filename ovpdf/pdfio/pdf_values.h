// Small values several command areas read from or write into PDF dictionaries: numbers rounded
// for the wire, boxes and points as JSON, colour arrays, text strings, dates and identifiers.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pdfcore/color.h"
#include "pdfcore/handles.h"

namespace ovpdf {

// Wire numbers: three decimals, never NaN, infinity or "-0".
double round3(double v);
nlohmann::json boxJson(fz_rect r);  // normalised

// /C style colour array -> "#RRGGBB"; nullopt when absent or empty.
std::optional<std::string> arrayColor(fz_context* ctx, pdf_obj* arr);
// A new RGB colour array, owned by the handle.
pdfcore::PdfObj newColorArray(fz_context* ctx, pdf_document* doc, const pdfcore::Rgb& rgb);
// Puts rgb as an RGB array under key; nullopt removes the key.
void putColor(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const std::optional<pdfcore::Rgb>& rgb);

void putText(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const std::string& utf8);
// The text string under key as UTF-8 ("" when absent).
std::string getText(fz_context* ctx, pdf_obj* dict, pdf_obj* key);

// "D:YYYYMMDDHHmmSSZ" for now; *iso (when given) receives the same moment as
// "YYYY-MM-DDTHH:MM:SSZ" (XMP's form).
std::string pdfDateNow(std::string* iso = nullptr);
// Normalises a stored /M value to the PDF date form; "" when it is not a date.
std::string normalizeDate(const std::string& stored);
// A random (version 4) UUID in its usual text form.
std::string newUuid();

}  // namespace ovpdf
