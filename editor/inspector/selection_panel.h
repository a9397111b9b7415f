// The panel of the selected page item, under its header in the inspector: what the user may change
// on a paragraph, page objects, a comment, a link or a form field, and the buttons that send the
// item's action keys through Inspector::apply. One page per kind, built once; a new selection
// refills it and shows the rows its record calls for.
#pragma once

#include <QWidget>
#include <array>

#include "model/inspector.h"

class QLabel;
class QPushButton;

namespace orvik {

class Binder;
class InspectorHost;

// The date of a comment's author line: "D:" removed, then the first 12 characters as
// DD/MM/YYYY HH:mm, copied as they stand; empty when fewer than 12 are left.
QString commentDate(const QString& modified);

class SelectionPanel : public QWidget {
    Q_OBJECT
public:
    SelectionPanel(Binder& binder, InspectorHost* host, QWidget* parent = nullptr);
    // The page of a kind of selection.
    QWidget* page(Selection::Kind kind) const { return pages_[size_t(kind)]; }
    void setHost(InspectorHost* host) { host_ = host; }

private:
    QWidget* makeParagraph();
    QWidget* makeObjects();
    QWidget* makeAnnot();
    QWidget* makeLink();
    QWidget* makeField();
    QPushButton* keyButton(const QString& title, const char* key, const char* symbolName = nullptr);
    QPushButton* deleteButton();
    void refresh();
    void send(const char* key);

    Binder& binder_;
    InspectorHost* host_;
    std::array<QWidget*, 5> pages_{};
    // Informational rows refilled from the selected record.
    QLabel* preview_ = nullptr;
    QLabel* pixels_ = nullptr;
    QLabel* authorLine_ = nullptr;
    QLabel* video_ = nullptr;
    QLabel* fileName_ = nullptr;
    std::function<void()> refreshObjects_, refreshAnnot_, refreshLink_, refreshField_;
};

}  // namespace orvik
