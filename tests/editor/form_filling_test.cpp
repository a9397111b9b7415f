// Filling in a form through a real window with the real engine, as the window shows the values
// and as other readers draw the saved file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <cstdlib>
#include <map>

#include "fixtures/field_requests.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/pdf_words.h"
#include "pdfcore/list_box.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/form_editor.h"
#include "window/action_table.h"
#include "window_fixture.h"

using namespace orvik;

namespace {

class FormFillingTest : public edtest::WindowFixture {};

// An option chosen in a list box through the window is drawn on the selection band at once, and
// the saved file draws it so too for other readers (poppler); the other options stay on white.
TEST_F(FormFillingTest, AListBoxShowsItsChosenOptionInTheWindowAndTheSavedFile) {
    const std::string file = path("list.pdf");
    fixtures::writeTextPdf(file, 1);
    MainWindowController* w = open(file, true);
    Json added;
    ASSERT_TRUE(editAndWait(wire::cmd::formsAdd, {{"page", 0}, {"type", "list"}, {"rect", {100, 440, 260, 520}}},
                            "Add Field", &added));
    ASSERT_TRUE(editAndWait(wire::cmd::formsUpdate,
                            fixtures::fieldUpdate(added["xref"], "Fruit", {"Apple", "Banana", "Cherry", "Damson"}),
                            "Field Properties"));
    // Where the options stand, as poppler reads them before any is chosen.
    std::map<std::string, QPointF> after;  // the page point just right of each option
    for (const fixtures::Word& word : fixtures::pdfWords(doc->current().toStdString()))
        after[word.text] = QPointF(word.x1 + 3, (word.y0 + word.y1) / 2);
    ASSERT_EQ(after.count("Cherry"), 1u);

    EditorPDFView* view = w->pdfView();
    view->setScaleFactor(1.0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->pageToView(0, QPointF(180, 480)).toPoint());
    ASSERT_TRUE(view->isEditingForm());
    auto* choice = view->formEditor()->findChild<QComboBox*>();
    ASSERT_TRUE(choice);
    choice->setCurrentIndex(2);
    emit choice->activated(2);
    EXPECT_FALSE(view->isEditingForm());
    EXPECT_EQ(view->document()->widgetValues().at("Fruit"), "Cherry");

    const QColor band =
        QColor::fromRgbF(pdfcore::kListSelection[0], pdfcore::kListSelection[1], pdfcore::kListSelection[2]);
    auto onBand = [&](const QColor& c) {
        return std::abs(c.red() - band.red()) <= 16 && std::abs(c.green() - band.green()) <= 16 &&
               std::abs(c.blue() - band.blue()) <= 16;
    };
    ASSERT_TRUE(edtest::waitUntil([&] { return view->isPageRendered(0); }, 10000));
    const QImage shown = view->viewport()->grab().toImage();
    for (const char* option : {"Apple", "Banana", "Cherry", "Damson"}) {
        const QColor c = shown.pixelColor(view->pageToView(0, after[option]).toPoint());
        EXPECT_EQ(onBand(c), std::string(option) == "Cherry") << option << " " << c.name().toStdString();
    }

    ASSERT_TRUE(ActionTable::shared().perform("saveDocument:", 0, w));
    ASSERT_TRUE(edtest::waitUntil([&] { return !doc->saving() && !doc->busy(); }, 60000));
    EXPECT_EQ(fixtures::wordsOnColor(file, (unsigned(band.red()) << 16) | (unsigned(band.green()) << 8) | band.blue()),
              std::vector<std::string>{"Cherry"});
}

}  // namespace
