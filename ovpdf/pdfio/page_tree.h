// Page-order changes that keep the page objects themselves, so outlines, links and named
// destinations that reference them stay valid. Every change first pushes inherited attributes
// into each page, then rebuilds /Pages as one flat /Kids array; references to page objects that
// are no longer in the tree are removed (outline items, links, named destinations, form fields
// whose widgets all went with their pages).
#pragma once

#include <unordered_set>
#include <vector>

#include "pdfcore/mupdf.h"

namespace ovpdf {

// Owning references to page objects (indirect references), in page order.
class PageList {
public:
    PageList(fz_context* ctx) : ctx_(ctx) {}
    ~PageList();
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;
    PageList(PageList&& o) noexcept : ctx_(o.ctx_), objs_(std::move(o.objs_)) { o.objs_.clear(); }

    // Takes ownership of one reference.
    void adopt(pdf_obj* ref) { objs_.push_back(ref); }
    // Adds a reference of its own.
    void add(pdf_obj* ref);
    size_t size() const { return objs_.size(); }
    pdf_obj* operator[](size_t i) const { return objs_[i]; }
    const std::vector<pdf_obj*>& objs() const { return objs_; }
    std::vector<pdf_obj*>& objs() { return objs_; }

private:
    fz_context* ctx_;
    std::vector<pdf_obj*> objs_;
};

// The document's pages in order, each with its inherited attributes pushed down, and the inherited
// attributes removed from the page-tree nodes (so a page added later inherits nothing by accident).
PageList flatPages(fz_context* ctx, pdf_document* doc);

// Makes pages the document's whole page tree, in that order, then removes references to page
// objects that are no longer in it.
void setPages(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& pages);

// Removes the widgets numbered in removedAnnots from the form's field tree, and the fields left
// without widgets.
void pruneFields(fz_context* ctx, pdf_document* doc, const std::unordered_set<int>& removedAnnots);

// The page object a destination (array, name, string or /GoTo action's /D) points at in this
// document, or null when it names no page object here.
pdf_obj* destinationPage(fz_context* ctx, pdf_document* doc, pdf_obj* dest);
// The page object a link annotation or outline item (/Dest or /A /GoTo) points at, or null.
pdf_obj* targetPage(fz_context* ctx, pdf_document* doc, pdf_obj* item);

// Replaces named destinations in /Dest and /A /D of item with the explicit array they name, so the
// item keeps its target when it is copied into another document.
void resolveNamedDest(fz_context* ctx, pdf_document* doc, pdf_obj* item);

// Sets /Count of an outline item (or of the outline root) from its children: the number of items
// shown below it when open, negative when it is closed.
void recountOutline(fz_context* ctx, pdf_obj* item, bool isRoot);

// For documents made from part of another: drops catalog entries that describe the whole
// original (structure tree, page labels, article threads, open action).
void dropWholeDocumentEntries(fz_context* ctx, pdf_document* doc);

}  // namespace ovpdf
