// Annotation dictionaries as the engine reads and writes them: the page's /Annots walk and the wire
// identity of an annotation (its object number, or a negative index for direct dictionaries).
// Forms, links and media build on it; the values written into the dictionaries (colours, dates,
// ids) are in pdfio/pdf_values.h.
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

// The loaded annotation whose dictionary is obj; empty handle when the page has none.
PdfAnnot loadedAnnot(fz_context* ctx, pdf_page* page, pdf_obj* obj);

// Wire failures shared by the area.
[[noreturn]] void annotGone();

}  // namespace ovpdf::annots
