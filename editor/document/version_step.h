// One undo step: a change from one version file to the next, named by its label. Undo makes the
// older file current again, redo the newer; no file is ever deleted.
#pragma once

#include <QPointer>
#include <QUndoCommand>

namespace orvik {

class PDFEditorDocument;

class VersionStep : public QUndoCommand {
public:
    VersionStep(PDFEditorDocument* doc, QString from, QString to, const QString& label);

    void undo() override;
    // The first redo comes from pushing the step, after the change is already in place.
    void redo() override;

private:
    QPointer<PDFEditorDocument> doc_;
    const QString from_, to_;
    bool applied_ = true;
};

}  // namespace orvik
