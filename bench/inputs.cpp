/*
 * Builds the PDFs the scenarios read and keeps them on disk between runs. A generator first forms
 * a file name from its parameters, then gives cached() a callback that runs just when that name
 * does not exist yet. Inside the callback a newly seeded Rng supplies words, pixels and filler in
 * a fixed order, which makes the content repeatable. Two functions start from existing files
 * instead: one encrypts a given PDF, the other searches the installed manuals.
 */
#include "inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "fixtures/pdf_builder.h"
#include "pdfcore/context.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"

using pdfcore::call;

namespace bench::inputs {
namespace {

constexpr int kVersion = 1;  // bump when a generator's output changes

const char* const kWords[] = {"orvik",   "report", "quarter", "figure", "the",  "of",     "and",   "margin",
                              "revenue", "table",  "summary", "draft",  "page", "review", "north", "index"};

std::string wordsContent(Rng& rng, int lines, float top) {
    std::ostringstream s;
    // Baselines are 13 points apart going down from `top`: 40 lines from 740 end at 740 - 39 * 13
    // = 233, still on the page.
    s << "BT /F1 10 Tf 56 " << top << " Td 13 TL\n";
    for (int l = 0; l < lines; ++l) {
        s << "(";
        // The bound 16 is the number of entries in kWords; change both together, and bump kVersion
        // because the text changes.
        for (int w = 0; w < 9; ++w) s << (w ? " " : "") << kWords[rng.below(16)];
        s << ") Tj T*\n";
    }
    s << "ET\n";
    return s.str();
}

// Creates each parent in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
// slash. Results are ignored because a folder that already exists is the usual case.
void mkdirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0777);
}

// Adds one noise picture as an image XObject named /Im0 to the page dictionary.
void addNoiseImage(fz_context* ctx, pdf_document* doc, pdf_obj* page, Rng& rng, int side) {
    pdfcore::Pixmap pix(ctx, call(ctx, [&] { return fz_new_pixmap(ctx, fz_device_rgb(ctx), side, side, nullptr, 0); }));
    unsigned char* p = pix->samples;
    // One draw fills eight bytes, lowest byte first, and the inner bound cuts the last draw short.
    // With side 3 there are 27 bytes, so the fourth draw supplies just three.
    for (int i = 0; i < side * side * 3; i += 8) {
        uint64_t r = rng.next();
        for (int k = 0; k < 8 && i + k < side * side * 3; ++k) p[i + k] = (unsigned char)(r >> (8 * k));
    }
    fz_pixmap* raw = pix.get();
    call(ctx, [&] {
        // The image is dropped whether or not adding it succeeds; the document keeps what it needs
        // through `ref`. The catch block passes the error on to the enclosing call().
        fz_image* img = fz_new_image_from_pixmap(ctx, raw, nullptr);
        pdf_obj* ref = nullptr;
        fz_try(ctx) {
            ref = pdf_add_image(ctx, doc, img);
        }
        fz_always(ctx) {
            fz_drop_image(ctx, img);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
        // The page must already have a Resources dictionary, which is borrowed here and not
        // dropped. XObject is put as a new dictionary and would replace an earlier one. The final
        // put takes over `ref`, so it needs no drop either.
        pdf_obj* res = pdf_dict_get(ctx, page, PDF_NAME(Resources));
        pdf_obj* xobj = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
        pdf_dict_puts_drop(ctx, xobj, "Im0", ref);
    });
}

}  // namespace

std::string dataDir() {
    // The initialiser runs once per process, so the folders are made on the first call and later
    // calls just return the path.
    static const std::string dir = [] {
        std::string d = ORVIK_BENCH_DATA;
        mkdirs(d + "/inputs");
        return d;
    }();
    return dir;
}

// Existence of the name is the sole test; content is not compared. Anything that changes the
// output must therefore change the name, or the old file is served again.
std::string cached(const std::string& name, const std::function<void(const std::string& path)>& make) {
    std::string path = dataDir() + "/inputs/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    std::string tmp = path + ".part";
    std::fprintf(stderr, "bench: generating %s\n", name.c_str());
    make(tmp);
    // Both paths are in the same folder, so the rename replaces the name in one step. If make()
    // throws, this line is not reached and the next run generates the file again.
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
    return path;
}

// Pages of 40 random lines each.
static void addWordPages(fixtures::PdfBuilder& b, Rng& rng, int pages) {
    // Words are drawn page after page from the caller's Rng, so equal seeds and page counts give
    // textPdf and outlinedPdf the same page text.
    for (int i = 0; i < pages; ++i) {
        fixtures::PageSpec page;
        page.content = wordsContent(rng, 40, 740);
        b.addPage(page);
    }
}

std::string textPdf(int pages, uint64_t seed) {
    std::string name =
        "text-" + std::to_string(pages) + "p-s" + std::to_string(seed) + "-v" + std::to_string(kVersion) + ".pdf";
    return cached(name, [&](const std::string& path) {
        Rng rng(seed);
        fixtures::PdfBuilder b;
        addWordPages(b, rng, pages);
        b.info("Title", "Bench text " + std::to_string(pages));
        b.save(path);
    });
}

std::string mixedPdf(int pages, uint64_t seed, int side, int deadObjects) {
    // For example, mixedPdf(200, 2, 300, 2) is stored as "mixed-200p-300px-d2-s2-v1.pdf". A new
    // parameter has to be added here too.
    std::string name = "mixed-" + std::to_string(pages) + "p-" + std::to_string(side) + "px-d" +
                       std::to_string(deadObjects) + "-s" + std::to_string(seed) + "-v" + std::to_string(kVersion) +
                       ".pdf";
    return cached(name, [&](const std::string& path) {
        Rng rng(seed);
        fixtures::PdfBuilder b;
        fz_context* ctx = b.ctx();
        pdf_document* doc = b.doc();
        // Each page draws its words, then its pixels, then its filler from one Rng. Reordering
        // these steps changes the bytes for a given seed and calls for a new kVersion.
        for (int i = 0; i < pages; ++i) {
            fixtures::PageSpec spec;
            // The picture covers y 80 to 380, and 20 lines from 740 end at 493, so text and
            // picture do not overlap.
            spec.content = "q 300 0 0 300 156 80 cm /Im0 Do Q\n" + wordsContent(rng, 20, 740);
            int index = b.addPage(spec);
            pdf_obj* page = call(ctx, [&] { return pdf_lookup_page_obj(ctx, doc, index); });
            addNoiseImage(ctx, doc, page, rng, side);
            for (int d = 0; d < deadObjects; ++d) {
                std::string junk = wordsContent(rng, 30, 700);
                call(ctx, [&] {
                    fz_buffer* buf =
                        fz_new_buffer_from_copied_data(ctx, (const unsigned char*)junk.data(), junk.size());
                    pdf_obj* s = nullptr;
                    fz_try(ctx) {
                        // The stream becomes a numbered object of the document, but no page or
                        // dictionary refers to it. Dropping `s` below releases the handle and
                        // leaves the object in the file.
                        s = pdf_add_stream(ctx, doc, buf, nullptr, 0);
                    }
                    fz_always(ctx) {
                        fz_drop_buffer(ctx, buf);
                    }
                    fz_catch(ctx) {
                        fz_rethrow(ctx);
                    }
                    pdf_drop_obj(ctx, s);
                });
            }
        }
        b.info("Title", "Bench mixed " + std::to_string(pages));
        b.save(path);
    });
}

std::string outlinedPdf(int pages, int chapters, uint64_t seed) {
    std::string name = "outlined-" + std::to_string(pages) + "p-" + std::to_string(chapters) + "c-s" +
                       std::to_string(seed) + "-v" + std::to_string(kVersion) + ".pdf";
    return cached(name, [&](const std::string& path) {
        Rng rng(seed);
        fixtures::PdfBuilder b;
        addWordPages(b, rng, pages);
        fz_context* ctx = b.ctx();
        pdf_document* doc = b.doc();
        call(ctx, [&] {
            pdf_obj* root = pdf_add_new_dict(ctx, doc, 4);
            pdf_dict_put(ctx, root, PDF_NAME(Type), PDF_NAME(Outlines));
            // `prev` holds the one reference this loop owns to the latest item. It is dropped once
            // the next item is linked both ways; the final one is handed over as Last after the
            // loop.
            pdf_obj* prev = nullptr;
            for (int c = 0; c < chapters; ++c) {
                pdf_obj* item = pdf_add_new_dict(ctx, doc, 5);
                pdf_dict_put_text_string(ctx, item, PDF_NAME(Title), ("Chapter " + std::to_string(c + 1)).c_str());
                pdf_dict_put(ctx, item, PDF_NAME(Parent), root);
                pdf_obj* dest = pdf_dict_put_array(ctx, item, PDF_NAME(Dest), 2);
                // Spreads chapters evenly, rounding down: 10 pages and 3 chapters start at page
                // indexes 0, 3 and 6. The product is formed in 64 bits so that it cannot overflow
                // int. With no chapters the loop is skipped, and so is the division.
                pdf_array_push(ctx, dest, pdf_lookup_page_obj(ctx, doc, int(int64_t(c) * pages / chapters)));
                pdf_array_push(ctx, dest, PDF_NAME(Fit));
                if (prev) {
                    pdf_dict_put(ctx, prev, PDF_NAME(Next), item);
                    pdf_dict_put(ctx, item, PDF_NAME(Prev), prev);
                    pdf_drop_obj(ctx, prev);
                } else {
                    pdf_dict_put(ctx, root, PDF_NAME(First), item);
                }
                prev = item;
            }
            if (prev) pdf_dict_put_drop(ctx, root, PDF_NAME(Last), prev);
            pdf_dict_put_int(ctx, root, PDF_NAME(Count), chapters);
            // Hooks the finished tree into the catalog and gives up the local reference to `root`.
            pdf_dict_put_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Outlines), root);
        });
        b.save(path);
    });
}

std::string aes256Copy(const std::string& plain) {
    std::string base = plain.substr(plain.find_last_of('/') + 1);
    // The copy is keyed by the base name of `plain`, which for generated inputs already carries
    // the parameters and version. Inputs from different folders need different base names.
    return cached("aes256-" + base, [&](const std::string& path) {
        fz_context* ctx = pdfcore::ctx();
        pdfcore::PdfDocument doc(ctx, call(ctx, [&] { return pdf_open_document(ctx, plain.c_str()); }));
        pdf_write_options o = pdf_default_write_options;
        o.do_encrypt = PDF_ENCRYPT_AES_256;
        // Clears the two print bits and leaves the other permission bits set.
        o.permissions = ~int(PDF_PERM_PRINT | PDF_PERM_PRINT_HQ);
        std::snprintf(o.upwd_utf8, sizeof o.upwd_utf8, "u");
        std::snprintf(o.opwd_utf8, sizeof o.opwd_utf8, "o");
        pdf_document* d = doc.get();
        call(ctx, [&] { pdf_save_document(ctx, d, path.c_str(), &o); });
    });
}

std::string largestInstalledPdf() {
    namespace fs = std::filesystem;
    // Manuals are often installed compressed (name.pdf.gz); the largest of those is unpacked once
    // into the data folder when no plain one is larger.
    std::string best, bestGz;
    // The start values double as minimum sizes: 1 MiB for a plain file, 512 KiB for a compressed
    // one. The comparisons are strict, so the first of equally large files wins.
    std::uintmax_t bestSize = std::uintmax_t(1) << 20, bestGzSize = std::uintmax_t(1) << 19;
    std::error_code ec;
    for (fs::recursive_directory_iterator it("/usr/share", fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        bool gz = name.size() > 7 && name.compare(name.size() - 7, 7, ".pdf.gz") == 0;
        // With an error code these queries report failure instead of throwing, so an unreadable
        // entry is skipped and the walk goes on.
        if ((p.extension() != ".pdf" && !gz) || !it->is_regular_file(ec)) continue;
        std::uintmax_t size = it->file_size(ec);
        if (ec) continue;
        if (gz && size > bestGzSize) bestGzSize = size, bestGz = p.string();
        if (!gz && size > bestSize) bestSize = size, best = p.string();
    }
    if (bestGz.empty()) return best;
    std::string base = bestGz.substr(bestGz.find_last_of('/') + 1);
    for (char& c : base)
        if (c == ' ') c = '-';
    // Removes ".gz", so "guide.pdf.gz" is cached as "installed-guide.pdf".
    std::string unpacked = cached("installed-" + base.substr(0, base.size() - 3), [&](const std::string& path) {
        std::string cmd = "gzip -dc '" + bestGz + "' > '" + path + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot unpack " + bestGz);
    });
    struct stat st {};
    // Candidates were ranked by compressed size, so the real size is checked now. If no plain file
    // was found, bestSize is still 1 MiB and a smaller unpacked manual gives "".
    if (::stat(unpacked.c_str(), &st) != 0 || std::uintmax_t(st.st_size) <= bestSize) return best;
    return unpacked;
}

}  // namespace bench::inputs
