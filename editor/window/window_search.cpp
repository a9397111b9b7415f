// Finding text with the toolbar's search field, and turning selected text into markup comments.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <algorithm>
#include <map>

#include "base/alerts.h"
#include "document/pdf_editor_document.h"
#include "engine/catalog.h"
#include "model/inspector.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/text_search.h"
#include "window/main_window_controller.h"

namespace orvik {

void MainWindowController::search(const QString& text) {
    auto pdf = doc_->pdf();
    searchActive_ = !text.isEmpty() && pdf;
    if (text.isEmpty() || !pdf) {
        searcher_->cancel();
        searchResults_.clear();
        searchShown_ = -1;
        pdfView_->setHighlightedSelections({}, QColor());
        showSearchStatus();
        return;
    }
    // Each repeat steps one hit on, however fast it comes: while the search still reads pages the
    // wanted hit may not be found yet; it is shown when it arrives, and the count wraps round once
    // every hit is known.
    const bool firstHitPending =
        searcher_->running() && searchResults_.empty() && searcher_->needle().toLower() == text.toLower();
    const bool repeat =
        firstHitPending || (!searchStale_ && !searchResults_.empty() && !searchResults_.front().text.isEmpty() &&
                            searchResults_.front().text.toLower() == text.toLower());
    if (repeat) {
        ++searchIndex_;
        if (!searcher_->running()) searchIndex_ %= int(searchResults_.size());
        showWantedHit(true);
        return;
    }
    // A new search: its hits arrive from the worker (searchFound), the first one is shown at once.
    searchResults_.clear();
    searchIndex_ = 0;
    searchShown_ = -1;
    searchStale_ = false;
    pdfView_->setHighlightedSelections({}, QColor());
    searcher_->start(pdf, text);
    showSearchStatus();
}

void MainWindowController::searchFound(const std::vector<PageHits>& batch) {
    // Pages arrive in document order, so the list stays in document order and the shown hit
    // (index 0 until the user steps on) stays where it is.
    for (const PageHits& page : batch) searchResults_.insert(searchResults_.end(), page.hits.begin(), page.hits.end());
    QColor yellow(Qt::yellow);
    yellow.setAlphaF(0.6f);
    pdfView_->setHighlightedSelections(searchResults_, yellow);
    showWantedHit();
}

void MainWindowController::searchFinished() {
    if (searchResults_.empty()) {
        QApplication::beep();
        showSearchStatus();
        return;
    }
    // Repeats beyond the last hit go round from the first.
    searchIndex_ %= int(searchResults_.size());
    showWantedHit();
}

void MainWindowController::showWantedHit(bool again) {
    showSearchStatus();
    if (searchIndex_ >= int(searchResults_.size()) || (searchShown_ == searchIndex_ && !again)) return;
    searchShown_ = searchIndex_;
    pdfView_->setCurrentSelection(searchResults_[size_t(searchIndex_)], true);
    showSearchStatus();
}

void MainWindowController::showSearchStatus() {
    if (!searchStatus_) return;
    const bool running = searcher_->running();
    const int n = int(searchResults_.size());
    QString status;
    if (!searchActive_) {
        status.clear();
    } else if (n == 0) {
        status = running ? QStringLiteral("Searching…") : QStringLiteral("No results");
    } else {
        // While pages are still being read the count grows; "…" says so.
        status = QStringLiteral("%1 of %2%3")
                     .arg(std::clamp(searchShown_, 0, n - 1) + 1)
                     .arg(n)
                     .arg(running ? QStringLiteral("…") : QString());
    }
    searchStatus_->setText(status);
}

void MainWindowController::focusSearch() {
    if (!searchField_) return;
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
}

void MainWindowController::quick(const QString& kind) {
    const TextSelection& sel = pdfView_->currentSelection();
    if (!sel.isEmpty() && !sel.text.isEmpty() && doc_->pdf()) return addMarkup(kind, sel);
    Alerts::info(QStringLiteral("Select some text first, then choose this again."), QStringLiteral("No text selected"),
                 this);
}

void MainWindowController::addMarkup(const QString& kind, const TextSelection& selection) {
    // One quad per line, grouped by page in page order.
    std::map<int, catalog::MarkupPage> pages;
    for (const SelectionLine& line : selection.lines) {
        QRectF r = line.rect.normalized();
        if (r.width() < 0.5) continue;
        catalog::MarkupPage& p = pages[line.page];
        p.page = line.page;
        p.quads.push_back({r.left(), r.bottom(), r.right(), r.bottom(), r.left(), r.top(), r.right(), r.top()});
    }
    const QString contents = selection.text;
    pdfView_->clearSelection();
    if (pages.empty()) return;
    std::vector<catalog::MarkupPage> ordered;
    for (auto& [page, p] : pages) ordered.push_back(std::move(p));
    const QColor color = kind == QLatin1String("highlight") ? inspector_->highlightColor() : inspector_->strokeColor();
    sendMarkup(catalog::markupLabel(kind),
               catalog::markupRequests(kind, ordered, color, inspector_->author(), contents));
}

void MainWindowController::sendMarkup(const QString& label, std::vector<Json> requests) {
    // One request per page, each sent when the one before has made its version.
    Json args = std::move(requests.front());
    requests.erase(requests.begin());
    QPointer<MainWindowController> self(this);
    std::function<void(const Json&)> done;
    if (!requests.empty()) {
        done = [self, label, requests](const Json&) {
            if (self) self->sendMarkup(label, requests);
        };
    }
    doc_->edit(wire::cmd::annotsAdd, args, label, done);
}

}  // namespace orvik
