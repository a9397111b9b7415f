// What the in-place editing and video tests share: a document in its window whose engine is the
// real one with a tap on its input, so a test reads the exact request lines the window wrote.
#pragma once

#include <QFile>
#include <QTextStream>
#include <memory>

#include "window_commands.h"

namespace edtest {

class TappedWindowTest : public CommandWindowTest {
protected:
    void SetUp() override {
        CommandWindowTest::SetUp();
        requestLog = dir.filePath(QStringLiteral("requests.log"));
        // The shell copies every request line into the log and hands it on to the real engine.
        engine = std::make_unique<orvik::Engine>(
            orvik::EngineLaunch{QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"), QStringLiteral("tee -a \"$0\" | exec \"$1\""), requestLog,
                                 QStringLiteral(ORVIK_ENGINE_PATH)}});
    }
    void TearDown() override {
        CommandWindowTest::TearDown();
        engine.reset();
    }

    orvik::MainWindowController* openTapped(const std::string& file) {
        doc = std::make_unique<orvik::PDFEditorDocument>(*engine);
        doc->read(QString::fromStdString(file));
        doc->setFilePath(QString::fromStdString(file));
        window = orvik::MainWindowController::openWindow(doc.get());
        window->pdfView()->layoutDocumentView();
        return window;
    }

    // The arguments of every request of that command written so far, in order.
    std::vector<orvik::Json> sent(const char* command) const {
        std::vector<orvik::Json> out;
        QFile f(requestLog);
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            orvik::Json j = orvik::Json::parse(line.toStdString(), nullptr, false);
            if (j.is_object() && j.value("cmd", "") == command) out.push_back(j["args"]);
        }
        return out;
    }

    // A query answered by the real engine (through the same tap).
    orvik::Json ask(const wire::Command& cmd, const orvik::Json& args) {
        std::optional<orvik::EngineResult> result;
        doc->query(cmd, args, [&](const orvik::EngineResult& r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
        EXPECT_TRUE(result && result->ok()) << (result && !result->ok() ? result->failure().message.toStdString() : "");
        return result && result->ok() ? result->value() : orvik::Json::object();
    }

    QString requestLog;
    std::unique_ptr<orvik::Engine> engine;
};

}  // namespace edtest
