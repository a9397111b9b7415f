/*
 * Edits an open qpdf document in three passes that a caller can run separately: discardObjects,
 * fontStage and cleanStructure. The edits mostly unhook things, by dropping a dictionary key or
 * rebuilding an array, and leave it to the writer to omit what is no longer referred to. The
 * helpers report a count or a flag, which the passes turn into entries in the shared StageLog.
 * Within discardObjects the order matters: fields are flattened before comments go, and actions
 * are pruned before links left without a target are looked for.
 */
#include "optimize/structure_stage.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <set>

#include "optimize/font_programs.h"
#include "protocol/failure.h"

namespace ovpdf {
namespace {

using QOH = QPDFObjectHandle;
using ActionTest = std::function<bool(const std::string& type)>;

bool isName(QOH h, const char* name) {
    return h.isName() && h.getName() == name;
}

std::string actionType(QOH a) {
    if (!a.isDictionary()) return "";
    QOH s = a.getKey("/S");
    return s.isName() ? s.getName() : "";
}

// The action chain without the actions the test picks: a picked action is replaced by what
// followed it. Null when nothing is left.
QOH pruneChain(QOH action, const ActionTest& picked, bool& changed, int depth = 0) {
    // The depth limit ends the recursion when /Next links form a loop. With /JavaScript picked,
    // the chain JavaScript, GoTo, JavaScript becomes a lone GoTo: the first is replaced by its
    // successor, and the last comes back as null, so the GoTo loses its /Next.
    if (!action.isDictionary() || depth > 50) return action;
    QOH next = action.getKey("/Next");
    if (picked(actionType(action))) {
        changed = true;
        if (next.isDictionary()) return pruneChain(next, picked, changed, depth + 1);
        if (next.isArray()) {
            for (auto& n : next.getArrayAsVector()) {
                QOH kept = pruneChain(n, picked, changed, depth + 1);
                if (!kept.isNull()) return kept;
            }
        }
        return QOH::newNull();
    }
    if (next.isDictionary()) {
        QOH kept = pruneChain(next, picked, changed, depth + 1);
        if (kept.isNull())
            action.removeKey("/Next");
        else if (!kept.isSameObjectAs(next))
            action.replaceKey("/Next", kept);
    } else if (next.isArray()) {
        std::vector<QOH> items;
        for (auto& n : next.getArrayAsVector()) {
            QOH kept = pruneChain(n, picked, changed, depth + 1);
            if (!kept.isNull()) items.push_back(kept);
        }
        if (items.empty())
            action.removeKey("/Next");
        else
            action.replaceKey("/Next", QOH::newArray(items));
    }
    return action;
}

// Removes the picked actions from every /A, /AA and /OpenAction in the document. Returns whether
// any was removed.
bool pruneActions(QPDF& q, const ActionTest& picked) {
    bool changed = false;
    // A value that is not a dictionary is left alone, which matters for /OpenAction: it may hold a
    // destination array instead of an action. The handles are passed by value but refer to the
    // same object, so removing a key here edits the document.
    auto prune = [&](QOH dict, const char* key) {
        QOH a = dict.getKey(key);
        if (!a.isDictionary()) return;
        QOH kept = pruneChain(a, picked, changed);
        if (kept.isNull())
            dict.removeKey(key);
        else if (!kept.isSameObjectAs(a))
            dict.replaceKey(key, kept);
    };
    std::vector<QOH> dicts;
    for (QOH h : q.getAllObjects()) {
        QOH d = h.isStream() ? h.getDict() : h;
        if (d.isDictionary()) dicts.push_back(d);
    }
    for (QOH d : dicts) {
        prune(d, "/A");
        QOH aa = d.getKey("/AA");
        if (aa.isDictionary()) {
            // getKeys returns a set of its own, so prune may delete entries from aa during the
            // loop.
            for (auto& key : aa.getKeys()) prune(aa, key.c_str());
            if (aa.getKeys().empty()) d.removeKey("/AA");
        }
    }
    prune(q.getRoot(), "/OpenAction");
    return changed;
}

// Keeps only the annotations keep() accepts on every page; returns how many went.
int filterAnnotations(QPDF& q, const std::function<bool(QOH)>& keep) {
    int removed = 0;
    for (QOH page : q.getAllPages()) {
        QOH annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        std::vector<QOH> kept;
        std::set<QPDFObjGen> gone;
        for (auto& a : annots.getArrayAsVector()) {
            if (a.isDictionary() && !keep(a)) {
                ++removed;
                // Object ids identify annotations across the two passes. The pop-up named by a
                // removed annotation is marked too, even if keep() accepts the pop-up itself.
                if (a.isIndirect()) gone.insert(a.getObjGen());
                QOH popup = a.getKey("/Popup");
                if (popup.isIndirect()) gone.insert(popup.getObjGen());
            } else {
                kept.push_back(a);
            }
        }
        if (gone.empty()) continue;
        // Pop-ups of removed annotations go with them.
        std::vector<QOH> left;
        // A second pass is needed because a pop-up may come before its parent in the array, when
        // the parent's removal is not yet known. Either link is enough: the parent's /Popup,
        // recorded above, or the pop-up's own /Parent.
        for (auto& a : kept) {
            if (a.isIndirect() && gone.count(a.getObjGen())) continue;
            QOH parent = a.getKey("/Parent");
            if (isName(a.getKey("/Subtype"), "/Popup") && parent.isIndirect() && gone.count(parent.getObjGen()))
                continue;
            left.push_back(a);
        }
        if (left.empty())
            page.removeKey("/Annots");
        else
            page.replaceKey("/Annots", QOH::newArray(left));
    }
    return removed;
}

// The filter gets the object as stored, not its dictionary, so that a caller can ask whether it is
// a stream or compare its object id.
bool removeKeyEverywhere(QPDF& q, const char* key, const std::function<bool(QOH)>& where = {}) {
    bool changed = false;
    for (QOH h : q.getAllObjects()) {
        QOH d = h.isStream() ? h.getDict() : h;
        if (!d.isDictionary() || !d.hasKey(key)) continue;
        if (where && !where(h)) continue;
        d.removeKey(key);
        changed = true;
    }
    return changed;
}

bool removeRootKey(QPDF& q, const char* key) {
    QOH root = q.getRoot();
    if (!root.hasKey(key)) return false;
    root.removeKey(key);
    return true;
}

bool removeNamesEntry(QPDF& q, const char* key) {
    QOH names = q.getRoot().getKey("/Names");
    if (!names.isDictionary() || !names.hasKey(key)) return false;
    names.removeKey(key);
    return true;
}

// Optional content groups switched off in the default configuration.
std::set<QPDFObjGen> hiddenGroups(QPDF& q) {
    std::set<QPDFObjGen> off;
    QOH oc = q.getRoot().getKey("/OCProperties");
    if (!oc.isDictionary()) return off;
    QOH d = oc.getKey("/D");
    if (!d.isDictionary()) return off;
    QOH list = d.getKey("/OFF");
    // Groups are told apart by object id, so an entry written directly in the array cannot be
    // matched and is passed over.
    if (list.isArray())
        for (auto& g : list.getArrayAsVector())
            if (g.isIndirect()) off.insert(g.getObjGen());
    return off;
}

bool ocHidden(QOH oc, const std::set<QPDFObjGen>& off) {
    if (!oc.isDictionary()) return false;
    if (oc.isIndirect() && off.count(oc.getObjGen())) return true;
    // A membership dictionary hidden when all (AnyOn, the default) of its groups are off.
    QOH groups = oc.getKey("/OCGs");
    // An empty /OCGs array must end here: the loop below would find no group that is on and report
    // the content as hidden.
    if (!isName(oc.getKey("/Type"), "/OCMD") || !groups.isArray() || groups.getArrayNItems() == 0) return false;
    // One group that is on keeps the content shown. With 10 0 and 11 0 listed and just 10 0 off,
    // the result is false; with both off it is true.
    for (auto& g : groups.getArrayAsVector())
        if (!g.isIndirect() || !off.count(g.getObjGen())) return false;
    return true;
}

void flattenFields(QPDF& q, StageLog& log) {
    QOH acro = q.getRoot().getKey("/AcroForm");
    if (!acro.isDictionary()) return;
    // qpdf flattens every annotation it is given; only the widgets are handed over.
    std::map<QPDFObjGen, std::vector<QOH>> others;
    bool any = false;
    for (QOH page : q.getAllPages()) {
        QOH annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        std::vector<QOH> widgets, rest;
        for (auto& a : annots.getArrayAsVector())
            (isName(a.getKey("/Subtype"), "/Widget") ? widgets : rest).push_back(a);
        any = any || !widgets.empty();
        others[page.getObjGen()] = rest;
        // From here until the last loop the page lists nothing but widgets, so a return between
        // the two loops would lose the other annotations.
        page.replaceKey("/Annots", QOH::newArray(widgets));
    }
    if (any) {
        QPDFPageDocumentHelper(q).flattenAnnotations();
        log.took("form fields (flattened)");
    }
    // Runs even when no widget was found, because the first loop has already narrowed the arrays.
    // What flattening left on a page comes first, followed by the annotations set aside; a page
    // that had no /Annots array is not in the map and is skipped.
    for (QOH page : q.getAllPages()) {
        auto it = others.find(page.getObjGen());
        if (it == others.end()) continue;
        QOH annots = page.getKey("/Annots");
        std::vector<QOH> all = annots.isArray() ? annots.getArrayAsVector() : std::vector<QOH>{};
        all.insert(all.end(), it->second.begin(), it->second.end());
        if (all.empty())
            page.removeKey("/Annots");
        else
            page.replaceKey("/Annots", QOH::newArray(all));
    }
}

// The page objects of the document, for judging destinations.
std::set<QPDFObjGen> pageSet(QPDF& q) {
    std::set<QPDFObjGen> pages;
    for (QOH p : q.getAllPages()) pages.insert(p.getObjGen());
    return pages;
}

// Named destinations as found in the name tree and the old /Dests dictionary.
void collectNames(QOH node, std::map<std::string, QOH>& out, int depth = 0) {
    if (!node.isDictionary() || depth > 50) return;
    QOH names = node.getKey("/Names");
    if (names.isArray()) {
        // Keys and values alternate: with five items the pairs are 0-1 and 2-3, and the odd last
        // item is ignored. Keys are read as UTF-8 so that strings stored in different encodings
        // compare equal, and a repeated name takes the later value.
        auto items = names.getArrayAsVector();
        for (size_t i = 0; i + 1 < items.size(); i += 2)
            if (items[i].isString()) out[items[i].getUTF8Value()] = items[i + 1];
    }
    QOH kids = node.getKey("/Kids");
    if (kids.isArray())
        for (auto& k : kids.getArrayAsVector()) collectNames(k, out, depth + 1);
}

std::map<std::string, QOH> namedDests(QPDF& q) {
    std::map<std::string, QOH> out;
    QOH names = q.getRoot().getKey("/Names");
    if (names.isDictionary()) collectNames(names.getKey("/Dests"), out);
    // The old dictionary is read after the tree, so its entry wins when a name is in both.
    QOH dests = q.getRoot().getKey("/Dests");
    if (dests.isDictionary())
        for (auto& [k, v] : dests.getDictAsMap()) out[k.substr(1)] = v;
    return out;
}

// Strips the slash from a name, so /Chap1 and the string Chap1 give the same key. An empty result
// means that this is not a named destination.
std::string destName(QOH d) {
    if (d.isString()) return d.getUTF8Value();
    if (d.isName()) return d.getName().substr(1);
    return "";
}

// Whether a destination (explicit array, name or string) leads to a page of this document.
bool destGood(QOH d, const std::set<QPDFObjGen>& pages, const std::map<std::string, QOH>& names, int depth = 0) {
    // Names can point to names, so the limit ends a circular lookup. A usual route takes three
    // steps: a string finds a dictionary, its /D holds an array, and the array's first item is
    // checked against the page ids.
    if (depth > 5) return false;
    if (d.isDictionary()) return destGood(d.getKey("/D"), pages, names, depth + 1);
    if (d.isArray()) {
        if (d.getArrayNItems() == 0) return false;
        QOH target = d.getArrayItem(0);
        return target.isIndirect() && pages.count(target.getObjGen());
    }
    std::string name = destName(d);
    if (name.empty()) return false;
    auto it = names.find(name);
    return it != names.end() && destGood(it->second, pages, names, depth + 1);
}

// The destination an item or link leads to inside this document, or null when it does something
// else (a web address, another file, a script).
QOH internalDest(QOH dict) {
    // /Dest is preferred when both keys are present. For other actions the null result also fails
    // destGood, so callers first check that the item is an internal one.
    if (dict.hasKey("/Dest")) return dict.getKey("/Dest");
    QOH a = dict.getKey("/A");
    if (actionType(a) == "/GoTo") return a.getKey("/D");
    return QOH::newNull();
}

void cleanOutline(QPDF& q, const std::set<QPDFObjGen>& pages, const std::map<std::string, QOH>& names, StageLog& log) {
    QOH outlines = q.getRoot().getKey("/Outlines");
    if (!outlines.isDictionary()) return;
    int removed = 0;
    std::set<QPDFObjGen> seen;
    // Items nested deeper than any reader shows are left as they are: a file can nest them as deep
    // as it likes, and this walk recurses.
    std::function<void(QOH, int)> level = [&](QOH parent, int depth) {
        if (depth > 64) return;
        std::vector<QOH> items;
        // The seen set stops a sibling chain that loops or joins one visited before. An item
        // without an object id cannot be recorded there, so the cap on the count ends such a
        // chain.
        for (QOH it = parent.getKey("/First"); it.isDictionary() && items.size() < 100000; it = it.getKey("/Next")) {
            if (it.isIndirect() && !seen.insert(it.getObjGen()).second) break;
            items.push_back(it);
        }
        std::vector<QOH> kept;
        for (QOH item : items) {
            // Children come first: if they are all dropped, the recursive call also removes the
            // item's /First, and the item can then be dropped itself when its own destination is
            // bad.
            level(item, depth + 1);
            QOH dest = internalDest(item);
            bool bad =
                (item.hasKey("/Dest") || actionType(item.getKey("/A")) == "/GoTo") && !destGood(dest, pages, names);
            if (!bad) {
                kept.push_back(item);
                continue;
            }
            ++removed;
            if (item.getKey("/First").isDictionary()) {
                // Its children stay reachable: the item stays as a heading that leads nowhere.
                item.removeKey("/Dest");
                item.removeKey("/A");
                kept.push_back(item);
            }
        }
        // Items turned into headings are in kept too, so equal sizes mean no item was dropped and
        // the sibling links still hold.
        if (kept.size() == items.size()) return;
        // Rebuilds the double links among the survivors. If B is dropped from A, B, C, then A's
        // /Next becomes C and C's /Prev becomes A, while the outer ends lose their stale keys.
        for (size_t i = 0; i < kept.size(); ++i) {
            if (i == 0)
                kept[i].removeKey("/Prev");
            else
                kept[i].replaceKey("/Prev", kept[i - 1]);
            if (i + 1 == kept.size())
                kept[i].removeKey("/Next");
            else
                kept[i].replaceKey("/Next", kept[i + 1]);
        }
        if (kept.empty()) {
            parent.removeKey("/First");
            parent.removeKey("/Last");
            parent.removeKey("/Count");
        } else {
            parent.replaceKey("/First", kept.front());
            parent.replaceKey("/Last", kept.back());
            // The sign of /Count tells whether the item is open or closed, so it is preserved: -5
            // with two items kept becomes -2.
            QOH count = parent.getKey("/Count");
            if (count.isInteger()) {
                long long c = count.getIntValue();
                long long n = (long long)kept.size();
                parent.replaceKey("/Count", QOH::newInteger(c < 0 ? -n : n));
            }
        }
    };
    level(outlines, 0);
    if (removed > 0) log.took("bookmarks that led nowhere");
}

void pruneDests(QPDF& q, StageLog& log) {
    std::set<std::string> used;
    auto use = [&](QOH d) {
        std::string n = destName(d);
        if (!n.empty()) used.insert(n);
    };
    for (QOH h : q.getAllObjects()) {
        QOH d = h.isStream() ? h.getDict() : h;
        if (!d.isDictionary()) continue;
        if (d.hasKey("/Dest")) use(d.getKey("/Dest"));
        QOH s = d.getKey("/S");
        if (isName(s, "/GoTo")) use(d.getKey("/D"));
    }
    // A name standing directly under /OpenAction has neither /Dest nor /S beside it, so it is
    // looked up separately.
    QOH open = q.getRoot().getKey("/OpenAction");
    if (open.isString() || open.isName()) use(open);
    bool removed = false;
    QOH names = q.getRoot().getKey("/Names");
    if (names.isDictionary() && names.getKey("/Dests").isDictionary()) {
        // The tree is read into a map and, if a name goes, written back as one node with a flat
        // /Names array in place of the old levels of /Kids. If no name goes, the old tree stays as
        // it was.
        std::map<std::string, QOH> all;
        collectNames(names.getKey("/Dests"), all);
        std::vector<QOH> flat;
        for (auto& [name, value] : all) {
            if (!used.count(name)) {
                removed = true;
                continue;
            }
            flat.push_back(QOH::newUnicodeString(name));
            flat.push_back(value);
        }
        if (removed) {
            if (flat.empty())
                names.removeKey("/Dests");
            else
                names.replaceKey("/Dests", q.makeIndirectObject(QOH::parse("<< >>")));
            if (!flat.empty()) names.getKey("/Dests").replaceKey("/Names", QOH::newArray(flat));
        }
    }
    QOH dests = q.getRoot().getKey("/Dests");
    if (dests.isDictionary()) {
        for (auto& key : dests.getKeys())
            if (!used.count(key.substr(1))) {
                dests.removeKey(key);
                removed = true;
            }
    }
    if (removed) log.took("unused named destinations");
}

// A search index a document carries for itself: a data dictionary of the catalogue's /PieceInfo
// named for one (its streams go with it when garbage is collected at writing).
bool isSearchIndexKey(const std::string& key) {
    // Compared in lower case, so a key such as /MySearchData matches. The cast is needed because
    // tolower must not be given a negative char.
    std::string lower;
    for (char c : key) lower += char(std::tolower((unsigned char)c));
    return lower.find("search") != std::string::npos;
}

bool takeSearchIndexes(QPDF& q) {
    QOH root = q.getRoot();
    QOH pieces = root.getKey("/PieceInfo");
    if (!pieces.isDictionary()) return false;
    bool any = false;
    for (const std::string& key : pieces.getKeys())
        if (isSearchIndexKey(key)) {
            pieces.removeKey(key);
            any = true;
        }
    if (any && pieces.getKeys().empty()) root.removeKey("/PieceInfo");
    return any;
}

}  // namespace

// changed is set even for a repeated label, while the label itself is listed once, at the place of
// its first removal. The hidden-layer step relies on this, since it may report the same label
// twice.
void StageLog::took(const std::string& what) {
    changed = true;
    if (std::find(removed.begin(), removed.end(), what) == removed.end()) removed.push_back(what);
}

// Leaves changed alone: a note may describe something that was kept, so a stage that did edit the
// document must set the flag itself.
void StageLog::note(const std::string& text) {
    if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(text);
}

void discardObjects(QPDF& q, const wire::OptObjects& o, const wire::OptUser& u, StageLog& log) {
    QOH root = q.getRoot();
    if (u.hidden_layers) {
        // The annotation filter needs the layer switches, so they are read before /OCProperties
        // can be removed. log.hiddenContentGone has to be set by an earlier stage; dropping the
        // switches while hidden content was still on the pages would make it visible.
        std::set<QPDFObjGen> off = hiddenGroups(q);
        int gone = off.empty() ? 0 : filterAnnotations(q, [&](QOH a) { return !ocHidden(a.getKey("/OC"), off); });
        if (gone > 0) log.took("hidden layers");
        // With what the hidden layers drew gone, the shown ones need no layer switches either.
        if (log.hiddenContentGone && removeRootKey(q, "/OCProperties")) log.took("hidden layers");
    }
    // Must come before the comments step, which drops the widgets and /AcroForm; flattening first
    // turns the fields' appearance into page content.
    if (o.flatten_fields) flattenFields(q, log);
    if (u.comments) {
        int gone = filterAnnotations(q, [](QOH a) { return isName(a.getKey("/Subtype"), "/Link"); });
        if (removeRootKey(q, "/AcroForm") || gone > 0) log.took("comments and form fields");
    }
    if (o.form_actions && pruneActions(q, [](const std::string& t) {
            return t == "/SubmitForm" || t == "/ImportData" || t == "/ResetForm";
        }))
        log.took("form actions");
    if (o.javascript) {
        bool any = pruneActions(q, [](const std::string& t) { return t == "/JavaScript"; });
        // The removal stands to the left of || so that it runs even when any is already true.
        any = removeNamesEntry(q, "/JavaScript") || any;
        // /CO lists the order in which the fields' calculation scripts run, so it has no use once
        // the scripts are gone.
        QOH acro = root.getKey("/AcroForm");
        if (acro.isDictionary() && acro.hasKey("/CO")) {
            acro.removeKey("/CO");
            any = true;
        }
        if (any) log.took("JavaScript");
    }
    // Actions are pruned first, so that a link whose sole action led to another file has lost its
    // /A by the time the filter looks at it.
    if (u.external_refs) {
        bool any = pruneActions(q, [](const std::string& t) {
            return t == "/GoToR" || t == "/GoToE" || t == "/Launch" || t == "/Thread" || t == "/ImportData";
        });
        // Links left with nothing to do go too.
        int gone = filterAnnotations(
            q, [](QOH a) { return !isName(a.getKey("/Subtype"), "/Link") || a.hasKey("/A") || a.hasKey("/Dest"); });
        // In a stream dictionary /Ref points a form at a page of another file; the filter is there
        // because other kinds of dictionary use the same key for something else.
        any = removeKeyEverywhere(q, "/Ref", [](QOH h) { return h.isStream(); }) || any || gone > 0;
        if (any) log.took("cross references to other files");
    }
    if (o.alternates && removeKeyEverywhere(q, "/Alternates", [](QOH h) { return h.isStream(); }))
        log.took("alternate images");
    if (o.thumbnails) {
        bool any = false;
        for (QOH page : q.getAllPages())
            if (page.hasKey("/Thumb")) {
                page.removeKey("/Thumb");
                any = true;
            }
        if (any) log.took("thumbnails");
    }
    if (o.tags) {
        // /StructParent and /StructParents are keys into the tree under /StructTreeRoot, so they
        // mean nothing without it and go in the same step.
        bool any = removeRootKey(q, "/StructTreeRoot");
        any = removeRootKey(q, "/MarkInfo") || any;
        any = removeKeyEverywhere(q, "/StructParents") || any;
        any = removeKeyEverywhere(q, "/StructParent") || any;
        if (any) log.took("tags");
    }
    if (o.print_settings) {
        QOH prefs = root.getKey("/ViewerPreferences");
        bool any = false;
        if (prefs.isDictionary())
            for (const char* key : {"/PrintScaling", "/Duplex", "/PickTrayByPDFSize", "/PrintPageRange", "/NumCopies",
                                    "/PrintArea", "/PrintClip"})
                if (prefs.hasKey(key)) {
                    prefs.removeKey(key);
                    any = true;
                }
        if (any) log.took("print settings");
    }
    if (o.bookmarks && removeRootKey(q, "/Outlines")) {
        // Left at /UseOutlines, the document would open with a bookmark panel that has nothing to
        // show.
        if (isName(root.getKey("/PageMode"), "/UseOutlines")) root.replaceKey("/PageMode", QOH::newName("/UseNone"));
        log.took("bookmarks");
    }
    if (u.metadata) {
        bool any = removeRootKey(q, "/Metadata");
        if (q.getTrailer().hasKey("/Info")) {
            q.getTrailer().removeKey("/Info");
            any = true;
        }
        if (any) log.took("document information and metadata");
    }
    if (u.object_data) {
        // The catalogue's own /Metadata describes the document and belongs to the metadata
        // setting, so this step excludes it by object id.
        QPDFObjGen rootId = root.getObjGen();
        if (removeKeyEverywhere(q, "/Metadata", [&](QOH h) { return h.getObjGen() != rootId; }))
            log.took("object data");
    }
    if (u.attachments) {
        // Attachments can hang from the name tree, from annotations on pages and from /AF entries,
        // so the three are cleared separately. /Collection goes too, as it would present the file
        // as a portfolio of them.
        bool any = removeNamesEntry(q, "/EmbeddedFiles");
        any = filterAnnotations(q, [](QOH a) { return !isName(a.getKey("/Subtype"), "/FileAttachment"); }) > 0 || any;
        any = removeKeyEverywhere(q, "/AF") || any;
        if (removeRootKey(q, "/Collection")) {
            any = true;
            log.note("The file was a portfolio; with its attachments gone it is now a plain PDF.");
        }
        if (any) log.took("attachments");
    }
    // Runs before the private_data step so that a search index is reported under its own label.
    if (o.search_index && takeSearchIndexes(q)) log.took("search index");
    if (u.private_data) {
        // The search index lives among the catalogue's private data; it stays unless asked.
        QPDFObjGen rootId = root.getObjGen();
        bool any = removeKeyEverywhere(q, "/PieceInfo", [&](QOH h) { return h.getObjGen() != rootId; });
        QOH pieces = root.getKey("/PieceInfo");
        if (pieces.isDictionary()) {
            for (const std::string& key : pieces.getKeys())
                if (o.search_index || !isSearchIndexKey(key)) {
                    pieces.removeKey(key);
                    any = true;
                }
            if (pieces.getKeys().empty()) root.removeKey("/PieceInfo");
        }
        if (any) log.took("private data");
    }
}

void fontStage(QPDF& q, const wire::OptFonts& f, StageLog& log) {
    std::vector<EmbeddedFont> fonts = embeddedFonts(q);
    std::set<std::string> wanted(f.unembed.begin(), f.unembed.end());
    for (EmbeddedFont& font : fonts) {
        if (!wanted.count(font.plain)) continue;
        if (font.type == "Type 3") {
            log.note(quote(font.plain) + " is drawn by the document itself (Type 3), so it stays embedded.");
            continue;
        }
        // With an Identity encoding the codes in the text have a meaning through the embedded font
        // alone, and a custom CMap stream may be just as specific, so a substitute could not show
        // them. One such parent is enough to keep the font.
        bool identity = false;
        for (QOH parent : font.type0) {
            QOH enc = parent.getKey("/Encoding");
            identity = identity || isName(enc, "/Identity-H") || isName(enc, "/Identity-V") || enc.isStream();
        }
        if (identity) {
            log.note(quote(font.plain) + " stays embedded: its text cannot be shown without it.");
            continue;
        }
        // Three keys exist for the different font program formats, and all are cleared. A subset
        // also gives up its own name, because a reader looks for a substitute by name; /BaseFont
        // below gets the same one.
        for (QOH d : font.descriptors) {
            for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) d.removeKey(key);
            if (font.subset) d.replaceKey("/FontName", QOH::newName("/" + font.plain));
        }
        for (QOH dict : font.fonts)
            if (font.subset) dict.replaceKey("/BaseFont", QOH::newName("/" + font.plain));
        ++log.unembedded;
        log.changed = true;
        log.note(quote(font.plain) + " is no longer embedded; readers will substitute it.");
    }
}

void cleanStructure(QPDF& q, const wire::OptClean& c, StageLog& log) {
    std::set<QPDFObjGen> pages = pageSet(q);
    std::map<std::string, QOH> names = namedDests(q);
    if (c.bad_links) {
        // Links to web addresses, other files or scripts are accepted before destGood is asked,
        // since it would reject them.
        int gone = filterAnnotations(q, [&](QOH a) {
            if (!isName(a.getKey("/Subtype"), "/Link")) return true;
            bool internal = a.hasKey("/Dest") || actionType(a.getKey("/A")) == "/GoTo";
            return !internal || destGood(internalDest(a), pages, names);
        });
        if (gone > 0) log.took("links that led nowhere");
    }
    if (c.bad_bookmarks) cleanOutline(q, pages, names, log);
    if (c.unused_dests) pruneDests(q, log);
    if (c.optimize_content) QPDFPageDocumentHelper(q).removeUnreferencedResources();
}

}  // namespace ovpdf
