// Printing from the window with the real engine: Ctrl+P's menu item asks the print dialog (a
// scripted stand-in here), then the engine writes the pages chosen as a PDF of their own. Printed
// to a PDF file, a real typeset manual keeps its type and text; the window keeps answering while it
// prints; a printer that takes PDF files is sent that file through the spooler (a stand-in records
// what it was sent), and one that takes none page images; typed form values and an open field editor are printed; the
// settings chosen are there at the next print.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPageRanges>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "fixtures/encrypted_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/view_fixtures.h"
#include "pdfview/form_editor.h"
#include "window/print_system.h"
#include "window_commands.h"

using namespace orvik;

namespace {

// A manual typeset with TeX that the machine ships (a real document, not one of ours).
const std::string kManual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";

std::string text(const std::string& pdf, int first = 0, int last = 0, const std::string& password = {}) {
    std::string range = first > 0 ? " -f " + std::to_string(first) + " -l " + std::to_string(last) : "";
    std::string pw = password.empty() ? "" : " -upw " + fixtures::shellQuote(password);
    return fixtures::runCommand("pdftotext -q" + range + pw + " " + fixtures::shellQuote(pdf) + " -");
}

int pageCount(const std::string& pdf, const std::string& password = {}) {
    std::string pw = password.empty() ? "" : " -upw " + fixtures::shellQuote(password);
    const std::string info = fixtures::runCommand("pdfinfo" + pw + " " + fixtures::shellQuote(pdf));
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Records what the spooler was sent (a copy of the file: the window removes its own at once).
class RecordingSpooler : public PrintSystem {
public:
    explicit RecordingSpooler(QString folder) : folder_(std::move(folder)) { PrintSystem::setForTesting(this); }
    ~RecordingSpooler() override { PrintSystem::setForTesting(nullptr); }
    bool acceptsPdf(const QString& printer) override {
        asked.push_back(printer);
        return takesPdf;
    }
    QString submitPdf(const QString& printer, const QString& file, const QString& title,
                      const Options& options) override {
        const QString copy = folder_ + QStringLiteral("/sent-%1.pdf").arg(sent.size());
        QFile::copy(file, copy);
        sent.push_back({printer, copy, file, title, options});
        return failure;
    }
    struct Sent {
        QString printer, copy, original, title;
        Options options;
    };
    bool takesPdf = true;
    QString failure;
    std::vector<QString> asked;
    std::vector<Sent> sent;

private:
    QString folder_;
};

class PrintingTest : public edtest::CommandWindowTest {
protected:
    // The answer of a print dialog where the user chose a PDF file and, when first > 0, a range.
    using Choice = std::optional<WindowPanels::PrintChoice>;
    static std::function<Choice(QPrinter&)> toFile(const QString& file, int first = 0, int last = 0) {
        return [file, first, last](QPrinter& p) -> Choice {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(file);
            if (first > 0) {
                p.setPrintRange(QPrinter::PageRange);
                p.setPageRanges(QPageRanges());
                p.setFromTo(first, last);
            } else {
                p.setPrintRange(QPrinter::AllPages);
            }
            return WindowPanels::PrintChoice{file, {}};
        };
    }
    // Runs Print… and waits for the job to end: the document idle again and a file there.
    bool printAndWait(const QString& expected, int timeoutMs = 60000) {
        if (!run("printDocument:")) return false;
        return edtest::waitUntil([&] { return QFileInfo::exists(expected) && !doc->busy(); }, timeoutMs) && settle();
    }
};

TEST_F(PrintingTest, ARealManualPrintedToAPdfFileKeepsItsTextAndSizeWhileTheWindowKeepsAnswering) {
    if (!fixtures::fileExists(kManual)) GTEST_SKIP() << "no TeX manual on this machine";
    const std::string source = path("manual.pdf");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kManual), QString::fromStdString(source)));
    open(source);
    const int pages = pageCount(source);
    ASSERT_GT(pages, 12);

    // A timer on the GUI thread: the longest wait between its ticks while the print runs.
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });

    struct Case {
        const char* name;
        int first, last;  // 0: every page
    };
    for (const Case& c : {Case{"whole", 0, 0}, Case{"range", 3, 12}}) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath(QStringLiteral("printed-%1.pdf").arg(c.name));
        // From the dialog's OK on: the print itself.
        panels.printAnswer = [&, answer = toFile(out, c.first, c.last)](QPrinter& p) -> Choice {
            clock.start();
            last = 0;
            longest = 0;
            tick.start(10);
            return answer(p);
        };
        ASSERT_TRUE(printAndWait(out));
        tick.stop();
        const int first = c.first ? c.first : 1, lastPage = c.last ? c.last : pages;
        EXPECT_EQ(pageCount(out.toStdString()), lastPage - first + 1);
        EXPECT_EQ(text(out.toStdString()), text(source, first, lastPage));
        // The document's own pages, not page images: about the source's size, its fonts still there.
        EXPECT_LE(QFileInfo(out).size(), QFileInfo(QString::fromStdString(source)).size() * 3 / 2);
        EXPECT_NE(fixtures::runCommand("pdffonts " + fixtures::shellQuote(out.toStdString())).find("Type 1"),
                  std::string::npos);
        EXPECT_LT(longest, 1000) << "the window waited " << longest << " ms";
        std::printf("[ printing ] %s: %lld bytes from %lld; longest GUI wait %lld ms\n", c.name,
                    (long long)QFileInfo(out).size(), (long long)QFileInfo(QString::fromStdString(source)).size(),
                    (long long)longest);
    }
    // Printing changes nothing in the document.
    EXPECT_EQ(doc->undoStack()->count(), 0);
    EXPECT_FALSE(doc->isModified());
}

TEST_F(PrintingTest, TypedFieldValuesAndAnOpenFieldEditorArePrinted) {
    fixtures::writeFormPdf(path("form.pdf"));
    open(path("form.pdf"));
    EditorPDFView* view = window->pdfView();
    const QRectF field = view->pageToView(0, QRectF(72, 600, 228, 20));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, field.center().toPoint());
    ASSERT_TRUE(view->isEditingForm());
    // Left open on purpose: printing commits it first.
    view->formEditor()->findChild<QLineEdit*>()->setText(QStringLiteral("Printed value"));
    const QString out = dir.filePath("form printed.pdf");
    panels.printAnswer = toFile(out);
    ASSERT_TRUE(printAndWait(out));
    EXPECT_FALSE(view->isEditingForm());
    EXPECT_NE(text(out.toStdString()).find("Printed value"), std::string::npos);
}

TEST_F(PrintingTest, APrinterThatTakesPdfIsSentTheChosenPagesAsAPdf) {
    fixtures::writeTextPdf(path("doc.pdf"), 6);
    open(path("doc.pdf"));
    RecordingSpooler spooler(dir.path());
    panels.printAnswer = [](QPrinter& p) -> Choice {
        p.setOutputFileName(QString());
        p.setPrintRange(QPrinter::PageRange);
        p.setPageRanges(QPageRanges());
        p.setFromTo(2, 4);
        p.setPageOrder(QPrinter::LastPageFirst);
        p.setCopyCount(2);
        return WindowPanels::PrintChoice{{}, QStringLiteral("Office")};
    };
    ASSERT_TRUE(run("printDocument:"));
    ASSERT_TRUE(edtest::waitUntil([&] { return !spooler.sent.empty(); }, 60000));
    ASSERT_TRUE(settle());
    const auto& sent = spooler.sent.front();
    EXPECT_EQ(sent.printer, "Office");
    EXPECT_EQ(sent.title, "doc.pdf");
    // Pages 4, 3, 2: the range, last page first.
    const std::string copy = sent.copy.toStdString();
    ASSERT_EQ(pageCount(copy), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text(copy, i + 1, i + 1), text(path("doc.pdf"), 4 - i, 4 - i));
    const PrintSystem::Options& o = sent.options;
    auto has = [&](const char* key, const char* value) {
        return std::find(o.begin(), o.end(), std::pair(QString::fromLatin1(key), QString::fromLatin1(value))) !=
               o.end();
    };
    EXPECT_TRUE(has("copies", "2"));
    EXPECT_TRUE(has("sides", "one-sided"));
    EXPECT_TRUE(has("fit-to-page", "true"));
    // The window's own copy went once it was sent.
    EXPECT_FALSE(QFileInfo::exists(sent.original));
    EXPECT_TRUE(alerts.shown.empty());

    // A printer that takes no PDF gets page images, painted off the GUI thread (here the
    // printer's settings write them to a file, where they can be read back).
    spooler.takesPdf = false;
    const QString images = dir.filePath("images.pdf");
    panels.printAnswer = [&](QPrinter& p) -> Choice {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(images);
        p.setPageOrder(QPrinter::FirstPageFirst);
        return WindowPanels::PrintChoice{{}, QStringLiteral("Office")};
    };
    ASSERT_TRUE(run("printDocument:"));
    ASSERT_TRUE(
        edtest::waitUntil([&] { return QFileInfo(images).size() > 0 && window->busyView()->isHidden(); }, 60000));
    edtest::spin(100);
    EXPECT_EQ(spooler.sent.size(), 1u);
    EXPECT_EQ(pageCount(images.toStdString()), 3);
    const std::string listed = fixtures::runCommand("pdfimages -list " + fixtures::shellQuote(images.toStdString()));
    EXPECT_GE(std::count(listed.begin(), listed.end(), '\n'), 2 + 3) << listed;  // a picture a page
    EXPECT_TRUE(alerts.shown.empty());

    // A spooler that refuses the job says why.
    spooler.takesPdf = true;
    spooler.failure = QStringLiteral("The printer is out of paper.");
    panels.printAnswer = [](QPrinter& p) -> Choice {
        p.setOutputFileName(QString());
        return WindowPanels::PrintChoice{{}, QStringLiteral("Office")};
    };
    ASSERT_TRUE(run("printDocument:"));
    ASSERT_TRUE(edtest::waitUntil([&] { return !alerts.shown.empty(); }, 60000));
    EXPECT_EQ(alerts.shown[0].title, "Printing failed");
    EXPECT_EQ(alerts.shown[0].message, "The printer is out of paper.");
}

TEST_F(PrintingTest, TheSettingsChosenAreThereAtTheNextPrintAndCancelPrintsNothing) {
    fixtures::writeTextPdf(path("doc.pdf"), 3);
    open(path("doc.pdf"));
    const QString out = dir.filePath("kept.pdf");
    panels.printAnswer = toFile(out, 2, 3);
    ASSERT_TRUE(printAndWait(out));
    EXPECT_EQ(pageCount(out.toStdString()), 2);
    ASSERT_TRUE(QFile::remove(out));

    // The next dialog starts from what was chosen; the user only says OK.
    QString shownFile;
    int shownFrom = 0;
    panels.printAnswer = [&](QPrinter& p) -> Choice {
        shownFile = p.outputFileName();
        shownFrom = p.fromPage();
        return WindowPanels::PrintChoice{p.outputFileName(), {}};
    };
    ASSERT_TRUE(printAndWait(out));
    EXPECT_EQ(shownFile, out);
    EXPECT_EQ(shownFrom, 2);
    EXPECT_EQ(pageCount(out.toStdString()), 2);
    ASSERT_TRUE(QFile::remove(out));

    // Cancel: nothing is written, nothing asked of the engine.
    panels.printAnswer = [](QPrinter&) -> Choice { return std::nullopt; };
    ASSERT_TRUE(run("printDocument:"));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(panels.printAsked.size(), 3u);
    EXPECT_EQ(panels.printAsked.back(), std::make_pair(3, 0));
}

}  // namespace
