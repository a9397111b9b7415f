// The inspector's actions: what each action key sends for each kind of selection, under which undo
// label, and what is selected afterwards; and the object operations the overlay's context menu
// shares with the inspector (stacking order, replacing and saving a picture).
#include <QPointer>

#include "base/alerts.h"
#include "base/values.h"
#include "document/pdf_editor_document.h"
#include "engine/catalog.h"
#include "model/inspector.h"
#include "window/main_window_controller.h"
#include "window/page_overlay.h"
#include "window/window_panels.h"

namespace orvik {

namespace {

// Strict on purpose of type: a null pointer, a number such as 1 or the text "true" all count as
// false.
bool isTrue(const Json* value) {
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

// Dispatches first on the kind of selection, then on the key. A handled key returns from inside
// the switch; a key that its kind does not know breaks out and can still match "delete" at the
// end, which is shared by the kinds. With nothing selected no key has an effect.
void MainWindowController::inspectorAction(const QString& key) {
    // A copy, not a view of the inspector's state: committing an editor or sending an edit may
    // change the selection while the values below are still in use.
    const std::optional<Selection> sel = inspector_->selection();
    if (!sel) return;
    // The item is selected again where it was, once the new version's items are loaded.
    const int page = sel->page;
    const PdfRect rect = sel->rect();
    QPointer<MainWindowController> self(this);
    // Given to the edits that keep their item. It captures the page and rectangle by value and
    // checks both the window and its overlay, as either may be missing when it runs.
    auto reselect = [self, page, rect](const Json&) {
        if (self && self->overlay_) self->overlay_->reselect(page, rect);
    };
    const Inspector& in = *inspector_;
    switch (sel->kind) {
        case Selection::Kind::paragraph: {
            const Json& para = sel->data();
            if (key == QLatin1String("text.apply")) {
                if (!overlay_) return;
                // While a paragraph is open in the editor, applying means committing that editor;
                // no separate style command is sent from here.
                if (overlay_->isEditingText()) {
                    overlay_->commitEditor();
                    return;
                }
                const Json style = overlay_->changedStyle(para);
                // With no style changed there is nothing to send, which avoids an edit that does
                // nothing.
                if (!style.is_object() || style.empty()) return;
                // A change of colour alone takes a command of its own, which needs the paragraph's
                // box but not its text. {"color": c} has size 1 and goes this way; colour together
                // with one more property has size 2 and goes through textEdit, as does any change
                // to a paragraph marked as scanned.
                if (style.size() == 1 && style.contains("color") && !isTrue(member(para, "scanned"))) {
                    Json args{{"page", page}, {"color", style["color"]}};
                    if (const Json* bbox = member(para, "bbox")) args["rect"] = *bbox;
                    doc_->edit(wire::cmd::textRecolorArea, args, QStringLiteral("Text Colour"), reselect);
                } else {
                    // The text goes back as it was recorded, so that the style is the only thing
                    // this edit changes.
                    doc_->edit(wire::cmd::textEdit,
                               {{"page", page},
                                {"para", para},
                                {"text", str(member(para, "text")).toStdString()},
                                {"style", style}},
                               QStringLiteral("Text Style"), reselect);
                }
                return;
            }
            if (key == QLatin1String("text.edit")) {
                if (overlay_) overlay_->editParagraph();
                return;
            }
            break;
        }
        case Selection::Kind::objects:
            if (key == QLatin1String("objects.recolor")) {
                // Fill and stroke each travel as a pair, a flag for whether there is one and its
                // colour, so "none" stays distinct from a colour.
                doc_->edit(wire::cmd::objectsRecolor,
                           catalog::recolorArgs(page, sel->items, {in.selHasFill(), in.selFill()},
                                                {in.selHasStroke(), in.selStroke()}),
                           QStringLiteral("Recolour"), reselect);
                return;
            }
            if (key == QLatin1String("objects.front") || key == QLatin1String("objects.back")) {
                // No reselect here, because orderObjects clears the selection itself.
                orderObjects(sel->items, page,
                             key == QLatin1String("objects.front") ? Stacking::toFront : Stacking::toBack);
                return;
            }
            if (key == QLatin1String("objects.crop")) {
                if (overlay_) overlay_->startCrop(page, sel->items);
                return;
            }
            if (key == QLatin1String("image.replace")) {
                // Works on one picture: of several selected items the first is taken, and an empty
                // selection does nothing.
                if (!sel->items.empty()) replacePicture(sel->items.front(), page);
                return;
            }
            if (key == QLatin1String("image.save")) {
                if (!sel->items.empty()) savePicture(sel->items.front());
                return;
            }
            break;
        case Selection::Kind::annot:
            if (key == QLatin1String("annot.apply")) {
                doc_->edit(wire::cmd::annotsUpdate,
                           catalog::annotUpdateArgs(page, sel->data(), in.annotContents(), in.opacity(), in.selStroke(),
                                                    {in.selHasFill(), in.selFill()}),
                           QStringLiteral("Edit Comment"), reselect);
                return;
            }
            if (key == QLatin1String("annot.reply")) {
                const std::optional<QString> reply = WindowPanels::current().askNote(this, QStringLiteral("Reply"), {});
                // Cancelling the note sends nothing. A reply that was given is sent with the
                // inspector's current author name, and the xref ties it to the selected comment
                // when the record has one.
                if (!reply) return;
                Json args{{"page", page}, {"contents", reply->toStdString()}, {"author", in.author().toStdString()}};
                if (const Json* xref = member(sel->data(), "xref")) args["xref"] = *xref;
                doc_->edit(wire::cmd::annotsReply, args, QStringLiteral("Reply"));
                return;
            }
            break;
        case Selection::Kind::link:
            if (key == QLatin1String("link.apply")) {
                Json args{{"page", page}};
                if (const Json* r = member(sel->data(), "rect")) args["rect"] = *r;
                const Json target =
                    catalog::linkTarget(in.linkKind(), in.linkURL(), in.linkPage(), doc_->pageCount(), in.linkFile());
                // The target's entries are merged in beside the page and rectangle, not nested
                // under a key. They go in last, so a key present in both takes the target's value.
                for (auto it = target.begin(); it != target.end(); ++it) args[it.key()] = it.value();
                doc_->edit(wire::cmd::linksUpdate, args, QStringLiteral("Edit Link"), reselect);
                return;
            }
            break;
        case Selection::Kind::field:
            if (key == QLatin1String("field.apply")) {
                // Sends the inspector's whole set of field properties along with the selected
                // record, not just the one that was touched.
                doc_->edit(wire::cmd::formsUpdate,
                           catalog::fieldUpdateArgs(page, sel->data(),
                                                    {.name = in.fieldName(),
                                                     .label = in.fieldLabel(),
                                                     .required = in.fieldRequired(),
                                                     .readonly = in.fieldReadonly(),
                                                     .multiline = in.fieldMultiline(),
                                                     .fontSize = in.fieldFontSize(),
                                                     .optionsText = in.fieldOptions()}),
                           QStringLiteral("Field Properties"), reselect);
                return;
            }
            break;
    }
    if (key == QLatin1String("delete")) {
        // The overlay deletes what it has selected; a window without an overlay falls back to its
        // own deleteSelection.
        if (overlay_) {
            overlay_->deleteSelection();
        } else {
            deleteSelection();
        }
    }
}

// Both directions share one command and differ in the "front" flag and the undo label. Objects are
// sent as references built from their records, in the order of the selection.
void MainWindowController::orderObjects(const std::vector<Json>& objects, int page, Stacking stacking) {
    const bool front = stacking == Stacking::toFront;
    Json refs = Json::array();
    for (const Json& record : objects) refs.push_back(catalog::objectReference(record));
    doc_->edit(wire::cmd::objectsOrder, {{"page", page}, {"objects", refs}, {"front", front}},
               front ? QStringLiteral("Bring to Front") : QStringLiteral("Send to Back"));
    // Deselected at once, without waiting for the engine.
    if (overlay_) {
        // With an overlay the selection is cleared through it; without one the inspector is
        // emptied directly.
        overlay_->select(std::nullopt);
    } else {
        inspector_->load(std::nullopt);
    }
}

void MainWindowController::replacePicture(const Json& object, int page) {
    const QStringList chosen = WindowPanels::current().openFiles(
        this, {}, FilePick::one, QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.tif *.tiff *.webp)"));
    // An empty list means the panel was cancelled, so the first entry may be read only after this
    // test.
    if (chosen.isEmpty()) return;
    Json args{{"page", page}, {"file", chosen.first().toStdString()}};
    // The picture is named to the engine by its xref; a record without one leaves the argument
    // out.
    if (const Json* xref = member(object, "xref")) args["xref"] = *xref;
    doc_->edit(wire::cmd::imagesReplace, args, QStringLiteral("Replace Picture"));
}

void MainWindowController::savePicture(const Json& object) {
    WindowPanels::SaveRequest request;
    request.proposedName = QStringLiteral("Picture.png");
    request.filters = {QStringLiteral("PNG image (*.png)"), QStringLiteral("JPEG image (*.jpg *.jpeg)")};
    const std::optional<WindowPanels::SaveChoice> choice = WindowPanels::current().saveFile(this, request);
    if (!choice) return;
    const QString out = choice->path;
    Json args{{"out", out.toStdString()}};
    if (const Json* xref = member(object, "xref")) args["xref"] = *xref;
    // A query rather than an edit, as the document stays as it is. The callback tests for failure
    // itself and shows the file only on success. It captures just the path, so it does not rely on
    // the window.
    doc_->query(wire::cmd::imagesExtract, args, [out](const EngineResult& r) {
        if (!r.ok()) {
            Alerts::error(r.failure().message);
            return;
        }
        WindowPanels::current().reveal({out});
    });
}

}  // namespace orvik
