// The content rewriter: walks a content stream again (the walker of op_walk.h), writes every
// operator back out through MuPDF's buffer processor and applies an edit plan keyed by the operator
// indices of the lister's model (content_model.h) on the way.
//
// Plan operations, all expressed in the CTM in force at the span's start (C):
//   drop      the span's painting goes; its state operators (colour, line style, gs, text state) and
//             marked content stay, and a clipping path keeps "construction W n";
//   wrap      q X cm <span> Q <state replay>, with X = C × M × C⁻¹ for a page-space matrix M;
//   clip      q <rect mapped by C⁻¹> W n <span> Q <state replay>;
//   recolour  the span in q … Q with its fill/stroke colour operators replaced by rg/RG (for a form,
//             the Do names an instance whose colours are replaced, see forms below);
//   front/back the span leaves its place (as drop) and is drawn last/first inside
//             q <state prelude> <span> Q, the prelude rebuilding the graphics state it started in.
// A colour rule (replaceColour) rewrites every colour operator whose colour matches, on the whole
// content, re-emitting the original colour space before the next original sc/scn it governs. What
// is painted in a colour no operator set (the initial graphics state's black, a space's starting
// colour after cs/CS) gets the replacement set before it when that colour matches.
//
// Forms: a form whose colours change is instanced (a copy of the XObject with rewritten content and
// the same resources) under a fresh name; the original stays for every other placement and page.
// The result is a new content stream; nothing here changes an existing stream or dictionary.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "content/content_model.h"
#include "pdfcore/color.h"
#include "pdfcore/handles.h"

namespace ovpdf::content {

struct SpanEdit {
    enum Action { Drop, Wrap, Clip, Recolour, Front, Back };
    Action action = Drop;
    ContentObject object;
    fz_matrix matrix = fz_identity;            // Wrap: page-space matrix
    fz_rect rect = fz_empty_rect;              // Clip: page-space rectangle
    std::optional<pdfcore::Rgb> fill, stroke;  // Recolour
};

// Which colours a rule replaces: all of them (find empty) or those within tolerance of find (the
// largest per-channel difference on 0…1).
struct ColourRule {
    std::optional<pdfcore::Rgb> find;
    float tolerance = 0;
    std::optional<pdfcore::Rgb> fill, stroke;  // the replacements; an absent one leaves that kind alone
    bool matches(const pdfcore::Rgb& c) const;
};

struct EditPlan {
    std::vector<SpanEdit> edits;
    std::optional<ColourRule> colours;  // applied to the whole content
};

struct RewriteResult {
    pdfcore::Buffer content;
    int changedColours = 0;  // colour operators the colour rule replaced (forms included)
    // Form instances the new content draws: resource name → new XObject (owned by the map's handles).
    std::map<std::string, pdfcore::PdfObj> newForms;
};

// Rewrites contents (with resources) as the plan says. pc must be the lister's model of the same
// content. Names of new resources are chosen so they are free in resources.
RewriteResult rewriteContent(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources,
                             const PageContent& pc, const EditPlan& plan);

// A copy of form (an annotation's appearance stream, drawn in the initial graphics state) with its
// colours replaced by rule, forms it draws instanced the same way; an empty handle when no colour in it changes.
// changed grows by the colour operators replaced. parentRes serves a form without resources.
pdfcore::PdfObj recolouredForm(fz_context* ctx, pdf_document* doc, pdf_obj* form, pdf_obj* parentRes,
                               const ColourRule& rule, int& changed);

// Replaces the page's /Contents by one new stream holding content and adds newForms under their
// names to the page's /XObject resources. The page gets its own resource dictionary when it had an
// inherited or shared one, so no other page sees the change.
void installPageContent(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, RewriteResult& result);

}  // namespace ovpdf::content
