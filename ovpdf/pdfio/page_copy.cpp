/*
 * Copies pages within a document and between two, relinking annotations, form fields and outline
 * items to the copies. duplicatePage makes a second page in the same document and ties copied
 * widgets to the originals' fields through shareField. PageImporter strips the links that lead
 * from src's pages to the rest of src, then grafts chosen pages through one map kept for its
 * lifetime. import() turns to duplicatePage for repeated pages and finishes with adoptFields,
 * which works on the destination's form. importOutline uses the same map, so its targets meet
 * pages already imported.
 */
#include "pdfio/page_copy.h"

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/object_depth.h"

using pdfcore::call;

namespace ovpdf {
namespace {

using pdfcore::arrayGet;
using pdfcore::arrayLen;
using pdfcore::dictGet;
using pdfcore::refNum;

bool isSubtype(fz_context* ctx, pdf_obj* annot, pdf_obj* name) {
    return call(ctx, [&] { return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), name); });
}

// The catalog's /AcroForm /Fields array, created when missing.
pdf_obj* formFields(fz_context* ctx, pdf_document* doc) {
    // The result is borrowed from the form dictionary. New objects are stored with put_drop, which
    // hands over the local reference while the container keeps them alive for the code that
    // follows.
    return call(ctx, [&] {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
        if (!form) {
            form = pdf_add_new_dict(ctx, doc, 2);
            pdf_dict_put_drop(ctx, root, PDF_NAME(AcroForm), form);
        }
        pdf_obj* fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
        if (!pdf_is_array(ctx, fields)) {
            fields = pdf_new_array(ctx, doc, 4);
            pdf_dict_put_drop(ctx, form, PDF_NAME(Fields), fields);
        }
        return fields;
    });
}

// Keys that belong to a field rather than to one of its widgets.
const char* const kFieldKeys[] = {"FT", "T", "TU",     "TM",   "Ff", "V",  "DV", "Opt",
                                  "TI", "I", "MaxLen", "Lock", "SV", "RV", "DS", "Kids"};

// Makes copy another widget of original's field. A widget that is its own field is first split
// into a field and a widget, so both widgets can share the field (and its value).
void shareField(fz_context* ctx, pdf_document* doc, pdf_obj* original, pdf_obj* copy) {
    // The copy took /Parent over from its original, so a widget under a separate field only has to
    // be added to that field's /Kids.
    pdf_obj* parent = dictGet(ctx, copy, PDF_NAME(Parent));
    if (parent) {
        call(ctx, [&] {
            pdf_obj* kids = pdf_dict_get(ctx, parent, PDF_NAME(Kids));
            if (!pdf_is_array(ctx, kids)) {
                kids = pdf_new_array(ctx, doc, 2);
                pdf_dict_put_drop(ctx, parent, PDF_NAME(Kids), kids);
            }
            pdf_array_push(ctx, kids, copy);
        });
        return;
    }
    // Without /Parent and /T the original is not a named field of its own, so there is nothing to
    // share and the copy stays as it is.
    if (!dictGet(ctx, original, PDF_NAME(T))) return;
    pdf_obj* fields = formFields(ctx, doc);
    int originalNum = refNum(ctx, original);
    pdfcore::PdfObj fieldRef(ctx, call(ctx, [&] { return pdf_add_new_dict(ctx, doc, 8); }));
    pdf_obj* field = fieldRef.get();
    call(ctx, [&] {
        for (const char* key : kFieldKeys) {
            pdf_obj* v = pdf_dict_gets(ctx, original, key);
            if (!v) continue;
            // Stored in the field before it is deleted from the original: v is borrowed, and the
            // deletion may drop the last other reference to it.
            pdf_dict_puts(ctx, field, key, v);
            pdf_dict_dels(ctx, original, key);
            pdf_dict_dels(ctx, copy, key);
        }
        // /DA is copied rather than moved, so both widgets keep their own default appearance.
        pdf_obj* da = pdf_dict_get(ctx, original, PDF_NAME(DA));
        if (da) pdf_dict_put(ctx, field, PDF_NAME(DA), da);
        pdf_obj* kids = pdf_dict_put_array(ctx, field, PDF_NAME(Kids), 2);
        pdf_array_push(ctx, kids, original);
        pdf_array_push(ctx, kids, copy);
        pdf_dict_put(ctx, original, PDF_NAME(Parent), field);
        pdf_dict_put(ctx, copy, PDF_NAME(Parent), field);
        // The new field takes the original's place in /Fields, as the original is now only a
        // child: with original 7 and new field 12, [5 7 9] becomes [5 12 9]. When the original is
        // not listed, the field is appended.
        int i = 0, count = pdf_array_len(ctx, fields);
        while (i < count && pdf_to_num(ctx, pdf_array_get(ctx, fields, i)) != originalNum) ++i;
        if (i < count)
            pdf_array_put(ctx, fields, i, field);
        else
            pdf_array_push(ctx, fields, field);
    });
}

}  // namespace

// Returns a new reference that the caller must drop or hand on. The copy has no /Parent, so
// placing it in a page tree is left to the caller.
pdf_obj* duplicatePage(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    // The page is resolved first because a deep copy stops at references; copying the reference
    // itself would give the same page again. For the same reason, contents and resources held by
    // reference are shared with the original.
    pdfcore::PdfObj copy(ctx, call(ctx, [&] { return pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, page)); }));
    // /Annots would still refer to the original's annotations, so it is rebuilt below.
    // /StructParents and /B tie a page to the structure tree and to article threads, which know
    // only the original.
    call(ctx, [&] {
        pdf_dict_del(ctx, copy.get(), PDF_NAME(Annots));
        pdf_dict_del(ctx, copy.get(), PDF_NAME(Parent));
        pdf_dict_del(ctx, copy.get(), PDF_NAME(StructParents));
        pdf_dict_del(ctx, copy.get(), PDF_NAME(B));
    });
    // The copy becomes a numbered object before its annotations are made, because each of them
    // needs a reference to it for /P.
    pdfcore::PdfObj owned(ctx, call(ctx, [&] { return pdf_add_object(ctx, doc, copy.get()); }));
    pdf_obj* ref = owned.get();
    pdf_obj* annots = dictGet(ctx, page, PDF_NAME(Annots));
    int n = arrayLen(ctx, annots);
    if (n == 0) return owned.release();

    std::unordered_map<int, pdf_obj*> copied;  // original annotation number -> copy (borrowed from newAnnots)
    std::vector<std::pair<pdf_obj*, pdf_obj*>> pairs;
    pdf_obj* newAnnots = call(ctx, [&] { return pdf_dict_put_array(ctx, ref, PDF_NAME(Annots), n); });
    for (int i = 0; i < n; ++i) {
        pdf_obj* a = arrayGet(ctx, annots, i);
        pdfcore::PdfObj d(ctx, call(ctx, [&] { return pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, a)); }));
        call(ctx, [&] {
            pdf_dict_put(ctx, d.get(), PDF_NAME(P), ref);
            pdf_dict_del(ctx, d.get(), PDF_NAME(StructParent));
        });
        // An annotation stored as its own object stays one; a direct dictionary stays direct.
        pdfcore::PdfObj item = refNum(ctx, a)
                                   ? pdfcore::PdfObj(ctx, call(ctx, [&] { return pdf_add_object(ctx, doc, d.get()); }))
                                   : std::move(d);
        // Fetched back from the array because item gives up its reference at the end of this
        // iteration; newAnnots keeps the object alive for the second pass.
        pdf_obj* c = call(ctx, [&] {
            pdf_array_push(ctx, newAnnots, item.get());
            return pdf_array_get(ctx, newAnnots, i);
        });
        if (int k = refNum(ctx, a)) copied[k] = c;
        pairs.emplace_back(a, c);
    }
    // A second pass, since an annotation may refer to one later in the array. If annotations 10
    // (with /Popup 11) and 11 were copied to 20 and 21, then 20 still points to 11 until this loop
    // sets it to 21.
    for (auto [original, c] : pairs) {
        for (pdf_obj* key : {PDF_NAME(Popup), PDF_NAME(IRT), PDF_NAME(Parent)}) {
            auto it = copied.find(refNum(ctx, dictGet(ctx, c, key)));
            if (it != copied.end()) call(ctx, [&, c = c] { pdf_dict_put(ctx, c, key, it->second); });
        }
        // A copy whose /Parent is itself among the copied annotations is left out, as its link was
        // settled just above. Direct dictionaries are left out too, because /Kids and /Parent need
        // objects that can be referred to.
        if (isSubtype(ctx, c, PDF_NAME(Widget)) && refNum(ctx, c) &&
            !copied.count(refNum(ctx, dictGet(ctx, c, PDF_NAME(Parent)))))
            shareField(ctx, doc, original, c);
    }
    return owned.release();
}

// Alters src in memory: its pages lose /Parent and their annotations lose /P. The page list is
// collected before that, and later steps reach the pages through it rather than through the tree.
PageImporter::PageImporter(fz_context* ctx, pdf_document* dst, pdf_document* src)
    : ctx_(ctx), dst_(dst), src_(src), srcPages_(flatPages(ctx, src)) {
    // Cut the links from pages and annotations back into src's page tree; the page objects are
    // then copied one by one and references between them follow the copies.
    for (pdf_obj* page : srcPages_.objs()) {
        call(ctx, [&] {
            pdf_dict_del(ctx, page, PDF_NAME(Parent));
            pdf_dict_del(ctx, page, PDF_NAME(StructParents));
            pdf_dict_del(ctx, page, PDF_NAME(B));
        });
        pdf_obj* annots = dictGet(ctx, page, PDF_NAME(Annots));
        for (int i = 0; i < arrayLen(ctx, annots); ++i) {
            pdf_obj* a = arrayGet(ctx, annots, i);
            // Named targets are looked up through src's catalog, which is not copied along with
            // the pages.
            resolveNamedDest(ctx, src, a);
            call(ctx, [&] {
                pdf_dict_del(ctx, a, PDF_NAME(P));
                pdf_dict_del(ctx, a, PDF_NAME(StructParent));
            });
        }
    }
    // The map remembers which source object became which destination object, so fonts and images
    // shared by several pages are copied once, across separate import() calls as well.
    map_ = call(ctx, [&] { return pdf_new_graft_map(ctx, dst); });
}

PageImporter::~PageImporter() {
    pdf_drop_graft_map(ctx_, map_);
}

PageList PageImporter::import(const std::vector<int>& indices) {
    std::vector<pdf_obj*> from;
    for (int i : indices) from.push_back(srcPages_[i]);
    // Must come before the first graft, which recurses through everything the pages refer to.
    checkDepthForCopy(ctx_, from);
    PageList pages(ctx_);
    std::unordered_set<int> seen;
    for (int i : indices) {
        pdf_obj* g = call(ctx_, [&] { return pdf_graft_mapped_object(ctx_, map_, srcPages_[i]); });
        // Indices {0, 0} graft to the same object number twice, so the second insert fails and
        // that page is duplicated. Grafting returned a reference of its own, which is dropped
        // before g takes over the duplicate's.
        if (!seen.insert(refNum(ctx_, g)).second) {
            // The same page twice: the second is a copy of its own.
            pdf_obj* copy = duplicatePage(ctx_, dst_, g);
            pdf_drop_obj(ctx_, g);
            g = copy;
        }
        // The list takes over the reference; g is only borrowed from here on.
        pages.adopt(g);
        // Puts back the /P that the constructor removed, now pointing to the page in dst.
        pdf_obj* annots = dictGet(ctx_, g, PDF_NAME(Annots));
        for (int k = 0; k < arrayLen(ctx_, annots); ++k)
            call(ctx_, [&] { pdf_dict_put(ctx_, pdf_array_get(ctx_, annots, k), PDF_NAME(P), g); });
    }
    // Runs after the loop so that a field with widgets on several of these pages is gathered once.
    adoptFields(pages);
    return pages;
}

void PageImporter::adoptFields(const PageList& pages) {
    std::vector<pdf_obj*> roots;
    std::unordered_set<int> rootNums;
    for (pdf_obj* page : pages.objs()) {
        pdf_obj* annots = dictGet(ctx_, page, PDF_NAME(Annots));
        for (int k = 0; k < arrayLen(ctx_, annots); ++k) {
            pdf_obj* w = arrayGet(ctx_, annots, k);
            if (!isSubtype(ctx_, w, PDF_NAME(Widget))) continue;
            pdf_obj* field = w;
            // Climbs to the topmost field. The bound ends the climb when /Parent links form a
            // loop.
            for (int depth = 0; depth < 32; ++depth) {
                pdf_obj* parent = dictGet(ctx_, field, PDF_NAME(Parent));
                if (!parent) break;
                field = parent;
            }
            // A direct object has number 0 and is passed over, and rootNums keeps a field with
            // several widgets from entering roots twice.
            if (refNum(ctx_, field) && rootNums.insert(refNum(ctx_, field)).second) roots.push_back(field);
        }
    }
    if (roots.empty()) return;

    pdf_obj* fields = formFields(ctx_, dst_);
    std::set<std::string> names;
    for (int i = 0; i < arrayLen(ctx_, fields); ++i)
        names.insert(pdfcore::objToUtf8(ctx_, dictGet(ctx_, arrayGet(ctx_, fields, i), PDF_NAME(T))));
    for (pdf_obj* root : roots) {
        std::string name = pdfcore::objToUtf8(ctx_, dictGet(ctx_, root, PDF_NAME(T)));
        if (!name.empty() && names.count(name)) {
            std::string fresh;
            // Root fields of equal name would count as one field, so a clash gets the first free
            // number: with "Name" and "Name (2)" taken, the result is "Name (3)".
            for (int k = 2;; ++k) {
                fresh = name + " (" + std::to_string(k) + ")";
                if (!names.count(fresh)) break;
            }
            pdf_obj* s = pdfcore::newTextString(ctx_, fresh);
            call(ctx_, [&] { pdf_dict_put_drop(ctx_, root, PDF_NAME(T), s); });
            name = fresh;
        }
        // Recorded at once, so two incoming fields of the same name are told apart as well.
        names.insert(name);
        call(ctx_, [&] { pdf_array_push(ctx_, fields, root); });
    }

    // Appearance defaults the fields rely on: the resource fonts their /DA strings name.
    call(ctx_, [&] {
        pdf_obj* srcForm = pdf_dict_getp(ctx_, pdf_trailer(ctx_, src_), "Root/AcroForm");
        pdf_obj* dstForm = pdf_dict_getp(ctx_, pdf_trailer(ctx_, dst_), "Root/AcroForm");
        if (!srcForm || !dstForm) return;
        pdf_obj* da = pdf_dict_get(ctx_, srcForm, PDF_NAME(DA));
        // The destination's own default wins. /DA is a string, so it can be stored directly
        // without grafting.
        if (da && !pdf_dict_get(ctx_, dstForm, PDF_NAME(DA))) pdf_dict_put(ctx_, dstForm, PDF_NAME(DA), da);
        pdf_obj* srcFonts = pdf_dict_getp(ctx_, srcForm, "DR/Font");
        if (!pdf_is_dict(ctx_, srcFonts)) return;
        pdf_obj* dr = pdf_dict_get(ctx_, dstForm, PDF_NAME(DR));
        if (!dr) dr = pdf_dict_put_dict(ctx_, dstForm, PDF_NAME(DR), 1);
        pdf_obj* fonts = pdf_dict_get(ctx_, dr, PDF_NAME(Font));
        if (!fonts) fonts = pdf_dict_put_dict(ctx_, dr, PDF_NAME(Font), 4);
        int n = pdf_dict_len(ctx_, srcFonts);
        for (int i = 0; i < n; ++i) {
            pdf_obj* key = pdf_dict_get_key(ctx_, srcFonts, i);
            // A font the destination already has under this name stays, and fields naming it use
            // that one; only missing names are brought over, through the same map as the pages.
            if (pdf_dict_get(ctx_, fonts, key)) continue;
            pdf_obj* g = pdf_graft_mapped_object(ctx_, map_, pdf_dict_get_val(ctx_, srcFonts, i));
            pdf_dict_put_drop(ctx_, fonts, key, g);
        }
    });
}

// Returns the top-level items only; their children come along as objects linked below them.
PageList PageImporter::importOutline() {
    PageList items(ctx_);
    pdf_obj* first = call(ctx_, [&] { return pdf_dict_getp(ctx_, pdf_trailer(ctx_, src_), "Root/Outlines/First"); });
    if (!first) return items;
    // Named destinations do not come along; make every item's target explicit first.
    std::vector<pdf_obj*> stack{first};
    int guard = 0;
    // The items form a graph the file controls, so the guard ends the walk when /Next or /First
    // links loop. The stack holds borrowed pointers, which stay valid while src's objects do.
    while (!stack.empty() && ++guard < 100000) {
        pdf_obj* item = stack.back();
        stack.pop_back();
        resolveNamedDest(ctx_, src_, item);
        if (pdf_obj* next = dictGet(ctx_, item, PDF_NAME(Next))) stack.push_back(next);
        if (pdf_obj* child = dictGet(ctx_, item, PDF_NAME(First))) stack.push_back(child);
    }
    // Grafting also recurses along /Next, so a long row of siblings counts as depth here, not just
    // nested items.
    checkDepthForCopy(ctx_, {first});
    // Grafting the first item brings the whole outline, since its links are followed as
    // references. The loop below only collects the copied siblings.
    pdf_obj* g = call(ctx_, [&] { return pdf_graft_mapped_object(ctx_, map_, first); });
    for (int i = 0; g && i < 100000; ++i) {
        items.adopt(g);
        pdf_obj* next = dictGet(ctx_, g, PDF_NAME(Next));
        // next is borrowed from g's dictionary, so it needs a reference of its own for adopt() to
        // take over.
        g = next ? call(ctx_, [&] { return pdf_keep_obj(ctx_, next); }) : nullptr;
    }
    return items;
}

// Adding C after B sets B's /Next to C, C's /Prev to B and the parent's /Last to C. The item's old
// /Next is removed, so a caller moving a row of siblings must have collected them all beforehand.
// /Count is left untouched.
void appendOutlineChild(fz_context* ctx, pdf_obj* parent, pdf_obj* item) {
    call(ctx, [&] {
        pdf_obj* last = pdf_dict_get(ctx, parent, PDF_NAME(Last));
        pdf_dict_put(ctx, item, PDF_NAME(Parent), parent);
        pdf_dict_del(ctx, item, PDF_NAME(Next));
        if (last) {
            pdf_dict_put(ctx, last, PDF_NAME(Next), item);
            pdf_dict_put(ctx, item, PDF_NAME(Prev), last);
        } else {
            pdf_dict_del(ctx, item, PDF_NAME(Prev));
            pdf_dict_put(ctx, parent, PDF_NAME(First), item);
        }
        pdf_dict_put(ctx, parent, PDF_NAME(Last), item);
    });
}

}  // namespace ovpdf
