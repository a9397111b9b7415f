// "ocr.apply": lays recognised text over pages as invisible text (render mode 3) in the glyphless
// font, one text object per recognised line (each of its recognised words over its own place),
// inside /OrvikOCR marked content. Readers select and
// extract it; nothing is drawn, so the page renders as before. A page's earlier invisible text is
// replaced, this command's layer or another program's, so recognising a page twice leaves one
// layer and a page recognised elsewhere does not read twice.
#include <wire/commands.h>

#include <cmath>
#include <map>

#include "content/appender.h"
#include "export/page_guard.h"
#include "ocr/ocr_layer.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/edit.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "text/glyphless_font.h"
#include "text/layout.h"
#include "text/pdf_text.h"
#include "text/text_args.h"

using pdfcore::call;

namespace ovpdf {
namespace {

[[noreturn]] void badLine(int64_t page, size_t index, const std::string& what) {
    fail(code::badRequest,
         "Line " + std::to_string(index + 1) + " of the results for " + pageName(page) + " " + what + ".");
}

// The lines of each page, checked before the file is opened (page numbers are checked against the
// document once it is open); a page listed twice keeps its last list.
std::map<int64_t, std::vector<OcrLine>> readResults(const Args& args) {
    const json& results = args.array("results");
    std::map<int64_t, std::vector<OcrLine>> pages;
    for (size_t r = 0; r < results.size(); ++r) {
        const json& entry = results[r];
        if (!entry.is_object())
            fail(code::badRequest, "Item " + std::to_string(r + 1) + " of " + quote("results") + " is not an object.");
        Args e(entry);
        // Any integer passes here; applyOcr checks the range once it knows the page count.
        int64_t page = e.integer("page");
        const json& lines = e.array("lines");
        std::vector<OcrLine> out;
        for (size_t i = 0; i < lines.size(); ++i) {
            const json& l = lines[i];
            if (!l.is_object()) badLine(page, i, "is not an object");
            Args a(l);
            OcrLine line;
            auto text = l.find("text");
            if (text == l.end() || !text->is_string() || text->get<std::string>().empty())
                badLine(page, i, "has no " + quote("text"));
            line.text = text->get<std::string>();
            if (auto problem = text::textProblem(line.text))
                badLine(page, i, "has a " + quote("text") + " that " + *problem);
            // Each break or tab becomes one space, so the text stays on one line and keeps its
            // length: "a", tab, "b" becomes "a b".
            for (char& c : line.text)
                if (c == '\n' || c == '\r' || c == '\t') c = ' ';
            // Only the shape of the box is checked. It isn't stored in the line; the text is
            // placed by origin, angle, width and height.
            if (!l.contains("bbox") || !Args::toBox(l["bbox"]))
                badLine(page, i, "has no " + quote("bbox") + " of four numbers");
            // A missing key and a value that toFiniteNumber turns down end in the same message, so
            // the result is always usable.
            auto number = [&](const char* key) {
                auto v = l.contains(key) ? Args::toFiniteNumber(l[key]) : std::nullopt;
                if (!v) badLine(page, i, std::string("has no number ") + quote(key));
                return *v;
            };
            line.angle = number("angle");
            line.width = number("width");
            line.height = number("height");
            // ocrLayerOps divides the width by the height to get the horizontal scaling, so
            // neither may be zero. With width 60, height 12 and ten characters of one UTF-16 unit
            // each, the scaling is 100 * 60 / (10 * 0.5 * 12) = 100 percent.
            if (!(line.width > 0)) badLine(page, i, "has a " + quote("width") + " that is not positive");
            if (!(line.height > 0)) badLine(page, i, "has a " + quote("height") + " that is not positive");
            auto origin = l.contains("origin") ? Args::toPoint(l["origin"]) : std::nullopt;
            if (!origin) badLine(page, i, "has no " + quote("origin") + " of two numbers");
            line.origin = *origin;
            // Words are optional. If the key is absent or its list is empty, line.words stays
            // empty and ocrLayerOps spreads line.text over the full width; otherwise it shows the
            // words' own texts instead of line.text.
            if (l.contains("words")) {
                const json& words = l["words"];
                if (!words.is_array()) badLine(page, i, "has " + quote("words") + " that is not a list");
                for (size_t k = 0; k < words.size(); ++k) {
                    const json& w = words[k];
                    const std::string which = "has a word " + std::to_string(k + 1);
                    // The test below asks is_object first, so wordText is dereferenced only when w
                    // is an object that has the key.
                    auto wordText = w.is_object() ? w.find("text") : w.end();
                    if (!w.is_object() || wordText == w.end() || !wordText->is_string() ||
                        wordText->get<std::string>().empty())
                        badLine(page, i, which + " without " + quote("text"));
                    OcrWord word;
                    word.text = wordText->get<std::string>();
                    if (auto problem = text::textProblem(word.text))
                        badLine(page, i, which + " whose " + quote("text") + " " + *problem);
                    for (char& c : word.text)
                        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
                    auto wordOrigin = w.contains("origin") ? Args::toPoint(w["origin"]) : std::nullopt;
                    if (!wordOrigin) badLine(page, i, which + " without an " + quote("origin") + " of two numbers");
                    word.origin = *wordOrigin;
                    // The word's width is a divisor's counterpart too: it sets the scaling of that
                    // word's run, while angle and height are taken from the line.
                    auto width = w.contains("width") ? Args::toFiniteNumber(w["width"]) : std::nullopt;
                    if (!width || !(*width > 0)) badLine(page, i, which + " without a positive " + quote("width"));
                    word.width = *width;
                    line.words.push_back(std::move(word));
                }
            }
            out.push_back(std::move(line));
        }
        // An empty list of lines still makes an entry, which is how a request clears a page's
        // invisible text without adding a new layer.
        pages[page] = std::move(out);
    }
    return pages;
}

// Works in three passes: read and check all results, check all page numbers against the open
// document, then edit page by page. A bad argument therefore fails before the first page is
// touched.
json applyOcr(Request& req) {
    auto pages = readResults(req.args);
    Edit e(req);
    // Pages count from 0, so a document of 3 pages accepts 0 to 2. The test is made on the 64-bit
    // value, which makes the later casts to int lossless.
    for (const auto& entry : pages)
        if (entry.first < 0 || entry.first >= e.src.pages) failNoSuchPage(entry.first, e.src.pages);
    // One font object serves all pages. It is created at the first page that has lines, so a
    // request that only clears pages adds no font.
    pdfcore::PdfObj font;
    int written = 0;
    for (const auto& [page, lines] : pages) {
        pdf_obj* pageObj = pdfcore::lookupPage(e.ctx, e.doc, int(page));
        // This must come before the append: the new layer is itself in render mode 3 and would be
        // dropped along with the old one.
        followingPage(e.req, int(page), [&] { return dropInvisibleText(e.ctx, e.doc, pageObj); });
        if (lines.empty()) continue;
        if (!font) font = text::addGlyphlessFont(e.ctx, e.doc);
        // The resource name belongs to this page's resources, so it is fetched for each page and
        // handed to ocrLayerOps with that page's lines.
        std::string name = content::addResource(e.ctx, e.doc, pageObj, PDF_NAME(Font), font.get());
        content::appendContent(e.ctx, e.doc, pageObj, ocrLayerOps(e.ctx, lines, name));
        written += int(lines.size());
    }
    // Written once, after all pages are done, so a failure on a later page leaves before anything
    // is written here.
    e.write();
    return {{"lines", written}};
}

}  // namespace

OVPDF_COMMAND(wire::cmd::ocrApply, applyOcr);

}  // namespace ovpdf
