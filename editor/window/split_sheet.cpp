/*
 * Asks how to split a document and turns the answer into the engine's arguments. show builds the
 * sheet and reads its fields when "Split…" is pressed; arguments does the checking without
 * touching a widget, so it can be called on its own. Its result is either the JSON for the done
 * step or the error text to show. In both cases the sheet closes first.
 */
#include "window/split_sheet.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "base/alerts.h"
#include "window/question_sheet.h"

namespace orvik {

namespace {

// A decimal whole number, or 0 for anything else (as the ranges read it).
long long wholeOrZero(const QString& piece) {
    // 0 can stand for "not a number" because pages count from 1. It also keeps its place in the
    // pair: "1-x" becomes 1 and 0 and is skipped, not read as page 1 alone.
    bool ok = false;
    const long long n = piece.toLongLong(&ok, 10);
    return ok ? n : 0;
}

}  // namespace

std::variant<Json, QString> SplitSheet::arguments(Kind kind, const QString& text, int pageCount) {
    if (kind == everyN) {
        bool ok = false;
        const long long n = text.trimmed().toLongLong(&ok, 10);
        if (!ok || n <= 0) return QStringLiteral("Type how many pages each PDF gets.");
        return Json{{"every", n}};
    }
    if (kind == ranges) {
        Json pairs = Json::array();
        for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
            std::vector<long long> numbers;
            for (const QString& piece : part.split(u'-', Qt::SkipEmptyParts)) {
                // Blank pieces do not count as numbers, so "1- -3" still reads as 1 to 3. An open
                // end leaves a single number: "3-" gives [3, 3].
                if (piece.trimmed().isEmpty()) continue;
                numbers.push_back(wholeOrZero(piece.trimmed()));
            }
            if (numbers.size() == 1 && numbers[0] > 0) {
                pairs.push_back({numbers[0], numbers[0]});
            } else if (numbers.size() == 2 && numbers[0] >= 1 && numbers[0] <= numbers[1]) {
                // With 10 pages, "1-3, 4-99" gives [1, 3] and [4, 10], while "5-2" is skipped. One
                // good part is enough; the error below appears only when none is left.
                pairs.push_back({numbers[0], std::min<long long>(numbers[1], pageCount)});
            }
        }
        if (pairs.empty()) return QStringLiteral("Type ranges like 1-3, 4-10.");
        return Json{{"ranges", pairs}};
    }
    return Json{{"bookmarks", true}};
}

void SplitSheet::show(QWidget* window, int pageCount, std::function<void(Json)> done) {
    const auto [sheet, layout] = questionSheet(window, QStringLiteral("splitSheet"), QStringLiteral("Split"),
                                               QStringLiteral("Split into several PDFs"));
    auto* panel = new QWidget;
    // The fixed size keeps the sheet from changing height when the field is hidden.
    panel->setFixedSize(320, 60);
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* kind = new QComboBox;
    kind->setObjectName(QStringLiteral("splitKind"));
    // The order must be that of Kind, since the index of the choice is cast to it.
    kind->addItems({QStringLiteral("Every N pages"), QStringLiteral("Page ranges (e.g. 1-3, 4-10)"),
                    QStringLiteral("One PDF per top-level bookmark")});
    auto* field = new QLineEdit(QStringLiteral("1"));
    field->setObjectName(QStringLiteral("splitText"));
    rows->addWidget(kind);
    rows->addWidget(field);
    rows->addStretch();
    // Splitting by bookmarks reads nothing from the field: it is not shown then.
    QObject::connect(kind, &QComboBox::currentIndexChanged, field,
                     [field](int index) { field->setVisible(index != Kind::bookmarks); });
    layout->addWidget(panel);
    auto* buttons = new QDialogButtonBox;
    QPushButton* split = buttons->addButton(QStringLiteral("Split…"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    split->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, [sheet, kind, field, pageCount, done] {
        // Read before accept(), while the sheet's widgets are certain to exist.
        auto result = arguments(Kind(kind->currentIndex()), field->text(), pageCount);
        sheet->accept();
        if (auto* error = std::get_if<QString>(&result)) {
            Alerts::error(*error);
            return;
        }
        // After the sheet has gone: the step may show panels of its own.
        if (done) QTimer::singleShot(0, [done, args = std::get<Json>(std::move(result))] { done(args); });
    });
    sheet->open();
}

}  // namespace orvik
