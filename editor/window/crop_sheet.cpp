#include "window/crop_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/alerts.h"
#include "base/values.h"
#include "window/question_sheet.h"

namespace orvik {

void CropSheet::show(QWidget* window, int pageCount, int current, std::function<void(CropScope)> done) {
    const auto [sheet, layout] =
        questionSheet(window, QStringLiteral("cropSheet"), QStringLiteral("Crop pages"), QStringLiteral("Crop pages"));
    auto* text = new QLabel(QStringLiteral(
        "Keep the area you drew. Cropping only hides the rest; Undo or Pages ▸ Crop can bring it back."));
    text->setWordWrap(true);
    text->setFixedWidth(340);
    layout->addWidget(text);

    auto* choice = new QButtonGroup(sheet);
    auto* thisPage = new QRadioButton(QStringLiteral("This page (%1)").arg(current + 1));
    thisPage->setObjectName(QStringLiteral("cropThisPage"));
    auto* allPages = new QRadioButton(QStringLiteral("All pages"));
    allPages->setObjectName(QStringLiteral("cropAllPages"));
    auto* somePages = new QRadioButton(QStringLiteral("Pages…"));
    somePages->setObjectName(QStringLiteral("cropSomePages"));
    auto* ranges = new QLineEdit;
    ranges->setObjectName(QStringLiteral("cropRanges"));
    ranges->setPlaceholderText(QStringLiteral("1-3, 6"));
    for (QRadioButton* b : {thisPage, allPages, somePages}) choice->addButton(b);
    thisPage->setChecked(true);
    layout->addWidget(thisPage);
    layout->addWidget(allPages);
    auto* row = new QHBoxLayout;
    row->addWidget(somePages);
    row->addWidget(ranges, 1);
    layout->addLayout(row);
    // Typing ranges picks them.
    QObject::connect(ranges, &QLineEdit::textEdited, somePages, [somePages] { somePages->setChecked(true); });
    auto* autoTrim = new QCheckBox(QStringLiteral("Trim white margins automatically instead"));
    autoTrim->setObjectName(QStringLiteral("cropAuto"));
    layout->addWidget(autoTrim);

    auto* buttons = new QDialogButtonBox;
    QPushButton* crop = buttons->addButton(QStringLiteral("Crop"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    crop->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet,
                     [sheet, thisPage, allPages, ranges, autoTrim, pageCount, current, done] {
                         CropScope scope;
                         scope.autoTrim = autoTrim->isChecked();
                         if (thisPage->isChecked()) {
                             scope.pages = {current};
                         } else if (allPages->isChecked()) {
                             for (int i = 0; i < pageCount; ++i) scope.pages.push_back(i);
                         } else {
                             const std::optional<std::vector<int>> typed = parsePages(ranges->text(), pageCount);
                             sheet->accept();
                             if (!typed) {
                                 Alerts::error(QStringLiteral("Those page numbers are not valid."));
                                 return;
                             }
                             scope.pages = *typed;
                         }
                         sheet->accept();
                         if (done) QTimer::singleShot(0, [done, scope] { done(scope); });
                     });
    sheet->open();
}

}  // namespace orvik
