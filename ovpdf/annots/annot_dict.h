// Annotation dictionaries as the engine reads and writes them: the page's /Annots walk, the wire
// identity of an annotation (its object number, or a negative index for direct dictionaries),
// wire rectangles and colours, and the small values every annotation edit stamps (dates, ids).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdfcore/color.h"
#include "pdfcore/handles.h"

namespace ovpdf::annots {

using json = nlohmann::json;
using PdfAnnot = pdfcore::Handle<pdf_annot, pdf_drop_annot>;

struct PageAnnot {
    pdf_obj* obj = nullptr;  // the resolved dictionary (borrowed from the document)
    int index = 0;           // position in /Annots
    int xref = 0;            // identity on the wire
};

// The page dictionary of page index (as pdf_lookup_page_obj), without loading every earlier page
// when a /Pages node's kids are all leaves (its /Count equals its number of kids).
pdf_obj* pageObject(fz_context* ctx, pdf_document* doc, int page);

// Every dictionary of the page's /Annots, in order.
std::vector<PageAnnot> pageAnnots(fz_context* ctx, pdf_obj* pageObj);
std::optional<PageAnnot> findAnnot(fz_context* ctx, pdf_obj* pageObj, int64_t xref);
// Rebuilds the page's /Annots without the entries whose index is in drop; returns how many went.
int dropEntries(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, const std::set<int>& drop);
// Same rule for one dictionary given its /Annots entry (indirect or direct) and index.
int identity(fz_context* ctx, pdf_obj* entry, int index);

std::string subtypeOf(fz_context* ctx, pdf_obj* annot);
// Comments are every annotation except links, widgets and pop-ups.
bool isComment(const std::string& subtype);

fz_rect rawRect(fz_context* ctx, pdf_obj* annot);  // /Rect normalised, wire space
// True when one of taken overlaps at least half of r's area (a place already used).
bool halfCovered(const std::vector<fz_rect>& taken, fz_rect r);
double round3(double v);
json boxJson(fz_rect r);
json pointJson(fz_point p);

// /C style colour array -> "#RRGGBB"; nullopt when absent or empty.
std::optional<std::string> arrayColor(fz_context* ctx, pdf_obj* arr);
// A new RGB colour array (borrowed reference kept by the caller's dict via put_drop).
pdf_obj* newColorArray(fz_context* ctx, pdf_document* doc, const pdfcore::Rgb& rgb);
void putColor(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const std::optional<pdfcore::Rgb>& rgb);

// "D:YYYYMMDDHHmmSSZ" for now.
std::string pdfDateNow();
// Normalises a stored /M value to the PDF date form; "" when it is not a date.
std::string normalizeDate(const std::string& stored);
std::string newUuid();

void putText(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const std::string& utf8);
std::string getText(fz_context* ctx, pdf_obj* dict, pdf_obj* key);

// The loaded annotation whose dictionary is obj; empty handle when the page has none.
PdfAnnot loadedAnnot(fz_context* ctx, pdf_page* page, pdf_obj* obj);

// Wire failures shared by the area.
[[noreturn]] void annotGone();

}  // namespace ovpdf::annots
