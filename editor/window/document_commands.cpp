// The whole-document commands of the document window: cropping, flattening and removing comments,
// removing the text layer, the document properties, detecting and flattening form fields,
// detecting and removing web links, removing a password, inserting pages from a file, replacing a
// colour. Each is an
// optional question, one request through the document and an optional message with its result.
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <climits>
#include <cmath>
#include <map>

#include "base/alerts.h"
#include "base/dev_script.h"
#include "base/values.h"
#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "pdfview/editor_pdf_view.h"
#include "window/crop_sheet.h"
#include "window/main_window_controller.h"
#include "window/optimized_save_sheet.h"
#include "window/page_overlay.h"
#include "window/properties_sheet.h"
#include "window/replace_color_sheet.h"
#include "window/window_panels.h"

namespace orvik {

namespace {

// A count or index of a reply, truncated to a whole number; nullopt when it is not a finite number
// in range (the engine sends whole numbers there, but a reply is outside input).
std::optional<long long> wholeNumber(const Json* value) {
    const double d = std::trunc(num(value));
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    return static_cast<long long>(d);
}

// A count for a message: an absent or unreadable count reads as 0.
QString countIn(const Json& reply, const char* key) {
    return QString::number(wholeNumber(member(reply, key)).value_or(0));
}

bool isTrue(const Json* value) {
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

int MainWindowController::currentPageIndex() const {
    return std::max(0, pdfView_->currentPageIndex());
}

void MainWindowController::startCrop() {
    setMode(Mode::view);
    inspector_->setTool(Tool::crop);
    if (overlay_) overlay_->modeChanged();
    Alerts::info(QStringLiteral("Drag over a page to mark the area to keep. You can then apply it to this page, all "
                                "pages, or a range - or trim white margins automatically."),
                 QStringLiteral("Crop pages"), this);
}

void MainWindowController::confirmCrop(const PdfRect& rect, int page) {
    QPointer<MainWindowController> self(this);
    CropSheet::show(this, doc_->pageCount(), page, [self, rect](const CropScope& scope) {
        if (!self) return;
        Json args{{"pages", scope.pages}};
        if (scope.autoTrim) {
            args["auto"] = true;
        } else {
            args["rect"] = rect.box();
        }
        self->doc_->edit(wire::cmd::pagesCrop, args, QStringLiteral("Crop Pages"));
        // At once, not after the reply: the drawn rectangle has been used.
        self->setTool(Tool::select);
        self->setMode(Mode::pages);
    });
}

void MainWindowController::flattenComments() {
    if (!Alerts::confirm(QStringLiteral("Flatten all comments?"),
                         QStringLiteral("They become part of the pages and can no longer be edited or removed."),
                         QStringLiteral("Flatten")))
        return;
    doc_->edit(wire::cmd::annotsFlatten, Json::object(), QStringLiteral("Flatten Comments"));
}

void MainWindowController::removeAllComments() {
    if (!Alerts::confirm(
            QStringLiteral("Remove all comments?"),
            QStringLiteral(
                "Notes, highlights, drawings, stamps and attachments are removed. Form fields and links stay."),
            QStringLiteral("Remove")))
        return;
    doc_->edit(wire::cmd::annotsDeleteAll, Json::object(), QStringLiteral("Remove Comments"));
}

void MainWindowController::removeOCR() {
    QPointer<MainWindowController> self(this);
    doc_->edit(wire::cmd::ocrRemove, Json::object(), QStringLiteral("Remove Text Layer"), [self](const Json& reply) {
        Alerts::info(QStringLiteral("The recognised text was removed from %1 page(s).").arg(countIn(reply, "pages")),
                     QStringLiteral("Text layer"), self.data());
    });
}

void MainWindowController::showOptimizedSave() {
    OptimizedSaveSheet::show(this);
}

void MainWindowController::showProperties() {
    QPointer<MainWindowController> self(this);
    doc_->query(wire::cmd::docInfo, Json::object(), [self](const EngineResult& r) {
        if (!self || !r.ok()) return;
        PropertiesSheet::show(self, r.value(), [self](Json metadata) {
            if (!self) return;
            self->doc_->edit(wire::cmd::docSetMetadata, {{"metadata", std::move(metadata)}},
                             QStringLiteral("Document Properties"));
        });
    });
}

void MainWindowController::detectFields() {
    QPointer<MainWindowController> self(this);
    doc_->edit(wire::cmd::formsDetect, Json::object(), QStringLiteral("Detect Fields"), [self](const Json& reply) {
        Alerts::info(QStringLiteral("%1 fillable fields were added. Select one to rename it or change "
                                    "its type.")
                         .arg(countIn(reply, "added")),
                     QStringLiteral("Form fields"), self.data());
    });
}

void MainWindowController::flattenForm() {
    if (!Alerts::confirm(QStringLiteral("Flatten the form?"),
                         QStringLiteral("The fields become part of the page with what is typed in them, and can no "
                                        "longer be filled in."),
                         QStringLiteral("Flatten")))
        return;
    doc_->edit(wire::cmd::formsFlatten, Json::object(), QStringLiteral("Flatten Form"));
}

void MainWindowController::detectLinks() {
    QPointer<MainWindowController> self(this);
    doc_->edit(wire::cmd::linksDetect, Json::object(), QStringLiteral("Detect Links"), [self](const Json& reply) {
        Alerts::info(QStringLiteral("%1 links were added.").arg(countIn(reply, "added")), QStringLiteral("Web links"),
                     self.data());
    });
}

void MainWindowController::removeAllLinks() {
    QPointer<MainWindowController> self(this);
    doc_->query(wire::cmd::linksList, Json::object(), [self](const EngineResult& r) {
        if (!self || !r.ok()) return;
        const Json* links = member(r.value(), "links");
        if (!links || !links->is_array() || links->empty()) return;
        for (const Json& l : *links) {
            if (!l.is_object()) return;
        }
        if (!Alerts::confirm(QStringLiteral("Remove all %1 links?").arg(links->size()),
                             QStringLiteral("Their text stays; only the links go."), QStringLiteral("Remove")))
            return;
        // One request per page, pages in order; a record without a page or a rectangle is left alone.
        std::map<long long, Json> byPage;
        for (const Json& l : *links) {
            const std::optional<long long> page = wholeNumber(member(l, "page_index"));
            const Json* rect = member(l, "rect");
            if (!page || *page < 0 || *page > INT_MAX || !rect) continue;
            auto [it, added] = byPage.try_emplace(*page, Json::array());
            it->second.push_back(*rect);
        }
        std::vector<std::pair<int, Json>> groups;
        for (auto& [page, rects] : byPage) groups.emplace_back(int(page), std::move(rects));
        self->removeLinks(std::move(groups), 0);
    });
}

void MainWindowController::removeLinks(std::vector<std::pair<int, Json>> groups, size_t index) {
    if (index >= groups.size()) return;
    const auto& [page, rects] = groups[index];
    QPointer<MainWindowController> self(this);
    doc_->edit(wire::cmd::linksDelete, {{"page", page}, {"rects", rects}}, QStringLiteral("Remove Links"),
               [self, groups, index](const Json&) {
                   // The next page only now: the document is no longer busy.
                   if (self) self->removeLinks(groups, index + 1);
               });
}

void MainWindowController::removeSecurity() {
    QPointer<MainWindowController> self(this);
    doc_->query(wire::cmd::securityInspect, Json::object(), [self](const EngineResult& r) {
        if (!self || !r.ok()) return;
        const QString title = QStringLiteral("Remove Password & Restrictions");
        const Json& reply = r.value();
        if (!isTrue(member(reply, "protected"))) {
            Alerts::info(QStringLiteral("This PDF has no password or restrictions to remove."), title, self);
            return;
        }
        QStringList restrictions;
        if (const Json* list = member(reply, "restrictions"); list && list->is_array()) {
            bool allTexts = true;
            for (const Json& item : *list) allTexts = allTexts && item.is_string();
            if (allTexts) {
                for (const Json& item : *list) restrictions << QString::fromStdString(item.get<std::string>());
            }
        }
        QString note = isTrue(member(reply, "open_password"))
                           ? QStringLiteral(
                                 "The password this PDF was opened with will be taken off the copy, so it "
                                 "opens with no password.")
                           : QStringLiteral("The copy can be printed, copied and edited freely.");
        if (!restrictions.isEmpty()) note += QStringLiteral("\n\nRemoved: ") + restrictions.join(", ") + u'.';

        // Under the automation runner the copy goes where the step file's environment says.
        if (DevScript::active() && qEnvironmentVariableIsSet("ORVIK_SECURITY_TO")) {
            const QString path = qEnvironmentVariable("ORVIK_SECURITY_TO");
            self->doc_->produce(
                wire::cmd::securityRemove, {{"dst", path.toStdString()}}, title, [path](const Json& done) {
                    const Json* was = member(done, "was_encrypted");
                    DevScript::log(QStringLiteral("removed security -> %1: was_encrypted=%2")
                                       .arg(path, isTrue(was) ? QStringLiteral("true") : QStringLiteral("false")));
                });
            return;
        }
        WindowPanels::SaveRequest request;
        request.message = note;
        request.proposedName = self->baseName() + QStringLiteral(" (unlocked).pdf");
        request.filters = {QStringLiteral("PDF documents (*.pdf)")};
        if (!self->doc_->filePath().isEmpty()) request.folder = QFileInfo(self->doc_->filePath()).absolutePath();
        const std::optional<WindowPanels::SaveChoice> choice = WindowPanels::current().saveFile(self, request);
        if (!choice || !self) return;
        const QString dst = choice->path;
        self->doc_->produce(wire::cmd::securityRemove, {{"dst", dst.toStdString()}}, title,
                            [dst](const Json&) { WindowPanels::current().reveal({dst}); });
    });
}

void MainWindowController::insertFromFile() {
    const int shown = pdfView_->currentPageIndex();
    insertPagesFromFile(shown < 0 ? 1 : shown + 1);
}

void MainWindowController::showReplaceColor() {
    // The first fill colour among the selected objects, else the first outline colour, else black.
    QColor from = Qt::black;
    if (const std::optional<Selection>& sel = inspector_->selection(); sel && sel->kind == Selection::Kind::objects) {
        std::optional<QColor> found;
        for (const char* key : {"fill", "stroke"}) {
            for (const Json& item : sel->items) {
                if (!found) found = colorFromHex(str(member(item, key)));
            }
        }
        if (found) from = *found;
    }
    QPointer<MainWindowController> self(this);
    ReplaceColorSheet::show(
        this, from, currentPageIndex(),
        [self](const QString& find, const QString& replace, double closeness,
               const std::optional<std::vector<int>>& pages) {
            if (!self) return;
            Json args{{"find", find.toStdString()}, {"replace", replace.toStdString()}, {"tolerance", closeness}};
            if (pages) args["pages"] = *pages;
            self->doc_->edit(wire::cmd::objectsReplaceColor, args, QStringLiteral("Replace Colour"));
        });
}

}  // namespace orvik
