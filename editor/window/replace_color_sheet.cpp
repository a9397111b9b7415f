/*
 * Builds a sheet that asks for two colours, how close a match must be and which pages to cover.
 * Nothing is replaced here: on Replace the answers are read from the controls, the sheet closes,
 * and the caller's function gets them on a later turn of the event loop. Cancel calls nothing.
 */
#include "window/replace_color_sheet.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "base/values.h"
#include "inspector/controls.h"
#include "window/question_sheet.h"

namespace orvik {

namespace {

// The slider counts thousandths: 0 to 0.25 in steps of 0.001.
constexpr int kSteps = 1000;

}  // namespace

// current is the 0-based page: it is shown one higher, so 2 reads "This page (3)", but is handed
// back as 2.
void ReplaceColorSheet::show(QWidget* window, const QColor& from, int current, Done done) {
    const auto [sheet, layout] =
        questionSheet(window, QStringLiteral("replaceColorSheet"), QStringLiteral("Replace colour"));
    layout->addWidget(makeLabel(QStringLiteral("Replace colour"), TextRole::headline, LabelLook::bold));
    auto* text = new QLabel(QStringLiteral("Every shape and text drawn in the first colour gets the second one."));
    text->setWordWrap(true);
    text->setFixedWidth(340);
    layout->addWidget(text);

    auto* grid = new QGridLayout;
    auto* find = new ColorWell(QStringLiteral("Find"));
    find->setObjectName(QStringLiteral("replaceFind"));
    find->setColor(from);
    auto* replace = new ColorWell(QStringLiteral("Replace with"));
    replace->setObjectName(QStringLiteral("replaceWith"));
    replace->setColor(QColor(0xFF, 0x3B, 0x30));
    grid->addWidget(new QLabel(QStringLiteral("Find")), 0, 0);
    grid->addWidget(find, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Replace with")), 0, 2);
    grid->addWidget(replace, 0, 3);
    auto* closeness = new QSlider(Qt::Horizontal);
    closeness->setObjectName(QStringLiteral("replaceCloseness"));
    // The top step is 1000 / 4 = 250, read back as 0.25; the starting value 40 reads back as 0.04.
    closeness->setRange(0, kSteps / 4);
    closeness->setValue(40);
    grid->addWidget(new QLabel(QStringLiteral("Closeness")), 1, 0);
    grid->addWidget(closeness, 1, 1, 1, 3);
    layout->addLayout(grid);
    auto* scope = new QComboBox;
    scope->setObjectName(QStringLiteral("replaceScope"));
    scope->addItems({QStringLiteral("All pages"), QStringLiteral("This page (%1)").arg(current + 1)});
    layout->addWidget(scope);

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QStringLiteral("Replace"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, [=] {
        const QString findHex = hexOf(find->color()), replaceHex = hexOf(replace->color());
        const double tolerance = double(closeness->value()) / kSteps;
        // Left without a value for the whole document. Index 1 is the second entry of scope, so
        // the two entries must keep their order.
        std::optional<std::vector<int>> pages;
        if (scope->currentIndex() == 1) pages = std::vector<int>{current};
        sheet->accept();
        // Runs done after this click has been handled, not inside it. The lambda holds copies of
        // the answers, so it needs no widget by then.
        if (done) QTimer::singleShot(0, [=] { done(findHex, replaceHex, tolerance, pages); });
    });
    sheet->open();
}

}  // namespace orvik
