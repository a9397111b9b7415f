// The check every rewrite of a page's content passes before it replies ok: the page is recorded
// before the change (every glyph it shows, with its font and place, and a low-resolution picture)
// and compared with the page after it. Anything that changed outside the boxes the change was
// meant to touch fails the request with code "internal" and a sentence saying what changed, so a
// fault of the rewriter never reaches a version file with an ok reply.
//
// A recording is one run of the page's content under the page limits of export/page_guard.h, in
// its default user space, through a device that notes the glyphs on their way to the picture,
// followed by the page's comments and form fields when it has any that draw. The run before the
// change is, where the command makes one anyway, the command's own: the listing of the page's
// objects or the reading of its glyphs passes every call on to the recording as well, so the
// check adds one run of the page, the one after the change. Both runs of a check go the same way
// (MuPDF's interpreter through the engine's content walker), so an unchanged page records alike.
//
// A glyph belongs to the changeable part when its em box meets a changeable box, in both
// recordings alike, so a glyph that stays where it was counts the same way before and after.
// Pixels within kEdgePixels of a changeable box are left out of the picture's compare (the
// antialiased edge of what moved). The run after the change draws nothing that can only reach
// those pixels (a painting whose bounds lie inside them, outside any tiling pattern's cell): the
// compare would not look at it, and on a page whose changed part holds most of its text that is
// most of the drawing. A change that knows, before the page is first recorded, a box it will
// declare changeable (a text area) says so (spareBefore), and the run before the change leaves
// undrawn what can only reach that box's spared pixels in the same way.
//
// ORVIK_ENGINE_REWRITE_CHECK=off switches the check off (the bench measures its cost that way).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "content/content_model.h"
#include "content/glyph_runs.h"
#include "pdfcore/handles.h"
#include "pdfcore/mupdf.h"

namespace ovpdf {

class Request;

namespace check {

// Resolution of the picture compared: fine enough to see a lost word or a line's width, coarse
// enough to cost little beside the rewrite.
inline constexpr float kCheckDpi = 36;
inline constexpr int kEdgePixels = 2;

// One glyph as the page shows it (MuPDF's page space).
struct ShownGlyph {
    int font = 0;  // the font's name, numbered by FontNames
    int gid = 0;
    int ucs = 0;
    int how = 0;  // 0 fill, 1 stroke, 2 clip, 3 stroke clip, 4 invisible
    fz_point origin{};
    fz_matrix trm = fz_identity;  // glyph space to page space, without the translation
    fz_rect em{};                 // the em square at origin, for the changeable test
};

// Font names numbered as they are met, so glyphs compare by number.
class FontNames {
public:
    int id(const std::string& name) {
        auto [it, added] = ids_.emplace(name, int(names_.size()));
        if (added) names_.push_back(name);
        return it->second;
    }
    const std::string& name(int id) const { return names_.at(size_t(id)); }

private:
    std::map<std::string, int> ids_;
    std::vector<std::string> names_;
};

class PageSnapshot {
public:
    // Records page pageIndex of doc as it is now, by a run of its own; picture false records its
    // glyphs only (a change meant to reach anywhere on the page, such as a colour replaced on the
    // whole page). Does nothing when the check is switched off.
    PageSnapshot(Request& req, pdf_document* doc, int pageIndex, bool picture = true);

    // A snapshot to be recorded by one of the runs below, which the command makes anyway; until
    // then it holds nothing and cannot verify.
    struct DuringRun {};
    PageSnapshot(Request& req, pdf_document* doc, int pageIndex, DuringRun, bool picture = true);

    PageSnapshot(PageSnapshot&&) noexcept;
    ~PageSnapshot();

    // A box (page space on the wire) that every verifyOutside of this snapshot will declare
    // changeable, said before the page is recorded: the recording leaves undrawn what can only
    // reach the pixels its compare will leave out. A compare of the picture whose boxes do not
    // cover it is a fault of the caller and throws std::logic_error.
    void spareBefore(const fz_rect& wireBox);
    // After the recording, before the change: when the boxes the change will declare do not cover
    // what spareBefore left undrawn (a box guessed before the page was read), records the page
    // again, whole.
    void confirmSpared(const std::vector<fz_rect>& wireBoxes);

    // Records the page by a run of its own.
    void record();
    // Lists the page's objects (listPageWithin) and records it in the same run. With the check
    // switched off it only lists.
    content::PageContent listPage();
    // Records the page during walk, which must forward every operator of the page's own content
    // (in content order, as the content walker hands them over) to the processor it is given, and
    // nothing else: a processor that draws into the recording. With the check switched off walk
    // is given null.
    void recordDuring(const std::function<void(pdf_processor* also)>& walk);

    // Compares the page as it is now with the recording: every glyph and every pixel outside the
    // changeable boxes (page space on the wire) must be as it was. Glyphs in glyphBoxes may change
    // as well (text a clip hides where it was or where it goes: it shows no pixel there). Fails with
    // code "internal" saying what changed; returns when nothing did.
    void verifyOutside(const std::vector<fz_rect>& wireBoxes, const std::vector<fz_rect>& glyphBoxes = {}) const;
    // The same for a change that may recolour anything: the glyphs only, all of them.
    void verifyGlyphs() const { verifyOutside({}); }
    // Lists the page's objects as they are now and verifies its glyphs (verifyGlyphs) from the
    // same run. With the check switched off it only lists.
    content::PageContent listAndVerifyGlyphs() const;

    // Whether the check is on for this engine (ORVIK_ENGINE_REWRITE_CHECK).
    static bool enabled();

    struct Recording;
    class Run;

private:
    Run startRun(const std::vector<fz_irect>* unseen = nullptr) const;
    Recording ownRun(const std::vector<fz_irect>* unseen = nullptr) const;
    // The picture's pixels (absolute) the compare leaves out for these changeable boxes.
    std::vector<fz_irect> sparedPixels(const std::vector<fz_rect>& wireBoxes) const;
    // Whether pixels the compare leaves out (spared) cover every pixel left undrawn before the change.
    bool coversSparedBefore(const std::vector<fz_irect>& spared) const;
    Recording listedRun(content::PageContent& pc, const std::vector<fz_irect>* unseen = nullptr) const;
    void compare(const Recording& after, const std::vector<fz_rect>& wireBoxes,
                 const std::vector<fz_rect>& glyphBoxes) const;

    mutable FontNames names_;  // shared by both recordings
    Request* req_;
    pdf_document* doc_;
    int page_;
    bool picture_;
    bool on_;
    // The page as MuPDF loads it, for its comments, kept for both recordings; loaded only when
    // a comment can draw.
    mutable pdfcore::PdfPage loaded_;
    std::unique_ptr<Recording> before_;
    std::vector<fz_irect> sparedBefore_;  // pixels the recording before the change left undrawn
};

// Where a glyph taken by a change may show, for the boxes a change declares: its ink and its em
// square (a space has no ink, and the check places every glyph by its em square).
fz_rect glyphReach(const content::Glyph& g);

// For a change of colours alone: the page's objects (the lister's, before and after) are the same
// kinds of object in the same order with the same bounds. Fails with code "internal" otherwise.
void verifySameShapes(const content::PageContent& before, const content::PageContent& after, int pageIndex);

// The text of a glyph list for a sentence: its characters in order, at most n of them.
std::string glyphText(const std::vector<ShownGlyph>& glyphs, size_t n = 40);

}  // namespace check
}  // namespace ovpdf
