/*
 * Builds a sheet that sums up the document and lets four of its metadata texts be edited. The
 * summary and the fields are filled from the same reply. On Save the texts go to the caller's
 * function as one object; nothing is written to the document here.
 */
#include "window/properties_sheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/values.h"
#include "window/question_sheet.h"

namespace orvik {

// This one list drives the metadata lookup, the labels, the fields' object names and the keys
// handed to save, so a changed entry shows in each of them.
const char* const PropertiesSheet::keys[4] = {"title", "author", "subject", "keywords"};

namespace {

// The reply's "pages" when it is a list of objects; nullptr otherwise.
const Json* pageList(const Json& info) {
    const Json* pages = member(info, "pages");
    if (!pages || !pages->is_array()) return nullptr;
    // One entry that is not an object rejects the whole list; the summary then says 0 pages and
    // leaves out the size.
    for (const Json& p : *pages) {
        if (!p.is_object()) return nullptr;
    }
    return pages;
}

}  // namespace

QString PropertiesSheet::informativeText(const Json& info) {
    const Json* pages = pageList(info);
    const size_t n = pages ? pages->size() : 0;
    QString text = QString::number(n) + QStringLiteral(" page") + (n == 1 ? QString() : QStringLiteral("s")) +
                   QStringLiteral(" · ") + byteString(num(member(info, "bytes")));
    if (n > 0) {
        const Json& first = pages->front();
        text += QString::asprintf(" · %.0f × %.0f pt", num(member(first, "w")), num(member(first, "h")));
    }
    const Json* metadata = member(info, "metadata");
    // Must outlive meta, which refers to it when the reply has no metadata object.
    const Json none = Json::object();
    const Json& meta = metadata && metadata->is_object() ? *metadata : none;
    text += QStringLiteral("\nCreated with: ") + str(member(meta, "creator")) + u' ' + str(member(meta, "producer"));
    return text;
}

void PropertiesSheet::show(QWidget* window, const Json& info, std::function<void(Json)> save) {
    const Json* metadata = member(info, "metadata");
    const auto [sheet, layout] =
        questionSheet(window, QStringLiteral("propertiesSheet"), QStringLiteral("Document Properties"),
                      QStringLiteral("Document properties"));
    auto* informative = new QLabel(informativeText(info));
    informative->setObjectName(QStringLiteral("propertiesInfo"));
    informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(informative);

    // Four rows of label and field, 30 points apart, in a 340 x 120 panel.
    auto* panel = new QWidget;
    panel->setFixedSize(340, 120);
    std::vector<QLineEdit*> fields;
    for (int i = 0; i < 4; ++i) {
        // y counts up from the panel's bottom, while Qt counts down from the top. The first row
        // has y = 90, so its field starts at 120 - 90 - 24 = 6 and its label at 8; the last field
        // starts at 96 and ends on the panel's edge.
        const int y = 90 - 30 * i;
        const QString key = QString::fromLatin1(keys[i]);
        auto* label = new QLabel(key.left(1).toUpper() + key.mid(1), panel);
        label->setGeometry(0, 120 - (y + 2) - 20, 70, 20);
        auto* field = new QLineEdit(metadata ? str(member(*metadata, keys[i])) : QString(), panel);
        field->setObjectName(key);
        field->setGeometry(74, 120 - y - 24, 266, 24);
        label->setBuddy(field);
        fields.push_back(field);
    }
    layout->addWidget(panel);

    auto* buttons = new QDialogButtonBox;
    QPushButton* saveButton = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    saveButton->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    // Captures by value, because show() has returned by the time Save is pressed. The fields are
    // read before the sheet closes, and with an empty save it just closes.
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, [sheet, fields, save] {
        Json values = Json::object();
        for (int i = 0; i < 4; ++i) values[keys[i]] = fields[size_t(i)]->text().toStdString();
        sheet->accept();
        if (save) save(values);
    });
    fields.front()->setFocus();
    sheet->open();
}

}  // namespace orvik
