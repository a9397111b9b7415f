#include "content/glyph_runs.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "content/emit.h"
#include "content/op_walk.h"
#include "content/resource_names.h"
#include "content/rewriter.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/reads.h"

using pdfcore::call;

namespace ovpdf::content {
namespace {

constexpr int kMaxFormDepth = 16;

// The graphics state the glyph decoder needs, per q level.
struct GState {
    fz_matrix ctm = fz_identity;
    pdf_text_state text{0, 0, 1, 0, nullptr, 0, 0, 0};
    FontRef font;
    std::string fontRes, fontName;
    pdfcore::Rgb fill{0, 0, 0};
    CsRef fillCs;
    // The operators that set the current colours, to restore them after a recoloured run.
    std::string fillCsSetter, strokeCsSetter;
    std::string fillSetter = "0 g\n", strokeSetter = "0 G\n";
    // The written content paints in the edit's colour rather than these (a recoloured run left it
    // so): the original colours are set again only before something else paints, so that the
    // recoloured runs of a paragraph stay one stretch of text to readers, as they were.
    bool fillRecoloured = false, strokeRecoloured = false;
};

// One glyph of a string and what is needed to write it again.
struct Piece {
    Glyph glyph;
    bool real = false;     // the code maps to a glyph
    std::string code;      // its bytes in the string
    float kernBefore = 0;  // TJ adjustment just before it (thousandths of text space)
    fz_matrix tmBefore = fz_identity;
};

bool strokes(int render) {
    return render == 1 || render == 2 || render == 5 || render == 6;
}

class GlyphSink : public OpSink {
public:
    GlyphSink(fz_context* ctx, pdf_document* doc, pdf_obj* resources, fz_matrix base, const GlyphEdit* edit,
              std::vector<int>& formPath, GlyphEditResult& result, std::vector<Glyph>* list)
        : ctx_(ctx),
          doc_(doc),
          resources_(resources),
          base_(base),
          edit_(edit),
          formPath_(formPath),
          result_(result),
          list_(list),
          namer_(ctx, resources, PDF_NAME(XObject)) {
        stack_.emplace_back();
        if (edit_) {
            capBuf_ = pdfcore::Buffer(ctx, call(ctx, [&] { return fz_new_buffer(ctx, 256); }));
            cap_ = call(ctx, [&] { return pdf_new_buffer_processor(ctx, capBuf_.get(), 0); });
        }
    }
    ~GlyphSink() override {
        if (cap_) pdf_drop_processor(ctx_, cap_);
    }
    GlyphSink(const GlyphSink&) = delete;
    GlyphSink& operator=(const GlyphSink&) = delete;

    // Inline images are copied as written rather than written again from MuPDF's picture.
    Route route(int, const OpRecord& op) override { return {op.code == OpCode::BI ? nullptr : cap_, also_}; }
    // The writer takes "/name gs" alone; a drawing needs what the ExtGState sets (a sink has one or
    // the other).
    bool forwardGsParts() const override { return also_ != nullptr; }
    Route atEnd() override { return {nullptr, also_}; }
    bool copiesInlineImages() const override { return cap_ != nullptr; }

    // Walks contents with this sink and closes its writer.
    void walk(pdf_obj* contents) {
        WalkEnd end = walkContents(ctx_, doc_, contents, resources_, *this);
        if (cap_) call(ctx_, [&] { pdf_close_processor(ctx_, cap_); });
        out_ += end.unreadTail;
    }

    void after(int, const OpRecord& op) override {
        std::string b;
        if (cap_) {
            unsigned char* data = nullptr;
            size_t len = call(ctx_, [&] { return fz_buffer_storage(ctx_, capBuf_.get(), &data); });
            b.assign((const char*)data, len);
            call(ctx_, [&] { fz_clear_buffer(ctx_, capBuf_.get()); });
            if (op.code == OpCode::BI) b = op.inlineImage + "\n";
        }
        if (paints(op.code)) restoreColours();
        GState& g = stack_.back();
        const auto& v = op.nums;
        switch (op.code) {
            case OpCode::q:
                stack_.push_back(stack_.back());
                break;
            case OpCode::Q:
                if (stack_.size() > 1) stack_.pop_back();
                break;
            case OpCode::cm:
                if (v.size() == 6) g.ctm = fz_concat(fz_make_matrix(v[0], v[1], v[2], v[3], v[4], v[5]), g.ctm);
                break;
            case OpCode::BT:
                tos_.tm = tos_.tlm = fz_identity;
                break;
            case OpCode::Tc:
                g.text.char_space = v[0];
                break;
            case OpCode::Tw:
                g.text.word_space = v[0];
                break;
            case OpCode::Tz:
                g.text.scale = v[0] / 100;
                break;
            case OpCode::TL:
                g.text.leading = v[0];
                break;
            case OpCode::Ts:
                g.text.rise = v[0];
                break;
            case OpCode::Tr:
                g.text.render = int(v[0]);
                break;
            case OpCode::Tf:
                g.font = FontRef(ctx_, op.font);
                g.text.size = v.empty() ? 0 : v[0];
                g.fontRes = op.name;
                g.fontName =
                    op.font && op.font->font ? call(ctx_, [&] { return fz_font_name(ctx_, op.font->font); }) : "";
                break;
            case OpCode::Td:
                pdf_tos_translate(&tos_, v[0], v[1]);
                break;
            case OpCode::TD:
                pdf_tos_translate(&tos_, v[0], v[1]);
                g.text.leading = -v[1];
                break;
            case OpCode::Tm:
                pdf_tos_set_matrix(&tos_, v[0], v[1], v[2], v[3], v[4], v[5]);
                break;
            case OpCode::Tstar:
                pdf_tos_newline(&tos_, g.text.leading);
                break;
            case OpCode::cs:
                g.fillRecoloured = false;
                g.fillCs = CsRef(ctx_, op.colorspace);
                g.fillCsSetter = g.fillSetter = b;
                if (op.colorspace) g.fill = {0, 0, 0};
                break;
            case OpCode::CS:
                g.strokeRecoloured = false;
                g.strokeCsSetter = g.strokeSetter = b;
                break;
            case OpCode::g:
            case OpCode::rg:
            case OpCode::k:
                if (auto c = pdfcore::fromComponents(v.data(), (int)v.size())) g.fill = *c;
                g.fillSetter = b;
                g.fillRecoloured = false;
                break;
            case OpCode::sc:
                if (auto c = toSrgb(ctx_, g.fillCs.get(), v.data(), (int)v.size())) g.fill = *c;
                [[fallthrough]];
            case OpCode::scpattern:
            case OpCode::scshade:
                g.fillSetter = g.fillCsSetter + b;
                g.fillRecoloured = false;
                break;
            case OpCode::G:
            case OpCode::RG:
            case OpCode::K:
                g.strokeSetter = b;
                g.strokeRecoloured = false;
                break;
            case OpCode::SC:
            case OpCode::SCpattern:
            case OpCode::SCshade:
                g.strokeSetter = g.strokeCsSetter + b;
                g.strokeRecoloured = false;
                break;
            case OpCode::squote:
            case OpCode::dquote:
            case OpCode::Tj:
            case OpCode::TJ:
                show(op, b);
                return;
            case OpCode::DoForm:
                form(op, b);
                return;
            default:
                break;
        }
        out_ += b;
    }

    std::string out_;
    std::map<std::string, pdfcore::PdfObj> newForms_;
    std::set<std::string> dropped_;  // forms of text this engine set that are no longer drawn
    pdf_processor* also_ = nullptr;  // the page's own walk only, never with a writer (cap_)

private:
    fz_matrix pageCtm() const { return fz_concat(stack_.back().ctm, base_); }

    // Operators that paint with the colours in force (text shows set theirs run by run).
    static bool paints(OpCode c) {
        return isPathPainting(c) || c == OpCode::sh || c == OpCode::BI || c == OpCode::DoImage || c == OpCode::DoForm ||
               c == OpCode::d0 || c == OpCode::d1;
    }
    // Sets the original colours again where a recoloured run left the edit's in force.
    void restoreColours() {
        GState& g = stack_.back();
        if (g.fillRecoloured) out_ += g.fillSetter;
        if (g.strokeRecoloured) out_ += g.strokeSetter;
        g.fillRecoloured = g.strokeRecoloured = false;
    }

    void show(const OpRecord& op, const std::string& b) {
        GState& g = stack_.back();
        std::string prefix;
        if (op.code == OpCode::dquote && op.nums.size() == 2) {
            g.text.word_space = op.nums[0];
            g.text.char_space = op.nums[1];
            appendNumber(prefix, op.nums[0]);
            prefix += "Tw ";
            appendNumber(prefix, op.nums[1]);
            prefix += "Tc\n";
        }
        if (op.code == OpCode::dquote || op.code == OpCode::squote) {
            pdf_tos_newline(&tos_, g.text.leading);
            prefix += "T*\n";
        }
        std::vector<Piece> pieces = decode(op);
        if (!edit_) {
            for (Piece& p : pieces)
                if (p.real) list_->push_back(std::move(p.glyph));
            return;
        }
        std::vector<GlyphAction> acts(pieces.size(), GlyphAction::Keep);
        bool any = false;
        for (size_t k = 0; k < pieces.size(); ++k) {
            if (pieces[k].real)
                acts[k] = edit_->decide(pieces[k].glyph);
            else if (k > 0)
                acts[k] = acts[k - 1];
            if (!pieces[k].real) continue;
            if (acts[k] != GlyphAction::Keep) {
                any = true;
                ++result_.selected;
            }
            if (acts[k] != GlyphAction::Drop && acts[k] != GlyphAction::Collect) ++drawn_;
        }
        if (!any) {
            restoreColours();
            out_ += b;
            return;
        }
        out_ += prefix;
        writeRuns(pieces, acts);
    }

    void writeRuns(const std::vector<Piece>& pieces, const std::vector<GlyphAction>& acts) {
        GState& g = stack_.back();
        fz_matrix C = pageCtm();
        fz_matrix X = fz_concat(fz_concat(C, edit_->matrix), fz_invert_matrix(C));
        bool stroke = strokes(g.text.render);
        for (size_t k = 0; k < pieces.size();) {
            size_t j = k;
            while (j + 1 < pieces.size() && acts[j + 1] == acts[k]) ++j;
            GlyphAction act = acts[k];
            if (act == GlyphAction::Collect) {
                for (size_t m = k; m <= j; ++m)
                    if (pieces[m].real) result_.collected.push_back(pieces[m].glyph);
            } else if (act != GlyphAction::Drop) {
                std::string tj = "[";
                for (size_t m = k; m <= j; ++m) {
                    if (m > k && pieces[m].kernBefore != 0) appendNumber(tj, pieces[m].kernBefore);
                    appendHexString(tj, pieces[m].code);
                }
                tj += "] TJ\n";
                fz_matrix tm = pieces[k].tmBefore;
                if (act == GlyphAction::Transform) tm = fz_concat(tm, X);
                if (act == GlyphAction::Recolour) {
                    bool fill = !g.fillRecoloured, strokeToo = stroke && !g.strokeRecoloured;
                    if (fill || strokeToo)
                        out_ += colourOps(fill ? std::optional(edit_->colour) : std::nullopt,
                                          strokeToo ? std::optional(edit_->colour) : std::nullopt);
                    g.fillRecoloured = true;
                    g.strokeRecoloured = g.strokeRecoloured || stroke;
                } else {
                    restoreColours();
                }
                appendMatrix(out_, tm, "Tm");
                out_ += tj;
            }
            k = j + 1;
        }
        restorePosition();
    }

    // Puts the line matrix back and the text matrix where the original string left it: Tm sets
    // both, and a TJ of one number then advances the text matrix alone.
    void restorePosition() {
        const GState& g = stack_.back();
        fz_point d = fz_transform_point(fz_make_point(tos_.tm.e, tos_.tm.f), fz_invert_matrix(tos_.tlm));
        appendMatrix(out_, tos_.tlm, "Tm");
        pdf_font_desc* fd = g.font.get();
        bool vertical = fd && fd->wmode;
        float unit = vertical ? g.text.size : g.text.size * g.text.scale;
        float along = vertical ? d.y : d.x, across = vertical ? d.x : d.y;
        if (std::fabs(across) < 1e-3f && std::fabs(unit) > 1e-6f) {
            out_ += "[";
            appendNumber(out_, -along * 1000 / unit);
            out_ += "] TJ\n";
        } else {
            appendMatrix(out_, tos_.tm, "Tm");
        }
    }

    std::vector<Piece> decode(const OpRecord& op) {
        std::vector<Piece> pieces;
        GState& g = stack_.back();
        pdf_font_desc* fd = g.font.get();
        if (!fd) return pieces;
        float pending = 0;
        auto kern = [&](float n) {
            float t = -n * 0.001f;
            if (fd->wmode)
                tos_.tm = fz_pre_translate(tos_.tm, 0, t * g.text.size);
            else
                tos_.tm = fz_pre_translate(tos_.tm, t * g.text.size * g.text.scale, 0);
            pending += n;
        };
        if (op.code == OpCode::TJ && op.array) {
            int n = call(ctx_, [&] { return pdf_array_len(ctx_, op.array); });
            for (int k = 0; k < n; ++k) {
                pdf_obj* item = call(ctx_, [&] { return pdf_array_get(ctx_, op.array, k); });
                size_t len = 0;
                const char* s = call(ctx_, [&] {
                    return pdf_is_string(ctx_, item) ? pdf_to_string(ctx_, item, &len) : (const char*)nullptr;
                });
                if (s)
                    decodeString(std::string(s, len), pieces, pending);
                else
                    kern(call(ctx_, [&] { return pdf_to_real(ctx_, item); }));
            }
        } else {
            decodeString(op.bytes, pieces, pending);
        }
        return pieces;
    }

    void decodeString(const std::string& s, std::vector<Piece>& pieces, float& pending) {
        GState& g = stack_.back();
        pdf_font_desc* fd = g.font.get();
        pdf_text_state ts = g.text;
        ts.font = fd;
        fz_matrix C = pageCtm();
        const unsigned char* p = (const unsigned char*)s.data();
        const unsigned char* end = p + s.size();
        while (p < end) {
            unsigned int cpt = 0;
            int w =
                call(ctx_, [&] { return pdf_decode_cmap(fd->encoding, (unsigned char*)p, (unsigned char*)end, &cpt); });
            if (w <= 0) w = 1;
            Piece pc;
            pc.code.assign((const char*)p, std::min<size_t>(w, end - p));
            pc.kernBefore = pending;
            pending = 0;
            pc.tmBefore = tos_.tm;
            int cid = call(ctx_, [&] { return pdf_lookup_cmap(fd->encoding, cpt); });
            if (cid >= 0) {
                fz_matrix trm;
                int gid = call(ctx_, [&] { return pdf_tos_make_trm(ctx_, &tos_, &ts, fd, cid, &trm); });
                Glyph& gl = pc.glyph;
                gl.cid = cid;
                gl.trm = fz_concat(trm, C);
                gl.origin = fz_make_point(gl.trm.e, gl.trm.f);
                gl.bbox = call(ctx_, [&] { return fz_bound_glyph(ctx_, fd->font, gid, gl.trm); });
                gl.size = g.text.size * fz_matrix_expansion(fz_concat(tos_.tm, C));
                gl.render = g.text.render;
                gl.font = g.fontRes;
                gl.fontName = g.fontName;
                gl.fill = g.fill;
                int ucs[8];
                int n = call(ctx_, [&] {
                    if (fd->to_unicode) return pdf_lookup_cmap_full(fd->to_unicode, cid, ucs);
                    if (fd->cid_to_ucs && cid < (int)fd->cid_to_ucs_len) {
                        ucs[0] = fd->cid_to_ucs[cid];
                        return 1;
                    }
                    return 0;
                });
                gl.unicode.assign(ucs, ucs + std::clamp(n, 0, 8));
                call(ctx_, [&] { pdf_tos_move_after_char(ctx_, &tos_); });
                pc.real = true;
            }
            if (cpt == 32 && w == 1) {
                if (fd->wmode)
                    tos_.tm = fz_pre_translate(tos_.tm, 0, g.text.word_space);
                else
                    tos_.tm = fz_pre_translate(tos_.tm, g.text.word_space * g.text.scale, 0);
            }
            pieces.push_back(std::move(pc));
            p += w;
        }
    }

    void form(const OpRecord& op, const std::string& b) {
        pdf_obj* form = op.xobject;
        int num = pdfcore::refNum(ctx_, form);
        if (!form || (int)formPath_.size() >= kMaxFormDepth ||
            std::find(formPath_.begin(), formPath_.end(), num) != formPath_.end()) {
            out_ += b;
            return;
        }
        pdf_obj* res = pdfcore::dictGet(ctx_, form, PDF_NAME(Resources));
        if (!res) res = resources_;
        fz_matrix matrix = call(ctx_, [&] { return pdf_dict_get_matrix(ctx_, form, PDF_NAME(Matrix)); });
        fz_matrix base = fz_concat(matrix, pageCtm());
        GlyphEditResult inner;
        formPath_.push_back(num);
        GlyphSink child(ctx_, doc_, res, base, edit_, formPath_, edit_ ? inner : result_, list_);
        // A form starts in the graphics state of its Do, text state and colours included; its
        // CTM starts at base.
        child.stack_.back() = stack_.back();
        child.stack_.back().ctm = fz_identity;
        child.walk(form);
        formPath_.pop_back();
        if (!edit_ || inner.selected == 0) {
            out_ += b;
            drawn_ += child.drawn_;
            return;
        }
        result_.selected += inner.selected;
        for (Glyph& gl : inner.collected) result_.collected.push_back(std::move(gl));
        // Text this engine set (a form of text alone) that has no glyph left is not drawn at all,
        // rather than drawn from an emptied copy that would keep its fonts in the file.
        bool ownText = call(ctx_, [&] { return pdf_to_bool(ctx_, pdf_dict_gets(ctx_, form, "OrvikText")); });
        if (ownText && child.drawn_ == 0) {
            dropped_.insert(op.name);
            return;
        }
        drawn_ += child.drawn_;
        pdfcore::Buffer content(ctx_, call(ctx_, [&] {
                                    return fz_new_buffer_from_copied_data(ctx_, (const unsigned char*)child.out_.data(),
                                                                          child.out_.size());
                                }));
        pdfcore::PdfObj inst = newFormInstance(ctx_, doc_, form, res, content.get(), child.newForms_);
        std::string name = namer_.next();
        while (newForms_.count(name)) name = namer_.next();
        newForms_.emplace(name, std::move(inst));
        out_ += "/" + name + " Do\n";
    }

    fz_context* ctx_;
    pdf_document* doc_;
    pdf_obj* resources_;
    fz_matrix base_;
    const GlyphEdit* edit_;
    std::vector<int>& formPath_;
    GlyphEditResult& result_;
    std::vector<Glyph>* list_;
    ResourceNamer namer_;
    std::vector<GState> stack_;
    pdf_text_object_state tos_{};
    int drawn_ = 0;  // glyphs of this content (and its forms) still drawn after the edit
    pdfcore::Buffer capBuf_;
    pdf_processor* cap_ = nullptr;
};

}  // namespace

bool centreInside(const Glyph& g, fz_rect area) {
    float x = (g.bbox.x0 + g.bbox.x1) / 2, y = (g.bbox.y0 + g.bbox.y1) / 2;
    area = fz_make_rect(std::min(area.x0, area.x1), std::min(area.y0, area.y1), std::max(area.x0, area.x1),
                        std::max(area.y0, area.y1));
    return x >= area.x0 && x <= area.x1 && y >= area.y0 && y <= area.y1;
}

std::vector<Glyph> pageGlyphs(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, pdf_processor* also) {
    std::vector<Glyph> glyphs;
    GlyphEditResult unused;
    std::vector<int> formPath;
    pdf_obj* res = pdfcore::dictGetInheritable(ctx, pageObj, PDF_NAME(Resources));
    GlyphSink sink(ctx, doc, res, fz_identity, nullptr, formPath, unused, &glyphs);
    sink.also_ = also;
    sink.walk(pdfcore::dictGet(ctx, pageObj, PDF_NAME(Contents)));
    return glyphs;
}

GlyphEditResult editPageGlyphs(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, const GlyphEdit& edit) {
    GlyphEditResult result;
    std::vector<int> formPath;
    pdf_obj* res = pdfcore::dictGetInheritable(ctx, pageObj, PDF_NAME(Resources));
    GlyphSink sink(ctx, doc, res, fz_identity, &edit, formPath, result, nullptr);
    sink.walk(pdfcore::dictGet(ctx, pageObj, PDF_NAME(Contents)));
    if (result.selected == 0) return result;
    RewriteResult page;
    page.content = pdfcore::Buffer(ctx, call(ctx, [&] {
                                       return fz_new_buffer_from_copied_data(
                                           ctx, (const unsigned char*)sink.out_.data(), sink.out_.size());
                                   }));
    page.newForms = std::move(sink.newForms_);
    installPageContent(ctx, doc, pageObj, page);
    // Forms no longer drawn leave the page's resources (a copy of them: they may be shared), so
    // that their fonts leave the file.
    std::vector<std::string> unused;
    for (const std::string& name : sink.dropped_)
        if (sink.out_.find("/" + name + " ") == std::string::npos &&
            sink.out_.find("/" + name + "\n") == std::string::npos)
            unused.push_back(name);
    if (!unused.empty()) {
        pdf_obj* res = pdfcore::dictGetInheritable(ctx, pageObj, PDF_NAME(Resources));
        pdfcore::PdfObj copy = withXObjects(ctx, doc, res, {});
        call(ctx, [&] {
            pdf_obj* xobjects = pdf_dict_get(ctx, copy.get(), PDF_NAME(XObject));
            for (const std::string& name : unused) pdf_dict_dels(ctx, xobjects, name.c_str());
            pdf_dict_put(ctx, pageObj, PDF_NAME(Resources), copy.get());
        });
    }
    return result;
}

}  // namespace ovpdf::content
