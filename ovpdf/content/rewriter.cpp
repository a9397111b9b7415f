/*
 * Rewrites a content stream by walking it and editing the text of each operator on its way out.
 * rewrite first makes recoloured copies of the forms that need them, recursing through
 * instanceForm. Then a MuPDF buffer processor turns each operator into text, which
 * RewriteSink::after takes from the buffer and hands either to plain or to the open, inside and
 * close steps of the edit that covers it. The pieces gather in separate strings that result joins,
 * and installPageContent links the outcome into a page.
 */
#include "content/rewriter.h"

#include <algorithm>
#include <cmath>

#include "content/emit.h"
#include "content/resource_names.h"
#include "pdfcore/error.h"
#include "pdfcore/reads.h"

using pdfcore::call;

namespace ovpdf::content {
namespace {

// Forms nested deeper than this keep their original colours.
constexpr int kMaxFormDepth = 16;

// What the colour rule needs per kind (fill, stroke): the original colour space and the operator
// that set it, whether what was written since left a different space in force, and whether the
// colour in force is one no colour operator set (the graphics state's initial black, or the colour
// a space starts with after cs/CS), which nothing was written for yet.
struct ColourSpaceState {
    CsRef cs;
    // Ready-made text such as "/DeviceGray cs", written again before a kept colour when mismatch
    // is set.
    std::string setter;
    bool mismatch = false;
    bool initial = false;
};

// The colour a space starts with: black for the device spaces and their ICC-based kin, full ink for
// separations and DeviceN, the first entry of an indexed space.
std::optional<pdfcore::Rgb> initialColour(fz_context* ctx, fz_colorspace* cs) {
    if (!cs) return std::nullopt;
    // The zeros stand for black in gray and RGB, and for entry 0 of an indexed space.
    float v[FZ_MAX_COLORS] = {};
    int n = call(ctx, [&] { return fz_colorspace_n(ctx, cs); });
    // The count is checked before it is used to fill v, which has room for FZ_MAX_COLORS values.
    if (n < 1 || n > FZ_MAX_COLORS) return std::nullopt;
    // In DeviceN and CMYK zero means no ink, so the starting colour needs its own values: all ones
    // for the first, 0 0 0 1 for the second.
    if (call(ctx, [&] { return fz_colorspace_is_device_n(ctx, cs); }))
        std::fill(v, v + n, 1.0f);
    else if (call(ctx, [&] { return fz_colorspace_type(ctx, cs); }) == FZ_COLORSPACE_CMYK)
        v[3] = 1;
    return toSrgb(ctx, cs, v, n);
}

class RewriteSink : public OpSink {
public:
    // inheritsColour: the content is a form drawn by other content, whose colours are in force
    // where it starts (else it starts in the initial graphics state).
    RewriteSink(fz_context* ctx, const PageContent& pc, const EditPlan& plan, pdf_processor* cap, fz_buffer* capBuf,
                const std::map<std::string, std::string>& formNames, bool inheritsColour, int& changed)
        : ctx_(ctx), pc_(pc), plan_(plan), cap_(cap), capBuf_(capBuf), formNames_(formNames), changed_(changed) {
        // Maps each operator to the edit whose span holds it, or -1. Spans must not overlap: a
        // later edit would take over operators of an earlier one, whose open or close could then
        // be missed.
        editAt_.assign(pc.ops.size(), -1);
        for (size_t e = 0; e < plan.edits.size(); ++e) {
            const ContentObject& o = plan.edits[e].object;
            for (int i = o.spanFirst; i <= o.spanLast && i < (int)editAt_.size(); ++i) editAt_[i] = (int)e;
            // Only moved spans need preludes, so track gathers them only when this is set.
            moves_ = moves_ || plan.edits[e].action == SpanEdit::Front || plan.edits[e].action == SpanEdit::Back;
        }
        // The bottom level, for what is set outside any q.
        prelude_.emplace_back();
        for (int k = 0; k < 2; ++k) {
            colour_[k].back().cs = CsRef(ctx, fz_device_gray(ctx));
            colour_[k].back().setter = k == 0 ? "/DeviceGray cs\n" : "/DeviceGray CS\n";
            // When colours are inherited, the drawing content has already put any replacement in
            // force before its Do, so the form has no initial colour to replace.
            colour_[k].back().initial = !inheritsColour;
        }
    }

    // Inline images are copied as written rather than written again from MuPDF's picture.
    Route route(int, const OpRecord& op) override { return {op.code == OpCode::BI ? nullptr : cap_, nullptr}; }
    bool forwardGsParts() const override { return false; }
    bool copiesInlineImages() const override { return true; }

    void after(int i, const OpRecord& op) override {
        unsigned char* data = nullptr;
        size_t len = call(ctx_, [&] { return fz_buffer_storage(ctx_, capBuf_, &data); });
        // The text is copied out before the buffer is cleared, because data points into the
        // buffer's own storage.
        std::string b = op.code == OpCode::BI ? op.inlineImage + "\n" : std::string((const char*)data, len);
        // Clearing after each operator makes the next read hold the text of that operator alone.
        call(ctx_, [&] { fz_clear_buffer(ctx_, capBuf_); });
        // Operators past the end of the listing belong to no edit.
        if (i >= (int)editAt_.size() || editAt_[i] < 0) {
            plain(op, b);
        } else {
            const SpanEdit& ed = plan_.edits[editAt_[i]];
            // A span of a single operator passes through open, inside and close in one call.
            if (i == ed.object.spanFirst) open(ed);
            inside(ed, i, op, b);
            if (i == ed.object.spanLast) close(ed);
        }
        // Tracking comes last, so that the steps above see the state in force before this
        // operator. A span's prelude thus leaves out the operator that opens the span.
        track(op, b);
    }

    // Objects sent back are drawn first, under everything else. The q and Q around the main part
    // keep the state it leaves behind from reaching the objects drawn in front.
    std::string result() const {
        if (front_.empty()) return back_ + main_;
        return back_ + "q\n" + main_ + "Q\n" + front_;
    }

private:
    // An operator outside every edited span.
    void plain(const OpRecord& op, const std::string& b) {
        if (!plan_.colours) {
            main_ += b;
            return;
        }
        // The replacement has to precede the painting operator, and also a Do, since the form
        // inherits the colours in force there.
        main_ += initialColours(op);
        if (op.code == OpCode::DoForm) {
            // A form without an instance, because nothing in it changes, falls through and is
            // written as it was.
            auto it = formNames_.find(op.name);
            if (it != formNames_.end()) {
                main_ += "/" + it->second + " Do\n";
                return;
            }
        }
        main_ += recolourOp(op, b);
    }

    // Painting in a colour no operator set is painted in the replacement when that colour matches
    // the rule: the replacement is set just before the operator that paints.
    std::string initialColours(const OpRecord& op) {
        bool uses[2] = {false, false};  // fill, stroke
        switch (op.code) {
            case OpCode::S:
            case OpCode::s:
                uses[1] = true;
                break;
            case OpCode::F:
            case OpCode::f:
            case OpCode::fstar:
                uses[0] = true;
                break;
            case OpCode::B:
            case OpCode::Bstar:
            case OpCode::b:
            case OpCode::bstar:
            case OpCode::DoForm:
                uses[0] = uses[1] = true;
                break;
            case OpCode::Tj:
            case OpCode::TJ:
            case OpCode::squote:
            case OpCode::dquote: {
                int mode = render_.back();
                // Modes 4 to 6 paint as 0 to 2 do and also clip, while 3 and 7 use neither colour.
                uses[0] = mode == 0 || mode == 2 || mode == 4 || mode == 6;
                uses[1] = mode == 1 || mode == 2 || mode == 5 || mode == 6;
                break;
            }
            case OpCode::DoImage:
            case OpCode::BI:
                // Only a stencil mask is painted in the fill colour; other images bring their own
                // colours.
                uses[0] = op.image && op.image->imagemask;
                break;
            default:
                break;
        }
        const ColourRule& rule = *plan_.colours;
        std::string out;
        for (int k = 0; k < 2; ++k) {
            ColourSpaceState& st = colour_[k].back();
            const std::optional<pdfcore::Rgb>& repl = k == 0 ? rule.fill : rule.stroke;
            if (!uses[k] || !st.initial || !repl) continue;
            // Cleared at the first use, match or not, so the colour is tested once. The flag
            // belongs to the current q level: after Q the outer level is initial again, just as
            // the output has lost the replacement there.
            st.initial = false;
            std::optional<pdfcore::Rgb> rgb = initialColour(ctx_, st.cs.get());
            if (!rgb || !rule.matches(*rgb)) continue;
            ++changed_;
            // The replacement leaves its own space in force, so a later sc in the original space
            // needs its setter written first.
            st.mismatch = true;
            out += colourOps(k == 0 ? repl : std::nullopt, k == 1 ? repl : std::nullopt);
        }
        return out;
    }

    std::string recolourOp(const OpRecord& op, const std::string& b) {
        const ColourRule& rule = *plan_.colours;
        bool fillOp = isFillColour(op.code), strokeOp = isStrokeColour(op.code);
        if (!fillOp && !strokeOp) return b;
        int k = fillOp ? 0 : 1;
        ColourSpaceState& st = colour_[k].back();
        // cs and CS put a space's starting colour in force; the other colour operators set one
        // explicitly.
        st.initial = op.code == OpCode::cs || op.code == OpCode::CS;
        const std::optional<pdfcore::Rgb>& repl = k == 0 ? rule.fill : rule.stroke;
        const char* sfx = k == 0 ? "cs\n" : "CS\n";
        switch (op.code) {
            case OpCode::cs:
            case OpCode::CS:
                st.cs = CsRef(ctx_, op.colorspace);
                // The operator's own text serves as the setter, so a named space keeps its
                // resource name.
                st.setter = b;
                st.mismatch = false;
                return b;
            case OpCode::g:
            case OpCode::G:
            case OpCode::rg:
            case OpCode::RG:
            case OpCode::k:
            case OpCode::K: {
                int n = (int)op.nums.size();
                // The component count alone picks the device space: one is gray, three RGB, and
                // otherwise CMYK.
                st.cs = CsRef(ctx_, n == 1   ? fz_device_gray(ctx_)
                                    : n == 3 ? fz_device_rgb(ctx_)
                                             : fz_device_cmyk(ctx_));
                st.setter = std::string(n == 1 ? "/DeviceGray " : n == 3 ? "/DeviceRGB " : "/DeviceCMYK ") + sfx;
                auto rgb = pdfcore::fromComponents(op.nums.data(), n);
                st.mismatch = false;
                if (repl && rgb && rule.matches(*rgb)) {
                    ++changed_;
                    // A three-component original is in RGB like the replacement, so later sc
                    // operators still fit. After a replaced "0 g", a kept "0.5 sc" must first get
                    // "/DeviceGray cs".
                    st.mismatch = n != 3;
                    return colourOps(k == 0 ? repl : std::nullopt, k == 1 ? repl : std::nullopt);
                }
                return b;
            }
            case OpCode::sc:
            case OpCode::SC: {
                // The operands are read in the original space from st.cs, even if a replacement
                // has put another space in force in the output.
                auto rgb = toSrgb(ctx_, st.cs.get(), op.nums.data(), (int)op.nums.size());
                if (repl && rgb && rule.matches(*rgb)) {
                    ++changed_;
                    st.mismatch = true;
                    return colourOps(k == 0 ? repl : std::nullopt, k == 1 ? repl : std::nullopt);
                }
                [[fallthrough]];
            }
            default: {  // sc/scn in the original space, patterns, shading patterns
                // Kept as written, but with the original space restored first if a replacement
                // displaced it. One restore is enough, so the flag is cleared.
                std::string out;
                if (st.mismatch) out = st.setter;
                st.mismatch = false;
                return out + b;
            }
        }
    }

    bool sameDepth(const SpanEdit& ed, int i) const { return pc_.ops[i].depth == pc_.ops[ed.object.spanFirst].depth; }
    // A span that is a whole q block has no lasting clip, since its own Q ends it.
    bool isClipPart(const SpanEdit& ed, OpCode c) const {
        return ed.object.clips && !ed.object.qBlock && (isPathConstruction(c) || c == OpCode::W || c == OpCode::Wstar);
    }
    // Operators whose effect outlives the span and must stay (or be replayed) when its painting goes.
    bool outlives(const SpanEdit& ed, int i, OpCode c) const {
        // Operators deeper than the span's first are undone by a Q within the span, so only those
        // at its own level can outlive it.
        if (ed.object.qBlock || !sameDepth(ed, i)) return false;
        return isStateOp(c) || isClipPart(ed, c);
    }
    // What stays in place of a span whose painting goes: state, clip, marked content.
    std::string lasting(const SpanEdit& ed, int i, const OpRecord& op, const std::string& b) const {
        // Marked-content operators stay even when the painting goes, so that begin and end
        // operators remain paired.
        if (isMarkedContent(op.code)) return b;
        return replayed(ed, i, op, b);
    }
    // What is replayed after a span wrapped in q…Q: the state and clip that outlived it.
    std::string replayed(const SpanEdit& ed, int i, const OpRecord& op, const std::string& b) const {
        // Marked content is not replayed: the wrapped span has already written it, and a second
        // copy would unbalance the pairs.
        if (outlives(ed, i, op.code)) return b;
        // The painting operator becomes n, which ends the path and applies the clip without
        // painting: "re W f" is replayed as "re W n".
        if (ed.object.clips && !ed.object.qBlock && i == ed.object.last) return "n\n";
        return {};
    }

    void open(const SpanEdit& ed) {
        const fz_matrix C = ed.object.ctm;
        switch (ed.action) {
            case SpanEdit::Wrap: {
                // ed.matrix applies after C, but cm applies before it, so the edit is carried into
                // the object's own units. If C scales by 2 and the edit moves by 10, X moves by 5,
                // which C turns back into 10.
                fz_matrix X = fz_concat(fz_concat(C, ed.matrix), fz_invert_matrix(C));
                main_ += "q\n";
                appendMatrix(main_, X, "cm");
                break;
            }
            case SpanEdit::Clip: {
                // Path coordinates in the stream pass through C, so the corners are first taken
                // back through its inverse. All four are written, because under a rotation the
                // result is no upright rectangle.
                fz_matrix inv = fz_invert_matrix(C);
                fz_rect r = ed.rect;
                fz_point pts[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
                main_ += "q\n";
                for (int k = 0; k < 4; ++k) {
                    fz_point p = fz_transform_point(pts[k], inv);
                    appendNumber(main_, p.x);
                    appendNumber(main_, p.y);
                    main_ += k == 0 ? "m\n" : "l\n";
                }
                main_ += "h W n\n";
                break;
            }
            case SpanEdit::Recolour:
                main_ += "q\n";
                break;
            case SpanEdit::Front:
            case SpanEdit::Back:
                side_ = "q\n";
                // The moved span ends up outside the q levels it was in, so the state, matrix and
                // clip operators of all open levels are written in order, outermost first, under a
                // single q.
                for (const std::string& s : prelude_) side_ += s;
                break;
            case SpanEdit::Drop:
                break;
        }
    }

    // Text that clips (render modes 4-7) leaves its clip to what follows it, which q…Q around the
    // span would end: the text object is drawn again after the span, clipping only (mode 7), at
    // its original place, and the render mode in force is set back after it.
    bool keepsTextClip(const SpanEdit& ed) const { return ed.object.textClips && !ed.object.qBlock; }
    void noteTextClip(const SpanEdit& ed, int i, const OpRecord& op, const std::string& b) {
        // The span may be wider than the object; only the object's own operators are drawn again.
        if (!keepsTextClip(ed) || i < ed.object.first || i > ed.object.last) return;
        // Mode 7 is set right after BT and again in place of each Tr, so no mode from the original
        // can make the second drawing paint. Colour operators are dropped because this mode paints
        // nothing.
        if (op.code == OpCode::BT)
            textClip_ += b + "7 Tr\n";
        else if (op.code == OpCode::Tr)
            textClip_ += "7 Tr\n";
        else if (!isFillColour(op.code) && !isStrokeColour(op.code) && !isMarkedContent(op.code))
            textClip_ += b;
    }
    std::string takeTextClip() {
        if (textClip_.empty()) return {};
        std::string out = std::move(textClip_);
        // A moved-from string has no guaranteed content, so it is emptied explicitly; otherwise
        // old text could turn up after the next span.
        textClip_.clear();
        return out + std::to_string(render_.back()) + " Tr\n";
    }

    void inside(const SpanEdit& ed, int i, const OpRecord& op, const std::string& b) {
        const ContentObject& o = ed.object;
        noteTextClip(ed, i, op, b);
        switch (ed.action) {
            case SpanEdit::Drop:
                main_ += lasting(ed, i, op, b);
                break;
            case SpanEdit::Front:
            case SpanEdit::Back:
                side_ += b;
                // The painting moves to side_, but state and clip also stay here for the operators
                // that follow in the main part.
                main_ += lasting(ed, i, op, b);
                break;
            case SpanEdit::Wrap:
            case SpanEdit::Clip:
                main_ += b;
                // The closing Q will undo these changes, so they are collected to be written again
                // after it.
                replay_ += replayed(ed, i, op, b);
                break;
            case SpanEdit::Recolour: {
                replay_ += replayed(ed, i, op, b);
                // Colour operators of a replaced kind are left out, as they would override the new
                // colour. With only ed.fill set, stroke colours pass through.
                bool skip = (ed.fill && isFillColour(op.code)) || (ed.stroke && isStrokeColour(op.code));
                std::string colours = colourOps(ed.fill, ed.stroke);
                // A text object's first operator is written before the colours. For other kinds
                // the colours come first, because colour operators may not stand between building
                // a path and painting it.
                if (i == o.first && o.kind == ObjectKind::Text) {
                    main_ += b + colours;
                } else if (i == o.first && o.kind == ObjectKind::Form) {
                    // The instance is drawn if one was made. Otherwise the original form is drawn
                    // and picks up the colours set just before it.
                    auto it = formNames_.find(o.name);
                    main_ += colours + (it != formNames_.end() ? "/" + it->second + " Do\n" : b);
                } else if (i == o.first) {
                    main_ += colours + (skip ? std::string() : b);
                } else if (!skip) {
                    main_ += b;
                }
                break;
            }
        }
    }

    void close(const SpanEdit& ed) {
        switch (ed.action) {
            case SpanEdit::Wrap:
            case SpanEdit::Clip:
            case SpanEdit::Recolour:
                // Q restores the state from before the span, in which the clipping text is drawn
                // before the replayed operators change that state.
                main_ += "Q\n" + takeTextClip() + replay_;
                replay_.clear();
                break;
            case SpanEdit::Front:
                // Appending keeps several moved objects in their original order relative to one
                // another.
                front_ += side_ + "Q\n";
                main_ += takeTextClip();
                break;
            case SpanEdit::Back:
                back_ += side_ + "Q\n";
                main_ += takeTextClip();
                break;
            case SpanEdit::Drop:
                // Even a dropped text object leaves its clip behind for what follows.
                main_ += takeTextClip();
                break;
        }
    }

    // The graphics state operators in force, per q level, for the preludes of moved spans; and the
    // colour spaces per q level for the colour rule.
    void track(const OpRecord& op, const std::string& b) {
        OpCode c = op.code;
        if (c == OpCode::q) {
            // The new level starts as a copy, so changes made inside it vanish with the pop at Q.
            colour_[0].push_back(colour_[0].back());
            colour_[1].push_back(colour_[1].back());
            render_.push_back(render_.back());
        } else if (c == OpCode::Q) {
            // A Q without its q leaves the bottom entry in place, so back() stays valid on these
            // stacks.
            for (auto& s : colour_)
                if (s.size() > 1) s.pop_back();
            if (render_.size() > 1) render_.pop_back();
        } else if (c == OpCode::Tr && !op.nums.empty()) {
            render_.back() = int(op.nums[0]);
        }
        if (!moves_) return;
        if (c == OpCode::q) {
            // Unlike the stacks above, a new prelude level starts empty and holds only what was
            // set at that level; open joins the levels.
            prelude_.emplace_back();
        } else if (c == OpCode::Q) {
            if (prelude_.size() > 1) prelude_.pop_back();
        } else if (c == OpCode::cm || isStateOp(c)) {
            prelude_.back() += b;
        } else if (isPathConstruction(c)) {
            // The path is held until it is painted, since only then is it known whether a clip
            // operator came with it.
            path_ += b;
        } else if (c == OpCode::W || c == OpCode::Wstar) {
            clipOp_ = b;
        } else if (isPathPainting(c)) {
            // Only a path that clips is kept, ended with n so that the prelude restores the clip
            // without painting the path a second time.
            if (!clipOp_.empty()) prelude_.back() += path_ + clipOp_ + "n\n";
            path_.clear();
            clipOp_.clear();
        }
    }

    fz_context* ctx_;
    const PageContent& pc_;
    const EditPlan& plan_;
    pdf_processor* cap_;
    fz_buffer* capBuf_;
    const std::map<std::string, std::string>& formNames_;
    int& changed_;
    std::vector<int> editAt_;
    bool moves_ = false;
    // main_ holds what stays in place, side_ the moved span being gathered, front_ and back_ the
    // finished moved spans, and replay_ what must follow the next closing Q.
    std::string main_, side_, front_, back_, replay_;
    std::vector<std::string> prelude_;
    std::string path_, clipOp_;
    std::string textClip_;
    std::vector<int> render_ = {0};  // the text render mode per q level
    std::vector<ColourSpaceState> colour_[2] = {std::vector<ColourSpaceState>(1), std::vector<ColourSpaceState>(1)};
};

// Drops the processor even when the walk throws. p starts null, so nothing is dropped if creating
// the processor fails.
struct ProcHandle {
    fz_context* ctx;
    pdf_processor* p = nullptr;
    ~ProcHandle() {
        if (p) pdf_drop_processor(ctx, p);
    }
};

// Declared ahead because rewrite and instanceForm call each other, once for each level of form
// nesting.
RewriteResult rewrite(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources, const PageContent& pc,
                      const EditPlan& plan, std::vector<int>& formPath, bool inheritsColour);

// A copy of the form with its colours replaced by rule, or nothing when no colour in it changes.
pdfcore::PdfObj instanceForm(fz_context* ctx, pdf_document* doc, pdf_obj* form, pdf_obj* parentRes,
                             const ColourRule& rule, std::vector<int>& formPath, bool inheritsColour, int& changed) {
    int num = pdfcore::refNum(ctx, form);
    // formPath holds the object numbers of the forms being rewritten, so a form that draws itself,
    // directly or through others, is not entered again. The empty result leaves its name
    // unreplaced.
    if ((int)formPath.size() >= kMaxFormDepth || std::find(formPath.begin(), formPath.end(), num) != formPath.end())
        return {};
    pdf_obj* res = pdfcore::dictGet(ctx, form, PDF_NAME(Resources));
    if (!res) res = parentRes;
    PageContent pc = listContent(ctx, doc, form, res);
    EditPlan plan;
    plan.colours = rule;
    formPath.push_back(num);
    RewriteResult r = rewrite(ctx, doc, form, res, pc, plan, formPath, inheritsColour);
    formPath.pop_back();
    // The count includes changes in nested forms, so a form is also copied when only a form inside
    // it changed, since it must then refer to the new name.
    if (r.changedColours == 0) return {};
    changed += r.changedColours;
    return newFormInstance(ctx, doc, form, res, r.content.get(), r.newForms);
}

RewriteResult rewrite(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources, const PageContent& pc,
                      const EditPlan& plan, std::vector<int>& formPath, bool inheritsColour) {
    RewriteResult result;
    // Forms first: each one whose colours change gets an instance under a fresh name.
    std::map<std::string, std::string> formNames;
    ResourceNamer namer(ctx, resources, PDF_NAME(XObject));
    auto addInstance = [&](const ContentObject& o, const ColourRule& rule) {
        // Each original name gets at most one instance, shared by the Do operators replaced under
        // that name.
        if (o.kind != ObjectKind::Form || formNames.count(o.name)) return;
        pdf_obj* form = call(
            ctx, [&] { return pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), o.name.c_str()); });
        if (!form) return;
        pdfcore::PdfObj inst = instanceForm(ctx, doc, form, resources, rule, formPath, true, result.changedColours);
        if (!inst) return;
        // A name is taken only once an instance exists, so forms that stay unchanged use up no
        // numbers.
        std::string name = namer.next();
        formNames[o.name] = name;
        result.newForms.emplace(name, std::move(inst));
    };
    if (plan.colours)
        for (const ContentObject& o : pc.objects) addInstance(o, *plan.colours);
    // A rule with no colour to find matches all colours, so the form's own colours also give way
    // to the edit's fill and stroke.
    for (const SpanEdit& ed : plan.edits)
        if (ed.action == SpanEdit::Recolour) addInstance(ed.object, ColourRule{std::nullopt, 0, ed.fill, ed.stroke});

    pdfcore::Buffer cap(ctx, call(ctx, [&] { return fz_new_buffer(ctx, 256); }));
    // Declared after cap, so the processor is dropped before the buffer it writes into.
    ProcHandle proc{ctx};
    proc.p = call(ctx, [&] { return pdf_new_buffer_processor(ctx, cap.get(), 0); });
    RewriteSink sink(ctx, pc, plan, proc.p, cap.get(), formNames, inheritsColour, result.changedColours);
    WalkEnd end = walkContents(ctx, doc, contents, resources, sink);
    call(ctx, [&] { pdf_close_processor(ctx, proc.p); });
    std::string out = sink.result() + end.unreadTail;
    // The buffer takes its own copy because out ends with this function.
    result.content = pdfcore::Buffer(
        ctx,
        call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, (const unsigned char*)out.data(), out.size()); }));
    return result;
}

}  // namespace

bool ColourRule::matches(const pdfcore::Rgb& c) const {
    // With no colour to find, the rule applies to every colour.
    if (!find) return true;
    // Each channel is compared separately, and the small extra absorbs float rounding: with 0.5
    // sought and a tolerance of 0.1, 0.6 matches and 0.61 does not.
    for (int k = 0; k < 3; ++k)
        if (std::fabs(c[k] - (*find)[k]) > tolerance + 1e-4f) return false;
    return true;
}

RewriteResult rewriteContent(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources,
                             const PageContent& pc, const EditPlan& plan) {
    // The path starts empty for each page, and false says that its colours begin in the initial
    // graphics state.
    std::vector<int> formPath;
    return rewrite(ctx, doc, contents, resources, pc, plan, formPath, false);
}

// Returns an empty handle when no colour in the form changes, so the caller must test it before
// use. changed is added to, not reset.
pdfcore::PdfObj recolouredForm(fz_context* ctx, pdf_document* doc, pdf_obj* form, pdf_obj* parentRes,
                               const ColourRule& rule, int& changed) {
    std::vector<int> formPath;
    // An appearance stream is drawn in the initial graphics state.
    return instanceForm(ctx, doc, form, parentRes, rule, formPath, false, changed);
}

void installPageContent(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, RewriteResult& result) {
    if (!result.newForms.empty()) {
        // The resources may be inherited from the page tree. The extended copy is put on the page
        // itself, where it takes precedence and leaves the inherited dictionary as it was.
        pdf_obj* res = pdfcore::dictGetInheritable(ctx, pageObj, PDF_NAME(Resources));
        pdfcore::PdfObj newRes = withXObjects(ctx, doc, res, result.newForms);
        call(ctx, [&] { pdf_dict_put(ctx, pageObj, PDF_NAME(Resources), newRes.get()); });
    }
    // One new stream takes the place of whatever Contents held, whether a single stream or an
    // array of them.
    pdfcore::PdfObj stream(ctx, call(ctx, [&] { return pdf_add_stream(ctx, doc, result.content.get(), nullptr, 0); }));
    call(ctx, [&] { pdf_dict_put(ctx, pageObj, PDF_NAME(Contents), stream.get()); });
}

}  // namespace ovpdf::content
