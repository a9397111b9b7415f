// Appearances of form widgets. Latin values use MuPDF's synthesis (it writes the /Tx marked
// content other editors expect); values outside WinAnsi get the engine's own layout with a font
// that covers them. Check boxes, radio buttons and signature boxes are drawn by the engine.
#pragma once

#include <map>
#include <string>

#include "pdfcore/handles.h"

namespace ovpdf::forms {

// Pages loaded during one request, so several widgets of a page share one load.
class LoadedPages {
public:
    LoadedPages(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}
    pdf_page* get(int page);
    // Forgets a loaded page whose /Annots changed, so the next get() sees the new widgets.
    void invalidate(int page) { pages_.erase(page); }

private:
    fz_context* ctx_;
    pdf_document* doc_;
    std::map<int, pdfcore::PdfPage> pages_;
};

// Rebuilds the normal appearance of one widget from its field's type and value. The widget is
// named by object number: loading a page may let MuPDF replace the dictionaries it caches, so a
// dictionary pointer must not be held across that.
void refreshWidget(fz_context* ctx, pdf_document* doc, LoadedPages& pages, int widgetNum, int page);

// Writes dict's own /DA: the font and colour it has or inherits, at size (0: automatic).
void writeFontSize(fz_context* ctx, pdf_obj* dict, float size);

// Object number of a widget dictionary (0 for a direct one, which cannot be refreshed by number).
int objectNumber(fz_context* ctx, pdf_obj* dict);

// The "on" and "Off" states of a check box or radio widget.
void putButtonStates(fz_context* ctx, pdf_document* doc, pdf_obj* widget, bool radio, const std::string& onState);

// Once every widget has an appearance, viewers must not rebuild them from /DA (that would
// draw non-Latin values with a font that lacks their glyphs): /NeedAppearances is removed after
// widgets without an appearance got one.
void settleAppearances(fz_context* ctx, pdf_document* doc, LoadedPages& pages);

}  // namespace ovpdf::forms
