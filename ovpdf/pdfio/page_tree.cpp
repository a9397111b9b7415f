/*
 * Replaces the page tree with one flat list of pages, then removes what still leads to pages left
 * out of it: outline items, links, named destinations and form fields. Pages and widgets are
 * matched by object number, so the page lists must hold indirect references. Take the list from
 * flatPages before handing an edited one to setPages: the rebuild discards intermediate tree
 * nodes, and with them any attributes that pages still inherited. setPages first notes which pages
 * and annotations are leaving, then rebuilds, then prunes, because the old tree can no longer be
 * walked afterwards.
 */
#include "pdfio/page_tree.h"

#include <functional>
#include <unordered_set>

#include "pdfcore/error.h"
#include "pdfcore/reads.h"
#include "pdfio/source.h"

using pdfcore::call;

namespace ovpdf {
namespace {

using NumSet = std::unordered_set<int>;

using pdfcore::arrayGet;
using pdfcore::arrayLen;
using pdfcore::dictGet;
using pdfcore::refNum;

// The result is borrowed from the trailer, so callers must not drop it.
pdf_obj* catalog(fz_context* ctx, pdf_document* doc) {
    return call(ctx, [&] { return pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)); });
}

// A destination value points at a page that left the tree.
bool deadDest(fz_context* ctx, pdf_document* doc, pdf_obj* dest, const NumSet& kept) {
    // A null page means the target is not a page object here, such as a web address or a name that
    // doesn't resolve. That counts as not dead, so the destination stays.
    pdf_obj* page = destinationPage(ctx, doc, dest);
    return page && !kept.count(refNum(ctx, page));
}

// The same test for outline items and link annotations, which can hold their target in /Dest or in
// an action.
bool deadItem(fz_context* ctx, pdf_document* doc, pdf_obj* item, const NumSet& kept) {
    pdf_obj* page = targetPage(ctx, doc, item);
    return page && !kept.count(refNum(ctx, page));
}

// Outline items nested deeper than this, or listed beyond this many under one parent, are left as
// they are: the walks below recurse, and a file can nest or chain items without end.
constexpr int kMaxOutlineDepth = 64;
constexpr int kMaxOutlineItems = 100000;

// Number of outline items a reader shows below item when it is open.
int visibleBelow(fz_context* ctx, pdf_obj* item, int depth) {
    int n = 0;
    if (depth > kMaxOutlineDepth) return n;
    for (pdf_obj* c = dictGet(ctx, item, PDF_NAME(First)); c && n <= kMaxOutlineItems;
         c = dictGet(ctx, c, PDF_NAME(Next))) {
        ++n;
        // Only a positive /Count marks an open item. A closed item, or one without /Count, adds
        // just itself: with A open over two leaves and B closed over five, the total is 1 + 2 + 1
        // = 4.
        bool open = call(ctx, [&] { return pdf_to_int(ctx, pdf_dict_get(ctx, c, PDF_NAME(Count))) > 0; });
        if (open) n += visibleBelow(ctx, c, depth + 1);
    }
    return n;
}

// Removes outline items below parent that point at removed pages; their children take their place.
void pruneOutline(fz_context* ctx, pdf_document* doc, pdf_obj* parent, const NumSet& kept, bool isRoot, int depth) {
    if (depth > kMaxOutlineDepth) return;
    std::vector<pdf_obj*> children, result;
    for (pdf_obj* c = dictGet(ctx, parent, PDF_NAME(First)); c; c = dictGet(ctx, c, PDF_NAME(Next))) {
        if (children.size() > kMaxOutlineItems) break;  // a looping /Next chain
        // Relinking below overwrites /Next and /Prev entries that may hold the last reference to a
        // sibling, so each child is kept until the end.
        children.push_back(call(ctx, [&] { return pdf_keep_obj(ctx, c); }));
    }
    bool changed = false;
    for (pdf_obj* c : children) {
        // Children go first: if this item is dead, its children move up one level, and they must
        // already be pruned by then.
        pruneOutline(ctx, doc, c, kept, false, depth + 1);
        if (!deadItem(ctx, doc, c, kept)) {
            result.push_back(c);
            continue;
        }
        changed = true;
        // The survivors below a dead item take its position. With A, B, C where B is dead and
        // holds B1 and B2, the result is A, B1, B2, C.
        for (pdf_obj* g = dictGet(ctx, c, PDF_NAME(First)); g; g = dictGet(ctx, g, PDF_NAME(Next))) result.push_back(g);
    }
    if (changed) {
        call(ctx, [&] {
            // Every link is rewritten, not just those next to a removed item, because promoted
            // children still carry the /Parent of the dead item and the ends of its sibling chain.
            for (size_t i = 0; i < result.size(); ++i) {
                pdf_obj* c = result[i];
                pdf_dict_put(ctx, c, PDF_NAME(Parent), parent);
                if (i > 0)
                    pdf_dict_put(ctx, c, PDF_NAME(Prev), result[i - 1]);
                else
                    pdf_dict_del(ctx, c, PDF_NAME(Prev));
                if (i + 1 < result.size())
                    pdf_dict_put(ctx, c, PDF_NAME(Next), result[i + 1]);
                else
                    pdf_dict_del(ctx, c, PDF_NAME(Next));
            }
            // With no children left, both end links must go, or the parent would still lead to the
            // removed items.
            if (result.empty()) {
                pdf_dict_del(ctx, parent, PDF_NAME(First));
                pdf_dict_del(ctx, parent, PDF_NAME(Last));
            } else {
                pdf_dict_put(ctx, parent, PDF_NAME(First), result.front());
                pdf_dict_put(ctx, parent, PDF_NAME(Last), result.back());
            }
        });
    }
    // Done even when this level is unchanged, since a deeper level may have lost items. The
    // recursion has already recounted the children, whose /Count signs are read here.
    recountOutline(ctx, parent, isRoot);
    call(ctx, [&] {
        for (pdf_obj* c : children) pdf_drop_obj(ctx, c);
    });
}

void pruneLinks(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& pages, const NumSet& kept) {
    for (pdf_obj* page : pages) {
        pdf_obj* annots = dictGet(ctx, page, PDF_NAME(Annots));
        // Backwards, so that deleting an entry doesn't shift those still to be checked.
        for (int i = arrayLen(ctx, annots) - 1; i >= 0; --i) {
            pdf_obj* a = arrayGet(ctx, annots, i);
            bool link =
                call(ctx, [&] { return pdf_name_eq(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)), PDF_NAME(Link)); });
            if (link && deadItem(ctx, doc, a, kept)) call(ctx, [&] { pdf_array_delete(ctx, annots, i); });
        }
    }
}

void pruneNameTree(fz_context* ctx, pdf_document* doc, pdf_obj* node, const NumSet& kept, int depth) {
    if (!node || depth > 64) return;
    pdf_obj* names = dictGet(ctx, node, PDF_NAME(Names));
    // /Names is a flat array of key and value pairs. With six entries, i takes 4, 2 and 0, each
    // time the index of a key whose destination sits at i + 1.
    for (int i = arrayLen(ctx, names) - 2; i >= 0; i -= 2) {
        if (deadDest(ctx, doc, arrayGet(ctx, names, i + 1), kept))
            call(ctx, [&] {
                // The value goes first, so that i still points at its key for the second deletion.
                pdf_array_delete(ctx, names, i + 1);
                pdf_array_delete(ctx, names, i);
            });
    }
    pdf_obj* kids = dictGet(ctx, node, PDF_NAME(Kids));
    for (int i = 0; i < arrayLen(ctx, kids); ++i) pruneNameTree(ctx, doc, arrayGet(ctx, kids, i), kept, depth + 1);
}

void pruneNamedDests(fz_context* ctx, pdf_document* doc, const NumSet& kept) {
    // Named destinations can live in two places: the catalog's own /Dests dictionary and the
    // /Names/Dests name tree. Both are pruned.
    pdf_obj* root = catalog(ctx, doc);
    pdf_obj* dests = dictGet(ctx, root, PDF_NAME(Dests));
    int n = call(ctx, [&] { return pdf_dict_len(ctx, dests); });
    // Keys are gathered first and deleted afterwards, because deleting during the loop would shift
    // the indices it runs over.
    std::vector<pdf_obj*> dead;
    for (int i = 0; i < n; ++i) {
        pdf_obj* v = call(ctx, [&] { return pdf_dict_get_val(ctx, dests, i); });
        if (deadDest(ctx, doc, v, kept)) dead.push_back(call(ctx, [&] { return pdf_dict_get_key(ctx, dests, i); }));
    }
    for (pdf_obj* key : dead) call(ctx, [&] { pdf_dict_del(ctx, dests, key); });
    pdf_obj* tree = pdfcore::dictGetp(ctx, root, "Names/Dests");
    pruneNameTree(ctx, doc, tree, kept, 0);
    pdf_obj* open = pdfcore::dictGets(ctx, root, "OpenAction");
    // /OpenAction can be a destination or an action. Actions other than /GoTo yield no page and so
    // are kept.
    if (open && deadDest(ctx, doc, open, kept)) call(ctx, [&] { pdf_dict_dels(ctx, root, "OpenAction"); });
}

// Removes widgets in removedAnnots from the form's field tree, and fields left without widgets.
bool pruneField(fz_context* ctx, pdf_obj* field, const NumSet& removed, int depth) {
    // False means "keep", so a branch nested too deeply to examine stays in the form.
    if (depth > 64) return false;
    pdf_obj* kids = dictGet(ctx, field, PDF_NAME(Kids));
    int n = arrayLen(ctx, kids);
    // Without /Kids the field and its widget are one object, so its own number decides. The return
    // value tells the caller to delete the entry from its array.
    if (n == 0) return removed.count(refNum(ctx, field)) > 0;
    for (int i = n - 1; i >= 0; --i)
        if (pruneField(ctx, arrayGet(ctx, kids, i), removed, depth + 1))
            call(ctx, [&] { pdf_array_delete(ctx, kids, i); });
    // A field goes only once its last kid has gone: a group of three widgets that loses two stays
    // with one.
    return arrayLen(ctx, kids) == 0;
}

// The page at index i as an owned indirect reference, which is what the page tree, outline items
// and links hold. With the page map loaded MuPDF hands out the page dictionary itself.
pdf_obj* pageRef(fz_context* ctx, pdf_document* doc, int i) {
    return call(ctx, [&] {
        pdf_obj* o = pdf_lookup_page_obj(ctx, doc, i);
        if (pdf_is_indirect(ctx, o)) return pdf_keep_obj(ctx, o);
        // This is the number of the object that contains the dictionary. For a page written
        // directly into /Kids it belongs to the enclosing object instead, so the new reference is
        // used only if it resolves to this same dictionary.
        int n = pdf_obj_parent_num(ctx, o);
        if (n > 0) {
            pdf_obj* ref = pdf_new_indirect(ctx, doc, n, 0);
            if (pdf_resolve_indirect(ctx, ref) == o) return ref;
            pdf_drop_obj(ctx, ref);
        }
        return pdf_keep_obj(ctx, o);  // a page written straight into /Kids
    });
}

}  // namespace

void recountOutline(fz_context* ctx, pdf_obj* item, bool isRoot) {
    int below = visibleBelow(ctx, item, 0);
    call(ctx, [&] {
        // Read before it is overwritten, because the old sign tells whether the item was closed. A
        // closed item with four visible descendants gets -4; one without /Count is written as
        // open.
        int old = pdf_to_int(ctx, pdf_dict_get(ctx, item, PDF_NAME(Count)));
        // The root keeps a /Count even at zero, while an ordinary item without children loses the
        // key.
        if (isRoot)
            pdf_dict_put_int(ctx, item, PDF_NAME(Count), below);
        else if (below == 0)
            pdf_dict_del(ctx, item, PDF_NAME(Count));
        else
            pdf_dict_put_int(ctx, item, PDF_NAME(Count), old < 0 ? -below : below);
    });
}

PageList::~PageList() {
    for (pdf_obj* o : objs_) pdf_drop_obj(ctx_, o);
}

void PageList::add(pdf_obj* ref) {
    objs_.push_back(call(ctx_, [&] { return pdf_keep_obj(ctx_, ref); }));
}

PageList flatPages(fz_context* ctx, pdf_document* doc) {
    PageList list(ctx);
    // Without the page map every lookup walks the tree: quadratic in the page count.
    withPageMap(ctx, doc, [&] {
        int n = call(ctx, [&] { return pdf_count_pages(ctx, doc); });
        list.objs().reserve(n);
        for (int i = 0; i < n; ++i) {
            list.adopt(pageRef(ctx, doc, i));
            call(ctx, [&] { pdf_flatten_inheritable_page_items(ctx, list.objs().back()); });
        }
    });
    // This must follow the loop: a page that took its /MediaBox from the root would otherwise lose
    // it before receiving its own copy.
    call(ctx, [&] {
        pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        pdf_dict_del(ctx, root, PDF_NAME(Resources));
        pdf_dict_del(ctx, root, PDF_NAME(MediaBox));
        pdf_dict_del(ctx, root, PDF_NAME(CropBox));
        pdf_dict_del(ctx, root, PDF_NAME(Rotate));
    });
    return list;
}

void setPages(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& pages) {
    NumSet kept;
    for (pdf_obj* p : pages) kept.insert(refNum(ctx, p));
    // Pages leaving the tree, read before it is rebuilt.
    NumSet removedAnnots;
    // Tracked apart from removedAnnots, since a page without annotations can still be the target
    // of outline items or links.
    bool removedPages = false;
    withPageMap(ctx, doc, [&] {
        int before = call(ctx, [&] { return pdf_count_pages(ctx, doc); });
        for (int i = 0; i < before; ++i) {
            PageList one(ctx);
            one.adopt(pageRef(ctx, doc, i));
            pdf_obj* p = one[0];
            if (kept.count(refNum(ctx, p))) continue;
            removedPages = true;
            pdf_obj* annots = dictGet(ctx, p, PDF_NAME(Annots));
            for (int k = 0; k < arrayLen(ctx, annots); ++k) removedAnnots.insert(refNum(ctx, arrayGet(ctx, annots, k)));
        }
    });

    call(ctx, [&] {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        // Left as a reference, so that each page's /Parent points to the tree node rather than
        // embedding it.
        pdf_obj* treeRef = pdf_dict_get(ctx, root, PDF_NAME(Pages));
        pdf_obj* kids = pdf_new_array(ctx, doc, (int)pages.size());
        for (pdf_obj* p : pages) {
            pdf_array_push(ctx, kids, p);
            pdf_dict_put(ctx, p, PDF_NAME(Parent), treeRef);
        }
        pdf_dict_put_drop(ctx, treeRef, PDF_NAME(Kids), kids);
        // In a flat tree each kid is a page, so /Count equals the length of /Kids.
        pdf_dict_put_int(ctx, treeRef, PDF_NAME(Count), (int64_t)pages.size());
    });
    // Reordering or inserting pages leaves every old target in the tree, so nothing needs pruning.
    if (!removedPages) return;

    pdf_obj* root = catalog(ctx, doc);
    pdf_obj* outlines = dictGet(ctx, root, PDF_NAME(Outlines));
    // Outline items and links come before the named destinations. Those that refer to a page by
    // name are resolved through these names, and with the names gone first they would no longer be
    // recognized as dead.
    if (outlines) pruneOutline(ctx, doc, outlines, kept, true, 0);
    pruneLinks(ctx, doc, pages, kept);
    pruneNamedDests(ctx, doc, kept);
    pruneFields(ctx, doc, removedAnnots);
}

void pruneFields(fz_context* ctx, pdf_document* doc, const std::unordered_set<int>& removedAnnots) {
    if (removedAnnots.empty()) return;
    pdf_obj* fields = call(ctx, [&] { return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/Fields"); });
    for (int i = arrayLen(ctx, fields) - 1; i >= 0; --i)
        if (pruneField(ctx, arrayGet(ctx, fields, i), removedAnnots, 0))
            call(ctx, [&] { pdf_array_delete(ctx, fields, i); });
}

pdf_obj* destinationPage(fz_context* ctx, pdf_document* doc, pdf_obj* dest) {
    return call(ctx, [&] {
        pdf_obj* d = dest;
        // A name or string gives either the array itself or a dictionary holding it in /D. For an
        // action with /D (ch1), the steps are: string, lookup, dictionary, its /D array [12 0 R
        // /Fit], and finally page 12 0 R.
        if (pdf_is_name(ctx, d) || pdf_is_string(ctx, d)) d = pdf_lookup_dest(ctx, doc, d);
        if (pdf_is_dict(ctx, d)) {
            pdf_obj* s = pdf_dict_get(ctx, d, PDF_NAME(S));
            // Other action types don't lead to a page of this document. A dictionary without /S is
            // accepted, as named destinations are stored that way.
            if (s && !pdf_name_eq(ctx, s, PDF_NAME(GoTo))) return (pdf_obj*)nullptr;
            d = pdf_dict_get(ctx, d, PDF_NAME(D));
            if (pdf_is_name(ctx, d) || pdf_is_string(ctx, d)) d = pdf_lookup_dest(ctx, doc, d);
            if (pdf_is_dict(ctx, d)) d = pdf_dict_get(ctx, d, PDF_NAME(D));
        }
        if (!pdf_is_array(ctx, d)) return (pdf_obj*)nullptr;
        pdf_obj* p = pdf_array_get(ctx, d, 0);
        // The first element may also be a plain page number, which names no page object and gives
        // null.
        if (!pdf_is_indirect(ctx, p) || !pdf_name_eq(ctx, pdf_dict_get(ctx, p, PDF_NAME(Type)), PDF_NAME(Page)))
            return (pdf_obj*)nullptr;
        return p;
    });
}

pdf_obj* targetPage(fz_context* ctx, pdf_document* doc, pdf_obj* item) {
    pdf_obj* dest = dictGet(ctx, item, PDF_NAME(Dest));
    // /Dest wins over /A: if it is present but leads to no page, the action is not consulted.
    if (dest) return destinationPage(ctx, doc, dest);
    pdf_obj* action = dictGet(ctx, item, PDF_NAME(A));
    bool goTo = call(ctx, [&] { return pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)); });
    return goTo ? destinationPage(ctx, doc, action) : nullptr;
}

void resolveNamedDest(fz_context* ctx, pdf_document* doc, pdf_obj* item) {
    call(ctx, [&] {
        // The two arrays run in parallel: /Dest is looked up in the item itself, /D in its action.
        pdf_obj* holders[2] = {item, pdf_dict_get(ctx, item, PDF_NAME(A))};
        pdf_obj* keys[2] = {PDF_NAME(Dest), PDF_NAME(D)};
        for (int k = 0; k < 2; ++k) {
            pdf_obj* d = pdf_dict_get(ctx, holders[k], keys[k]);
            if (!d || !(pdf_is_name(ctx, d) || pdf_is_string(ctx, d))) continue;
            pdf_obj* r = pdf_lookup_dest(ctx, doc, d);
            if (pdf_is_dict(ctx, r)) r = pdf_dict_get(ctx, r, PDF_NAME(D));
            // A name that doesn't resolve to an array is left as it was.
            if (pdf_is_array(ctx, r)) pdf_dict_put(ctx, holders[k], keys[k], r);
        }
    });
}

void dropWholeDocumentEntries(fz_context* ctx, pdf_document* doc) {
    pdf_obj* root = catalog(ctx, doc);
    call(ctx, [&] {
        // /PageLabels is keyed by page index, so in a document starting with the original's tenth
        // page it would label that page as the first. /MarkInfo goes along with the structure
        // tree, since it declares the document tagged.
        const char* keys[] = {"StructTreeRoot", "MarkInfo", "PageLabels", "Threads", "OpenAction"};
        for (const char* key : keys) pdf_dict_dels(ctx, root, key);
    });
}

}  // namespace ovpdf
