/*
 * Interprets content through MuPDF while recording its operators, then turns the record into
 * painted objects with bounds, colours and ids. In listContent the walker hands each operator to
 * ListSink, which notes its index in the probe state and routes it to a run processor drawing on
 * the probe device, so marks and operators line up by index. After the walk, operators are grouped
 * into objects, those that drew nothing are dropped, spans are widened, and marks and hashes are
 * folded in, in that order. contentChangesStateAtEnd walks the same way with a sink that draws
 * nothing.
 */
#include "content/content_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "content/probe_device.h"
#include "pdfcore/error.h"
#include "pdfcore/reads.h"

using pdfcore::call;

namespace ovpdf::content {
namespace {

// The lister's sink: forwards every operator to MuPDF's run processor drawing on the probe device,
// and keeps what the model needs: codes, q nesting, CTMs, and each operator's bytes for the ids.
class ListSink : public OpSink {
public:
    ListSink(fz_context* ctx, pdf_obj* resources, pdf_processor* run, ProbeState& probe)
        : ctx_(ctx), resources_(resources), run_(run), probe_(probe) {}

    // Depth and CTM are recorded before the operator takes effect: in "q 2 0 0 2 0 0 cm Q" the
    // depths are 0, 1, 1 and the cm itself still has the identity. index must equal the operator's
    // position in ops_, since q matching uses it as a subscript.
    Route route(int index, const OpRecord& op) override {
        probe_.currentOp = index;
        OpInfo info;
        info.code = op.code;
        info.depth = (int)qStack_.size();
        info.ctm = ctm_;
        if (op.code == OpCode::q) {
            qStack_.push_back(index);
            ctmStack_.push_back(ctm_);
        } else if (op.code == OpCode::Q && !qStack_.empty()) {
            // The pair is linked both ways. A Q with no open q does not get here: it keeps qMatch
            // -1 and leaves the CTM alone.
            int q = qStack_.back();
            qStack_.pop_back();
            info.qMatch = q;
            ops_[q].qMatch = index;
            ctm_ = ctmStack_.back();
            ctmStack_.pop_back();
        } else if (op.code == OpCode::cm && op.nums.size() == 6) {
            const auto& v = op.nums;
            // The new matrix goes on the left so that it applies first: after a scale by 2, a cm
            // moving by 10 takes x = 1 to 11 and then to 22.
            ctm_ = fz_concat(fz_make_matrix(v[0], v[1], v[2], v[3], v[4], v[5]), ctm_);
        }
        ops_.push_back(info);
        appendBytes(op);
        // Both lists grow in operator order, which lets listContent match them to objects in one
        // forward pass.
        if (op.code == OpCode::DoImage || op.code == OpCode::DoForm) xrefs_.emplace_back(index, xrefOf(op.name));
        if (op.code == OpCode::DoForm || op.code == OpCode::DoImage) names_.emplace_back(index, op.name);
        return {run_, nullptr};
    }
    Route atEnd() override { return {run_, nullptr}; }

    std::vector<OpInfo> ops_;
    std::string bytes_;
    std::vector<size_t> offsets_;  // start of each operator's bytes in bytes_
    std::vector<std::pair<int, int>> xrefs_;
    std::vector<std::pair<int, std::string>> names_;
    std::vector<int> qStack_;
    fz_matrix ctm_ = fz_identity;

private:
    // The start offset is stored before the bytes, so an operator ends where the next one starts.
    // Numbers go in as raw float bits, not text, so a change in any bit changes the hashed bytes.
    void appendBytes(const OpRecord& op) {
        offsets_.push_back(bytes_.size());
        bytes_ += opName(op.code);
        bytes_ += ' ';
        bytes_ += op.name;
        for (float f : op.nums) {
            char raw[sizeof f];
            std::memcpy(raw, &f, sizeof f);
            bytes_.append(raw, sizeof f);
        }
        bytes_ += op.bytes;
        bytes_ += '\n';
    }

    // Gives 0 when the name is missing or the XObject is not held by reference.
    int xrefOf(const std::string& name) {
        return call(ctx_, [&] {
            pdf_obj* o = pdf_dict_gets(ctx_, pdf_dict_get(ctx_, resources_, PDF_NAME(XObject)), name.c_str());
            return pdf_is_indirect(ctx_, o) ? pdf_to_num(ctx_, o) : 0;
        });
    }

    fz_context* ctx_;
    pdf_obj* resources_;
    pdf_processor* run_;
    ProbeState& probe_;
    std::vector<fz_matrix> ctmStack_;
};

uint32_t fnv1a(const char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed and
        // change the hash.
        h ^= (unsigned char)p[i];
        h *= 16777619u;
    }
    return h;
}

struct RunProc {
    fz_context* ctx;
    pdf_processor* p;
    ~RunProc() {
        if (p) pdf_drop_processor(ctx, p);
    }
};

// Folds the marks of operators first…last into obj.
void collectMarks(ContentObject& obj, const std::vector<Marks>& marks) {
    bool anyText = false, anyVisible = false, anyOther = false;
    // marks may be shorter than the operator list; operators past its end count as having drawn
    // nothing.
    for (int i = obj.first; i <= obj.last && i < (int)marks.size(); ++i) {
        const Marks& m = marks[i];
        if (!m.drew) continue;
        obj.bbox = fz_is_empty_rect(obj.bbox) ? m.bbox : fz_union_rect(obj.bbox, m.bbox);
        if (!fz_is_empty_rect(m.textReach))
            obj.textReach = fz_is_empty_rect(obj.textReach) ? m.textReach : fz_union_rect(obj.textReach, m.textReach);
        // The first colour found wins, but a mark with nothing except invisible text does not
        // supply one: a form with hidden black text and then a red box reports red.
        if (!obj.fill && m.fill && (m.visibleText || !m.text || m.other)) obj.fill = m.fill;
        if (!obj.stroke && m.stroke) obj.stroke = m.stroke;
        anyText |= m.text;
        anyVisible |= m.visibleText;
        anyOther |= m.other;
        if (m.clipText && obj.kind == ObjectKind::Text) obj.textClips = true;
        if (m.imageW && !obj.px[0]) {
            obj.px[0] = m.imageW;
            obj.px[1] = m.imageH;
            obj.stencil = m.stencil;
        }
    }
    // invisible speaks of the text alone: a form with hidden text and a picture is invisible but
    // not textonly.
    obj.textonly = anyText && !anyOther;
    obj.invisible = anyText && !anyVisible;
}

bool drewAnything(const ContentObject& obj, const std::vector<Marks>& marks) {
    for (int i = obj.first; i <= obj.last && i < (int)marks.size(); ++i)
        if (marks[i].drew) return true;
    return false;
}

// One pass with at most one path or text object open. "re f" gives a Path from re to f, while "re
// W n" gives nothing. Between BT and ET other operators are skipped, so they make no objects of
// their own.
std::vector<ContentObject> findObjects(const std::vector<OpInfo>& ops) {
    std::vector<ContentObject> out;
    int pathStart = -1, textStart = -1;
    bool clip = false;
    auto add = [&](ObjectKind kind, int first, int last) {
        ContentObject o;
        o.kind = kind;
        o.first = first;
        o.last = last;
        out.push_back(o);
        return &out.back();
    };
    for (int i = 0; i < (int)ops.size(); ++i) {
        OpCode c = ops[i].code;
        if (textStart >= 0) {
            if (c == OpCode::ET) {
                add(ObjectKind::Text, textStart, i);
                textStart = -1;
            }
            continue;
        }
        if (c == OpCode::BT) {
            textStart = i;
        } else if (isPathConstruction(c)) {
            if (pathStart < 0) pathStart = i;
        } else if (c == OpCode::W || c == OpCode::Wstar) {
            clip = true;
            if (pathStart < 0) pathStart = i;
        } else if (isPathPainting(c)) {
            if (c != OpCode::n) add(ObjectKind::Path, pathStart >= 0 ? pathStart : i, i)->clips = clip;
            pathStart = -1;
            clip = false;
        } else if (c == OpCode::DoImage || c == OpCode::BI) {
            add(ObjectKind::Image, i, i);
        } else if (c == OpCode::DoForm) {
            add(ObjectKind::Form, i, i);
        } else if (c == OpCode::sh) {
            add(ObjectKind::Path, i, i)->shading = true;
        }
    }
    // A BT that is never closed runs to the last operator.
    if (textStart >= 0) add(ObjectKind::Text, textStart, (int)ops.size() - 1);
    return out;
}

// The q…Q blocks around an object that paint nothing else belong to it, with the clips and
// matrices they set: its span grows to the outermost of them. A clip in a block shared with other
// objects stays theirs.
void widenSpans(std::vector<ContentObject>& objs, const std::vector<OpInfo>& ops, const std::vector<int>& qOf) {
    for (size_t k = 0; k < objs.size(); ++k) {
        ContentObject& o = objs[k];
        o.spanFirst = o.first;
        o.spanLast = o.last;
        // Objects come in operator order without overlapping, so comparing with the two neighbours
        // is enough to know that a block paints nothing else.
        const int before = k == 0 ? -1 : objs[k - 1].last;
        const int after = k + 1 == objs.size() ? (int)ops.size() : objs[k + 1].first;
        for (;;) {
            // qOf of a q or its Q names the block outside it, so each turn steps one level out.
            // For "q cm q re f Q Q" the span grows from 3..4 to 2..5, then to 0..6, where qOf is
            // -1 and the loop ends.
            int q = qOf[o.spanFirst];
            if (q < 0 || qOf[o.spanLast] != q) break;
            int Q = ops[q].qMatch;
            if (Q < 0 || Q <= o.spanLast || q <= before || Q >= after) break;
            o.spanFirst = q;
            o.spanLast = Q;
            o.qBlock = true;
        }
    }
}

// Whether an operator at q depth 0 changes the state drawing after the content starts in.
bool changesStateAtTop(OpCode code, int depth) {
    // Changes made deeper are undone by the closing Q. A q left open is not seen here; callers
    // check trailingQ for that.
    return depth == 0 &&
           (isStateOp(code) || code == OpCode::cm || code == OpCode::W || code == OpCode::Wstar || code == OpCode::BT);
}

bool changesStateOutsideQ(const std::vector<OpInfo>& ops) {
    for (const OpInfo& op : ops)
        if (changesStateAtTop(op.code, op.depth)) return true;
    return false;
}

// Follows q nesting only; nothing is forwarded, so nothing is drawn or written.
class EndStateSink : public OpSink {
public:
    // The test comes before the depth changes, so it sees the same depth that ListSink records in
    // OpInfo.
    Route route(int, const OpRecord& op) override {
        if (changesStateAtTop(op.code, depth_)) changed = true;
        if (op.code == OpCode::q) ++depth_;
        if (op.code == OpCode::Q && depth_ > 0) --depth_;
        return {};
    }
    bool forwardGsParts() const override { return false; }
    bool changed = false;

private:
    int depth_ = 0;
};

}  // namespace

const char* kindName(ObjectKind k) {
    switch (k) {
        case ObjectKind::Path:
            return "path";
        case ObjectKind::Text:
            return "text";
        case ObjectKind::Image:
            return "image";
        case ObjectKind::Form:
            return "form";
    }
    return "path";
}

// The pointer leads into objects and is valid only while that vector is unchanged.
const ContentObject* PageContent::find(const std::string& id) const {
    for (const ContentObject& o : objects)
        if (o.id == id) return &o;
    return nullptr;
}

PageContent listContent(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources, fz_cookie* cookie,
                        const ProbeFilter& filter) {
    ProbeState probe;
    pdfcore::Device dev = newProbeDevice(ctx, probe);
    pdfcore::Device filtered = filter ? filter(dev.get()) : pdfcore::Device();
    fz_device* runDev = filtered ? filtered.get() : dev.get();
    // Declared after the devices so that it is destroyed first, also when the walk throws: the
    // processor goes before the devices it draws on.
    RunProc run{ctx, nullptr};
    run.p =
        call(ctx, [&] { return pdf_new_run_processor(ctx, runDev, fz_identity, "View", nullptr, nullptr, cookie); });
    ListSink sink(ctx, resources, run.p, probe);
    WalkEnd end;
    try {
        end = walkContents(ctx, doc, contents, resources, sink, cookie);
    } catch (const pdfcore::Error&) {
        if (probe.overLimit) throw WalkTooLong();
        throw;
    }
    // Closed in the direction drawing flows, from processor to filter to probe, so whatever one of
    // them still sends on closing finds the next one open.
    call(ctx, [&] {
        pdf_close_processor(ctx, run.p);
        if (filtered) fz_close_device(ctx, filtered.get());
        fz_close_device(ctx, dev.get());
    });

    PageContent pc;
    pc.ops = std::move(sink.ops_);
    pc.stateChangedAtEnd = end.trailingQ > 0 || changesStateOutsideQ(pc.ops);

    // The innermost open q at each operator.
    std::vector<int> qOf(pc.ops.size(), -1);
    std::vector<int> stack;
    for (int i = 0; i < (int)pc.ops.size(); ++i) {
        // A Q pops before its entry is written and a q pushes after, so both get the enclosing
        // block: "q re f Q" gives -1, 0, 0, -1.
        if (pc.ops[i].code == OpCode::Q && !stack.empty() && pc.ops[i].qMatch == stack.back()) stack.pop_back();
        qOf[i] = stack.empty() ? -1 : stack.back();
        if (pc.ops[i].code == OpCode::q) stack.push_back(i);
    }
    // Filtered in place: a page of millions of objects would otherwise hold them twice.
    std::vector<ContentObject> objs = findObjects(pc.ops);
    objs.erase(
        std::remove_if(objs.begin(), objs.end(), [&](const ContentObject& o) { return !drewAnything(o, probe.marks); }),
        objs.end());
    // Must follow the removal above, or an object that drew nothing would stop its neighbour's
    // span from widening.
    widenSpans(objs, pc.ops, qOf);

    // Objects and both lists are in operator order, so these cursors only move forward, passing
    // entries whose Do belongs to no listed object.
    size_t x = 0, nm = 0;
    for (ContentObject& o : objs) {
        collectMarks(o, probe.marks);
        // Taken at the span's start, so a cm inside the object's own q block is not included.
        o.ctm = pc.ops[o.spanFirst].ctm;
        while (x < sink.xrefs_.size() && sink.xrefs_[x].first < o.first) ++x;
        if (x < sink.xrefs_.size() && sink.xrefs_[x].first == o.first) o.xref = sink.xrefs_[x].second;
        while (nm < sink.names_.size() && sink.names_[nm].first < o.first) ++nm;
        if (nm < sink.names_.size() && sink.names_[nm].first == o.first) o.name = sink.names_[nm].second;
        // The value from collectMarks is kept for forms only; for the other kinds the kind
        // decides.
        if (o.kind != ObjectKind::Form) o.textonly = o.kind == ObjectKind::Text;
        size_t from = sink.offsets_[o.spanFirst];
        size_t to = o.spanLast + 1 < (int)sink.offsets_.size() ? sink.offsets_[o.spanLast + 1] : sink.bytes_.size();
        char id[48];
        // A span starting at operator 12 with hash 0x1a2b gets "12:00001a2b". As the index is part
        // of the id, operators inserted earlier in the content change it even when the object's
        // own bytes stay the same.
        std::snprintf(id, sizeof id, "%d:%08x", o.spanFirst, fnv1a(sink.bytes_.data() + from, to - from));
        o.id = id;
    }
    pc.objects = std::move(objs);
    return pc;
}

// Applies the same two tests as listContent, so a change to the rule must reach both.
bool contentChangesStateAtEnd(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources) {
    EndStateSink sink;
    WalkEnd end = walkContents(ctx, doc, contents, resources, sink);
    return sink.changed || end.trailingQ > 0;
}

PageContent listPage(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, fz_cookie* cookie,
                     const ProbeFilter& filter) {
    pdf_obj* contents = pdfcore::dictGet(ctx, pageObj, PDF_NAME(Contents));
    pdf_obj* resources = pdfcore::dictGetInheritable(ctx, pageObj, PDF_NAME(Resources));
    return listContent(ctx, doc, contents, resources, cookie, filter);
}

}  // namespace ovpdf::content
