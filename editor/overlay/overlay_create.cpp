// Creating items with the tools: the drawn rectangle (or a click's default size) or segment
// becomes one engine edit, after a question or an open panel where the tool needs one.
#include <QFontDatabase>
#include <cmath>

#include "base/alerts.h"
#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "overlay/overlay.h"
#include "pdfview/editor_pdf_view.h"
#include "window/main_window_controller.h"
#include "window/window_panels.h"

namespace orvik {

// Turns one gesture into at most one edit. Both ends become page points, the rectangle and the
// inspector's settings are prepared for all tools, and the switch then sends a command, asks a
// question first, or hands over to the editor or the poster maker. A cancelled question or panel
// sends nothing.
void Overlay::create(QPointF from, QPointF to, int page) {
    if (!view_ || !doc()->pdf() || page < 0 || page >= doc()->pdf()->pageCount()) return;
    // Both ends are measured on the given page, even when the release lies beyond its edge.
    const auto a = pagePoint(from, page);
    const auto b = pagePoint(to, page);
    if (!a || !b) return;
    const Tool t = tool();
    // Works for a drag in any direction: from (100, 700) to (60, 640) gives x 60, y 640, width 40,
    // height 60.
    PdfRect r{std::min(a->x, b->x), std::min(a->y, b->y), std::abs(a->x - b->x), std::abs(a->y - b->y)};
    // A click (under 4 points both ways) makes the tool's default size, hanging from the press;
    // near the page's edge it moves onto the page, so nothing made by a click starts off the page.
    if (r.width < 4 && r.height < 4 && !isTwoPoint(t)) {
        // Page y grows upward, so subtracting the height puts the box below the press. For a size
        // of 100 x 40, a click at (50, 20) gives y -20, and keptInside lifts it to 0 on a page
        // whose lower edge is 0.
        const QSizeF size = defaultSize(t);
        r = PdfRect{a->x, a->y - size.height(), size.width(), size.height()};
        // Without bounds the rectangle simply stays where the click put it.
        if (const auto bounds = toPageRect(view_->pageRectInView(page), page))
            r = overlay_geometry::keptInside(r, *bounds);
    }
    const Inspector& in = *insp();
    // The settings are read before any panel opens, so what the user confirms later carries the
    // values from the time of the gesture.
    const std::string author = in.author().toStdString();
    const std::string stroke = Inspector::hex(in.strokeColor()).toStdString();
    // With filling off the key is still sent, holding null.
    const Json fill = in.useFill() ? Json(Inspector::hex(in.fillColor()).toStdString()) : Json(nullptr);
    // Taken after the click adjustment above, so it already holds the default size where that
    // applies.
    const Json box = r.box();
    // The raw ends, press first, not the corners of r: the order keeps the direction in which the
    // segment was drawn.
    const Json points = Json::array({a->pair(), b->pair()});
    // Measured along the segment: offsets of 2 and 2 give 2.83 and are too short, while 3 and 1
    // give 3.16 and pass.
    const bool longEnough = std::hypot(a->x - b->x, a->y - b->y) > 3;
    WindowPanels& panels = WindowPanels::current();
    QWidget* window = this->window();
    switch (t) {
        case Tool::shapeRect:
        case Tool::shapeEllipse:
            // The shape tools send drawShape, with the line colour under "stroke" and no author.
            // The comment tools further down send annotsAdd, with the colour under "color" and the
            // author's name.
            send(wire::cmd::drawShape,
                 {{"page", page},
                  {"shape", t == Tool::shapeRect ? "rect" : "ellipse"},
                  {"rect", box},
                  {"stroke", stroke},
                  {"fill", fill},
                  {"width", in.lineWidth()},
                  {"opacity", in.opacity()}},
                 QStringLiteral("Add Shape"), page);
            return;
        case Tool::shapeLine:
        case Tool::shapeArrow:
            // A press and release on the spot creates nothing; a segment gets no default length.
            if (!longEnough) return;
            send(wire::cmd::drawShape,
                 {{"page", page},
                  {"shape", t == Tool::shapeLine ? "line" : "arrow"},
                  {"points", points},
                  {"stroke", stroke},
                  {"width", in.lineWidth()},
                  {"opacity", in.opacity()}},
                 QStringLiteral("Add Line"), page);
            return;
        case Tool::cRect:
        case Tool::cEllipse:
            // The fill goes along here as well, null when filling is off; the line and arrow
            // comments leave it out.
            send(wire::cmd::annotsAdd,
                 {{"page", page},
                  {"kind", t == Tool::cRect ? "rect" : "ellipse"},
                  {"rect", box},
                  {"color", stroke},
                  {"fill", fill},
                  {"width", in.lineWidth()},
                  {"opacity", in.opacity()},
                  {"author", author}},
                 QStringLiteral("Add Shape"), page);
            return;
        case Tool::cLine:
        case Tool::cArrow:
            if (!longEnough) return;
            send(wire::cmd::annotsAdd,
                 {{"page", page},
                  {"kind", t == Tool::cLine ? "line" : "arrow"},
                  {"points", points},
                  {"color", stroke},
                  {"width", in.lineWidth()},
                  {"opacity", in.opacity()},
                  {"author", author}},
                 QStringLiteral("Add Line"), page);
            return;
        case Tool::stamp:
            // Only the stamp's name, its place and the author are sent; the inspector's colours,
            // line width and opacity play no part.
            send(wire::cmd::annotsAdd,
                 {{"page", page},
                  {"kind", "stamp"},
                  {"rect", box},
                  {"stamp", in.stamp().toStdString()},
                  {"author", author}},
                 QStringLiteral("Add Stamp"), page);
            return;
        case Tool::note: {
            // Cancelling and entering only blanks both end here without an edit.
            const auto text = panels.askNote(window, QStringLiteral("Sticky note"), QString());
            if (!text || text->trimmed().isEmpty()) return;
            // A note is placed by its press point, so the drawn rectangle is not used. Its colour
            // is the highlight colour rather than the stroke colour.
            send(wire::cmd::annotsAdd,
                 {{"page", page},
                  {"kind", "note"},
                  {"point", a->pair()},
                  {"contents", text->trimmed().toStdString()},
                  {"color", Inspector::hex(in.highlightColor()).toStdString()},
                  {"author", author}},
                 QStringLiteral("Add Note"), page);
            return;
        }
        case Tool::attach: {
            const QStringList files = panels.openFiles(window, QStringLiteral("Attach a file"), FilePick::one, {});
            if (files.isEmpty()) return;
            // As with a note, only the press point counts. The request carries the file's path,
            // not its contents.
            send(wire::cmd::annotsAdd,
                 {{"page", page},
                  {"kind", "file"},
                  {"point", a->pair()},
                  {"file", files.first().toStdString()},
                  {"author", author}},
                 QStringLiteral("Attach File"), page);
            return;
        }
        case Tool::addImage: {
            const QStringList files = panels.openFiles(window, QStringLiteral("Add a picture"), FilePick::one,
                                                       QStringLiteral("Pictures (*.png *.jpg *.jpeg *.gif *.bmp *.tif "
                                                                      "*.tiff *.webp)"));
            if (files.isEmpty()) return;
            // The drawn box, or the default one after a click, is sent as the picture's rectangle.
            send(wire::cmd::imagesInsert, {{"page", page}, {"rect", box}, {"file", files.first().toStdString()}},
                 QStringLiteral("Add Picture"), page);
            return;
        }
        case Tool::addVideo: {
            const QStringList files = panels.openFiles(window, QStringLiteral("Add a video"), FilePick::one,
                                                       QStringLiteral("Movies (*.mp4 *.m4v *.mov *.qt)"));
            if (files.isEmpty()) return;
            Json args{{"page", page}, {"rect", box}, {"video", files.first().toStdString()}};
            // With no player there is nobody to make a poster, so the video is sent at once.
            if (!video_) {
                send(wire::cmd::mediaAddVideo, args, QStringLiteral("Add Video"), page);
                return;
            }
            // The poster frame is decoded on a worker while the window goes on; the video is added
            // once it is there, and without one when none could be made.
            QPointer<Overlay> self(this);
            // The callback works on its own copy of args and adds the poster path to it, hence
            // mutable. Time has passed by then: the overlay may be closed, or the document may
            // have too few pages left for the index, and in both cases the video is not added.
            video_->poster(files.first(), doc()->workDir(), [self, args, page, r](const QString& poster) mutable {
                if (!self || page >= self->doc()->pageCount()) return;
                if (!poster.isEmpty()) args["poster"] = poster.toStdString();
                self->send(wire::cmd::mediaAddVideo, args, QStringLiteral("Add Video"), page);
            });
            return;
        }
        case Tool::link: {
            // The answer is already the body of the request, describing the target. Page and
            // rectangle are written into it afterwards, so they replace entries of the same name.
            const auto target = panels.askLink(window, doc()->pageCount());
            if (!target || !target->is_object() || target->empty()) return;
            Json args = *target;
            args["page"] = page;
            args["rect"] = box;
            send(wire::cmd::linksAdd, args, QStringLiteral("Add Link"), page);
            return;
        }
        case Tool::fText:
        case Tool::fCheckbox:
        case Tool::fRadio:
        case Tool::fCombo:
        case Tool::fList:
        case Tool::fButton:
        case Tool::fDate:
        case Tool::fSignature: {
            // The field tools differ only in the type that formType gives; a radio button also
            // needs a group name.
            Json args{{"page", page}, {"type", formType(t).value_or(QString()).toStdString()}, {"rect", box}};
            if (t == Tool::fRadio) {
                const auto group = Alerts::ask(QStringLiteral("Radio button group"),
                                               QStringLiteral("Buttons with the same group name are one choice."),
                                               QStringLiteral("Choice"));
                // Cancelling the group question cancels the field too.
                if (!group) return;
                args["group"] = group->toStdString();
            }
            send(wire::cmd::formsAdd, args, QStringLiteral("Add Field"), page);
            return;
        }
        case Tool::addText:
        case Tool::freetext: {
            // Text is typed in the in-place editor, so without one these two tools do nothing.
            if (!editing_) return;
            QFont font;
            // A size of zero or less in the inspector opens the editor at 12 points.
            const double size = in.fontSize() > 0 ? in.fontSize() : 12;
            // Only page text is shown in the inspector's family, and only if it is installed.
            // Otherwise the editor keeps the default font.
            if (t == Tool::addText && QFontDatabase::families().contains(in.fontFamily()))
                font.setFamily(in.fontFamily());
            font.setPointSizeF(size);
            QPointer<Overlay> self(this);
            // Within this case the name box means "is a text box" and hides the rectangle of the
            // same name, which is why the callback builds its rectangle from r.
            const bool box = t == Tool::freetext;
            // Nothing is sent yet: the edit is made in the callback, when the editor hands over
            // its text. Fill and author are kept from the time of opening, whereas size, text
            // colour and style are read at the commit, so changes made in the inspector while
            // typing count.
            editing_->open(
                page, r, QString(), font, in.textColor(), false, QStringLiteral("left"),
                [self, page, r, box, fill, author](const QString& text) {
                    if (!self || text.isEmpty()) return;
                    const Inspector& now = *self->insp();
                    if (box) {
                        self->send(wire::cmd::annotsAdd,
                                   {{"page", page},
                                    {"kind", "freetext"},
                                    {"rect", r.box()},
                                    {"contents", text.toStdString()},
                                    {"size", now.fontSize()},
                                    {"text_color", Inspector::hex(now.textColor()).toStdString()},
                                    {"fill", fill},
                                    {"author", author}},
                                   QStringLiteral("Add Text Box"), page);
                    } else {
                        // Page text carries its look in a nested style object, with bold, italic
                        // and alignment, where the text box above has flat keys for size, colour
                        // and fill.
                        Json style{{"font", now.fontFamily().toStdString()},
                                   {"size", now.fontSize()},
                                   {"color", Inspector::hex(now.textColor()).toStdString()},
                                   {"bold", now.bold()},
                                   {"italic", now.italic()},
                                   {"align", now.align().toStdString()}};
                        self->send(wire::cmd::textAdd,
                                   {{"page", page}, {"rect", r.box()}, {"text", text.toStdString()}, {"style", style}},
                                   QStringLiteral("Add Text"), page);
                    }
                });
            // With the editor open the overlay has to receive the mouse in any mode.
            updateRouting();
            return;
        }
        case Tool::crop: {
            // A target left by startCrop means the rectangle crops those objects. With none, it is
            // a crop of the page and goes to the controller for confirmation.
            if (cropTarget_) {
                // Copied first, because the reset destroys the stored target. The earlier tool is
                // restored before the page is compared, so a crop drawn on the wrong page also
                // leaves the crop tool.
                const CropTarget target = *cropTarget_;
                cropTarget_.reset();
                insp()->setTool(target.tool);
                if (target.page != page) return;  // drawn on another page: the armed crop is dropped
                Json objects = Json::array();
                for (const Json& o : target.items) objects.push_back(slim(o));
                // The cropped item is expected to fill r, so that is where it is looked for and
                // selected again.
                send(wire::cmd::objectsCrop, {{"page", page}, {"objects", objects}, {"rect", box}},
                     QStringLiteral("Crop"), page, {.reselectAt = r});
                return;
            }
            controller_->confirmCrop(r, page);
            return;
        }
        // These tools create nothing from a rectangle. Naming them instead of using a default lets
        // the compiler warn about a new Tool that has no case here.
        case Tool::select:
        case Tool::pen:
        case Tool::highlight:
        case Tool::underline:
        case Tool::strikeout:
        case Tool::squiggly:
            return;
    }
}

}  // namespace orvik
