// The content model of one page: its operators in order and the objects they paint.
//
// An object is one painting unit: a path from its first construction operator to its painting
// operator (a clip-only path, ended by "n", is none), a text object BT…ET, an image (Do of an image
// XObject or an inline image), a form (Do of a form XObject, with everything the form draws), or a
// shading "sh" (listed as a path without colours). Its span is its operators, widened to the
// enclosing q…Q blocks, outward for as long as a block paints nothing else, so an object carries
// its own clips and matrices (a picture in "q clip W n q cm Do Q Q", a crop set around it). Its id is "<first operator
// of the span>:<FNV-1a 32 of the span's operators, 8 hex digits>"; listing the same content twice gives the same ids.
//
// Bounds are in the page's default user space (the wire space), clipped by the clip in force.
// Annotation appearances and widgets are not part of the content and are not listed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content/op_walk.h"
#include "pdfcore/color.h"
#include "pdfcore/handles.h"
#include "pdfcore/mupdf.h"

namespace ovpdf::content {

enum class ObjectKind { Path, Text, Image, Form };
const char* kindName(ObjectKind k);

struct ContentObject {
    ObjectKind kind = ObjectKind::Path;
    int first = 0, last = 0;          // the painting unit's operators
    int spanFirst = 0, spanLast = 0;  // the span
    bool qBlock = false;              // the span is one whole q…Q block (perhaps with more inside)
    bool clips = false;               // a path painted with W: its clip outlives it
    bool textClips = false;           // text in a clipping render mode (4-7): its clip outlives it
    bool shading = false;             // an "sh"
    fz_matrix ctm = fz_identity;      // CTM in force at the span's first operator
    fz_rect bbox = fz_empty_rect;
    // Its glyphs' bounds before any clip (empty when it draws none): text a clip hides is still
    // there, and goes where the object goes.
    fz_rect textReach = fz_empty_rect;
    std::optional<pdfcore::Rgb> fill, stroke;
    bool textonly = false;
    bool invisible = false;  // text of which no glyph is visible
    bool stencil = false;    // an image mask painted in the fill colour
    int px[2] = {0, 0};      // images
    int xref = 0;            // images and forms: the XObject's object number (0 for inline images)
    std::string name;        // Do: the resource name
    std::string id;
};

// What the rewriter needs to know about each operator.
struct OpInfo {
    OpCode code{};
    int depth = 0;                // q depth before the operator
    int qMatch = -1;              // q: index of its Q; Q: index of its q
    fz_matrix ctm = fz_identity;  // CTM before the operator
};

struct PageContent {
    std::vector<OpInfo> ops;
    std::vector<ContentObject> objects;
    // Whether drawing appended after this content could start in a state other than the initial one:
    // graphics state changed outside every q…Q (CTM, clip, colour, …), or Q operators at the very end,
    // which may be MuPDF closing q operators the content left open (see op_walk.h). An appender wraps
    // the old content in q…Q when this is true; when false, appending is safe as it is.
    bool stateChangedAtEnd = false;

    // The object with this id, or nullptr.
    const ContentObject* find(const std::string& id) const;
};

// Puts a device between MuPDF's drawing and the lister's probe device, one that may stop the run
// by throwing MuPDF's abort error (export/page_guard.h limits patterns that draw themselves).
using ProbeFilter = std::function<pdfcore::Device(fz_device* probe)>;

// Lists the content of a page (pageObj) or of a form XObject (contents = the form, resources = its
// resources). Throws pdfcore::Error for content MuPDF cannot interpret at all, and for a run that
// the cookie or the filter's device stopped.
PageContent listPage(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, fz_cookie* cookie = nullptr,
                     const ProbeFilter& filter = {});
PageContent listContent(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources,
                        fz_cookie* cookie = nullptr, const ProbeFilter& filter = {});

// PageContent::stateChangedAtEnd for contents, found by following the operators without drawing
// them. Throws pdfcore::Error as listContent does.
bool contentChangesStateAtEnd(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources);

}  // namespace ovpdf::content
