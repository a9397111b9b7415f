// The engine's one content-stream walker. MuPDF's interpreter parses a content stream (a page's
// /Contents, arrays concatenated, or a form XObject) and calls one processor per operator; the walker
// is that processor. It numbers the operators 0…n−1 in content order, records each one (OpRecord),
// asks its OpSink where the operator goes, and forwards the very same call to the processor(s) the
// sink names: the lister forwards to MuPDF's run processor drawing on a probe device, the rewriter to
// MuPDF's buffer processor, which writes the operator back out. Because both passes run the same
// interpreter on the same bytes, an operator index from one pass names the same operator in the other.
//
// What the walker does not see: operators the interpreter cannot use (an unknown keyword, a Do or Tf
// whose resource is missing) are skipped by MuPDF before any processor is called; they draw nothing.
// A Q without its q is dropped by the interpreter, and q operators left open at the end are closed
// by it with Q operators of its own, which arrive like the content's own: so a content rewritten
// through the walker is always balanced, and a walker cannot tell whether Q operators at the very
// end were in the content (WalkEnd::trailingQ counts them).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "pdfcore/error.h"
#include "pdfcore/mupdf.h"

namespace ovpdf::content {

enum class OpCode : uint8_t {
    // general graphics state
    w,
    j,
    J,
    M,
    d,
    ri,
    i,
    gs,
    // special graphics state
    q,
    Q,
    cm,
    // path construction
    m,
    l,
    c,
    v,
    y,
    h,
    re,
    // path painting
    S,
    s,
    F,
    f,
    fstar,
    B,
    Bstar,
    b,
    bstar,
    n,
    // clipping
    W,
    Wstar,
    // text objects, state, positioning, showing
    BT,
    ET,
    Tc,
    Tw,
    Tz,
    TL,
    Tf,
    Tr,
    Ts,
    Td,
    TD,
    Tm,
    Tstar,
    TJ,
    Tj,
    squote,
    dquote,
    // type 3 glyph metrics
    d0,
    d1,
    // colour
    CS,
    cs,
    SC,
    sc,
    SCpattern,
    scpattern,
    SCshade,
    scshade,
    G,
    g,
    RG,
    rg,
    K,
    k,
    // shadings, images, XObjects
    BI,
    sh,
    DoImage,
    DoForm,
    // marked content, compatibility
    MP,
    DP,
    BMC,
    BDC,
    EMC,
    BX,
    EX,
};

const char* opName(OpCode code);

// One operator as the interpreter handed it over.
struct OpRecord {
    OpCode code{};
    std::string name;         // resource or tag name: Tf, Do, gs, cs/CS, sh, scn pattern, BI colour space, BDC/BMC
    std::vector<float> nums;  // numeric operands in order (for Tf: the size; for sc/SC: the components)
    std::string bytes;        // string operands: Tj ' " bytes; TJ strings with kerning numbers as text
    // Borrowed from the interpreter for the duration of the call only.
    pdf_font_desc* font = nullptr;        // Tf
    fz_colorspace* colorspace = nullptr;  // cs, CS
    fz_image* image = nullptr;            // BI, Do of an image
    pdf_obj* xobject = nullptr;           // Do of a form
    pdf_obj* array = nullptr;             // TJ
    pdf_obj* properties = nullptr;        // BDC: its property list, resolved
    // BI, for sinks that copy inline images (OpSink::copiesInlineImages): the image as the content
    // writes it, "BI" to "EI".
    std::string inlineImage;
};

// Classes of operators the lister and the rewriter treat alike.
bool isPathConstruction(OpCode c);  // m l c v y h re
bool isPathPainting(OpCode c);      // S s F f f* B B* b b* n
bool isFillColour(OpCode c);        // cs sc scn g rg k (and pattern/shade fills)
bool isStrokeColour(OpCode c);      // CS SC SCN G RG K
// Operators whose effect outlives a text object or an unwrapped span: colour, line style, gs,
// text state. Not cm and not clips (those are handled apart).
bool isStateOp(OpCode c);
bool isMarkedContent(OpCode c);  // MP DP BMC BDC EMC BX EX

// Where one operator goes. Both targets may be set (the operator is sent to both) or neither (it is
// dropped from every output).
struct Route {
    pdf_processor* first = nullptr;
    pdf_processor* second = nullptr;
};

class OpSink {
public:
    virtual ~OpSink() = default;
    // Before operator index is forwarded.
    virtual Route route(int index, const OpRecord& op) = 0;
    // After it was forwarded. May throw; the walk then stops and rethrows.
    virtual void after(int index, const OpRecord& op) { (void)index, (void)op; }
    // The parts of an ExtGState (line width, alpha, soft mask, ...) that MuPDF sends after "gs"
    // matter to a drawing processor; a writing processor writes "/name gs" alone. The end of the
    // ExtGState reaches every processor its "gs" reached, either way.
    virtual bool forwardGsParts() const { return true; }
    // Where the end of the content is announced (a drawing processor flushes pending text there).
    virtual Route atEnd() { return {}; }
    // A sink that writes the content again gets each inline image as written (OpRecord::inlineImage;
    // content/inline_images.h), to copy rather than write from MuPDF's loaded picture. The walk
    // then fails (a pdfcore::Error) when an inline image of the content cannot be matched to what
    // the interpreter handed over, or the interpreter skipped one: a copy would lose or garble it.
    // An image cut short by the end of the content is handed back in WalkEnd::unreadTail.
    virtual bool copiesInlineImages() const { return false; }
};

// Operators the walks a sink starts inside one walk may visit together (sinks that follow forms walk
// each form again where it is used). Forms that each use the next one many times over, a few levels
// deep, would otherwise keep a worker busy for hours; a real page stays far below. The outermost
// walk's own operators do not count: its content's size bounds them, and kMaxContentOps caps them.
constexpr long long kMaxWalkOps = 5'000'000;

// Operators of one content (a page's, or a form's where it is walked) followed at most: what the
// engine keeps for each of them is small, but for a page of many millions it adds up to gigabytes.
constexpr long long kMaxContentOps = 10'000'000;

// Thrown by walkContents when a walk passes kMaxWalkOps (forms used too many times over) or
// kMaxContentOps (ownOps: the content itself holds too many operators). A MuPDF-style error, so that
// a request that meets it fails as "damaged".
struct WalkTooLong : pdfcore::Error {
    explicit WalkTooLong(bool own = false)
        : pdfcore::Error(FZ_ERROR_GENERIC,
                         own ? "content over the operator limit" : "content walk over the operator limit"),
          ownOps(own) {}
    bool ownOps;
};

// Thrown by walkContents when the walk goes on past the deadline of its thread (WalkDeadline).
struct WalkPastDeadline : pdfcore::Error {
    WalkPastDeadline() : pdfcore::Error(FZ_ERROR_GENERIC, "content walk past its time limit") {}
};

// While one lives, every walk on its thread ends at the deadline (WalkPastDeadline): a page's
// readings that do not draw (rewrites, glyph edits) keep the time limit that drawing ones keep.
// Scopes nest; the inner one holds while it lives.
class WalkDeadline {
public:
    explicit WalkDeadline(std::chrono::steady_clock::time_point deadline);
    ~WalkDeadline();
    WalkDeadline(const WalkDeadline&) = delete;
    WalkDeadline& operator=(const WalkDeadline&) = delete;

private:
    std::chrono::steady_clock::time_point saved_;
};

struct WalkEnd {
    int ops = 0;            // operators numbered
    int trailingQ = 0;      // Q operators at the very end: the content's own or closing what it left open
    int forwardErrors = 0;  // MuPDF errors raised by a downstream processor and skipped
    // For sinks that copy inline images: an inline image the content ends inside, as written, which
    // the interpreter could not read; a copy ends with it.
    std::string unreadTail;
};

// Walks the content stream(s) of contents (a stream or an array of streams) with resources.
// MuPDF errors from the interpreter itself are rethrown as pdfcore::Error; so is an exception from the
// sink. A MuPDF error from a downstream processor on one operator (a broken image, say) is counted
// and the walk goes on.
WalkEnd walkContents(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources, OpSink& sink,
                     fz_cookie* cookie = nullptr);

}  // namespace ovpdf::content
