// Reading one page's content under limits, so that a page built never to finish (a pattern that
// draws itself, a pattern repeated billions of times) fails its request instead of holding a
// worker for hours: the request's stop, a time limit per page and a cap on how often one use of a
// tiling pattern may repeat its tile.
//
// The time limit is the page's for the whole request: an edit reads its page several times over (a
// listing, a picture before and after, the rewrite), and all of them together stay within it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "content/content_model.h"
#include "pdfcore/handles.h"
#include "pdfcore/mupdf.h"

namespace ovpdf {

class Request;

// One reading of a page by a request. Its deadline is what is left of the page's time limit after
// the request's earlier readings of that page, and the time it takes is counted when it ends. A
// reading of the same page inside another on the same thread shares the outer one's deadline and
// counts nothing itself. While it lives, content walks on its thread end at its deadline too
// (content::WalkDeadline). Every function below reads its page inside one.
class PageReading {
public:
    PageReading(Request& req, int pageIndex);
    ~PageReading();
    PageReading(const PageReading&) = delete;
    PageReading& operator=(const PageReading&) = delete;

    std::chrono::steady_clock::time_point deadline() const { return deadline_; }

private:
    Request& req_;
    const int page_;
    PageReading* const outer_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point deadline_;
    bool counts_ = true;
    std::optional<content::WalkDeadline> walk_;
};

// The page drawn at ctm into a new opaque RGB pixmap (white where nothing is drawn), with its
// comments and form fields. A page over the limits fails with code "damaged" naming the page.
pdfcore::Pixmap drawPageWithin(Request& req, fz_context* ctx, fz_page* page, fz_matrix ctm, int pageIndex);

// What a drawing leaves out of the page's own content (comments and form fields are drawn whole).
// Clips, groups and soft masks are always drawn, so what is kept looks as it does on the page.
struct DrawFilter {
    enum class Kind { Path, Text, Image, Shading };
    bool text = true;     // glyphs, visible or not
    bool images = true;   // images and image masks
    bool vectors = true;  // paths and shadings
    // Paths (filled or stroked) to leave out, by their bounds on the page (MuPDF's page space, before
    // the drawing's scale); empty: none.
    // Called from inside MuPDF: it must not throw.
    std::function<bool(fz_rect)> dropPath;
};
pdfcore::Pixmap drawPageWithin(Request& req, fz_context* ctx, fz_page* page, fz_matrix ctm, int pageIndex,
                               const DrawFilter* filter);

// Runs the page with its comments and form fields into target under the same limits.
void runPageWithin(Request& req, fz_context* ctx, fz_page* page, fz_device* target, fz_matrix ctm, int pageIndex);

// The page's structured text; the time limit and the request's stop apply as for drawing.
pdfcore::StextPage readPageTextWithin(Request& req, fz_context* ctx, fz_page* page, const fz_stext_options& options,
                                      int pageIndex);

// Puts a device under the limits of one run: every call to it is checked before it reaches target.
using DeviceGuard = std::function<pdfcore::Device(fz_device* target)>;
using GuardedRun = std::function<void(fz_cookie* cookie, const DeviceGuard& guard)>;

// Runs run under the limits for one page: run hands MuPDF only devices made by guard, and cookie.
// A limit that trips fails the request with code "damaged" naming the page; the request's stop
// ends the run with MuPDF's abort error. painting: the run draws into pixels (the repeat cap of
// tiling patterns applies).
void runWithinLimits(Request& req, fz_context* ctx, int pageIndex, const GuardedRun& run, bool painting = false);

// The objects of the page's content (content::listPage) under the same limits: a pattern that
// draws itself, or content that takes too long, fails with code "damaged" naming the page.
// also, when given, puts a device of its own between the run and the lister's probe (a drawing of
// the page made in the same run, check/rewrite_check.h); the run then keeps to a drawing's limits.
content::PageContent listPageWithin(Request& req, fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, int pageIndex,
                                    const content::ProbeFilter& also = {});

// Fails the request with "damaged" naming the page: its forms use each other too many times over
// for its content to be followed, or (ownOps) its content holds too many operators
// (content::WalkTooLong).
[[noreturn]] void failWalkTooLong(int pageIndex, bool ownOps);

// Fails the request with "damaged" naming the page: reading it took the page's whole time limit.
[[noreturn]] void failPageTime(int pageIndex);

// Runs body, which follows the content of page pageIndex, as one reading of the page: a walk past
// the page's time left fails with failPageTime, and content::WalkTooLong with failWalkTooLong.
template <class Body>
auto followingPage(Request& req, int pageIndex, Body&& body) -> decltype(body()) {
    PageReading reading(req, pageIndex);
    try {
        return body();
    } catch (const content::WalkTooLong& e) {
        failWalkTooLong(pageIndex, e.ownOps);
    } catch (const content::WalkPastDeadline&) {
        failPageTime(pageIndex);
    }
}

}  // namespace ovpdf
