// The check before a content rewrite's ok reply: a page whose content changed outside the boxes a
// change declared (a word lost, a font or line width dropped, a shape moved, invisible text gone)
// is refused with code "internal" and a sentence naming what changed; changes inside the boxes
// pass.
#include "check/rewrite_check.h"

#include <gtest/gtest.h>
#include <wire/commands.h>

#include <functional>

#include "content/glyph_runs.h"
#include "fixtures/pdf_builder.h"
#include "pdfcore/error.h"
#include "protocol/failure.h"
#include "protocol/request.h"

namespace {

using pdfcore::call;

const char* kPage =
    "BT /F1 12 Tf 72 700 Td (Keep me) Tj ET\n"
    "BT 3 Tr /F1 12 Tf 72 650 Td (Hidden words) Tj ET\n"
    "q 1 0 0 rg 300 300 100 100 re f Q\n"
    "2 w 72 200 m 250 200 l S\n"
    "BT /F1 12 Tf 72 400 Td (Target) Tj ET\n";

// kPage in a document of its own, and a request that checks a change of it.
struct CheckedPage {
    explicit CheckedPage(const wire::Command& cmd) : req(1, std::string(cmd.name), ovpdf::Args()) {
        fixtures::PageSpec spec;
        spec.content = kPage;
        b.addPage(spec);
        req.ctx = b.ctx();
    }
    fixtures::PdfBuilder b;
    ovpdf::Request req;
};

void setContent(fz_context* ctx, pdf_document* doc, const std::string& content) {
    pdf_obj* page = call(ctx, [&] { return pdf_lookup_page_obj(ctx, doc, 0); });
    pdf_obj* contents = call(ctx, [&] { return pdf_dict_get(ctx, page, PDF_NAME(Contents)); });
    pdfcore::Buffer buf(ctx, call(ctx, [&] {
                            return fz_new_buffer_from_copied_data(ctx, (const unsigned char*)content.data(),
                                                                  content.size());
                        }));
    call(ctx, [&] { pdf_update_stream(ctx, doc, contents, buf.get(), 0); });
}

// Adds to page 1 a text field showing value whose widget has no appearance of its own: MuPDF
// draws it with one it makes when the page is loaded, kept apart from the document.
pdf_obj* addFieldWithoutAppearance(fz_context* ctx, pdf_document* doc, const char* value) {
    return call(ctx, [&] {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, 0);
        pdf_obj* widget = pdf_add_new_dict(ctx, doc, 9);
        pdf_dict_put(ctx, widget, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(ctx, widget, PDF_NAME(Subtype), PDF_NAME(Widget));
        pdf_dict_put(ctx, widget, PDF_NAME(FT), PDF_NAME(Tx));
        pdf_dict_put_text_string(ctx, widget, PDF_NAME(T), "name");
        pdf_dict_put_rect(ctx, widget, PDF_NAME(Rect), fz_make_rect(72, 500, 300, 520));
        pdf_dict_put_string(ctx, widget, PDF_NAME(DA), "/Helv 12 Tf 0 g", 15);
        pdf_dict_put_text_string(ctx, widget, PDF_NAME(V), value);
        pdf_dict_put(ctx, widget, PDF_NAME(P), page);
        pdf_array_push(ctx, pdf_dict_put_array(ctx, page, PDF_NAME(Annots), 1), widget);
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj* form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 1);
        pdf_array_push(ctx, pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 1), widget);
        pdf_drop_obj(ctx, widget);  // the page and the form hold it
        return widget;
    });
}

std::string without(std::string s, const std::string& part) {
    s.erase(s.find(part), part.size());
    return s;
}
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST(RewriteCheck, ChangesOutsideTheDeclaredBoxesAreRefused) {
    const fz_rect target = fz_make_rect(70, 395, 120, 412);  // "Target"
    struct Case {
        const char* name;
        std::string content;
        std::vector<fz_rect> boxes;
        const char* refusal;   // part of the sentence; null: the change passes
        std::string was = {};  // the page before the change when not kPage
    } cases[] = {
        {"the target deleted", without(kPage, "BT /F1 12 Tf 72 400 Td (Target) Tj ET\n"), {target}, nullptr},
        {"the target moved to a declared box",
         replaced(kPage, "72 400 Td (Target)", "72 100 Td (Target)"),
         {target, fz_make_rect(70, 95, 120, 112)},
         nullptr},
        {"the target recoloured",
         replaced(kPage, "72 400 Td (Target)", "0 0 1 rg 72 400 Td (Target)"),
         {target},
         nullptr},
        {"another word lost",
         without(kPage, "BT /F1 12 Tf 72 700 Td (Keep me) Tj ET\n"),
         {target},
         "the text “Keep me”"},
        {"the target moved where no box was declared",
         replaced(kPage, "72 400 Td (Target)", "72 100 Td (Target)"),
         {target},
         "the page with the text “Target”"},
        {"a word set in another font",
         replaced(kPage, "/F1 12 Tf 72 700", "/F2 12 Tf 72 700"),
         {target},
         "the text “Keep me”"},
        {"invisible text lost",
         without(kPage, "BT 3 Tr /F1 12 Tf 72 650 Td (Hidden words) Tj ET\n"),
         {target},
         "the text “Hidden words”"},
        {"a line's width dropped", without(kPage, "2 w "), {target}, "the drawing between"},
        {"a shape moved", replaced(kPage, "300 300 100 100 re", "320 300 100 100 re"), {target}, "the drawing between"},
        // What is drawn after the change only where the compare does not look may be left undrawn;
        // a shape that reaches out of the boxes is drawn whole.
        {"a shape moved within a declared box",
         replaced(kPage, "300 300 100 100 re", "310 310 80 80 re"),
         {target, fz_make_rect(290, 290, 410, 410)},
         nullptr},
        {"a shape reaching out of a declared box moved",
         replaced(kPage, "300 300 100 100 re", "310 300 100 100 re"),
         {target, fz_make_rect(290, 290, 410, 360)},
         "the drawing between"},
        {"a line half in a declared box widened",
         replaced(kPage, "2 w ", "3 w "),
         {target, fz_make_rect(60, 190, 150, 210)},
         "the drawing between"},
        // The target's box may be left undrawn before the change as well; a mark that reaches out
        // of its spared pixels, by as little as the margin a drawing may round out by, is drawn.
        {"a mark straddling the target's edge lost",
         kPage,
         {target},
         "the drawing between",
         std::string(kPage) + "q 0 0 1 rg 118 398 10 5 re f Q\n"},
        {"a mark within the target's box lost",
         kPage,
         {target},
         nullptr,
         std::string(kPage) + "q 0 0 1 rg 80 399 8 8 re f Q\n"},
    };
    // The page before the change is recorded by a run of the check's own, by the listing of the
    // page's objects, or by the reading of its glyphs: each catches the same.
    using Snapshot = ovpdf::check::PageSnapshot;
    const std::pair<const char*, std::function<void(Snapshot&, fixtures::PdfBuilder&)>> recordings[] = {
        {"own run", [](Snapshot& s, fixtures::PdfBuilder&) { s.record(); }},
        {"listing", [](Snapshot& s, fixtures::PdfBuilder&) { EXPECT_FALSE(s.listPage().objects.empty()); }},
        {"glyph reading",
         [](Snapshot& s, fixtures::PdfBuilder& b) {
             s.recordDuring([&](pdf_processor* also) {
                 pdf_obj* page = call(b.ctx(), [&] { return pdf_lookup_page_obj(b.ctx(), b.doc(), 0); });
                 EXPECT_FALSE(ovpdf::content::pageGlyphs(b.ctx(), b.doc(), page, also).empty());
             });
         }},
    };
    // Each with the target's box spared before the change (a change that knows it beforehand)
    // and without.
    for (bool spare : {false, true})
        for (const auto& [way, record] : recordings)
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(way) + (spare ? ", target spared before: " : ": ") + c.name);
                CheckedPage page(wire::cmd::objectsDelete);
                fixtures::PdfBuilder& b = page.b;
                if (!c.was.empty()) setContent(b.ctx(), b.doc(), c.was);
                Snapshot before(page.req, b.doc(), 0, Snapshot::DuringRun{});
                if (spare) before.spareBefore(target);
                record(before, b);
                setContent(b.ctx(), b.doc(), c.content);
                if (!c.refusal) {
                    EXPECT_NO_THROW(before.verifyOutside(c.boxes));
                    continue;
                }
                try {
                    before.verifyOutside(c.boxes);
                    ADD_FAILURE() << "the change passed";
                } catch (const ovpdf::Failure& f) {
                    EXPECT_EQ(f.code, "internal");
                    EXPECT_NE(std::string(f.what()).find(c.refusal), std::string::npos) << f.what();
                    EXPECT_NE(std::string(f.what()).find("The page is left as it was."), std::string::npos) << f.what();
                }
            }
}

// A box spared before the change that the change then does not declare would leave out of the
// picture before it what the compare looks at (here a square the change lost). Confirmed against
// the declared boxes before the change, the page is recorded again, whole, and the loss is seen;
// unconfirmed, it is a fault of the caller, never a pass.
TEST(RewriteCheck, ABoxSparedBeforeMustBeDeclared) {
    using Snapshot = ovpdf::check::PageSnapshot;
    const fz_rect target = fz_make_rect(70, 395, 120, 412);
    for (bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "unconfirmed");
        CheckedPage page(wire::cmd::objectsDelete);
        fixtures::PdfBuilder& b = page.b;
        Snapshot before(page.req, b.doc(), 0, Snapshot::DuringRun{});
        before.spareBefore(fz_make_rect(290, 290, 410, 410));
        EXPECT_FALSE(before.listPage().objects.empty());
        if (confirmed) before.confirmSpared({target});
        setContent(b.ctx(), b.doc(), without(kPage, "q 1 0 0 rg 300 300 100 100 re f Q\n"));
        if (!confirmed) {
            EXPECT_THROW(before.verifyOutside({target}), std::logic_error);
            continue;
        }
        try {
            before.verifyOutside({target});
            ADD_FAILURE() << "the change passed";
        } catch (const ovpdf::Failure& f) {
            EXPECT_NE(std::string(f.what()).find("the drawing between"), std::string::npos) << f.what();
        }
    }
}

// A change of colours may reach the whole page: the glyphs alone are held to their places.
// The glyphs may be recorded by a run of the check's own or by the listings of the page before and
// after the change.
TEST(RewriteCheck, AColourChangeIsHeldToTheGlyphs) {
    using Snapshot = ovpdf::check::PageSnapshot;
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listing" : "own run");
        CheckedPage page(wire::cmd::objectsReplaceColor);
        fixtures::PdfBuilder& b = page.b;
        Snapshot before(page.req, b.doc(), 0, Snapshot::DuringRun{}, false);
        if (listed)
            before.listPage();
        else
            before.record();
        auto verify = [&] {
            if (listed)
                EXPECT_FALSE(before.listAndVerifyGlyphs().objects.empty());
            else
                before.verifyGlyphs();
        };
        setContent(b.ctx(), b.doc(), replaced(kPage, "1 0 0 rg", "0 1 0 rg"));
        EXPECT_NO_THROW(verify());
        setContent(b.ctx(), b.doc(), without(kPage, "BT /F1 12 Tf 72 400 Td (Target) Tj ET\n"));
        EXPECT_THROW(verify(), ovpdf::Failure);
    }
}

// A field drawn by an appearance MuPDF made for it (the widget has none of its own) is recorded the
// same before and after a change elsewhere on the page: the change drops the appearances MuPDF
// made, and the recording after it has them made again, as a reader of the written file would.
// A change of the field's value is still caught.
TEST(RewriteCheck, AFieldWithoutAnAppearanceOfItsOwnIsRecordedAsItShowsAfterTheChangeToo) {
    using Snapshot = ovpdf::check::PageSnapshot;
    const fz_rect target = fz_make_rect(70, 395, 120, 412);  // "Target"
    for (bool picture : {true, false}) {
        for (bool valueChanged : {false, true}) {
            SCOPED_TRACE(std::string(picture ? "picture and glyphs" : "glyphs") +
                         (valueChanged ? ", the value changed" : ", the value kept"));
            CheckedPage page(wire::cmd::objectsTransform);
            fixtures::PdfBuilder& b = page.b;
            pdf_obj* widget = addFieldWithoutAppearance(b.ctx(), b.doc(), "Value");
            Snapshot before(page.req, b.doc(), 0, picture);
            setContent(b.ctx(), b.doc(), replaced(kPage, "72 400 Td (Target)", "0 0 1 rg 72 400 Td (Target)"));
            if (valueChanged) call(b.ctx(), [&] { pdf_dict_put_text_string(b.ctx(), widget, PDF_NAME(V), "Other"); });
            auto verify = [&] { picture ? before.verifyOutside({target}) : before.verifyGlyphs(); };
            if (!valueChanged) {
                EXPECT_NO_THROW(verify());
                continue;
            }
            try {
                verify();
                ADD_FAILURE() << "the change passed";
            } catch (const ovpdf::Failure& f) {
                EXPECT_NE(std::string(f.what()).find("“Value”"), std::string::npos) << f.what();
            }
        }
    }
}

// Boxes given for glyphs alone (where a clip hides the target's text) let glyphs change there and
// nothing else: a shape changed inside one is still refused.
TEST(RewriteCheck, GlyphBoxesLetOnlyGlyphsChange) {
    const fz_rect hidden = fz_make_rect(70, 645, 200, 662);   // "Hidden words", drawn invisibly
    const fz_rect square = fz_make_rect(295, 295, 425, 405);  // the red square and where it moves
    struct Case {
        const char* name;
        std::string content;
        std::vector<fz_rect> glyphBoxes;
        bool refused;
    } cases[] = {
        {"hidden words gone from a glyph box", replaced(kPage, "(Hidden words)", "()"), {hidden}, false},
        {"hidden words gone elsewhere", replaced(kPage, "(Hidden words)", "()"), {square}, true},
        {"a shape moved inside a glyph box",
         replaced(kPage, "300 300 100 100 re", "320 300 100 100 re"),
         {square},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedPage page(wire::cmd::objectsDelete);
        ovpdf::check::PageSnapshot before(page.req, page.b.doc(), 0);
        setContent(page.b.ctx(), page.b.doc(), c.content);
        if (c.refused)
            EXPECT_THROW(before.verifyOutside({}, c.glyphBoxes), ovpdf::Failure);
        else
            EXPECT_NO_THROW(before.verifyOutside({}, c.glyphBoxes));
    }
}

}  // namespace
