/*
 * Builds the start window's content: a header, a row of action cards and a list of recent files.
 * The view opens nothing itself; clicks on cards and rows leave as signals, which AppDelegate
 * connects to the commands. The header and cards are built once, while the recent list is torn
 * down and refilled from DocumentController on each reload. The surrounding window fixes the
 * view's size and reports when it is closed.
 */
#include "app/home_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/values.h"
#include "document/document_controller.h"

namespace orvik {

namespace {

constexpr int kMaxRecent = 5;

// One action card: symbol, title and description on a rounded tile; the whole tile is the button.
class Card : public QAbstractButton {
public:
    Card(const QString& symbolName, const QString& title, const QString& description, QWidget* parent)
        : QAbstractButton(parent) {
        // Three cards and two gaps of 14 take 544 pixels, which fits the 564 left of the view's
        // 620 after its margins.
        setFixedSize(172, 140);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title);
        // This text is never painted, because paintEvent() draws only the tile; the heading label
        // below shows the title.
        setText(title);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 14, 14, 14);
        layout->setSpacing(8);
        // The labels are made without a parent. Adding them to the card's layout makes them its
        // children, so they are deleted with it.
        auto* icon = new QLabel;
        icon->setPixmap(symbol(symbolName, title).pixmap(26, 26));
        auto* heading = new QLabel(title);
        QFont f = heading->font();
        f.setBold(true);
        heading->setFont(f);
        auto* text = new QLabel(description);
        text->setWordWrap(true);
        QFont small = text->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        text->setFont(small);
        text->setForegroundRole(QPalette::PlaceholderText);
        for (QLabel* l : {icon, heading, text}) {
            // Without this a press on a label would go to the label; now it falls through to the
            // card, and the whole tile reacts.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            layout->addWidget(l);
        }
        layout->addStretch(1);
    }

protected:
    // QAbstractButton leaves painting to its subclasses, so the tile is drawn here; the labels are
    // child widgets and paint themselves on top.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the 1-pixel outline on whole pixels: a card 172 wide gets a
        // path from 0.5 to 171.5, so the stroke stays inside the widget and is not cut at the
        // edges.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        // The darker fill while the button is down is the only sign of a press.
        p.fillPath(path, palette().color(isDown() ? QPalette::Midlight : QPalette::Base));
        QColor stroke = palette().color(QPalette::PlaceholderText);
        stroke.setAlphaF(0.2f);
        p.setPen(QPen(stroke, 1));
        p.drawPath(path);
    }
};

}  // namespace

HomeView::HomeView(QWidget* parent) : QWidget(parent) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(28, 28, 28, 28);
    root->setSpacing(22);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icon->setFixedSize(64, 64);
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    auto* name = new QLabel(QStringLiteral("Orvik PDF Editor"));
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 2.0);
    big.setBold(true);
    name->setFont(big);
    auto* tagline =
        new QLabel(QStringLiteral("Edit, comment, organise, convert and recognise PDFs - on this computer."));
    tagline->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(name);
    titles->addWidget(tagline);
    header->addLayout(titles);
    header->addStretch(1);
    root->addLayout(header);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(14);
    auto* open = new Card(QStringLiteral("doc"), QStringLiteral("Open a PDF"),
                          QStringLiteral("Edit text, pictures, pages, comments, forms and links."), this);
    auto* create = new Card(QStringLiteral("doc.badge.plus"), QStringLiteral("Create PDF"),
                            QStringLiteral("From Word, PowerPoint, Excel, pictures, text…"), this);
    auto* combine = new Card(QStringLiteral("doc.on.doc"), QStringLiteral("Combine Files"),
                             QStringLiteral("Several files into one PDF, in your order."), this);
    // Each click is passed on as a signal of the view; the checked flag that clicked() carries is
    // dropped because these signals take no argument.
    connect(open, &QAbstractButton::clicked, this, &HomeView::openPdf);
    connect(create, &QAbstractButton::clicked, this, &HomeView::createPdf);
    connect(combine, &QAbstractButton::clicked, this, &HomeView::combineFiles);
    for (Card* c : {open, create, combine}) cards->addWidget(c);
    cards->addStretch(1);
    root->addLayout(cards);

    // The list has a layout of its own so that a reload can empty it without touching the header
    // and cards. It must exist before reloadRecent() runs at the end of this constructor.
    recent_ = new QVBoxLayout;
    recent_->setSpacing(6);
    root->addLayout(recent_);
    root->addStretch(1);
    reloadRecent();
}

void HomeView::reloadRecent() {
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted. The
    // rows go at once, not through deleteLater(), so a reload must not run inside a row's own
    // clicked signal.
    while (QLayoutItem* item = recent_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* heading = new QLabel(QStringLiteral("Recent"));
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    recent_->addWidget(heading);
    // mid() copes with short lists: eight files give the first five, three give all three.
    const QStringList files = DocumentController::shared().recentDocuments().mid(0, kMaxRecent);
    if (files.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("Nothing yet"));
        none->setObjectName(QStringLiteral("nothingYet"));
        none->setForegroundRole(QPalette::PlaceholderText);
        recent_->addWidget(none);
        // The heading and the placeholder are the whole list in this case.
        return;
    }
    QFileIconProvider icons;
    for (const QString& path : files) {
        auto* row = new QToolButton;
        row->setObjectName(QStringLiteral("recentRow"));
        row->setAutoRaise(true);
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setIcon(icons.icon(QFileInfo(path)));
        row->setIconSize(QSize(18, 18));
        row->setText(QFileInfo(path).fileName());
        // The row shows only the file name; the full path here tells apart files of the same name
        // in different folders.
        row->setToolTip(path);
        // The path is captured by value, because the click comes long after the loop variable is
        // gone.
        connect(row, &QToolButton::clicked, this, [this, path] { emit openRecent(path); });
        recent_->addWidget(row, 0, Qt::AlignLeft);
    }
}

HomeWindow::HomeWindow(QWidget* parent) : QMainWindow(parent), view_(new HomeView(this)) {
    setWindowTitle(QStringLiteral("Orvik PDF Editor"));
    // The size is fixed on the view, not the window, so a menu bar adds to the window's height and
    // takes nothing from the content.
    view_->setFixedSize(620, 420);
    setCentralWidget(view_);
}

void HomeWindow::closeEvent(QCloseEvent* e) {
    // Closing only hides the window; the same one comes back later.
    e->accept();
    // Sent while the close is still being handled, which is why AppDelegate puts off quitting with
    // a zero timer.
    emit closed();
}

}  // namespace orvik
