// Adds new drawing on top of a page's existing content without disturbing it.
//
// The page's content streams are never edited: /Contents becomes a new array holding the original
// streams and new ones. When the existing content may leave the graphics state changed (an unclosed
// q, a cm or colour set at top level), it is bracketed as [ "q", originals..., "Q" + new ] so the new
// drawing starts in the page's default user space and default state; the content walker decides
// (content_model.h), and content it cannot follow is bracketed.
//
// Resources the new drawing uses are added under fresh names "Orv<n>" that no resource category of
// the page uses yet. The page's resource dictionary, and each category dictionary that gains an
// entry, are copied before they are changed, because they may be inherited from the page tree or
// shared with other pages and forms (copy-on-write: the originals keep serving whoever else uses
// them).
//
// The content is only read, never rewritten: the appender adds streams and dictionary entries.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "pdfcore/mupdf.h"

namespace ovpdf::content {

class ContentAppender {
public:
    // pageObj is borrowed from doc and must outlive the appender.
    ContentAppender(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj);
    ContentAppender(const ContentAppender&) = delete;
    ContentAppender& operator=(const ContentAppender&) = delete;

    // Puts value (kept by the dictionary; the caller keeps its own reference) into the page's
    // resource category (PDF_NAME(XObject), PDF_NAME(ExtGState), PDF_NAME(Font),
    // PDF_NAME(Properties), ...) under a fresh name and returns the name (without "/").
    std::string addResource(pdf_obj* category, pdf_obj* value);

    // The page's own copy of a resource category dictionary (made on first use, see above), for
    // callers that point existing names at new objects.
    pdf_obj* ownCategory(pdf_obj* category) { return this->category(category); }

    // The name of an ExtGState that sets fill (/ca) and stroke (/CA) opacity; one per pair of
    // values within this appender.
    std::string opacityState(float fill, float stroke);

    // Appends operators drawn in the page's default user space, after everything added before.
    void append(std::string_view ops);

    // Writes the page's new /Contents. Does nothing when nothing was appended. The appender may be
    // used again afterwards; a later commit adds another stream.
    void commit();

private:
    pdf_obj* resources();
    pdf_obj* category(pdf_obj* name);
    bool nameTaken(const std::string& name);
    bool needsBracket();

    fz_context* ctx_;
    pdf_document* doc_;
    pdf_obj* page_;
    pdf_obj* res_ = nullptr;                                // the page's own copy, borrowed from the page
    std::set<std::string> copied_;                          // categories already copied into res_
    std::map<std::pair<int, int>, std::string> opacities_;  // per-mille values -> name
    int next_ = 1;
    std::string pending_;
};

// One-off forms of the above for callers that add one resource or one piece of drawing at a time.
std::string addResource(fz_context* ctx, pdf_document* doc, pdf_obj* page, pdf_obj* category, pdf_obj* value);
void appendContent(fz_context* ctx, pdf_document* doc, pdf_obj* page, const std::string& ops);

}  // namespace ovpdf::content
