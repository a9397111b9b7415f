// "create.from_files": one new PDF from files of many kinds, in order, optionally with one
// bookmark per file; protected PDFs open with the passwords given for their paths. Files that
// cannot be used are left out and reported.
#include <wire/commands.h>

#include <map>

#include "convert/converter.h"
#include "pdfcore/error.h"
#include "pdfcore/strings.h"
#include "pdfio/page_copy.h"
#include "pdfio/page_tree.h"
#include "pdfio/source.h"
#include "pdfio/writer.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf {
namespace {

// Makes a bookmark whose destination is the array [page /Fit], so the whole page is shown when it
// is opened. The two PdfObj holders drop their references if a call throws; dest is only borrowed
// from the item. The caller owns the returned reference and still has to link the item into an
// outline.
pdf_obj* newOutlineItem(fz_context* ctx, pdf_document* doc, const std::string& title, pdf_obj* page) {
    pdfcore::PdfObj text(ctx, pdfcore::newTextString(ctx, title));
    pdfcore::PdfObj item(ctx, call(ctx, [&] { return pdf_add_new_dict(ctx, doc, 6); }));
    call(ctx, [&] {
        pdf_dict_put(ctx, item.get(), PDF_NAME(Title), text.get());
        pdf_obj* dest = pdf_dict_put_array(ctx, item.get(), PDF_NAME(Dest), 2);
        pdf_array_push(ctx, dest, page);
        pdf_array_push(ctx, dest, PDF_NAME(Fit));
    });
    return item.release();
}

// The arguments are all checked before any file is converted. Each file then becomes a document of
// its own, whose pages and bookmarks are imported into one new document, and the page tree is
// built once after the loop.
json createFromFiles(Request& req) {
    const json& files = req.args.array("files");
    if (files.empty()) fail(code::badRequest, quote("files") + " must name at least one file.");
    // A NUL would cut the path short and another file would be read.
    for (const json& f : files)
        if (!f.is_string() || f.get_ref<const std::string&>().find('\0') != std::string::npos)
            fail(code::badRequest, quote("files") + " must be a list of paths.");
    std::string out = req.args.pathOut("out");
    bool bookmarks = req.args.boolean("bookmarks", false);
    // Keyed by the path text exactly as sent: a password given for "./a.pdf" is not found for
    // "a.pdf".
    std::map<std::string, std::string> passwords;
    if (req.args.has("passwords")) {
        for (const auto& [path, password] : req.args.object("passwords").items()) {
            if (!password.is_string())
                fail(code::badRequest, quote("passwords") + " must give a text for each file it names.");
            passwords[path] = password.get<std::string>();
        }
    }

    fz_context* ctx = req.ctx;
    pdfcore::PdfDocument made(ctx, call(ctx, [&] { return pdf_create_document(ctx); }));
    pdf_document* doc = made.get();
    // Made before the loop so that each file can hang its bookmarks on it; the catalog refers to
    // it only if something was added.
    pdfcore::PdfObj outline(ctx, call(ctx, [&] { return pdf_add_new_dict(ctx, doc, 4); }));
    call(ctx, [&] {
        pdf_obj* o = outline.get();
        pdf_dict_put(ctx, o, PDF_NAME(Type), PDF_NAME(Outlines));
    });

    // order holds bare pointers to page objects that belong to the page lists, so parts has to
    // keep those lists until setPages has run.
    std::vector<PageList> parts;
    std::vector<pdf_obj*> order;
    json failed = json::array();
    for (const json& f : files) {
        std::string path = f.get<std::string>();
        try {
            auto password = passwords.find(path);
            Converted converted = convertToPdf(req, path, password == passwords.end() ? "" : password->second);
            PageImporter importer(ctx, doc, converted.doc.get());
            std::vector<int> all;
            for (int i = 0; i < importer.srcPages(); ++i) all.push_back(i);
            // Stops here because pages[0] below needs at least one page; the failure is caught
            // below and reported for this file only.
            if (all.empty()) fail(code::convert, quote(fileNameOf(path)) + " has no pages.");
            PageList pages = importer.import(all);
            PageList items = importer.importOutline();
            if (bookmarks) {
                std::string name = fileNameOf(path);
                // Drops only the last extension: "report.v2.pdf" gives "report.v2", while ".pdf"
                // and "README" stay whole.
                auto dot = name.find_last_of('.');
                if (dot != std::string::npos && dot > 0) name.resize(dot);
                pdfcore::PdfObj item(ctx, newOutlineItem(ctx, doc, name, pages[0]));
                // The file's own bookmarks move one level down, under the entry that carries its
                // name.
                for (pdf_obj* child : items.objs()) appendOutlineChild(ctx, item.get(), child);
                call(ctx, [&] { pdf_dict_put_int(ctx, item.get(), PDF_NAME(Count), -1); });  // closed
                recountOutline(ctx, item.get(), false);
                appendOutlineChild(ctx, outline.get(), item.get());
            } else {
                for (pdf_obj* child : items.objs()) appendOutlineChild(ctx, outline.get(), child);
            }
            // Pages follow the order of the request: after files of 2 and 3 pages, order has 5
            // entries and the second file starts at index 2.
            order.insert(order.end(), pages.objs().begin(), pages.objs().end());
            parts.push_back(std::move(pages));
        } catch (const Failure& e) {
            // A Failure already carries a sentence for the user, such as a missing password, so
            // its text is passed on unchanged.
            failed.push_back({{"file", path}, {"error", e.what()}});
        } catch (const pdfcore::Error& e) {
            // Lack of memory or an abort concerns the whole request, so it ends the loop instead
            // of being booked against one file.
            if (e.isMemory() || e.isAbort()) throw;
            failed.push_back({{"file", path}, {"error", quote(fileNameOf(path)) + " could not be turned into a PDF."}});
        }
    }
    // One usable file is enough for success; the others are listed under "failed".
    if (order.empty()) fail(code::convert, "None of the files could be turned into a PDF.");

    setPages(ctx, doc, order);
    // First exists only when a child was appended, so a result without bookmarks gets no Outlines
    // entry at all.
    bool hasOutline = call(ctx, [&] { return pdf_dict_get(ctx, outline.get(), PDF_NAME(First)) != nullptr; });
    if (hasOutline) {
        recountOutline(ctx, outline.get(), true);
        call(ctx, [&] {
            pdf_dict_put(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Outlines),
                         outline.get());
        });
    }
    Source none;  // a new document: nothing to copy encryption from
    writeDerived(req, doc, none, out, (int)order.size(), true);
    return {{"failed", failed}, {"pages", order.size()}};
}

OVPDF_COMMAND(wire::cmd::createFromFiles, createFromFiles);

}  // namespace
}  // namespace ovpdf
