// "pages.extract", "pages.split", "pages.insert_file" and "pages.replace": pages written to new
// files, and pages taken from other files.
#include <wire/commands.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "convert/converter.h"
#include "pdfcore/context.h"
#include "pdfcore/document.h"
#include "pdfcore/error.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/edit.h"
#include "pdfio/file_names.h"
#include "pdfio/object_depth.h"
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

// A new document holding only what doc's catalog and document information reach, numbered from 1.
// A part written straight from the source keeps the source's object numbers, and with them a
// cross-reference line for every object of the whole source: 20 bytes each, most of a short part's
// size. Streams are copied as stored (decrypted, still compressed); doc is only read.
pdfcore::PdfDocument compactCopy(fz_context* ctx, pdf_document* doc) {
    checkDepthForSave(ctx, doc);  // the copy follows references by recursion, as a save does
    pdfcore::PdfDocument out(ctx, call(ctx, [&] { return pdf_create_document(ctx); }));
    pdf_document* to = out.get();
    call(ctx, [&] {
        to->version = doc->version;
        pdf_graft_map* map = pdf_new_graft_map(ctx, to);
        fz_try(ctx) {
            pdf_obj* trailer = pdf_trailer(ctx, doc);
            pdf_obj* root = pdf_graft_mapped_object(ctx, map, pdf_dict_get(ctx, trailer, PDF_NAME(Root)));
            pdf_dict_put_drop(ctx, pdf_trailer(ctx, to), PDF_NAME(Root), root);
            pdf_obj* info = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
            if (pdf_is_dict(ctx, info))
                pdf_dict_put_drop(ctx, pdf_trailer(ctx, to), PDF_NAME(Info), pdf_graft_mapped_object(ctx, map, info));
        }
        fz_always(ctx) {
            pdf_drop_graft_map(ctx, map);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
    });
    return out;
}

// Writes the given pages of a fresh instance of the source, in that order, as a new PDF with the
// source's encryption.
void writePart(Request& req, const std::vector<int>& pages, const std::string& path) {
    Source src = openSource(req);
    keepOnly(req.ctx, src.get(), flatPages(req.ctx, src.get()), pages);
    pdfcore::PdfDocument part = compactCopy(req.ctx, src.get());
    writeDerived(req, part.get(), src, path, (int)pages.size(), true);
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
        {
            pdfcore::PdfDocument part = compactCopy(ctx, doc);
            writeDerived(req_, part.get(), src_, path, (int)pages.size(), true);
        }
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

struct BookmarkParts {
    std::vector<Part> parts;
    std::vector<std::string> skipped;  // titles of top-level items that lead to no page of the file
};

// One part per top-level outline item, from its page up to the page before the next item's. Pages
// are found by object in the file's own page tree: an item whose page left the tree (deleted, or
// never in it) makes no part and is named in skipped, so no part carries its title with pages
// that are not its own. Several items on one page make one part, named after the first of them.
BookmarkParts partsByBookmarks(Request& req, const Source& src) {
    fz_context* ctx = req.ctx;
    pdf_document* doc = src.get();
    std::unordered_map<pdf_obj*, int> pageOf;  // page dictionary -> index, its first place in the tree
    withPageMap(ctx, doc, [&] {
        for (int i = 0; i < src.pages; ++i) pageOf.emplace(pdfcore::resolve(ctx, pdfcore::lookupPage(ctx, doc, i)), i);
    });
    struct Mark {
        int page;
        std::string title;
    };
    std::vector<Mark> marks;
    BookmarkParts out;
    pdf_obj* item = call(ctx, [&] { return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines/First"); });
    for (int guard = 0; item && guard < 100000; ++guard) {
        std::string title = pdfcore::objToUtf8(ctx, pdfcore::dictGet(ctx, item, PDF_NAME(Title)));
        pdf_obj* page = targetPage(ctx, doc, item);
        auto found = page ? pageOf.find(pdfcore::resolve(ctx, page)) : pageOf.end();
        if (found != pageOf.end())
            marks.push_back({found->second, title});
        else
            out.skipped.push_back(title);
        item = pdfcore::dictGet(ctx, item, PDF_NAME(Next));
    }
    if (marks.empty())
        fail(code::unsupported, out.skipped.empty() ? "This PDF has no bookmarks to split by."
                                                    : "None of this PDF’s bookmarks leads to one of its pages.");
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.page < b.page; });
    for (size_t k = 0; k < marks.size(); ++k) {
        if (k > 0 && marks[k].page == marks[k - 1].page) continue;  // the first item of a page names its part
        size_t next = k + 1;
        while (next < marks.size() && marks[next].page == marks[k].page) ++next;
        int first = k == 0 ? 0 : marks[k].page;
        int last = next < marks.size() ? marks[next].page - 1 : src.pages - 1;
        out.parts.push_back({first, last, safeFileStem(marks[k].title, 80, rangeLabel(first, last))});
    }
    return out;
}

// Two work-lane jobs may run at once; a few threads each keeps cores free for queries.
constexpr unsigned kMaxPartThreads = 3;

// Writes parts[k] to paths[k] for every k: on the calling thread through `first`, and on up to two
// more threads, each with a context, a request and an instance of the source of its own, so one
// part's reading, writing and flushing to disk overlap another's. The first failure stops the rest
// and is rethrown here.
void writeParts(Request& req, PartWriter& first, const std::vector<Part>& parts,
                const std::vector<std::string>& paths) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto record = [&] {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
        stop = true;
    };
    auto writeSome = [&](PartWriter& writer) {
        for (size_t k = next++; k < parts.size() && !stop && !req.cookie.abort; k = next++) {
            std::vector<int> pages;
            for (int i = parts[k].first; i <= parts[k].last; ++i) pages.push_back(i);
            writer.write(pages, paths[k]);
        }
    };
    unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    size_t threads = std::min<size_t>(parts.size(), std::min(kMaxPartThreads, cores - 1));
    std::vector<std::unique_ptr<Request>> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.push_back(std::make_unique<Request>(req.id, req.cmd, req.args));
    // What every thread allocates counts against the request's one budget.
    const pdfcore::AllocationBudget* budget = pdfcore::AllocationBudget::current();
    std::vector<std::thread> pool;
    for (auto& helper : helpers) {
        pool.emplace_back([&, sub = helper.get()] {
            try {
                pdfcore::SharedBudget shared(budget);
                pdfcore::PrivateContext own;
                sub->ctx = own.get();
                if (next.load() >= parts.size()) return;  // nothing left to open the source for
                PartWriter writer(*sub);
                writeSome(writer);
            } catch (...) {
                record();
            }
        });
    }
    try {
        writeSome(first);
    } catch (...) {
        record();
    }
    for (auto& t : pool) t.join();
    for (auto& helper : helpers)
        for (const std::string& w : helper->warnings()) req.warn(w.c_str());
    if (failure) std::rethrow_exception(failure);
    if (req.cookie.abort) fail(code::stopped, msg::stopped);
}

json splitPages(Request& req) {
    int given = (int)req.args.has("every") + (int)req.args.has("ranges") + (int)req.args.has("bookmarks");
    if (given != 1)
        fail(code::badRequest, "The request must hold exactly one of " + quote("every") + ", " + quote("ranges") +
                                   " or " + quote("bookmarks") + ".");
    std::string outdir = req.args.dirOut("outdir");
    std::string base = safeFileStem(req.args.string("base"), 150, "Document");
    std::vector<Part> parts;
    std::optional<std::vector<std::string>> skipped;  // bookmarks only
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
            BookmarkParts byMarks = partsByBookmarks(req, src);
            parts = std::move(byMarks.parts);
            skipped = std::move(byMarks.skipped);
        }
    }

    // Names are chosen first, in part order; two parts of one name are told apart as a clash with
    // a file already there would be.
    OutputGroup outputs;
    std::vector<std::string> paths;
    std::set<std::string> taken;
    for (const Part& part : parts) {
        std::string stem = base + " - " + part.label;
        std::string path = uniqueName(outdir, stem, "pdf");
        for (int n = 2; taken.count(path); ++n) path = uniqueName(outdir, stem + " (" + std::to_string(n) + ")", "pdf");
        taken.insert(path);
        outputs.add(path);
        paths.push_back(path);
    }
    writeParts(req, writer, parts, paths);
    outputs.commit();
    json files = json::array();
    for (const std::string& path : paths) files.push_back(path);
    json reply{{"files", files}};
    if (skipped) reply["skipped"] = *skipped;
    return reply;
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
