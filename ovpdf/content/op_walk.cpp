/*
 * Turns the interpreter's callbacks into numbered, recorded operators and passes them on.
 * walkContents puts a TeeState on its stack, hangs it on a MuPDF processor, fills in the callbacks
 * and runs pdf_process_contents. Most callbacks go through step, which fills the one shared
 * record, checks the limits, asks the sink for a route, forwards the call and then reports it; the
 * parts of an ExtGState go through gsPart and reuse the route of their "gs". An exception raised
 * in a callback is kept in the state and rethrown by walkContents once the interpreter has
 * returned. Thread-local counters and a deadline bound the walks, nested ones included.
 */
#include "content/op_walk.h"

#include <cstring>

#include "content/inline_images.h"
#include "pdfcore/error.h"

using pdfcore::call;

namespace ovpdf::content {
namespace {

// The state of one walk. The pointers are borrowed, and a walk that a sink starts inside this one
// has a TeeState of its own, so its record, numbering and images do not mix with these.
struct TeeState {
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    pdf_obj* contents = nullptr;
    pdf_obj* resources = nullptr;
    OpSink* sink = nullptr;
    // Not null during a walk: walkContents puts in a cookie of its own when the caller gives none.
    // Setting its abort field asks the interpreter to stop.
    fz_cookie* cookie = nullptr;
    // Reused for each numbered operator, so a sink that wants to keep something from it must copy
    // it before the next one arrives.
    OpRecord rec;
    // The index the next operator will get, and so also the number of operators numbered so far.
    int next = 0;
    int trailingQ = 0;
    // Set by step when a "gs" has its route and cleared by op_gs_end. op_Tf reads it to tell a
    // font set by an ExtGState from a Tf written in the content.
    bool inGs = false;
    Route gsRoute;
    WalkEnd end;
    // The exception that ended the walk. C++ exceptions must not unwind through MuPDF's C frames,
    // so a callback stores it here and returns. Once it is set, the callbacks forward nothing
    // more.
    std::exception_ptr failure;
    // The content's inline images as written, read when the first one arrives (copying sinks).
    bool inlineRead = false;
    // In content order; inlineNext is the entry the next BI is paired with. An entry's bytes are
    // moved out when it is handed to the sink, so each can be used once.
    std::vector<InlineImage> inlineImages;
    size_t inlineNext = 0;

    // Reads the content at the first call and does nothing after a successful one. step calls it
    // at a BI and walkContents again after the walk, so that a content whose images never reached
    // a callback is still checked.
    void readInlineImages() {
        if (inlineRead) return;
        inlineImages = findInlineImages(ctx, doc, contents, resources);
        inlineRead = true;
    }
};

// Ends the walk of a copying sink rather than let it write a content with a lost or wrong image.
[[noreturn]] void uncopiable() {
    throw pdfcore::Error(FZ_ERROR_SYNTAX, "an inline image cannot be copied as written");
}

// MuPDF allocates the processor with calloc; the C++ state lives beside it.
struct TeeProc {
    // Must stay the first member: MuPDF knows the allocation as a pdf_processor, and stateOf casts
    // that pointer back to TeeProc.
    pdf_processor super;
    TeeState* state;
};

TeeState& stateOf(pdf_processor* proc) {
    return *reinterpret_cast<TeeProc*>(proc)->state;
}

// Sends one call to one target; a null target means the operator is dropped there. A MuPDF error
// from the target is counted and swallowed, so the second target and the sink's after() still get
// the operator. Running out of memory and an abort are passed up instead, and end the walk.
template <class Fwd>
void forwardTo(fz_context* ctx, TeeState& t, pdf_processor* p, Fwd& fwd) {
    if (!p) return;
    try {
        call(ctx, [&] { fwd(p); });
    } catch (const pdfcore::Error& e) {
        if (e.isMemory() || e.isAbort()) throw;
        ++t.end.forwardErrors;
    }
}

// The operators visited by the outermost walk under way on this thread, with every walk nested in it.
struct WalkBudget {
    // 1 in the outermost walk, 2 or more in nested ones. ops goes back to 0 when an outermost walk
    // starts, not between nested ones, so sibling forms add up.
    int depth = 0;
    long long ops = 0;
};
thread_local WalkBudget tWalk;

using Clock = std::chrono::steady_clock;
// The maximum time point stands for no deadline; step then leaves the clock unread.
thread_local Clock::time_point tDeadline = Clock::time_point::max();
// The clock is read once every this many operators the thread walks.
constexpr unsigned kDeadlineEvery = 1024;
// Shared by the walks of the thread and not reset between them, so many short walks still reach a
// clock reading: four walks of 256 operators make one. A deadline can therefore be passed by up to
// 1023 operators before it is noticed.
thread_local unsigned tTicks = 0;

// One numbered operator: record, route, forward, report.
template <class Fill, class Fwd>
void step(fz_context* ctx, pdf_processor* proc, OpCode code, Fill fill, Fwd fwd) {
    TeeState& t = stateOf(proc);
    // The interpreter may send more operators before it notices the abort flag; they are neither
    // numbered nor forwarded.
    if (t.failure) return;
    try {
        OpRecord& r = t.rec;
        r.code = code;
        // The fill functions set just the fields their operator uses, so the rest must be emptied
        // here. Otherwise a borrowed pointer from an earlier operator would still be in the record
        // after its object may have gone.
        r.name.clear();
        r.nums.clear();
        r.bytes.clear();
        r.font = nullptr;
        r.colorspace = nullptr;
        r.image = nullptr;
        r.xobject = nullptr;
        r.array = nullptr;
        r.properties = nullptr;
        r.inlineImage.clear();
        // Inside the try because some fills read MuPDF objects. An error there ends the walk; it
        // is not counted as a forwarding error.
        fill(r);
        // Images are paired strictly in order, with no entry skipped: the third BI must match the
        // third image found. A missing entry or a mismatch ends the walk before the sink sees the
        // operator.
        if (code == OpCode::BI && t.sink->copiesInlineImages()) {
            t.readInlineImages();
            if (t.inlineNext >= t.inlineImages.size()) uncopiable();
            InlineImage& found = t.inlineImages[t.inlineNext++];
            if (!matchInlineImage(ctx, found, r.image)) uncopiable();
            r.inlineImage = std::move(found.bytes);
        }
        // The limits are checked before the operator gets its number, so the sink never sees the
        // one that passes them. With kMaxContentOps at 10,000,000, indices 0 to 9,999,999 are
        // given out and the next operator throws.
        if (tWalk.depth > 1 && ++tWalk.ops > kMaxWalkOps) throw WalkTooLong();
        if (t.next >= kMaxContentOps) throw WalkTooLong(true);
        if (++tTicks % kDeadlineEvery == 0 && tDeadline != Clock::time_point::max() && Clock::now() > tDeadline)
            throw WalkPastDeadline();
        int index = t.next++;
        // Counts the current run of Q operators. A content ending in "S Q Q" leaves 2; "Q Q S"
        // leaves 0, since another numbered operator resets it.
        t.trailingQ = code == OpCode::Q ? t.trailingQ + 1 : 0;
        Route route = t.sink->route(index, r);
        // The route is kept because the parts and the end of the ExtGState arrive as separate
        // calls, for which the sink is not asked again.
        if (code == OpCode::gs) {
            t.inGs = true;
            t.gsRoute = route;
        }
        forwardTo(ctx, t, route.first, fwd);
        forwardTo(ctx, t, route.second, fwd);
        t.sink->after(index, r);
    } catch (...) {
        // Catches everything, sink exceptions included, since nothing may escape into the C code
        // that made this call.
        t.failure = std::current_exception();
        if (t.cookie) t.cookie->abort = 1;
    }
}

// A part of the ExtGState being applied: not numbered, forwarded with its "gs".
template <class Fwd>
void gsPart(fz_context* ctx, pdf_processor* proc, Fwd fwd) {
    TeeState& t = stateOf(proc);
    // Unlike step, this fills no record and calls neither route() nor after(); the sink's one say
    // is whether the parts are forwarded at all.
    if (t.failure || !t.sink->forwardGsParts()) return;
    try {
        forwardTo(ctx, t, t.gsRoute.first, fwd);
        forwardTo(ctx, t, t.gsRoute.second, fwd);
    } catch (...) {
        t.failure = std::current_exception();
        if (t.cookie) t.cookie->abort = 1;
    }
}

// For operators without operands; step has already emptied the record.
auto none = [](OpRecord&) {};

// Captures by reference, which is sound because step runs the fill before the callback returns.
#define NUMS(...) [&](OpRecord& r) { r.nums = {__VA_ARGS__}; }
// Builds the forwarding call for one callback. It expects a variable named ctx where it is used. A
// target may leave callbacks null, and such an operator is passed over there without counting as
// an error.
#define FWD(field, ...)                              \
    [&](pdf_processor* p) {                          \
        if (p->field) p->field(ctx, p, __VA_ARGS__); \
    }
#define FWD0(field)                     \
    [&](pdf_processor* p) {             \
        if (p->field) p->field(ctx, p); \
    }

// Simple operators: numbers only.
#define OP0(fn, code)                                       \
    void op_##fn(fz_context* ctx, pdf_processor* proc) {    \
        step(ctx, proc, OpCode::code, none, FWD0(op_##fn)); \
    }

// Operators whose operands are numbers only: n of them, recorded in order.
#define OPF_STEP(fn, ...) step(ctx, proc, OpCode::fn, NUMS(__VA_ARGS__), FWD(op_##fn, __VA_ARGS__))
// fn serves as the operator code and as the callback's suffix: OPF1(Tc) defines op_Tc, records
// OpCode::Tc and forwards to the target's op_Tc. The operands are listed once for both record and
// call, so their order cannot differ.
#define OPF1(fn)                                                  \
    void op_##fn(fz_context* ctx, pdf_processor* proc, float a) { \
        OPF_STEP(fn, a);                                          \
    }
#define OPF2(fn)                                                           \
    void op_##fn(fz_context* ctx, pdf_processor* proc, float a, float b) { \
        OPF_STEP(fn, a, b);                                                \
    }
#define OPF3(fn)                                                                    \
    void op_##fn(fz_context* ctx, pdf_processor* proc, float a, float b, float c) { \
        OPF_STEP(fn, a, b, c);                                                      \
    }
#define OPF4(fn)                                                                             \
    void op_##fn(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d) { \
        OPF_STEP(fn, a, b, c, d);                                                            \
    }
#define OPF6(fn)                                                                                               \
    void op_##fn(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e, float f) { \
        OPF_STEP(fn, a, b, c, d, e, f);                                                                        \
    }

OPF1(w)
void op_j(fz_context* ctx, pdf_processor* proc, int v) {
    // The record holds the integer as a float; the target gets the original integer.
    step(ctx, proc, OpCode::j, NUMS(float(v)), FWD(op_j, v));
}
void op_J(fz_context* ctx, pdf_processor* proc, int v) {
    step(ctx, proc, OpCode::J, NUMS(float(v)), FWD(op_J, v));
}
OPF1(M)
void op_d(fz_context* ctx, pdf_processor* proc, pdf_obj* array, float phase) {
    step(
        ctx, proc, OpCode::d,
        [&](OpRecord& r) {
            // The dash lengths come first and the phase last, so "[3 2] 1 d" gives nums 3, 2, 1
            // and an empty array gives the phase alone. Each MuPDF read goes through call, which
            // turns its errors into C++ exceptions.
            int n = call(ctx, [&] { return pdf_array_len(ctx, array); });
            for (int k = 0; k < n; ++k) r.nums.push_back(call(ctx, [&] { return pdf_array_get_real(ctx, array, k); }));
            r.nums.push_back(phase);
        },
        FWD(op_d, array, phase));
}
void op_ri(fz_context* ctx, pdf_processor* proc, const char* intent) {
    // A null name is recorded as an empty string, since a std::string cannot be assigned from
    // null; the target still gets the null. The other named operators do the same.
    step(
        ctx, proc, OpCode::ri, [&](OpRecord& r) { r.name = intent ? intent : ""; }, FWD(op_ri, intent));
}
OPF1(i)

void op_gs_begin(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* extgstate) {
    // The record carries the name alone; the dictionary goes to the targets. step also opens the
    // ExtGState here by setting inGs and gsRoute.
    step(
        ctx, proc, OpCode::gs, [&](OpRecord& r) { r.name = name ? name : ""; }, FWD(op_gs_begin, name, extgstate));
}
void op_gs_BM(fz_context* ctx, pdf_processor* proc, const char* mode) {
    gsPart(ctx, proc, FWD(op_gs_BM, mode));
}
void op_gs_ca(fz_context* ctx, pdf_processor* proc, float a) {
    gsPart(ctx, proc, FWD(op_gs_ca, a));
}
void op_gs_CA(fz_context* ctx, pdf_processor* proc, float a) {
    gsPart(ctx, proc, FWD(op_gs_CA, a));
}
void op_gs_SMask(fz_context* ctx, pdf_processor* proc, pdf_obj* smask, pdf_obj* res, float* bc, int lum) {
    gsPart(ctx, proc, FWD(op_gs_SMask, smask, res, bc, lum));
}
void op_gs_OP(fz_context* ctx, pdf_processor* proc, int b) {
    gsPart(ctx, proc, FWD(op_gs_OP, b));
}
void op_gs_op(fz_context* ctx, pdf_processor* proc, int b) {
    gsPart(ctx, proc, FWD(op_gs_op, b));
}
void op_gs_OPM(fz_context* ctx, pdf_processor* proc, int v) {
    gsPart(ctx, proc, FWD(op_gs_OPM, v));
}
void op_gs_UseBlackPtComp(fz_context* ctx, pdf_processor* proc, pdf_obj* name) {
    gsPart(ctx, proc, FWD(op_gs_UseBlackPtComp, name));
}
// The end of an ExtGState goes wherever its "gs" went, whether the parts did or not: a writing
// processor holds back the operators the parts arrive as (Tf for /Font, w for /LW, ...) from its
// "gs" to its end, and one that never saw the end would hold back every Tf and w that follows.
void op_gs_end(fz_context* ctx, pdf_processor* proc) {
    TeeState& t = stateOf(proc);
    // Cleared before the failure check and the forwarding, so the state leaves the ExtGState
    // whatever happens below.
    t.inGs = false;
    if (t.failure) return;
    try {
        auto fwd = FWD0(op_gs_end);
        forwardTo(ctx, t, t.gsRoute.first, fwd);
        forwardTo(ctx, t, t.gsRoute.second, fwd);
    } catch (...) {
        t.failure = std::current_exception();
        if (t.cookie) t.cookie->abort = 1;
    }
}

OP0(q, q)
OP0(Q, Q)
OPF6(cm)

OPF2(m)
OPF2(l)
OPF6(c)
OPF4(v)
OPF4(y)
OP0(h, h)
OPF4(re)

OP0(S, S)
OP0(s, s)
OP0(F, F)
OP0(f, f)
OP0(fstar, fstar)
OP0(B, B)
OP0(Bstar, Bstar)
OP0(b, b)
OP0(bstar, bstar)
OP0(n, n)
OP0(W, W)
OP0(Wstar, Wstar)
OP0(BT, BT)
OP0(ET, ET)

OPF1(Tc)
OPF1(Tw)
OPF1(Tz)
OPF1(TL)
void op_Tf(fz_context* ctx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size) {
    // Sent as a part, this font takes no index and the sink gets no record of it.
    if (stateOf(proc).inGs) {  // the /Font entry of an ExtGState
        gsPart(ctx, proc, FWD(op_Tf, name, font, size));
        return;
    }
    step(
        ctx, proc, OpCode::Tf,
        [&](OpRecord& r) {
            r.name = name ? name : "";
            r.nums = {size};
            r.font = font;
        },
        FWD(op_Tf, name, font, size));
}
void op_Tr(fz_context* ctx, pdf_processor* proc, int v) {
    step(ctx, proc, OpCode::Tr, NUMS(float(v)), FWD(op_Tr, v));
}
OPF1(Ts)
OPF2(Td)
OPF2(TD)
OPF6(Tm)
OP0(Tstar, Tstar)

void op_TJ(fz_context* ctx, pdf_processor* proc, pdf_obj* array) {
    step(
        ctx, proc, OpCode::TJ,
        [&](OpRecord& r) {
            r.array = array;
            // Strings are joined in bytes and numbers collected in nums, with a zero byte marking
            // each number's place. "[(AB) -50 (C)] TJ" gives the bytes A, B, zero, C and nums -50.
            int n = call(ctx, [&] { return pdf_array_len(ctx, array); });
            for (int k = 0; k < n; ++k) {
                pdf_obj* item = call(ctx, [&] { return pdf_array_get(ctx, array, k); });
                size_t len = 0;
                // Null here means the item is not a string; an empty string gives a pointer with
                // length 0 and adds nothing. An item that is neither string nor number reads as 0.
                const char* s = call(ctx, [&] {
                    return pdf_is_string(ctx, item) ? pdf_to_string(ctx, item, &len) : (const char*)nullptr;
                });
                if (s) {
                    r.bytes.append(s, len);
                } else {
                    float adj = call(ctx, [&] { return pdf_to_real(ctx, item); });
                    r.nums.push_back(adj);
                    r.bytes += '\0';  // keeps the kerning positions in the hashed bytes
                }
            }
        },
        FWD(op_TJ, array));
}
void op_Tj(fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
    // The length is passed on explicitly because a PDF string may contain zero bytes.
    step(
        ctx, proc, OpCode::Tj, [&](OpRecord& r) { r.bytes.assign(str, len); }, FWD(op_Tj, str, len));
}
void op_squote(fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
    step(
        ctx, proc, OpCode::squote, [&](OpRecord& r) { r.bytes.assign(str, len); }, FWD(op_squote, str, len));
}
void op_dquote(fz_context* ctx, pdf_processor* proc, float aw, float ac, char* str, size_t len) {
    step(
        ctx, proc, OpCode::dquote,
        [&](OpRecord& r) {
            // Word spacing first, then character spacing, as the operator's operands are written.
            r.nums = {aw, ac};
            r.bytes.assign(str, len);
        },
        FWD(op_dquote, aw, ac, str, len));
}

OPF2(d0)
OPF6(d1)

// The record of an operator that names a resource: a colour space (CS cs, with the space), a
// pattern (SCN scn, with its colour components) or a shading (SCN scn).
struct Named {
    // The pointers are borrowed from the callback's arguments, so a Named must not outlive the
    // step it is passed to.
    const char* name;
    fz_colorspace* colorspace = nullptr;
    // Counts the values behind color and has no effect when color is null, which leaves nums
    // empty, as for a shading or a colour space.
    int n = 0;
    const float* color = nullptr;
    void operator()(OpRecord& r) const {
        r.name = name ? name : "";
        r.colorspace = colorspace;
        if (color) r.nums.assign(color, color + n);
    }
};

void op_CS(fz_context* ctx, pdf_processor* proc, const char* name, fz_colorspace* cs) {
    step(ctx, proc, OpCode::CS, Named{name, cs}, FWD(op_CS, name, cs));
}
void op_cs(fz_context* ctx, pdf_processor* proc, const char* name, fz_colorspace* cs) {
    step(ctx, proc, OpCode::cs, Named{name, cs}, FWD(op_cs, name, cs));
}
void op_SC_pattern(fz_context* ctx, pdf_processor* proc, const char* name, pdf_pattern* pat, int n, float* color) {
    // The record gets the pattern's name and any colour components; the pattern object itself goes
    // to the targets alone.
    step(ctx, proc, OpCode::SCpattern, Named{name, nullptr, n, color}, FWD(op_SC_pattern, name, pat, n, color));
}
void op_sc_pattern(fz_context* ctx, pdf_processor* proc, const char* name, pdf_pattern* pat, int n, float* color) {
    step(ctx, proc, OpCode::scpattern, Named{name, nullptr, n, color}, FWD(op_sc_pattern, name, pat, n, color));
}
void op_SC_shade(fz_context* ctx, pdf_processor* proc, const char* name, fz_shade* shade) {
    step(ctx, proc, OpCode::SCshade, Named{name}, FWD(op_SC_shade, name, shade));
}
void op_sc_shade(fz_context* ctx, pdf_processor* proc, const char* name, fz_shade* shade) {
    step(ctx, proc, OpCode::scshade, Named{name}, FWD(op_sc_shade, name, shade));
}
void op_SC_color(fz_context* ctx, pdf_processor* proc, int n, float* color) {
    // The record keeps as many components as the interpreter passes: n of 4 gives four numbers.
    step(
        ctx, proc, OpCode::SC, [&](OpRecord& r) { r.nums.assign(color, color + n); }, FWD(op_SC_color, n, color));
}
void op_sc_color(fz_context* ctx, pdf_processor* proc, int n, float* color) {
    step(
        ctx, proc, OpCode::sc, [&](OpRecord& r) { r.nums.assign(color, color + n); }, FWD(op_sc_color, n, color));
}
OPF1(G)
OPF1(g)
OPF3(RG)
OPF3(rg)
OPF4(K)
OPF4(k)

void op_BI(fz_context* ctx, pdf_processor* proc, fz_image* image, const char* csname) {
    step(
        ctx, proc, OpCode::BI,
        [&](OpRecord& r) {
            // For an image 16 wide and 8 high with 1 bit per component, nums is 16, 8, 1; without
            // an image it stays empty. step runs this before the inline-image matching, which
            // needs r.image.
            r.name = csname ? csname : "";
            r.image = image;
            if (image) r.nums = {float(image->w), float(image->h), float(image->bpc)};
        },
        FWD(op_BI, image, csname));
}
void op_sh(fz_context* ctx, pdf_processor* proc, const char* name, fz_shade* shade) {
    step(
        ctx, proc, OpCode::sh, [&](OpRecord& r) { r.name = name ? name : ""; }, FWD(op_sh, name, shade));
}
void op_Do_image(fz_context* ctx, pdf_processor* proc, const char* name, fz_image* image) {
    step(
        ctx, proc, OpCode::DoImage,
        [&](OpRecord& r) {
            r.name = name ? name : "";
            r.image = image;
        },
        FWD(op_Do_image, name, image));
}
void op_Do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* res) {
    // A form counts as one operator here. The walker does not go into its content; a sink that
    // wants to must start a walk of its own, which then counts as nested.
    step(
        ctx, proc, OpCode::DoForm,
        [&](OpRecord& r) {
            r.name = name ? name : "";
            r.xobject = form;
        },
        FWD(op_Do_form, name, form, res));
}

void op_MP(fz_context* ctx, pdf_processor* proc, const char* tag) {
    step(
        ctx, proc, OpCode::MP, [&](OpRecord& r) { r.name = tag ? tag : ""; }, FWD(op_MP, tag));
}
void op_DP(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
    // The property list is forwarded but not recorded, unlike that of BDC.
    step(
        ctx, proc, OpCode::DP, [&](OpRecord& r) { r.name = tag ? tag : ""; }, FWD(op_DP, tag, raw, cooked));
}
void op_BMC(fz_context* ctx, pdf_processor* proc, const char* tag) {
    step(
        ctx, proc, OpCode::BMC, [&](OpRecord& r) { r.name = tag ? tag : ""; }, FWD(op_BMC, tag));
}
void op_BDC(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
    step(
        ctx, proc, OpCode::BDC,
        [&](OpRecord& r) {
            r.name = tag ? tag : "";
            // The sink sees the resolved list, while the targets get both forms, so a writer can
            // still use the one from the content.
            r.properties = cooked;
        },
        FWD(op_BDC, tag, raw, cooked));
}
OP0(EMC, EMC)
OP0(BX, BX)
OP0(EX, EX)

// The end of the content: not numbered, forwarded where the sink says.
void op_END(fz_context* ctx, pdf_processor* proc) {
    TeeState& t = stateOf(proc);
    if (t.failure) return;
    try {
        auto fwd = FWD0(op_END);
        // Asked even when nothing was drawn. The default atEnd() returns an empty route, and the
        // end is then announced to nobody.
        Route route = t.sink->atEnd();
        forwardTo(ctx, t, route.first, fwd);
        forwardTo(ctx, t, route.second, fwd);
    } catch (...) {
        t.failure = std::current_exception();
    }
}

}  // namespace

// The previous deadline is saved before the body overwrites it. An inner scope replaces the outer
// deadline even when its own is later, and the destructor puts the outer one back, so scopes must
// end in reverse order on the thread that made them.
WalkDeadline::WalkDeadline(std::chrono::steady_clock::time_point deadline) : saved_(tDeadline) {
    tDeadline = deadline;
}
WalkDeadline::~WalkDeadline() {
    tDeadline = saved_;
}

// The table is indexed by the enum value, so it must follow OpCode's order. The assertion catches
// a wrong count but not swapped entries. Pattern and shading variants share SCN or scn, and both
// kinds of Do share a name, so a name does not lead back to one code.
const char* opName(OpCode code) {
    static const char* const names[] = {
        "w",  "j",  "J",  "M",  "d",  "ri", "i",  "gs", "q",   "Q",   "cm",  "m",   "l",  "c",  "v",
        "y",  "h",  "re", "S",  "s",  "F",  "f",  "f*", "B",   "B*",  "b",   "b*",  "n",  "W",  "W*",
        "BT", "ET", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts",  "Td",  "TD",  "Tm",  "T*", "TJ", "Tj",
        "'",  "\"", "d0", "d1", "CS", "cs", "SC", "sc", "SCN", "scn", "SCN", "scn", "G",  "g",  "RG",
        "rg", "K",  "k",  "BI", "sh", "Do", "Do", "MP", "DP",  "BMC", "BDC", "EMC", "BX", "EX",
    };
    static_assert(sizeof names / sizeof names[0] == size_t(OpCode::EX) + 1, "one name per operator");
    return names[size_t(code)];
}

bool isPathConstruction(OpCode c) {
    // Like the other range tests below, this relies on the order of OpCode: an operator inserted
    // between the two ends joins the class.
    return c >= OpCode::m && c <= OpCode::re;
}
bool isPathPainting(OpCode c) {
    // Ends at n, so W and W*, which come next in the enum, are not painting operators.
    return c >= OpCode::S && c <= OpCode::n;
}
bool isFillColour(OpCode c) {
    // Listed one by one because fill and stroke operators alternate in the enum.
    return c == OpCode::cs || c == OpCode::sc || c == OpCode::scpattern || c == OpCode::scshade || c == OpCode::g ||
           c == OpCode::rg || c == OpCode::k;
}
bool isStrokeColour(OpCode c) {
    return c == OpCode::CS || c == OpCode::SC || c == OpCode::SCpattern || c == OpCode::SCshade || c == OpCode::G ||
           c == OpCode::RG || c == OpCode::K;
}
bool isStateOp(OpCode c) {
    // The first range stops before q, Q and cm, the second before Td, so text positioning is left
    // out as well.
    return (c >= OpCode::w && c <= OpCode::gs) || (c >= OpCode::Tc && c <= OpCode::Ts) || isFillColour(c) ||
           isStrokeColour(c);
}
bool isMarkedContent(OpCode c) {
    return c >= OpCode::MP && c <= OpCode::EX;
}

WalkEnd walkContents(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources, OpSink& sink,
                     fz_cookie* cookie) {
    // Reset when no walk is under way on the thread; a nested walk must go on counting from where
    // its siblings stopped.
    if (tWalk.depth == 0) tWalk.ops = 0;
    struct Nest {
        // A scope object, so the depth goes back down when the walk throws too.
        Nest() { ++tWalk.depth; }
        ~Nest() { --tWalk.depth; }
    } nest;
    // Declared before the processor's guard, so it outlives the processor that points to it.
    TeeState state;
    state.ctx = ctx;
    state.doc = doc;
    state.contents = contents;
    state.resources = resources;
    fz_cookie own{};
    state.sink = &sink;
    // A caller's cookie is used directly, so after a failure in a callback the caller finds its
    // abort field set.
    state.cookie = cookie ? cookie : &own;
    pdf_processor* proc = call(ctx, [&] { return (pdf_processor*)pdf_new_processor(ctx, sizeof(TeeProc)); });
    // Must be done before the interpreter runs, since the callbacks reach the walk through this
    // pointer.
    reinterpret_cast<TeeProc*>(proc)->state = &state;
// A callback not listed here stays null from the calloc, and its operator never reaches the sink.
#define SET(field) proc->field = field
    SET(op_w), SET(op_j), SET(op_J), SET(op_M), SET(op_d), SET(op_ri), SET(op_i);
    SET(op_gs_begin), SET(op_gs_BM), SET(op_gs_ca), SET(op_gs_CA), SET(op_gs_SMask), SET(op_gs_end);
    SET(op_gs_OP), SET(op_gs_op), SET(op_gs_OPM), SET(op_gs_UseBlackPtComp);
    SET(op_q), SET(op_Q), SET(op_cm);
    SET(op_m), SET(op_l), SET(op_c), SET(op_v), SET(op_y), SET(op_h), SET(op_re);
    SET(op_S), SET(op_s), SET(op_F), SET(op_f), SET(op_fstar), SET(op_B), SET(op_Bstar), SET(op_b), SET(op_bstar);
    SET(op_n), SET(op_W), SET(op_Wstar), SET(op_BT), SET(op_ET);
    SET(op_Tc), SET(op_Tw), SET(op_Tz), SET(op_TL), SET(op_Tf), SET(op_Tr), SET(op_Ts);
    SET(op_Td), SET(op_TD), SET(op_Tm), SET(op_Tstar), SET(op_TJ), SET(op_Tj), SET(op_squote), SET(op_dquote);
    SET(op_d0), SET(op_d1), SET(op_CS), SET(op_cs), SET(op_SC_pattern), SET(op_sc_pattern), SET(op_SC_shade);
    SET(op_sc_shade), SET(op_SC_color), SET(op_sc_color), SET(op_G), SET(op_g), SET(op_RG), SET(op_rg);
    SET(op_K), SET(op_k), SET(op_BI), SET(op_sh), SET(op_Do_image), SET(op_Do_form);
    SET(op_MP), SET(op_DP), SET(op_BMC), SET(op_BDC), SET(op_EMC), SET(op_BX), SET(op_EX), SET(op_END);
#undef SET
    struct Drop {
        fz_context* ctx;
        pdf_processor* proc;
        // Drops the processor on normal return and on a throw alike.
        ~Drop() { pdf_drop_processor(ctx, proc); }
    } drop{ctx, proc};
    try {
        // MuPDF 1.21 takes the resources before the stream, whatever its header's names say.
        call(ctx, [&] { pdf_process_contents(ctx, proc, doc, resources, contents, state.cookie); });
    } catch (...) {
        // The stored exception goes first: it is the cause, while what the interpreter threw may
        // just follow from it.
        if (state.failure) std::rethrow_exception(state.failure);
        throw;
    }
    // After an abort the interpreter can return normally, so a failure must be looked for here as
    // well.
    if (state.failure) std::rethrow_exception(state.failure);
    // Every inline image of the content reached the sink: none the interpreter could not load and
    // skipped, which a copy would lose.
    if (sink.copiesInlineImages()) {
        state.readInlineImages();
        std::vector<InlineImage>& found = state.inlineImages;
        // With three images found and two handed over, the walk succeeds if the third is a tail,
        // whose bytes are still in place because no BI took them; otherwise it fails. The addition
        // on the left also keeps back() from being called on an empty list, since 0 + 1 is not 0.
        if (state.inlineNext + 1 == found.size() && found.back().tail)
            state.end.unreadTail = std::move(found.back().bytes);
        else if (state.inlineNext != found.size())
            uncopiable();
    }
    state.end.ops = state.next;
    state.end.trailingQ = state.trailingQ;
    return state.end;
}

}  // namespace ovpdf::content
