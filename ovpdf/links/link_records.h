// Link records: the target of a Link annotation read straight from its dictionary, and the links
// of a page that the editor can show and change (those with a URI, page or file target).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot_dict.h"
#include "protocol/args.h"

namespace ovpdf::links {

using json = nlohmann::json;

struct Target {
    enum Kind { Uri, Page, File } kind = Uri;
    std::string text;  // uri or file
    int page = 0;      // dest_page
};

struct PageLink {
    annots::PageAnnot annot;
    fz_rect rect;
    Target target;
};

std::optional<Target> linkTarget(fz_context* ctx, pdf_document* doc, pdf_obj* link);
// The page's links with a target the editor understands, in /Annots order.
std::vector<PageLink> pageLinks(fz_context* ctx, pdf_document* doc, int page);
json linkRecord(const PageLink& link);
void putTarget(json& record, const Target& t);

// The target a request names (exactly one of "uri", "dest_page", "file"); nullopt when none.
std::optional<Target> requestTarget(const Args& args, int pageCount);
// Writes the target as /A (URI, GoToR, Launch) or /Dest (pages), replacing both.
void writeTarget(fz_context* ctx, pdf_document* doc, pdf_obj* link, const Target& t);

bool sameRect(fz_rect a, fz_rect b);

}  // namespace ovpdf::links
