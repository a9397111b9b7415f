// Copies of pages: a page duplicated inside its own document, and pages taken from another
// document (an inserted file, a replacement, a combined file).
#pragma once

#include <vector>

#include "pdfcore/mupdf.h"
#include "pdfio/page_tree.h"

namespace ovpdf {

// A new page object (not yet in the page tree) sharing page's contents and resources, with deep
// copies of its annotations: /P fixed, pop-ups and replies re-linked among the copies, widgets
// made extra widgets of the same form fields. Returns an owned reference.
pdf_obj* duplicatePage(fz_context* ctx, pdf_document* doc, pdf_obj* page);

// Copies pages of src into dst. src must be an instance opened only for this (it is changed:
// page-tree links and annotations' page links are cut, so copying a page never drags the rest of
// src along). Objects shared between the copied pages are copied once.
class PageImporter {
public:
    PageImporter(fz_context* ctx, pdf_document* dst, pdf_document* src);
    ~PageImporter();
    PageImporter(const PageImporter&) = delete;
    PageImporter& operator=(const PageImporter&) = delete;

    int srcPages() const { return (int)srcPages_.size(); }
    // New page objects in dst (not in its page tree), one per index; their form fields join dst's
    // form, with " (2)", " (3)"... added to names that clash.
    PageList import(const std::vector<int>& indices);
    // The top-level items of src's outline, copied (their targets follow the copied pages); empty
    // when src has none. Call after import(). Owned references.
    PageList importOutline();

private:
    void adoptFields(const PageList& pages);

    fz_context* ctx_;
    pdf_document* dst_;
    pdf_document* src_;
    pdf_graft_map* map_ = nullptr;
    PageList srcPages_;
};

// Appends item (an outline item made by the caller or imported) as the last child of parent.
void appendOutlineChild(fz_context* ctx, pdf_obj* parent, pdf_obj* item);

}  // namespace ovpdf
