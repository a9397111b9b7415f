/*
 * Collects the glyph ids that the document's content draws from each embedded font program, then
 * replaces whole programs with subsets holding just those glyphs. MuPDF interprets the content and
 * yields the ids, while qpdf holds the dictionaries and streams that are rewritten; the object
 * number of the program stream joins the two. The walk has to finish before the first replacement,
 * because a glyph it missed would disappear from the text, so one unreadable content stream ends
 * the stage with a note. Glyph ids keep their values, which is why no content string needs
 * rewriting.
 */
#include "optimize/font_subset_stage.h"

#include <hb.h>

#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <vector>

#include "content/op_walk.h"
#include "optimize/font_programs.h"
#include "optimize/report_text.h"
#include "optimize/structure_stage.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfio/flate.h"
#include "protocol/failure.h"
#include "protocol/request.h"
#include "text/font_subset.h"
#include "text/sfnt.h"

using pdfcore::call;

namespace ovpdf {
namespace {

using QOH = QPDFObjectHandle;
using Glyphs = std::map<int, std::set<uint32_t>>;  // font program object number -> glyph ids drawn

// Tried in this order, and the first key present decides.
const char* const kProgramKeys[] = {"FontFile", "FontFile2", "FontFile3"};

// The object number of the program stream behind a font dictionary (a Type 0 font's through its
// descendant), 0 when it has none or it is not an indirect object.
int programNumber(fz_context* ctx, pdf_obj* font) {
    // A Type 0 font carries no descriptor itself, so the search moves to its first descendant. If
    // a step is missing, MuPDF's getters pass null along and the result is 0.
    pdf_obj* subtype = pdf_dict_get(ctx, font, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Type0)))
        font = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    pdf_obj* descriptor = pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor));
    for (const char* key : kProgramKeys) {
        pdf_obj* program = pdf_dict_gets(ctx, descriptor, key);
        // A direct object has no number to join the two libraries by, so it counts as no program;
        // show() ignores 0.
        if (program) return pdf_is_indirect(ctx, program) ? pdf_to_num(ctx, program) : 0;
    }
    return 0;
}

// Records the glyphs of every string a content stream shows, per font program. q…Q restores the
// font, as it restores the rest of the text state.
class GlyphSink : public content::OpSink {
public:
    // The sink owns nothing. Fonts it keeps go into held, which belongs to collectGlyphs and
    // outlives every sink, so one release there covers them all.
    GlyphSink(fz_context* ctx, pdf_obj* resources, Glyphs& glyphs, std::set<int>& unreadable,
              std::vector<pdf_font_desc*>& held)
        : ctx_(ctx), resources_(resources), glyphs_(glyphs), unreadable_(unreadable), held_(held) {}

    content::Route route(int, const content::OpRecord& op) override {
        using content::OpCode;
        switch (op.code) {
            case OpCode::q:
                stack_.push_back(cur_);
                break;
            case OpCode::Q:
                // A Q without a matching q leaves the current font as it is instead of popping an
                // empty stack.
                if (!stack_.empty()) {
                    cur_ = stack_.back();
                    stack_.pop_back();
                }
                break;
            case OpCode::Tf:
                // Cleared before the font is looked at: when the operator brings no font, later
                // strings must not be charged to the previous font's program.
                cur_ = {};
                if (op.font) {
                    // cur_ and stack_ hold plain pointers, so this extra reference is what keeps
                    // them valid for the rest of the walk.
                    held_.push_back(pdf_keep_font(ctx_, op.font));
                    cur_.font = op.font;
                    // The loaded font does not tell which object its program came from, so the
                    // number is looked up again through the resource name in the dictionaries.
                    cur_.program = call(ctx_, [&] {
                        pdf_obj* fonts = pdf_dict_get(ctx_, resources_, PDF_NAME(Font));
                        return programNumber(ctx_, pdf_dict_gets(ctx_, fonts, op.name.c_str()));
                    });
                    // A program MuPDF could not load draws with a substitute: its glyph ids say
                    // nothing about the embedded program.
                    if (cur_.program > 0 && !op.font->is_embedded) unreadable_.insert(cur_.program);
                }
                break;
            case OpCode::Tj:
            case OpCode::squote:
            case OpCode::dquote:
                show(op.bytes.data(), op.bytes.size());
                break;
            case OpCode::TJ:
                if (op.array) {
                    int n = call(ctx_, [&] { return pdf_array_len(ctx_, op.array); });
                    for (int k = 0; k < n; ++k) {
                        pdf_obj* item = call(ctx_, [&] { return pdf_array_get(ctx_, op.array, k); });
                        // The numbers between the strings of a TJ array only shift the position
                        // and draw nothing.
                        if (!pdf_is_string(ctx_, item)) continue;
                        // The length is passed along because a PDF string may contain zero bytes;
                        // two-byte codes often do.
                        show(pdf_to_str_buf(ctx_, item), pdf_to_str_len(ctx_, item));
                    }
                }
                break;
            default:
                break;
        }
        return {};
    }

private:
    // The part of the text state that matters here. It is copied on q and Q, and its font pointer
    // is borrowed from held_.
    struct State {
        pdf_font_desc* font = nullptr;
        int program = 0;
    };

    // Turns string bytes into glyph ids in three steps: the encoding splits the bytes into codes,
    // maps each code to a CID, and the font maps the CID to a glyph id. With a two-byte identity
    // encoding the bytes 00 41 00 42 give the codes 0x41 and 0x42, the same values as CIDs, and
    // then whatever glyph ids the font assigns to them.
    void show(const char* s, size_t len) {
        if (!cur_.font || cur_.program <= 0 || !cur_.font->encoding) return;
        // This creates the entry even when the string adds no glyph, so subsetFonts has to test
        // for an empty set as well as for a missing one.
        std::set<uint32_t>& out = glyphs_[cur_.program];
        auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(s));
        unsigned char* end = p + len;
        while (p < end) {
            unsigned cpt = 0;
            int n = pdf_decode_cmap(cur_.font->encoding, p, end, &cpt);
            // Without progress p would stay where it is and the loop would not end, so the rest of
            // the string is given up.
            if (n <= 0) break;
            p += n;
            int cid = pdf_lookup_cmap(cur_.font->encoding, cpt);
            // A code the encoding does not map draws no known glyph. p has already moved past it,
            // so the loop continues with the next code.
            if (cid < 0) continue;
            int gid = pdf_font_cid_to_gid(ctx_, cur_.font, cid);
            // Glyph 0 is the missing-glyph shape and is not counted as use, so a font that draws
            // nothing else ends up with an empty set and is left whole.
            if (gid > 0) out.insert(uint32_t(gid));
        }
    }

    fz_context* ctx_;
    pdf_obj* resources_;
    Glyphs& glyphs_;
    std::set<int>& unreadable_;
    std::vector<pdf_font_desc*>& held_;
    // Starts without a font, so strings shown before the first Tf are ignored.
    State cur_;
    std::vector<State> stack_;
};

// What the walk found. The glyph sets are complete only when failed is empty; otherwise they must
// not be used to cut a program down.
struct Usage {
    Glyphs glyphs;
    std::set<int> unreadable;  // programs whose glyph ids cannot be trusted
    std::string failed;        // why the walk could not finish ("" when it did)
};

// Walks every content stream of the document.
Usage collectGlyphs(Request& req, pdf_document* doc) {
    fz_context* ctx = req.ctx;
    Usage usage;
    // References to all fonts met in any stream, dropped once at the end on both the normal and
    // the exception path.
    std::vector<pdf_font_desc*> held;
    // Each stream gets a new sink and so starts with no font and an empty stack, while the results
    // pile up in usage. After the first failure further calls return at once, so failed names the
    // first place that went wrong.
    auto walk = [&](pdf_obj* contents, pdf_obj* resources, const std::string& where) {
        if (!usage.failed.empty()) return;
        GlyphSink sink(ctx, resources, usage.glyphs, usage.unreadable, held);
        try {
            content::walkContents(ctx, doc, contents, resources, sink, &req.cookie);
        } catch (const pdfcore::Error& e) {
            // Lack of memory and an abort say nothing about the content, so they end the whole
            // operation; other errors only mark the walk as incomplete.
            if (e.isMemory() || e.isAbort()) throw;
            usage.failed = where;
        }
    };
    try {
        int pages = call(ctx, [&] { return pdf_count_pages(ctx, doc); });
        for (int i = 0; i < pages; ++i) {
            if (req.cookie.abort) fail(code::stopped, msg::stopped);
            pdf_obj* page = call(ctx, [&] { return pdf_lookup_page_obj(ctx, doc, i); });
            pdf_obj* contents = call(ctx, [&] { return pdf_dict_get(ctx, page, PDF_NAME(Contents)); });
            // A page may take its resources from a parent node of the page tree, so a plain lookup
            // on the page would miss them.
            pdf_obj* resources = call(ctx, [&] { return pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)); });
            walk(contents, resources, "page " + std::to_string(i + 1));
        }
        // Forms (annotation appearances among them), tiling patterns and Type 3 glyph procedures.
        int objects = call(ctx, [&] { return pdf_xref_len(ctx, doc); });
        // Entry 0 of the cross-reference table heads the free list and is not an object. Going
        // through all the others finds forms and patterns without following references from the
        // pages.
        for (int num = 1; num < objects && usage.failed.empty(); ++num) {
            if (req.cookie.abort) fail(code::stopped, msg::stopped);
            pdfcore::PdfObj ref(ctx, call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
            pdf_obj* obj = ref.get();
            bool form = false, pattern = false, type3 = false;
            call(ctx, [&] {
                // Unused numbers resolve to something other than a dictionary and leave all three
                // flags false.
                if (!pdf_is_dict(ctx, obj)) return;
                pdf_obj* subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
                bool stream = pdf_is_stream(ctx, obj);
                form = stream && pdf_name_eq(ctx, subtype, PDF_NAME(Form));
                // Pattern type 1 is a tiling pattern, which has drawing operators of its own; a
                // shading pattern has none to walk.
                pattern = stream && pdf_dict_get_int(ctx, obj, PDF_NAME(PatternType)) == 1;
                type3 = !stream && pdf_name_eq(ctx, subtype, PDF_NAME(Type3));
            });
            if (form || pattern) {
                pdf_obj* resources = call(ctx, [&] { return pdf_dict_get(ctx, obj, PDF_NAME(Resources)); });
                // Whether a page uses the form is not asked, and a form may be walked more than
                // once. The sets absorb repeats, and an extra glyph only makes a subset slightly
                // larger.
                walk(obj, resources, "object " + std::to_string(num));
            } else if (type3) {
                pdf_obj* resources = call(ctx, [&] { return pdf_dict_get(ctx, obj, PDF_NAME(Resources)); });
                pdf_obj* procs = call(ctx, [&] { return pdf_dict_get(ctx, obj, PDF_NAME(CharProcs)); });
                int n = call(ctx, [&] { return pdf_dict_len(ctx, procs); });
                for (int k = 0; k < n; ++k) {
                    pdf_obj* proc = call(ctx, [&] { return pdf_dict_get_val(ctx, procs, k); });
                    // Glyph procedures look up names in the Type 3 font's own resources. A failure
                    // is reported with the font's object number, not the procedure's.
                    walk(proc, resources, "object " + std::to_string(num));
                }
            }
        }
    } catch (...) {
        for (pdf_font_desc* f : held) pdf_drop_font(ctx, f);
        throw;
    }
    for (pdf_font_desc* f : held) pdf_drop_font(ctx, f);
    return usage;
}

// Program streams of the fonts form fields type with.
std::set<QPDFObjGen> formFieldPrograms(QPDF& q) {
    std::set<QPDFObjGen> out;
    // qpdf answers a missing key with null, so a document without a form, or without default
    // resources, reaches the early return below.
    QOH fonts = q.getRoot().getKey("/AcroForm").getKey("/DR").getKey("/Font");
    if (!fonts.isDictionary()) return out;
    for (auto& [name, font] : fonts.getDictAsMap()) {
        if (!font.isDictionary()) continue;
        QOH f = font;
        // The descriptor hangs on the descendant of a Type 0 font, as in programNumber. The
        // identities gathered here are compared with those of the programs in subsetFonts.
        if (f.getKey("/Subtype").isName() && f.getKey("/Subtype").getName() == "/Type0")
            f = f.getKey("/DescendantFonts").isArray() ? f.getKey("/DescendantFonts").getArrayItem(0) : QOH::newNull();
        if (!f.isDictionary()) continue;
        QOH d = f.getKey("/FontDescriptor");
        if (!d.isDictionary()) continue;
        for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"})
            if (d.getKey(key).isStream()) out.insert(d.getKey(key).getObjGen());
    }
    return out;
}

// The subset of an sfnt program (TrueType, or OpenType with either outlines). The subsetter
// rewrites the character map for the characters it is asked to keep; readers find glyphs through
// the original map (or glyph names), so the original map is put back: with glyph ids unchanged it
// still names the same glyphs.
std::string subsetSfnt(const std::string& program, const std::set<uint32_t>& gids) {
    // The blob refers to the bytes of program without copying them, so the string has to outlive
    // the face. The face takes its own reference, which is why the blob can be released right
    // after the face is made.
    hb_blob_t* blob =
        hb_blob_create_or_fail(program.data(), unsigned(program.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    if (!blob) return {};
    hb_face_t* face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    std::string sub = text::subsetFont(face, gids, true);
    hb_face_destroy(face);
    // Covers an empty result from the subsetter and guarantees the four version bytes read at the
    // end.
    if (sub.size() < 4) return {};
    hb_blob_t* subBlob =
        hb_blob_create_or_fail(sub.data(), unsigned(sub.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    if (!subBlob) return {};
    hb_face_t* subFace = hb_face_create(subBlob, 0);
    hb_blob_destroy(subBlob);
    std::map<std::string, std::string> tables;
    hb_tag_t tags[64];
    // Goes in as the capacity of tags and comes back as the number of tags written.
    unsigned count = 64;
    hb_face_get_table_tags(subFace, 0, &count, tags);
    hb_face_destroy(subFace);
    for (unsigned i = 0; i < count; ++i) {
        // A table tag is four characters packed into one integer, highest byte first: 0x676C7966
        // unpacks to g, l, y, f and the closing zero.
        char tag[5] = {char(tags[i] >> 24), char(tags[i] >> 16), char(tags[i] >> 8), char(tags[i]), 0};
        tables[tag] = text::sfntTable(sub, tag);
    }
    std::string cmap = text::sfntTable(program, "cmap");
    if (!cmap.empty()) tables["cmap"] = cmap;
    // Without an outline table there is nothing to draw with. The empty string tells the caller to
    // keep the original program.
    if (!tables.count("glyf") && !tables.count("CFF ")) return {};
    // The version is the first four bytes read as a big-endian number: 00 01 00 00 gives
    // 0x00010000. The casts to uint8_t keep bytes above 0x7F from being sign-extended into the
    // higher ones.
    return text::assembleSfnt(tables, uint32_t(uint8_t(sub[0])) << 24 | uint32_t(uint8_t(sub[1])) << 16 |
                                          uint32_t(uint8_t(sub[2])) << 8 | uint8_t(sub[3]));
}

// The glyph ids to keep of a CFF program for the ids the content draws. Readers find the glyphs
// of a CID-keyed program by CID through its charset, while a renderer may already have turned
// CIDs into glyph ids: both readings are kept.
std::set<uint32_t> cffGlyphsToKeep(const std::string& cff, const std::set<uint32_t>& drawn) {
    // Example: a charset giving glyphs 0 to 3 the CIDs 0, 2, 3, 7, with 2 and 3 drawn. Read as
    // glyph ids these are 2 and 3, read as CIDs they are glyphs 1 and 2, so 1, 2 and 3 are kept.
    std::set<uint32_t> keep = drawn;
    if (!text::cffCidKeyed(cff)) return keep;
    std::vector<uint32_t> cids = text::cffCharset(cff);
    std::map<uint32_t, uint32_t> byCid;
    // Runs downwards so that the lowest glyph id wins when a CID occurs twice. The test comes
    // before the decrement, so an empty charset skips the loop and the unsigned counter does not
    // wrap.
    for (size_t gid = cids.size(); gid-- > 0;) byCid[cids[gid]] = uint32_t(gid);
    for (uint32_t id : drawn) {
        auto it = byCid.find(id);
        if (it != byCid.end()) keep.insert(it->second);
    }
    return keep;
}

// Whether each kept glyph of a CID-keyed CFF subset still has the CID it had.
bool cidsKept(const std::string& before, const std::string& after, const std::set<uint32_t>& gids) {
    if (!text::cffCidKeyed(before)) return true;
    // A reader that looks a glyph up by CID would draw another one if the charset had shifted. An
    // id outside either charset also counts as a mismatch, and the caller then discards the
    // subset.
    std::vector<uint32_t> was = text::cffCharset(before), now = text::cffCharset(after);
    for (uint32_t g : gids)
        if (g >= was.size() || g >= now.size() || was[g] != now[g]) return false;
    return true;
}

// The size of the stream as stored, with its filters still applied, since that is what the new
// bytes compete with. When it cannot be read the answer is 0, no subset can be smaller, and the
// program stays.
long long storedLength(QOH stream) {
    try {
        return (long long)stream.getRawStreamData()->getSize();
    } catch (const std::exception&) {
        return 0;
    }
}

void rename(QOH dict, const char* key, const std::string& tag) {
    QOH name = dict.getKey(key);
    if (!name.isName()) return;
    // qpdf returns names with their leading slash, which is cut off here and put back below. The
    // tag ABCDEF thus puts /ABCDEF+ before the plain name. A key that is absent or not a name is
    // left alone, not created.
    std::string plain = plainFontName(name.getName().substr(1));
    dict.replaceKey(key, QOH::newName("/" + tag + "+" + plain));
}

}  // namespace

void subsetFonts(Request& req, pdf_document* doc, QPDF& q, StageLog& log) {
    std::vector<EmbeddedFont> fonts = embeddedFonts(q);
    // Points into fonts, so that vector must not grow or move while the pointers are in use.
    std::vector<EmbeddedFont*> whole;
    for (EmbeddedFont& f : fonts)
        if (!f.subset && f.type != "Type 3") whole.push_back(&f);
    // Walking all content is the costly part, so it is skipped when no font could profit from it.
    if (whole.empty()) return;

    Usage usage = collectGlyphs(req, doc);
    if (!usage.failed.empty()) {
        log.note("Fonts were not subset: the content of " + usage.failed + " could not be read.");
        return;
    }
    const std::set<QPDFObjGen> fieldFonts = formFieldPrograms(q);
    int done = 0;
    long long saved = 0;
    // Names of the fonts that stay whole, by reason. Sets make sure that several programs with the
    // same plain name are mentioned once.
    std::set<std::string> type1, forFields, unreadable, failed;
    for (EmbeddedFont* f : whole) {
        if (req.cookie.abort) fail(code::stopped, msg::stopped);
        if (f->descriptors.empty()) continue;
        QOH program = f->descriptors.front().getKey(f->programKey);
        // The program has to be an indirect object, because its number is the key into the glyph
        // sets.
        if (!program.isStream() || !program.isIndirect()) continue;
        QOH subtype = program.getDict().getKey("/Subtype");
        const std::string format = subtype.isName() ? subtype.getName() : "";
        // TrueType and OpenType programs are sfnt files; the others under FontFile3 are bare CFF.
        const bool sfnt = f->programKey == "/FontFile2" || (f->programKey == "/FontFile3" && format == "/OpenType");
        // For FontFile3 the key alone does not tell the format; the stream's subtype does. Any
        // other subtype matches neither test and is passed over without a note.
        const bool bareCff = f->programKey == "/FontFile3" && (format == "/Type1C" || format == "/CIDFontType0C");
        if (!sfnt && !bareCff) {
            if (f->programKey == "/FontFile") type1.insert(f->plain);
            continue;
        }
        if (fieldFonts.count(program.getObjGen())) {
            forFields.insert(f->plain);
            continue;
        }
        const int num = program.getObjectID();
        if (usage.unreadable.count(num)) {
            unreadable.insert(f->plain);
            continue;
        }
        auto used = usage.glyphs.find(num);
        // With no recorded glyph there is nothing to build a subset from, so the font is left
        // whole and without a note.
        if (used == usage.glyphs.end() || used->second.empty()) continue;

        std::string data;
        try {
            auto buf = program.getStreamData(qpdf_dl_all);
            data.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
        } catch (const std::exception&) {
            unreadable.insert(f->plain);  // a damaged program is carried through as it is
            continue;
        }
        std::string sub;
        if (bareCff) {
            std::set<uint32_t> keep = cffGlyphsToKeep(data, used->second);
            sub = text::subsetBareCff(data, keep);
            if (!sub.empty() && !cidsKept(data, sub, keep)) sub.clear();
        } else {
            const std::string cff = text::sfntTable(data, "CFF ");
            // An OpenType program with CFF outlines follows the same CID rules as a bare one. With
            // TrueType outlines there is no charset, and the drawn ids are kept as they are.
            std::set<uint32_t> keep = cff.empty() ? used->second : cffGlyphsToKeep(cff, used->second);
            sub = subsetSfnt(data, keep);
            if (!sub.empty() && !cff.empty() && !cidsKept(cff, text::sfntTable(sub, "CFF "), keep)) sub.clear();
        }
        if (sub.empty()) {
            failed.insert(f->plain);
            continue;
        }
        std::string packed = deflateBytes(sub, 9);
        // Has to be read before replaceStreamData, after which the old size is gone.
        const long long before = storedLength(program);
        // The original may have been compressed better: a subset packed to 41,000 bytes does not
        // replace 40,000 stored ones. The font then keeps its name as well.
        if ((long long)packed.size() >= before) continue;

        program.replaceStreamData(packed, QOH::newName("/FlateDecode"), QOH::newNull());
        QOH dict = program.getDict();
        dict.removeKey("/DecodeParms");
        // This key states the uncompressed length of a TrueType program and has to follow the new
        // data.
        if (f->programKey == "/FontFile2") dict.replaceKey("/Length1", QOH::newInteger((long long)sub.size()));
        // Computed once and put into the descriptors, the fonts and their Type 0 parents, so that
        // the names, which refer to each other, stay in agreement.
        const std::string tag = text::subsetTag(f->plain, used->second);
        for (QOH d : f->descriptors) rename(d, "/FontName", tag);
        for (QOH font : f->fonts) rename(font, "/BaseFont", tag);
        for (QOH parent : f->type0) rename(parent, "/BaseFont", tag);
        ++done;
        saved += before - (long long)packed.size();
    }
    // One note per reason a font stayed whole.
    auto names = [](const std::set<std::string>& fonts) {
        // Needs a set with at least one name, which each caller checks first. Three names give the
        // first one in sort order followed by "and 2 more".
        return quote(*fonts.begin()) +
               (fonts.size() > 1 ? " and " + std::to_string(fonts.size() - 1) + " more" : std::string());
    };
    if (!type1.empty()) log.note("Type 1 fonts are embedded whole; they cannot be subset (" + names(type1) + ").");
    if (!forFields.empty())
        log.note("Fonts that form fields type with stay whole, so new text can be typed (" + names(forFields) + ").");
    if (!unreadable.empty())
        log.note("Fonts whose programs could not be read stay as they are (" + names(unreadable) + ").");
    if (!failed.empty()) log.note("Fonts that could not be subset stay whole (" + names(failed) + ").");
    if (done > 0) {
        log.changed = true;
        // Added to the log's totals instead of overwriting them, and changed is only ever switched
        // on here.
        log.subset += done;
        log.subsetSaved += saved;
    }
}

}  // namespace ovpdf
