/*
 * Moves a document between two files by loading one or the other; applied_ starts true, so the
 * redo issued by push loads nothing.
 */
#include "document/version_step.h"

#include "document/pdf_editor_document.h"

namespace orvik {

VersionStep::VersionStep(PDFEditorDocument* doc, QString from, QString to, const QString& label)
    : doc_(doc), from_(std::move(from)), to_(std::move(to)) {
    setText(label);
}

void VersionStep::undo() {
    applied_ = false;
    if (doc_) doc_->load(from_);
}

void VersionStep::redo() {
    if (applied_) return;
    applied_ = true;
    if (doc_) doc_->load(to_);
}

}  // namespace orvik
