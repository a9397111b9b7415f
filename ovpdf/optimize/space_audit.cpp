/*
 * Divides the length of a PDF file among kinds of content, so that the parts add up to the whole
 * file. classify walks the parsed document from several starting points and records in Claims
 * which parts reach each indirect object. auditSpace then places the objects by their
 * cross-reference offsets, finds where each one ends and charges its bytes to the part Claims
 * settles on. Objects packed in an object stream have no byte range of their own, so they share
 * the bytes of their container. What lies between objects counts as cross-reference data or
 * overhead.
 */
#include "optimize/space_audit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace ovpdf {
namespace {

using QOH = QPDFObjectHandle;

// The file's bytes, mapped read-only.
class MappedFile {
public:
    // The destructor does not run when a constructor throws, so each failure path has to close the
    // descriptor itself. On success it is closed too, because a mapping stays valid without its
    // descriptor.
    explicit MappedFile(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + path);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot read " + path);
        }
        size_ = size_t(st.st_size);
        // mmap refuses a length of zero, so an empty file is left unmapped: data_ stays null,
        // view() has length 0 and the destructor has nothing to release.
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                ::close(fd);
                throw std::runtime_error("cannot map " + path);
            }
            data_ = static_cast<const char*>(p);
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    // A copy would unmap the same region a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // The view points into the mapping and must not outlive this object.
    std::string_view view() const { return {data_ ? data_ : "", size_}; }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

// qpdf keeps the leading slash in names, so callers pass "/Image" and not "Image".
bool isName(QOH h, const char* name) {
    return h.isName() && h.getName() == name;
}

// Which parts reach each object; the first part in SpacePart order wins.
class Claims {
public:
    // Sets one bit per part, so the order of claims does not matter: parts numbered 1 and 4 give 2
    // + 16 = 18 either way round, and partOf then answers 1. Direct objects are ignored because
    // their bytes lie inside the object that contains them.
    void claim(QOH h, SpacePart part) {
        if (!h.isIndirect()) return;
        unsigned& bits = bits_[h.getObjGen()];
        bits |= 1u << unsigned(part);
    }
    bool has(QOH h) const { return h.isIndirect() && bits_.count(h.getObjGen()); }
    // An object nobody claimed counts as overhead. Otherwise the lowest set bit decides, so
    // reordering SpacePart changes which part gets shared objects.
    SpacePart partOf(QPDFObjGen og) const {
        auto it = bits_.find(og);
        if (it == bits_.end()) return SpacePart::Overhead;
        for (unsigned p = 0; p < unsigned(SpacePart::Count); ++p)
            if (it->second & (1u << p)) return SpacePart(p);
        return SpacePart::Overhead;
    }

private:
    std::map<QPDFObjGen, unsigned> bits_;
};

// Claims an object and, recursively, every indirect object reached through its arrays and
// dictionaries (and stream dictionaries), without following the keys that lead back up or across
// (/Parent, /P, /Pg, /Obj, /Dest pages and the like). Used for trees that belong wholly to one part.
void claimTree(Claims& c, QOH h, SpacePart part, std::set<QPDFObjGen>& seen, int depth = 0) {
    // Bounds the recursion on deeply nested input. Whatever lies deeper stays unclaimed by this
    // walk.
    if (depth > 200) return;
    if (h.isIndirect()) {
        // Ends the walk at an object already visited, which stops reference cycles and repeated
        // work on shared objects.
        if (!seen.insert(h.getObjGen()).second) return;
        c.claim(h, part);
    }
    if (h.isArray()) {
        // Only containers and streams are followed. An indirect number, string or name in the
        // array is not claimed here.
        for (auto& e : h.getArrayAsVector())
            if (e.isArray() || e.isDictionary() || e.isStream()) claimTree(c, e, part, seen, depth + 1);
        return;
    }
    QOH dict = h.isStream() ? h.getDict() : h;
    if (!dict.isDictionary()) return;
    // Pages, annotations and other parts' objects are reached through these keys; they are not
    // part of the tree that points at them.
    static const std::set<std::string> kSkip = {"/Parent", "/P",    "/Pg",   "/Obj",   "/Dest", "/D",      "/A",
                                                "/SE",     "/Prev", "/Next", "/First", "/Last", "/Annots", "/Page"};
    for (auto& [key, v] : dict.getDictAsMap()) {
        if (kSkip.count(key)) continue;
        if (v.isArray() || v.isDictionary() || v.isStream()) {
            // A page dictionary reached from a tree stays with the page.
            QOH d = v.isStream() ? v.getDict() : v;
            if (d.isDictionary() && isName(d.getKey("/Type"), "/Page")) continue;
            claimTree(c, v, part, seen, depth + 1);
        }
    }
}

// Starts with an empty seen set, so an object visited by an earlier walk for another part still
// receives this part's claim as well.
void claimTree(Claims& c, QOH h, SpacePart part) {
    std::set<QPDFObjGen> seen;
    claimTree(c, h, part, seen);
}

void claimFont(Claims& c, QOH font, std::set<QPDFObjGen>& seen) {
    if (!font.isDictionary()) return;
    // The caller's set carries over between fonts, so a font used under many resource dictionaries
    // is walked once and a descendant that refers back to its parent ends here.
    if (font.isIndirect() && !seen.insert(font.getObjGen()).second) return;
    c.claim(font, SpacePart::Fonts);
    for (const char* key : {"/Widths", "/W", "/W2", "/ToUnicode", "/Encoding", "/CIDToGIDMap", "/CIDSystemInfo"}) {
        QOH v = font.getKey(key);
        if (v.isDictionary() || v.isStream() || v.isArray()) claimTree(c, v, SpacePart::Fonts);
    }
    QOH charProcs = font.getKey("/CharProcs");
    if (charProcs.isDictionary()) claimTree(c, charProcs, SpacePart::Fonts);
    // The embedded font program hangs off the descriptor as a stream value, so walking the
    // descriptor's tree claims it too.
    QOH desc = font.getKey("/FontDescriptor");
    if (desc.isDictionary()) claimTree(c, desc, SpacePart::Fonts);
    QOH kids = font.getKey("/DescendantFonts");
    if (kids.isArray()) {
        // The array may be an indirect object of its own, apart from the fonts it lists, so it
        // needs its own claim.
        c.claim(kids, SpacePart::Fonts);
        for (auto& k : kids.getArrayAsVector()) claimFont(c, k, seen);
    }
}

// Page resources: form XObjects (recursively), fonts.
void claimResources(Claims& c, QOH res, std::set<QPDFObjGen>& seen, std::set<QPDFObjGen>& fonts, int depth = 0) {
    if (!res.isDictionary() || depth > 50) return;
    // The resource dictionary is remembered but not claimed: only the forms and fonts found
    // through it are.
    if (res.isIndirect() && !seen.insert(res.getObjGen()).second) return;
    QOH xobjects = res.getKey("/XObject");
    if (xobjects.isDictionary()) {
        for (auto& [name, x] : xobjects.getDictAsMap()) {
            if (!x.isStream()) continue;
            QOH d = x.getDict();
            // Images are passed over here because classify claims them by their subtype. A form
            // may carry resources with further forms, which is why this function calls itself.
            if (isName(d.getKey("/Subtype"), "/Form")) {
                // Forms share the seen set with resource dictionaries, so a form that draws
                // itself, directly or through another, does not loop.
                if (x.isIndirect() && seen.count(x.getObjGen())) continue;
                if (x.isIndirect()) seen.insert(x.getObjGen());
                c.claim(x, SpacePart::FormXObjects);
                claimResources(c, d.getKey("/Resources"), seen, fonts, depth + 1);
            }
        }
    }
    QOH fontDict = res.getKey("/Font");
    if (fontDict.isDictionary())
        for (auto& [name, f] : fontDict.getDictAsMap()) claimFont(c, f, fonts);
}

// Claims an annotation, its pop-up and every stream of its appearance dictionary.
void claimAnnotation(Claims& c, QOH annot) {
    if (!annot.isDictionary()) return;
    c.claim(annot, SpacePart::Comments);
    QOH ap = annot.getKey("/AP");
    if (ap.isDictionary()) {
        c.claim(ap, SpacePart::Comments);
        for (auto& [k, v] : ap.getDictAsMap()) {
            // An appearance entry is either one stream or a dictionary with a stream per state,
            // such as the on and off looks of a check box. The fonts and images those streams use
            // are not followed from here.
            if (v.isStream()) {
                c.claim(v, SpacePart::Comments);
            } else if (v.isDictionary()) {
                c.claim(v, SpacePart::Comments);
                for (auto& [s, st] : v.getDictAsMap())
                    if (st.isStream()) c.claim(st, SpacePart::Comments);
            }
        }
    }
    QOH popup = annot.getKey("/Popup");
    if (popup.isDictionary()) c.claim(popup, SpacePart::Comments);
    QOH mk = annot.getKey("/MK");
    if (mk.isDictionary()) c.claim(mk, SpacePart::Comments);
}

void claimOutline(Claims& c, QOH outlines) {
    if (!outlines.isDictionary()) return;
    std::set<QPDFObjGen> seen;
    // An explicit stack replaces recursion, since following /Next through a long list of siblings
    // would otherwise go one call deeper per bookmark.
    std::vector<QOH> stack{outlines};
    while (!stack.empty()) {
        QOH item = stack.back();
        stack.pop_back();
        // A missing /First or /Next comes back as a null object and is dropped here. Direct
        // dictionaries are dropped as well, and the seen set stops items that link in a circle.
        if (!item.isDictionary() || !item.isIndirect() || !seen.insert(item.getObjGen()).second) continue;
        c.claim(item, SpacePart::Bookmarks);
        QOH a = item.getKey("/A");
        if (a.isDictionary()) c.claim(a, SpacePart::Bookmarks);
        QOH se = item.getKey("/SE");
        (void)se;
        stack.push_back(item.getKey("/First"));
        stack.push_back(item.getKey("/Next"));
    }
}

// Name and number trees: their nodes, their key arrays and the values they hold.
void claimNameTree(Claims& c, QOH node, SpacePart part, std::set<QPDFObjGen>& seen, int depth = 0) {
    if (!node.isDictionary() || depth > 50) return;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return;
    c.claim(node, part);
    for (const char* key : {"/Names", "/Nums"}) {
        QOH a = node.getKey(key);
        if (!a.isArray()) continue;
        c.claim(a, part);
        auto items = a.getArrayAsVector();
        // The array alternates keys and values, so the values sit at 1, 3, 5 and so on. With three
        // entries only index 1 is read, and the key left without a value is ignored.
        for (size_t i = 1; i < items.size(); i += 2) {
            QOH v = items[i];
            // Embedded files and destinations are walked in full. For the tag trees the value
            // alone is claimed, as claimStructure reaches the structure elements through /K.
            if (part == SpacePart::EmbeddedFiles || part == SpacePart::Dests)
                claimTree(c, v, part);
            else
                c.claim(v, part);
        }
    }
    QOH kids = node.getKey("/Kids");
    if (kids.isArray()) {
        c.claim(kids, part);
        for (auto& k : kids.getArrayAsVector()) claimNameTree(c, k, part, seen, depth + 1);
    }
}

void claimNameTree(Claims& c, QOH node, SpacePart part) {
    std::set<QPDFObjGen> seen;
    claimNameTree(c, node, part, seen);
}

// Walks a tree of arrays and dictionaries from start, depth first and without recursion (a file's
// tree may be as deep as the file is long), each indirect object once: arrays are claimed for part
// and walked into, and each dictionary goes to visit, which claims what it should and returns the
// child to walk into next (a null object for none).
template <class Visit>
void walkTree(Claims& c, QOH start, SpacePart part, Visit visit) {
    std::set<QPDFObjGen> seen;
    std::vector<QOH> stack{start};
    while (!stack.empty()) {
        QOH e = stack.back();
        stack.pop_back();
        // Only indirect objects need remembering, because a cycle in a PDF has to pass through a
        // reference.
        if (e.isIndirect() && !seen.insert(e.getObjGen()).second) continue;
        if (e.isArray()) {
            c.claim(e, part);
            for (auto& k : e.getArrayAsVector()) stack.push_back(k);
        } else if (e.isDictionary()) {
            // The null object returned for "no child" is neither an array nor a dictionary, so it
            // falls out on its next turn. Numbers in /K, the marked-content ids, go the same way.
            stack.push_back(visit(e));
        }
    }
}

void claimStructure(Claims& c, QOH root) {
    if (!root.isDictionary()) return;
    c.claim(root, SpacePart::Tags);
    walkTree(c, root.getKey("/K"), SpacePart::Tags, [&](QOH e) {
        // An element without /Type is accepted, since structure elements may leave it out. Only a
        // different, stated type ends the branch.
        QOH type = e.getKey("/Type");
        // Marked-content and object references belong to the tree; what they point at does not.
        if (type.isName() && type.getName() != "/StructElem" && type.getName() != "/MCR" && type.getName() != "/OBJR")
            return QOH::newNull();
        c.claim(e, SpacePart::Tags);
        // claimTree skips /A when it finds it as a key, so the attributes are fetched and walked
        // explicitly.
        QOH attrs = e.getKey("/A");
        if (attrs.isDictionary() || attrs.isArray()) claimTree(c, attrs, SpacePart::Tags);
        return e.getKey("/K");
    });
    claimNameTree(c, root.getKey("/ParentTree"), SpacePart::Tags);
    claimNameTree(c, root.getKey("/IDTree"), SpacePart::Tags);
    for (const char* key : {"/RoleMap", "/ClassMap"}) {
        QOH v = root.getKey(key);
        if (v.isDictionary()) claimTree(c, v, SpacePart::Tags);
    }
}

Claims classify(QPDF& q) {
    Claims c;
    // What an object says it is.
    for (QOH h : q.getAllObjects()) {
        QOH d = h.isStream() ? h.getDict() : h;
        if (!d.isDictionary()) continue;
        QOH type = d.getKey("/Type");
        QOH subtype = d.getKey("/Subtype");
        if (h.isStream() && isName(subtype, "/Image"))
            c.claim(h, SpacePart::Images);
        else if (isName(type, "/XRef"))
            c.claim(h, SpacePart::Xref);
        else if (h.isStream() && isName(type, "/CMap"))
            c.claim(h, SpacePart::Fonts);
        else if (h.isStream() && isName(type, "/EmbeddedFile"))
            c.claim(h, SpacePart::EmbeddedFiles);
        else if (isName(type, "/Filespec"))
            c.claim(h, SpacePart::EmbeddedFiles);
        else if (h.isStream() && isName(type, "/Metadata"))
            c.claim(h, SpacePart::Metadata);
        else if (isName(type, "/FontDescriptor") || isName(type, "/Font")) {
            // Starting from the object list also finds fonts that no page resource leads to. The
            // set is new for each font, so a descendant font may be walked again, which only
            // repeats the same claims.
            std::set<QPDFObjGen> seen;
            claimFont(c, h, seen);
        }
    }

    // Both sets serve all pages, so resources inherited or shared by many pages are walked once
    // and not once per page.
    std::set<QPDFObjGen> resourcesSeen, fontsSeen;
    for (QOH page : q.getAllPages()) {
        QOH contents = page.getKey("/Contents");
        if (contents.isStream())
            c.claim(contents, SpacePart::Content);
        else if (contents.isArray()) {
            c.claim(contents, SpacePart::Content);
            for (auto& s : contents.getArrayAsVector()) c.claim(s, SpacePart::Content);
        }
        claimResources(c, page.getKey("/Resources"), resourcesSeen, fontsSeen);
        QOH thumb = page.getKey("/Thumb");
        if (thumb.isStream()) c.claim(thumb, SpacePart::Thumbnails);
        QOH annots = page.getKey("/Annots");
        if (annots.isArray()) {
            c.claim(annots, SpacePart::Comments);
            for (auto& a : annots.getArrayAsVector()) claimAnnotation(c, a);
        }
        QOH piece = page.getKey("/PieceInfo");
        (void)piece;
    }
    // Form XObjects not placed on a page and not an appearance (e.g. reached from a pattern).
    for (QOH h : q.getAllObjects()) {
        // This test must come after the page loop: has() looks at the claims made so far, and run
        // earlier it would also mark page annotations' appearance streams as form XObjects.
        if (h.isStream() && isName(h.getDict().getKey("/Subtype"), "/Form") && !c.has(h))
            c.claim(h, SpacePart::FormXObjects);
    }

    QOH root = q.getRoot();
    claimOutline(c, root.getKey("/Outlines"));
    QOH names = root.getKey("/Names");
    if (names.isDictionary()) {
        claimNameTree(c, names.getKey("/Dests"), SpacePart::Dests);
        claimNameTree(c, names.getKey("/EmbeddedFiles"), SpacePart::EmbeddedFiles);
    }
    QOH dests = root.getKey("/Dests");
    if (dests.isDictionary()) claimTree(c, dests, SpacePart::Dests);
    claimStructure(c, root.getKey("/StructTreeRoot"));
    QOH acro = root.getKey("/AcroForm");
    if (acro.isDictionary()) {
        c.claim(acro, SpacePart::Comments);
        // Widgets on pages were claimed through /Annots already. This walk adds the fields that
        // group them and those that sit on no page.
        walkTree(c, acro.getKey("/Fields"), SpacePart::Comments, [&](QOH f) {
            claimAnnotation(c, f);
            return f.getKey("/Kids");
        });
    }
    QOH meta = root.getKey("/Metadata");
    if (meta.isStream()) c.claim(meta, SpacePart::Metadata);
    // The information dictionary hangs off the trailer, not the catalogue, and normally has no
    // /Type, so none of the walks above would find it.
    QOH info = q.getTrailer().getKey("/Info");
    if (info.isDictionary()) c.claim(info, SpacePart::Metadata);
    return c;
}

// Where an uncompressed object's bytes end: just after its "endobj", looked for from the end of its
// stream data when it has a stream, and never past limit.
size_t objectEnd(std::string_view file, size_t offset, size_t limit, QOH h) {
    size_t from = offset;
    if (h.isStream()) {
        QOH len = h.getDict().getKey("/Length");
        // The length is added to the object's offset and not to the start of its data, so the
        // search begins shortly before the data ends. With offset 1000, length 500 and data from
        // 1060 to 1560, it starts at 1500. This jumps over most of the data, where "endobj" could
        // turn up by chance, and a length that is too large is cut to limit.
        if (len.isInteger() && len.getIntValue() > 0) from = std::min(limit, offset + size_t(len.getIntValue()));
    }
    std::string_view span = file.substr(from, limit - from);
    size_t at = span.find("endobj");
    // Without an "endobj" the object takes everything up to the next one, and no gap remains.
    if (at == std::string_view::npos) return limit;
    // The 6 is the length of "endobj".
    return from + at + 6;
}

}  // namespace

const char* spacePartLabel(SpacePart part) {
    // With no default label, a compiler that warns about unhandled enumerators can point here when
    // a part is added.
    switch (part) {
        case SpacePart::Images:
            return "Images";
        case SpacePart::Fonts:
            return "Fonts";
        case SpacePart::Content:
            return "Content streams";
        case SpacePart::FormXObjects:
            return "Form XObjects";
        case SpacePart::Comments:
            return "Comments and form fields";
        case SpacePart::Bookmarks:
            return "Bookmarks";
        case SpacePart::Dests:
            return "Named destinations";
        case SpacePart::Tags:
            return "Structure tags";
        case SpacePart::EmbeddedFiles:
            return "Embedded files";
        case SpacePart::Thumbnails:
            return "Page thumbnails";
        case SpacePart::Metadata:
            return "Metadata";
        case SpacePart::Xref:
            return "Cross-reference table";
        case SpacePart::Overhead:
        case SpacePart::Count:
            break;
    }
    return "Document overhead";
}

// The path must name the same bytes that q was read from, because the offsets in q's
// cross-reference table are applied directly to this mapping. Failure to open or map the file
// throws std::runtime_error.
SpaceAudit auditSpace(QPDF& q, const std::string& path) {
    MappedFile mapped(path);
    std::string_view file = mapped.view();
    SpaceAudit audit;
    audit.total = (long long)file.size();

    Claims claims = classify(q);
    auto xref = q.getXRefTable();

    struct Placed {
        size_t offset;
        QPDFObjGen og;
    };
    std::vector<Placed> placed;
    std::map<int, std::vector<QPDFObjGen>> packed;  // object stream number -> its members
    for (auto& [og, entry] : xref) {
        // Type 1 entries lie in the file at an offset and type 2 entries inside an object stream.
        // Offsets outside the file are left out, since slicing the view there would throw.
        if (entry.getType() == 1 && entry.getOffset() >= 0 && size_t(entry.getOffset()) < file.size())
            placed.push_back({size_t(entry.getOffset()), og});
        else if (entry.getType() == 2)
            packed[entry.getObjStreamNumber()].push_back(og);
    }
    // Once sorted, the start of each object is the limit of the one before it. Dropping equal
    // offsets leaves one owner for each starting point.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
    placed.erase(std::unique(placed.begin(), placed.end(),
                             [](const Placed& a, const Placed& b) { return a.offset == b.offset; }),
                 placed.end());

    // Bytes between objects: cross-reference sections and trailers when they hold one, otherwise
    // overhead (an old object version, padding).
    auto gap = [&](size_t from, size_t to) {
        if (to <= from) return;
        std::string_view g = file.substr(from, to - from);
        // "startxref" contains "xref", so a gap holding just that closing keyword counts as
        // cross-reference data too.
        bool xrefish = g.find("xref") != std::string_view::npos || g.find("trailer") != std::string_view::npos;
        audit[xrefish ? SpacePart::Xref : SpacePart::Overhead] += (long long)(to - from);
    };

    // With no placed objects the cursor is the file size, so the whole file becomes overhead and
    // the loop does not run.
    size_t cursor = placed.empty() ? file.size() : placed.front().offset;
    audit[SpacePart::Overhead] += (long long)cursor;  // header
    for (size_t i = 0; i < placed.size(); ++i) {
        size_t start = placed[i].offset;
        size_t limit = i + 1 < placed.size() ? placed[i + 1].offset : file.size();
        QOH h = q.getObject(placed[i].og);
        size_t end = objectEnd(file, start, limit, h);
        long long own = (long long)(end - start);

        auto members = packed.find(placed[i].og.getObj());
        // packed is keyed by object number alone, and object streams have generation 0, so the
        // generation is checked separately.
        if (placed[i].og.getGen() == 0 && members != packed.end() && !members->second.empty()) {
            // An object stream: its bytes go to the objects it holds, by their serialised sizes.
            std::vector<long long> weights;
            long long sum = 0;
            for (auto& m : members->second) {
                // The added 1 keeps each weight positive, so the division by sum below cannot be
                // by zero.
                long long w = (long long)q.getObject(m).unparseResolved().size() + 1;
                weights.push_back(w);
                sum += w;
            }
            long long given = 0;
            for (size_t k = 0; k < weights.size(); ++k) {
                // The last member takes what is left, so rounding loses no bytes. With own 1000
                // and weights 100, 200 and 400, the shares are 142, 285 and 573.
                long long share = k + 1 == weights.size() ? own - given : own * weights[k] / sum;
                audit[claims.partOf(members->second[k])] += share;
                given += share;
            }
        } else {
            audit[claims.partOf(placed[i].og)] += own;
        }
        // The gap starts where the object's own bytes stop and runs to the next object, so each
        // byte after the header is counted exactly once.
        gap(end, limit);
        cursor = limit;
    }
    return audit;
}

}  // namespace ovpdf
