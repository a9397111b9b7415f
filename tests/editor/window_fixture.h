// A document opened in its own window with the real engine, in a folder of its own: what the
// window's tests start from, with the edit and the query run to their end.
#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "base/json.h"
#include "document/pdf_editor_document.h"
#include "engine/engine_failure.h"
#include "pdfview/editor_pdf_view.h"
#include "test_util.h"
#include "window/main_window_controller.h"
#include "wire/commands.h"

namespace edtest {

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QSettings().clear();
    }
    void TearDown() override {
        doc.reset();  // the document deletes its window
        QSettings().clear();
    }

    // The document is read from the file; with named, it also takes the file as its own.
    orvik::MainWindowController* open(const std::string& file, bool named = false) {
        doc = std::make_unique<orvik::PDFEditorDocument>();
        doc->read(QString::fromStdString(file));
        if (named) doc->setFilePath(QString::fromStdString(file));
        orvik::MainWindowController* w = orvik::MainWindowController::openWindow(doc.get());
        w->pdfView()->layoutDocumentView();
        return w;
    }

    // Runs one edit to its end; true on success, with the reply in *reply when asked for.
    bool editAndWait(const wire::Command& cmd, const orvik::Json& args, const QString& label = QStringLiteral("Edit"),
                     orvik::Json* reply = nullptr) {
        bool finished = false, ok = false;
        doc->edit(
            cmd, args, label,
            [&](const orvik::Json& r) {
                if (reply) *reply = r;
                ok = true;
                finished = true;
            },
            orvik::OnFailure([&](const orvik::EngineFailure&) { finished = true; }));
        EXPECT_TRUE(waitUntil([&] { return finished; }, 30000));
        return ok;
    }

    // The reply of one query; null when it failed.
    orvik::Json queryAndWait(const wire::Command& cmd, const orvik::Json& args) {
        orvik::Json result;
        bool finished = false;
        doc->query(cmd, args, [&](const orvik::EngineResult& r) {
            if (r.ok()) result = r.value();
            finished = true;
        });
        EXPECT_TRUE(waitUntil([&] { return finished; }, 30000));
        return result;
    }

    std::string path(const char* name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }

    QTemporaryDir dir;
    std::unique_ptr<orvik::PDFEditorDocument> doc;
};

}  // namespace edtest
