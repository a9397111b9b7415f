// "pages.extract", "pages.split", "pages.insert_file" and "pages.replace": pages written to new
// files, and pages taken from other files.
#include <wire/commands.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "convert/converter.h"
#include "pdfcore/error.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/edit.h"
#include "pdfio/file_names.h"
#include "pdfio/page_copy.h"
#include "pdfio/page_tree.h"
#include "pdfio/source.h"
#include "pdfio/writer.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/temp_files.h"

using pdfcore::call;

namespace ovpdf {
namespace {

constexpr const char* kKeepOnePage = "A PDF must keep at least one page.";

// Makes the given pages of all (the document's flattened pages) the whole document, in that order:
// what points at other pages goes, and so do the catalog entries that describe the whole original.
void keepOnly(fz_context* ctx, pdf_document* doc, const PageList& all, const std::vector<int>& pages) {
    std::vector<pdf_obj*> keep;
    for (int i : pages) keep.push_back(all[i]);
    setPages(ctx, doc, keep);
    dropWholeDocumentEntries(ctx, doc);
}

// Writes the given pages of a fresh instance of the source, in that order, as a new PDF with the
// source's encryption.
void writePart(Request& req, const std::vector<int>& pages, const std::string& path) {
    Source src = openSource(req);
    keepOnly(req.ctx, src.get(), flatPages(req.ctx, src.get()), pages);
    writeDerived(req, src.get(), src, path, (int)pages.size(), true);
}

// Writes each part from one instance of the source: a part's changes are one journalled operation,
// undone once the part is written, so a long document is read and parsed once however many parts
// it is split into (not once per part).
class PartWriter {
public:
    explicit PartWriter(Request& req) : req_(req), src_(openSource(req)) { prepare(); }
    Source& source() { return src_; }

    void write(const std::vector<int>& pages, const std::string& path) {
        fz_context* ctx = req_.ctx;
        pdf_document* doc = src_.get();
        call(ctx, [&] { pdf_begin_operation(ctx, doc, "part"); });
        try {
            keepOnly(ctx, doc, *all_, pages);
        } catch (...) {
            try {
                call(ctx, [&] { pdf_end_operation(ctx, doc); });
            } catch (...) {
            }
            throw;  // the request fails with what went wrong first
        }
        call(ctx, [&] { pdf_end_operation(ctx, doc); });
        writeDerived(req_, doc, src_, path, (int)pages.size(), true);
        // A repair while reading (a damaged object met on the way) discards the journal: the
        // instance can no longer be brought back, so the next part starts from a fresh one.
        bool restored = call(ctx, [&] {
            if (!pdf_can_undo(ctx, doc)) return false;
            pdf_undo(ctx, doc);
            int steps = 0;
            return pdf_undoredo_state(ctx, doc, &steps) == 0;
        });
        if (!restored) {
            all_.reset();  // references into the instance that goes
            src_ = openSource(req_);
            prepare();
        }
    }

private:
    // Inherited attributes are pushed into the pages once, outside the journal, so a part's
    // operation records only what that part changes.
    void prepare() {
        fz_context* ctx = req_.ctx;
        all_.emplace(flatPages(ctx, src_.get()));
        call(ctx, [&] { pdf_enable_journal(ctx, src_.get()); });
    }

    Request& req_;
    Source src_;
    std::optional<PageList> all_;  // src_'s pages; goes before src_ does
};

json extractPages(Request& req) {
    bool deleteAfter = req.args.boolean("delete_after", false);
    std::string out = req.args.pathOut("out");
    if (deleteAfter) req.args.dst();
    std::vector<int> pages;
    int count = 0;
    {
        Source src = openSource(req);
        count = src.pages;
        pages = req.args.pages("pages", src.pages);
    }
    if (deleteAfter && (int)pages.size() >= count) fail(code::badRequest, kKeepOnePage);

    OutputGroup outputs;
    writePart(req, pages, out);
    outputs.add(out);
    if (deleteAfter) {
        Edit e(req);
        PageList all = flatPages(req.ctx, e.doc);
        std::unordered_set<int> gone(pages.begin(), pages.end());
        std::vector<pdf_obj*> kept;
        for (int i = 0; i < e.src.pages; ++i)
            if (!gone.count(i)) kept.push_back(all[i]);
        setPages(req.ctx, e.doc, kept);
        e.write((int)kept.size());
    }
    outputs.commit();
    return json::object();
}

struct Part {
    int first, last;  // 0-based, inclusive
    std::string label;
};

std::string rangeLabel(int first, int last) {
    return first == last ? "page " + std::to_string(first + 1)
                         : "pages " + std::to_string(first + 1) + "-" + std::to_string(last + 1);
}

std::vector<Part> partsByBookmarks(Request& req, const Source& src) {
    fz_context* ctx = req.ctx;
    pdf_document* doc = src.get();
    struct Mark {
        int page;
        std::string title;
    };
    std::vector<Mark> marks;
    pdf_obj* item = call(ctx, [&] { return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines/First"); });
    for (int guard = 0; item && guard < 100000; ++guard) {
        pdf_obj* page = targetPage(ctx, doc, item);
        int index = page ? call(ctx, [&] { return pdf_lookup_page_number(ctx, doc, page); }) : -1;
        if (index >= 0) marks.push_back({index, pdfcore::objToUtf8(ctx, pdfcore::dictGet(ctx, item, PDF_NAME(Title)))});
        item = pdfcore::dictGet(ctx, item, PDF_NAME(Next));
    }
    if (marks.empty()) fail(code::unsupported, "This PDF has no bookmarks to split by.");
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.page < b.page; });
    std::vector<Part> parts;
    for (size_t k = 0; k < marks.size(); ++k) {
        int first = k == 0 ? 0 : marks[k].page;
        int last = k + 1 < marks.size() ? marks[k + 1].page - 1 : src.pages - 1;
        if (last < first) continue;  // the next bookmark points at the same page
        parts.push_back({first, last, safeFileStem(marks[k].title, 80, rangeLabel(first, last))});
    }
    return parts;
}

json splitPages(Request& req) {
    int given = (int)req.args.has("every") + (int)req.args.has("ranges") + (int)req.args.has("bookmarks");
    if (given != 1)
        fail(code::badRequest, "The request must hold exactly one of " + quote("every") + ", " + quote("ranges") +
                                   " or " + quote("bookmarks") + ".");
    std::string outdir = req.args.dirOut("outdir");
    std::string base = safeFileStem(req.args.string("base"), 150, "Document");
    std::vector<Part> parts;
    PartWriter writer(req);
    {
        Source& src = writer.source();
        if (req.args.has("every")) {
            int64_t every = req.args.integer("every");
            if (every < 1) fail(code::badRequest, quote("every") + " must be at least 1.");
            for (int64_t first = 0; first < src.pages; first += every) {
                int last = (int)std::min<int64_t>(first + every, src.pages) - 1;
                parts.push_back({(int)first, last, rangeLabel((int)first, last)});
            }
        } else if (req.args.has("ranges")) {
            const json& ranges = req.args.array("ranges");
            if (ranges.empty()) fail(code::badRequest, quote("ranges") + " must name at least one range.");
            for (const json& r : ranges) {
                if (!r.is_array() || r.size() != 2 || !Args::isIntegral(r[0]) || !Args::isIntegral(r[1]))
                    fail(code::badRequest, "Each range must be two page numbers.");
                int64_t first = r[0].get<int64_t>(), last = r[1].get<int64_t>();
                if (first < 1 || last < first || last > src.pages)
                    fail(code::page, "The range " + std::to_string(first) + "-" + std::to_string(last) +
                                         " is not within this PDF's " + std::to_string(src.pages) + " pages.");
                parts.push_back({(int)first - 1, (int)last - 1, rangeLabel((int)first - 1, (int)last - 1)});
            }
        } else {
            if (!req.args.boolean("bookmarks", false)) fail(code::badRequest, quote("bookmarks") + " must be true.");
            parts = partsByBookmarks(req, src);
        }
    }

    OutputGroup outputs;
    json files = json::array();
    for (const Part& part : parts) {
        std::vector<int> pages;
        for (int i = part.first; i <= part.last; ++i) pages.push_back(i);
        std::string path = uniqueName(outdir, base + " - " + part.label, "pdf");
        outputs.add(path);
        writer.write(pages, path);
        files.push_back(path);
    }
    outputs.commit();
    return {{"files", files}};
}

json insertFile(Request& req) {
    std::string file = req.args.pathIn("file");
    Edit e(req);
    int64_t at = req.args.integer("at");
    if (at < 0 || at > e.src.pages) failNoSuchPage(at, e.src.pages);
    fz_context* ctx = e.ctx;
    Converted converted = convertToPdf(req, file);
    PageList all = flatPages(ctx, e.doc);
    PageImporter importer(ctx, e.doc, converted.doc.get());
    std::vector<int> indices;
    for (int i = 0; i < importer.srcPages(); ++i) indices.push_back(i);
    PageList added = importer.import(indices);
    std::vector<pdf_obj*> order = all.objs();
    order.insert(order.begin() + at, added.objs().begin(), added.objs().end());
    setPages(ctx, e.doc, order);
    e.write((int)order.size());
    return json::object();
}

// The page takes over what the file's page shows; the page object itself stays, so outline items
// and links that point at it keep pointing at it.
void takeOver(fz_context* ctx, pdf_obj* page, pdf_obj* from, std::unordered_set<int>& removedAnnots) {
    pdf_obj* old = pdfcore::dictGet(ctx, page, PDF_NAME(Annots));
    int n = pdfcore::arrayLen(ctx, old);
    for (int i = 0; i < n; ++i) {
        int num = call(ctx, [&] { return pdf_to_num(ctx, pdf_array_get(ctx, old, i)); });
        if (num) removedAnnots.insert(num);
    }
    call(ctx, [&] {
        const char* keys[] = {"Contents", "Resources", "MediaBox", "CropBox", "BleedBox", "TrimBox",
                              "ArtBox",   "Rotate",    "UserUnit", "Group",   "Annots"};
        for (const char* key : keys) {
            pdf_obj* v = pdf_dict_gets(ctx, from, key);
            if (v)
                pdf_dict_puts(ctx, page, key, v);
            else
                pdf_dict_dels(ctx, page, key);
        }
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        for (int i = 0; i < pdf_array_len(ctx, annots); ++i)
            pdf_dict_put(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(P), page);
    });
}

json replacePages(Request& req) {
    std::string file = req.args.pathIn("file");
    Edit e(req);
    std::vector<int> pages = req.args.pages("pages", e.src.pages);
    const json& filePages = req.args.array("file_pages");
    if (filePages.empty()) fail(code::badRequest, quote("file_pages") + " must name at least one page.");
    fz_context* ctx = e.ctx;
    Converted converted = convertToPdf(req, file);
    std::vector<int> wanted;
    for (const json& p : filePages) {
        if (!Args::isIntegral(p)) fail(code::badRequest, quote("file_pages") + " must be a list of page numbers.");
        int64_t i = p.get<int64_t>();
        if (i < 0 || i >= converted.pages)
            fail(code::page, pageName(i) + " does not exist in " + quote(fileNameOf(file)) + ".");
        wanted.push_back((int)i);
    }

    PageList all = flatPages(ctx, e.doc);
    PageImporter importer(ctx, e.doc, converted.doc.get());
    PageList incoming = importer.import(wanted);
    size_t paired = std::min(pages.size(), incoming.size());
    std::unordered_set<int> removedAnnots;
    for (size_t i = 0; i < paired; ++i) takeOver(ctx, all[pages[i]], incoming[i], removedAnnots);
    std::vector<pdf_obj*> order = all.objs();
    if (incoming.size() > paired) {
        // Extra file pages follow the last replaced page.
        auto where = std::find(order.begin(), order.end(), all[pages[paired - 1]]) + 1;
        order.insert(where, incoming.objs().begin() + paired, incoming.objs().end());
    }
    setPages(ctx, e.doc, order);
    pruneFields(ctx, e.doc, removedAnnots);
    e.write((int)order.size());
    return json::object();
}

OVPDF_COMMAND(wire::cmd::pagesExtract, extractPages);
OVPDF_COMMAND(wire::cmd::pagesSplit, splitPages);
OVPDF_COMMAND(wire::cmd::pagesInsertFile, insertFile);
OVPDF_COMMAND(wire::cmd::pagesReplace, replacePages);

}  // namespace
}  // namespace ovpdf
