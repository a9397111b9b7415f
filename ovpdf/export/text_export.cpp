// "export.text": every page's text, visible and invisible, as UTF-8 in reading order. Pages are
// separated by a form feed, lines by "\n", paragraphs by a blank line.
#include <wire/commands.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "export/page_fanout.h"
#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/checked_file.h"
#include "runtime/temp_files.h"
#include "text/arabic_forms.h"
#include "text/paragraphs.h"

using pdfcore::call;

namespace ovpdf {
namespace {

struct Block {
    fz_rect box;
    std::string text;  // its lines, each ending in "\n"
};

// Appends the characters of one line. The file must stay valid UTF-8 whose only control
// characters are the engine's own line feeds and page-separating form feeds, whatever a font maps
// its glyphs to: spacing controls become a space, other controls U+FFFD, and surrogate halves
// (not characters at all) are joined when they come as a pair, else become U+FFFD too. Lines
// whose writer drew right-to-left text in visual order are read in logical order.
void appendLine(fz_context* ctx, std::string& out, const fz_stext_line* line) {
    std::vector<const fz_stext_char*> drawn;
    for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) drawn.push_back(ch);
    std::u32string chars = text::logicalLine(ctx, drawn, std::nullopt);
    for (size_t i = 0; i < chars.size(); ++i) {
        uint32_t c = uint32_t(chars[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(chars[i + 1]) - 0xDC00);
            ++i;
        }
        appendPageChar(out, c, ControlChars::layout);
    }
}

// Recursive X-Y cut: split at the widest empty vertical channel (columns, left to right), else at
// empty horizontal bands (top to bottom), else keep top-to-bottom, left-to-right order.
void readingOrder(std::vector<Block*>& blocks, std::vector<Block*>& out, int depth) {
    if (blocks.size() <= 1 || depth > 50) {
        std::stable_sort(blocks.begin(), blocks.end(), [](Block* a, Block* b) {
            return a->box.y0 != b->box.y0 ? a->box.y0 < b->box.y0 : a->box.x0 < b->box.x0;
        });
        out.insert(out.end(), blocks.begin(), blocks.end());
        return;
    }
    auto cut = [&](bool vertical) -> std::vector<std::vector<Block*>> {
        std::vector<Block*> sorted = blocks;
        auto lo = [&](Block* b) { return vertical ? b->box.x0 : b->box.y0; };
        auto hi = [&](Block* b) { return vertical ? b->box.x1 : b->box.y1; };
        std::stable_sort(sorted.begin(), sorted.end(), [&](Block* a, Block* b) { return lo(a) < lo(b); });
        std::vector<std::vector<Block*>> groups(1);
        float reach = hi(sorted[0]);
        groups[0].push_back(sorted[0]);
        for (size_t i = 1; i < sorted.size(); ++i) {
            // A channel must be clearly empty: a gap of a few points between columns or bands.
            if (lo(sorted[i]) > reach + (vertical ? 4.0f : 0.5f)) groups.emplace_back();
            groups.back().push_back(sorted[i]);
            reach = std::max(reach, hi(sorted[i]));
        }
        return groups;
    };
    auto groups = cut(true);
    if (groups.size() == 1) groups = cut(false);
    if (groups.size() == 1) {
        readingOrder(blocks, out, 51);
        return;
    }
    for (auto& g : groups) readingOrder(g, out, depth + 1);
}

std::string pageText(Request& req, fz_context* ctx, pdf_document* doc, int index) {
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    fz_stext_options options{};
    options.flags = FZ_STEXT_MEDIABOX_CLIP;
    pdfcore::StextPage text = readPageTextWithin(req, ctx, &page.get()->super, options, index);
    std::vector<Block> blocks;
    const fz_stext_block* previous = nullptr;  // the text block read last
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        // A block that goes on with the paragraph of the one before joins it.
        const bool continues = previous && !blocks.empty() && text::blockContinues(previous, b);
        previous = b;
        Block block{b->bbox, ""};
        for (fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            std::string s;
            appendLine(ctx, s, line);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            if (s.empty()) continue;
            block.text += s + "\n";
        }
        if (block.text.empty()) continue;
        if (continues) {
            blocks.back().box = fz_union_rect(blocks.back().box, block.box);
            blocks.back().text += block.text;
        } else {
            blocks.push_back(std::move(block));
        }
    }
    std::vector<Block*> all, ordered;
    for (auto& b : blocks) all.push_back(&b);
    readingOrder(all, ordered, 0);
    std::string out;
    for (size_t i = 0; i < ordered.size(); ++i) {
        if (i > 0) out += "\n";
        out += ordered[i]->text;
    }
    return out;
}

json exportText(Request& req) {
    std::string out = req.args.pathOut("out");
    int pages = 0;
    {
        Source src = openSource(req);
        checkPageTree(req, src);
        pages = src.pages;
    }
    // Pages are read on a few threads, then written in page order.
    std::vector<std::string> texts(static_cast<size_t>(pages));
    forEachOnThreads(req, req.args.src(), req.args.password(), texts.size(),
                     [&](fz_context* ctx, pdf_document* doc, size_t k) { texts[k] = pageText(req, ctx, doc, int(k)); });
    TempFile tmp(out);
    CheckedFile f(tmp.path(), out);
    for (size_t k = 0; k < texts.size(); ++k) {
        if (k > 0) f.write("\f", 1);
        f.write(texts[k].data(), texts[k].size());
    }
    f.close();
    tmp.publish(true);
    return json::object();
}

OVPDF_COMMAND(wire::cmd::exportText, exportText);

}  // namespace
}  // namespace ovpdf
