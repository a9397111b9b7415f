// The small question sheets of a document window (crop, split, properties, replace colour): a
// sheet (base/sheet_host.h) as large as its rows need, under a headline.
#pragma once

#include <QString>

class QDialog;
class QVBoxLayout;
class QWidget;

namespace orvik {

struct QuestionSheet {
    QDialog* dialog;
    QVBoxLayout* rows;  // the sheet's column: the headline, then what the caller adds
};

// A new sheet on window, named objectName (tests and the automation runner find it by that) and
// titled title; with a headline, its first row is that text in bold. Not shown yet.
QuestionSheet questionSheet(QWidget* window, const QString& objectName, const QString& title,
                            const QString& headline = {});

}  // namespace orvik
