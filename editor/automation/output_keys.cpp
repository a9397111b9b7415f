// The step keys that act on the page organiser, the document as a whole and files: engine edits,
// form values, printing, combining files, undo and redo, search, text recognition, capture
// requests, saved copies, the state line and quitting.
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QPrinter>
#include <QSaveFile>
#include <QTimer>
#include <charconv>
#include <cmath>
#include <set>

#include "automation/step_pass.h"
#include "base/alerts.h"
#include "base/dev_script.h"
#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "overlay/overlay.h"
#include "overlay/poster_frames.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/pdf_doc.h"
#include "tools/combine_window.h"
#include "tools/ocr.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"
#include "window/organizer.h"

namespace orvik::devscript {

namespace {

// The command of an engine name; a name outside the catalogue still goes out (the engine answers
// that it has no such command, which the edit reports), with a name that lives as long as we do.
wire::Command commandNamed(const std::string& name) {
    for (const wire::Command& c : wire::catalogue) {
        if (c.name == name) return c;
    }
    static std::set<std::string> unknown;
    return wire::Command{*unknown.insert(name).first, wire::Lane::Work};
}

// A number as a log line writes it: the shortest text that reads back the same, with at least one
// digit after the point.
QString decimal(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    QString s = QString::fromLatin1(buf, ec == std::errc() ? int(end - buf) : 0);
    if (std::isfinite(v) && !s.contains(u'.') && !s.contains(u'e')) s += QStringLiteral(".0");
    return s;
}

// A menu entry's title as shown (the mnemonic marks taken out).
QString shownTitle(const QAction* a) {
    QString t = a->text();
    t.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    t.remove(u'&');
    t.replace(u'\x01', u'&');
    return t;
}

// Polls every 0.1 s until nothing is at path (or 100 more checks have passed), then runs then.
void waitGone(QPointer<QObject> context, const QString& path, int tries, std::function<void()> then) {
    if (!context) return;
    if (!QFileInfo::exists(path) || tries >= 101) return then();
    QTimer::singleShot(100, context.data(), [context, path, tries, then] { waitGone(context, path, tries + 1, then); });
}

}  // namespace

QString optionalRectText(const std::optional<PdfRect>& rect) {
    if (!rect) return QStringLiteral("nil");
    return QStringLiteral("Optional((%1, %2, %3, %4))")
        .arg(decimal(rect->x), decimal(rect->y), decimal(rect->width), decimal(rect->height));
}

QString quotedList(const std::vector<QString>& texts) {
    QStringList quoted;
    for (size_t i = 0; i < texts.size() && i < 4; ++i) {
        QString t = texts[i];
        t.replace(u'\\', QStringLiteral("\\\\"));
        t.replace(u'"', QStringLiteral("\\\""));
        quoted << u'"' + t + u'"';
    }
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

void selectPages(StepPass& p, const Json& v) {
    if (!v.is_array()) return;
    std::vector<int> pages;
    for (int n : integers(v)) {
        if (n >= 0) pages.push_back(n);
    }
    p.window.organizer()->select(pages);
}

void organizer(StepPass& p, const Json& v) {
    static const QStringList actions = {"insertBlank", "insertFile",  "replace",     "rotateLeft",
                                        "rotateRight", "crop",        "extract",     "split",
                                        "duplicate",   "deletePages", "trimMargins", "saveImages"};
    const auto name = text(v);
    if (!name || !actions.contains(*name)) return;
    QMetaObject::invokeMethod(p.window.organizer(), name->toLatin1().constData());
}

void pageMenu(StepPass& p, const Json& v) {
    if (!v.is_array()) return;
    std::vector<int> pages;
    for (int n : integers(v)) {
        if (n >= 0 && n < p.window.document()->pageCount()) pages.push_back(n);
    }
    if (pages.empty()) return;
    std::unique_ptr<QMenu> menu(p.window.pageMenu(pages));
    if (!menu) return;
    QStringList titles;
    for (const QAction* a : menu->actions()) titles << (a->isSeparator() ? QStringLiteral("|") : shownTitle(a));
    DevScript::log(QStringLiteral("page menu: ") + titles.join(QStringLiteral(", ")));
}

void engine(StepPass& p, const Json& v) {
    const auto name = text(v);
    if (!name) return;
    const Json* given = member(p.step, "args");
    Json args = given && given->is_object() ? *given : Json::object();
    PDFEditorDocument* doc = p.window.document();
    const wire::Command cmd = commandNamed(name->toStdString());
    const Json* video = member(args, "video");
    if (!video || !video->is_string()) return doc->edit(cmd, args, *name);
    // The poster frame is decoded off the GUI thread; the next step waits for the edit to go out.
    auto release = p.hold();
    Media::poster(str(video), doc->workDir(), doc,
                  [doc, cmd, args, label = *name, release](const std::optional<QString>& poster) mutable {
                      if (poster) args["poster"] = poster->toStdString();
                      doc->edit(cmd, args, label);
                      release();
                  });
}

void fill(StepPass& p, const Json& v) {
    if (!v.is_object()) return;
    const std::shared_ptr<PdfDoc> pdf = p.window.document()->pdf();
    if (!pdf) return;
    const QString name = str(member(v, "name")), value = str(member(v, "value"));
    const std::string wanted = name.toStdString();
    bool matched = false;
    for (int page = 0; page < pdf->pageCount(); ++page) {
        for (const FormWidget& w : pdf->widgets(page)) {
            if (w.name != wanted) continue;
            matched = true;
            const bool button = w.kind == FormWidget::Kind::CheckBox || w.kind == FormWidget::Kind::Radio ||
                                w.kind == FormWidget::Kind::PushButton;
            if (button)
                pdf->setOn(page, w.index, value == QLatin1String("true"));
            else
                pdf->setText(page, w.index, value);
        }
    }
    if (!matched) return DevScript::log(QStringLiteral("no field ") + name);
    p.window.pdfView()->viewport()->update();
    DevScript::log(QStringLiteral("filled %1 = %2").arg(name, value));
}

void printTo(StepPass& p, const Json& v) {
    const auto path = text(v);
    EditorPDFView* view = p.window.pdfView();
    if (!path || !view->document()) return;
    if (view->document()->pageCount() == 0) return DevScript::log(QStringLiteral("no print operation"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QFileInfo(*path).absoluteFilePath());
    view->print(printer);
    const bool printed = printer.printerState() != QPrinter::Error && QFileInfo(*path).size() > 0;
    DevScript::log(printed ? QStringLiteral("printed to ") + *path : QStringLiteral("print failed"));
}

void combine(StepPass& p, const Json& v) {
    if (!v.is_array()) return;
    QStringList files;
    for (const Json& path : v) {
        if (!path.is_string()) return;
        files << QFileInfo(QString::fromStdString(path.get<std::string>())).absoluteFilePath();
    }
    CombineWindow::show(QStringLiteral("Combine Files"), files);
    const std::vector<CombineWindow*> open = CombineWindow::open();
    if (open.empty()) return;
    QPointer<CombineWindow> window(open.back());
    window->create();
    if (!window || !window->running()) return;
    // The next step waits for the combined document: a quit right behind would otherwise end the
    // editor with the engine still writing it.
    auto release = p.hold();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [window, release, poll, context = QPointer<QObject>(&p.window)] {
        if (!window || !window->running() || !context) {
            release();
            *poll = nullptr;  // the timer's copy ends the cycle
            return;
        }
        QTimer::singleShot(100, context.data(), [poll] {
            if (*poll) (*poll)();
        });
    };
    (*poll)();
}

void undo(StepPass& p, const Json&) {
    p.window.document()->undo();
}

void redo(StepPass& p, const Json&) {
    p.window.document()->redo();
}

void search(StepPass& p, const Json& v) {
    if (const auto t = text(v)) p.window.search(*t);
}

void ocr(StepPass& p, const Json& v) {
    if (!v.is_number() && !v.is_string()) return;
    const std::optional<int> n = integer(v);
    PDFEditorDocument* doc = p.window.document();
    const std::shared_ptr<PdfDoc> pdf = doc->pdf();
    if (!n || *n < 0 || !pdf || *n >= pdf->pageCount()) return;
    // On the GUI thread, as the step is meant to: the run waits for the page.
    const OcrPage page = OCR::recognize(*pdf, *n, {QStringLiteral("ar-SA"), QStringLiteral("en-US")});
    // A reader that could not work (missing language data, a page that does not draw) is an error,
    // never a page without lines.
    if (!page.error.isEmpty()) return Alerts::error(page.error, QStringLiteral("OCR failed"), &p.window);
    std::vector<QString> texts;
    for (const Json& line : page.lines) texts.push_back(str(member(line, "text")));
    DevScript::log(
        QStringLiteral("ocr page %1: %2 lines: %3").arg(*n + 1).arg(page.lines.size()).arg(quotedList(texts)));
    doc->edit(wire::cmd::ocrApply, Json{{"results", Json::array({Json{{"page", *n}, {"lines", page.lines}}})}},
              QStringLiteral("OCR"));
}

void shot(StepPass& p, const Json& v) {
    const auto path = text(v);
    if (!path) return;
    const QString request = *path + QStringLiteral(".request");
    QSaveFile file(request);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::number(quint64(p.window.winId())));
        file.commit();
    }
    p.ended = true;
    if (!QFileInfo::exists(request)) return p.startNext();
    QPointer<QObject> context(&p.window);
    QTimer::singleShot(100, &p.window, [context, request, next = p.startNext] { waitGone(context, request, 1, next); });
}

void save(StepPass& p, const Json& v) {
    const auto path = text(v);
    if (!path) return;
    p.window.document()->write(QFileInfo(*path).absoluteFilePath(), [path = *path](
                                                                        const std::optional<EngineFailure>& failure) {
        DevScript::log(failure ? QStringLiteral("save failed ") + failure->message : QStringLiteral("saved ") + path);
    });
}

void log(StepPass& p, const Json&) {
    PDFEditorDocument* doc = p.window.document();
    const std::optional<Selection>& sel = p.window.inspector()->selection();
    DevScript::log(QStringLiteral("generation %1 pages %2 selection %3")
                       .arg(doc->generation())
                       .arg(doc->pageCount())
                       .arg(optionalRectText(sel ? std::optional<PdfRect>(sel->rect()) : std::nullopt)));
}

void quit(StepPass& p, const Json&) {
    p.ended = true;
    if (AppCommands* app = ActionTable::shared().app()) app->terminate();
}

}  // namespace orvik::devscript
