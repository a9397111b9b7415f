/*
 * Fills the pane's three tabs and turns clicks in them into moves of the page view. The
 * constructor and setTab both go through showTab to reload, which refreshes only the tab on
 * screen. Bookmarks are read from the PDF at once, while comments arrive later: reloadComments
 * sends a query, its reply is threaded into comments_, and CommentDelegate paints from that vector
 * by row number. The list items and comments_ must therefore keep the same order and count. Reply
 * and delete go through commentTarget, which turns away rows of an older document generation
 * before anything is sent to the document.
 */
#include "window/sidebar.h"

#include <QApplication>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "base/alerts.h"
#include "base/values.h"
#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "model/selection.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/pdf_doc.h"
#include "window/main_window_controller.h"
#include "window/organizer.h"
#include "window/window_panels.h"
#include "wire/commands.h"

namespace orvik {
namespace {

// Both are set on column 0 by addOutline and read back by outlineClicked. The page is 0-based; the
// target is set only when the bookmark names a point, so an invalid variant means "the page as a
// whole".
constexpr int kPageRole = Qt::UserRole + 2;
constexpr int kTargetRole = Qt::UserRole + 3;

// A reply value as a whole number: a finite number (or a text spelling one) within the 64-bit
// range, truncated; nothing for anything else. An absent value is nothing too.
std::optional<long long> wholeNumber(const Json& record, const char* key) {
    const Json* v = member(record, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_number() && !v->is_string()) return std::nullopt;
    // A text whose number is 0 counts only when it is spelled "0", so that a text that is no
    // number is not taken for a real zero.
    if (v->is_string() && num(*v) == 0 && str(*v).trimmed() != QStringLiteral("0")) return std::nullopt;
    double d = num(*v);
    // The bound lies just under 2^63 (about 9.22e18), which keeps the cast below defined.
    // Truncation goes towards zero: 3.7 gives 3 and -2.5 gives -2.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
}

// A comment row: a header line marked with the record's colour and up to four lines of body text,
// indented for replies.
class CommentDelegate : public QStyledItemDelegate {
public:
    CommentDelegate(const Sidebar& sidebar, QObject* parent) : QStyledItemDelegate(parent), sidebar_(sidebar) {}

    // The items carry no record of their own, so the row number is the only link to the data. An
    // index outside comments_ gets a shared empty object, which has to be static because a
    // reference is returned.
    const Json& rowOf(const QModelIndex& index) const {
        static const Json none = Json::object();
        const auto& rows = sidebar_.comments();
        return index.row() >= 0 && index.row() < int(rows.size()) ? rows[size_t(index.row())] : none;
    }

    static QFont headerFont(const QFont& base) {
        QFont f = base;
        f.setPixelSize(11);
        f.setWeight(QFont::DemiBold);
        return f;
    }
    static QFont bodyFont(const QFont& base) {
        QFont f = base;
        f.setPixelSize(11);
        return f;
    }
    static int leftInset(const Json& row) { return row.value("reply", false) ? 18 : 6; }
    // The body wrapped to the width the list gives it (its width less 30, at least 80): at most
    // four lines, the fourth cut short with an ellipsis when more text follows.
    static QStringList bodyLines(const QFont& font, const QString& body, int listWidth) {
        // Used by both sizeHint and paint, which must pass the same font, body and width:
        // otherwise the number of lines painted would differ from the number the row's height was
        // made for.
        QStringList lines;
        if (body.isEmpty()) return lines;
        const QFont f = bodyFont(font);
        const QFontMetrics fm(f);
        // The 30 covers the deepest inset (18, for a reply) and the right margin of 6, with 6 to
        // spare, so a reply and a top-level comment wrap alike.
        const int width = std::max(listWidth - 30, 80);
        QTextLayout layout(body, f);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // Three lines are stored already, so this is the fourth and last. It takes all the
            // remaining text, not just what the layout put on this line, since elidedText adds the
            // ellipsis only when the text it is given is too wide.
            if (lines.size() == 3) {
                // The rest of the text on the last line, elided.
                QString rest = body.mid(line.textStart()).simplified();
                lines << fm.elidedText(rest, Qt::ElideRight, width);
                break;
            }
            lines << body.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return lines;
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Json& row = rowOf(index);
        const int listWidth = option.widget ? option.widget->width() : 200;
        const QStringList lines = bodyLines(option.font, Sidebar::commentBody(row), listWidth);
        // Must match the offsets in paint: 4 above the header, 2 between header and body, 4 at the
        // foot. With a header 14 high and two body lines of 14 the row is 4 + 14 + 2 + 28 + 4 = 52
        // high.
        int h = 4 + QFontMetrics(headerFont(option.font)).height();
        if (!lines.isEmpty()) h += 2 + int(lines.size()) * QFontMetrics(bodyFont(option.font)).lineSpacing();
        return QSize(listWidth, h + 4);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The invalid index keeps the base class from drawing item text under the text painted
        // below.
        QStyledItemDelegate::paint(p, option, QModelIndex());  // background and selection only
        if (option.state & QStyle::State_Selected) p->fillRect(option.rect, option.palette.highlight());
        const Json& row = rowOf(index);
        p->save();
        const int left = option.rect.left() + leftInset(row);
        const int right = option.rect.right() - 6;
        QFont hf = headerFont(option.font);
        QFontMetrics hm(hf);
        const QColor text = option.palette.color((option.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                         : QPalette::WindowText);
        // The comment's colour marks the row as a dot before its header; the header itself is in
        // the text colour, readable whatever the comment's colour (a yellow note on white).
        int headerLeft = left;
        // Without a readable colour there is no dot and the header starts at the inset itself.
        // With one it moves 13 to the right (8 for the dot, 5 for the gap), so a top-level header
        // starts at 19 instead of 6.
        if (auto c = colorFromHex(str(member(row, "color")))) {
            const int d = 8;
            const QRectF dot(left, option.rect.top() + 4 + (hm.height() - d) / 2.0, d, d);
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(QPen(QColor(0, 0, 0, 90), 0.75));
            p->setBrush(*c);
            p->drawEllipse(dot);
            headerLeft += d + 5;
        }
        p->setFont(hf);
        p->setPen(text);
        QRect header(headerLeft, option.rect.top() + 4, right - headerLeft, hm.height());
        p->drawText(header, Qt::AlignLeft | Qt::AlignVCenter,
                    hm.elidedText(Sidebar::commentHeader(row), Qt::ElideRight, header.width()));
        const QStringList lines = bodyLines(option.font, Sidebar::commentBody(row),
                                            option.widget ? option.widget->width() : option.rect.width());
        if (!lines.isEmpty()) {
            const QFont bf = bodyFont(option.font);
            const int spacing = QFontMetrics(bf).lineSpacing();
            p->setFont(bf);
            p->setPen(option.palette.color((option.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                   : QPalette::WindowText));
            // QRect::bottom() is the last row of pixels inside the rectangle, so the 1 steps past
            // the header and the 2 is the gap counted in sizeHint.
            int y = header.bottom() + 1 + 2;
            for (const QString& line : lines) {
                p->drawText(QRect(left, y, std::max(0, right - left), spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
                y += spacing;
            }
        }
        p->restore();
    }

private:
    const Sidebar& sidebar_;
};

// The comment list, with its context menu on the row under the pointer.
class CommentList : public QListWidget {
public:
    explicit CommentList(Sidebar& sidebar) : sidebar_(sidebar) {}

protected:
    void contextMenuEvent(QContextMenuEvent* e) override {
        QListWidgetItem* item = itemAt(viewport()->mapFrom(this, e->pos()));
        if (!item) return;
        QMenu* menu = sidebar_.commentMenu(row(item));
        if (!menu) return;
        // The menu is a child of the sidebar and popup() returns while it is still open. Deleting
        // it on close keeps used menus from piling up until the sidebar goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(e->globalPos());
    }
    void resizeEvent(QResizeEvent* e) override {
        QListWidget::resizeEvent(e);
        scheduleDelayedItemsLayout();  // wrapped heights follow the width
    }

private:
    Sidebar& sidebar_;
};

QToolButton* tabButton(const QString& symbolName, const QString& name) {
    auto* b = new QToolButton;
    b->setIcon(symbol(symbolName, name));
    b->setToolTip(name);
    b->setAccessibleName(name);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setFixedWidth(40);
    return b;
}

// Adds the items depth first, in the order of the outline. A null parent puts them at the top
// level of the tree; each recursive call passes the item just made as the parent of its children.
void addOutline(QTreeWidgetItem* parent, QTreeWidget* tree, const std::vector<OutlineItem>& items) {
    for (const OutlineItem& o : items) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, o.title);
        item->setToolTip(0, o.title);
        item->setData(0, kPageRole, o.page);
        if (o.target) item->setData(0, kTargetRole, *o.target);
        addOutline(item, tree, o.children);
    }
}

}  // namespace

Sidebar::Sidebar(MainWindowController& controller, ThumbnailService& thumbs)
    : controller_(controller), thumbs_(thumbs) {
    setObjectName("sidebar");
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);

    auto* tabRow = new QHBoxLayout;
    tabRow->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    tabRow->addStretch(1);
    // The position in this table becomes the button's id, which is cast to Tab on a click. The
    // order must stay that of the Tab enum.
    const std::pair<const char*, const char*> names[] = {
        {"rectangle.grid.1x2", "Pages"}, {"bookmark", "Bookmarks"}, {"text.bubble", "Comments"}};
    for (int i = 0; i < 3; ++i) {
        QToolButton* b = tabButton(QString::fromLatin1(names[i].first), QString::fromLatin1(names[i].second));
        tabs_->addButton(b, i);
        tabRow->addWidget(b);
    }
    tabRow->addStretch(1);
    tabs_->button(0)->setChecked(true);
    // idClicked answers to user clicks and not to setChecked, so setTab can check a button without
    // being called again.
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { setTab(Tab(id)); });
    column->addLayout(tabRow);

    // An empty host holds the strip's place in the column until showTab makes the strip.
    stripHost_ = new QWidget;
    stripHost_->setLayout(new QVBoxLayout);
    stripHost_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(stripHost_, 1);

    outline_ = new QTreeWidget;
    outline_->setObjectName("bookmarks");
    outline_->setColumnCount(1);
    outline_->setHeaderHidden(true);
    outline_->setFrameShape(QFrame::NoFrame);
    outline_->setTextElideMode(Qt::ElideRight);
    outline_->header()->setStretchLastSection(true);
    connect(outline_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { outlineClicked(item); });
    column->addWidget(outline_, 1);

    table_ = new CommentList(*this);
    table_->setObjectName("comments");
    table_->setFrameShape(QFrame::NoFrame);
    table_->setItemDelegate(new CommentDelegate(*this, table_));
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setResizeMode(QListView::Adjust);
    connect(table_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { commentClicked(table_->row(item)); });
    column->addWidget(table_, 1);

    // Kept out of the column layout so that it can lie over the empty view. Its position is
    // therefore set by hand in placeEmptyLabel.
    emptyLabel_ = new QLabel(this);
    emptyLabel_->setObjectName("sidebarEmpty");
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setForegroundRole(QPalette::PlaceholderText);
    emptyLabel_->hide();

    // Comes last because it touches all the widgets made above. tab_ starts as Pages, so this call
    // also makes the page strip.
    showTab();
}

Sidebar::~Sidebar() {
    // The strip is made with a null last argument and deleted here, before the QWidget destructor
    // deletes the child widgets, the strip's host among them.
    delete strip_;
}

// Serves clicks and calls from code alike. Choosing the tab already shown is not a no-op: it
// reloads that tab.
void Sidebar::setTab(Tab t) {
    tab_ = t;
    if (auto* b = tabs_->button(int(t))) b->setChecked(true);
    showTab();
}

void Sidebar::showTab() {
    // Runs once in the sidebar's life, so pagesToSelect is connected a single time however often
    // the tab is shown.
    if (tab_ == Pages && !strip_) {
        strip_ = new Organizer(controller_, thumbs_, Organizer::Layout::strip, nullptr);
        stripHost_->layout()->addWidget(strip_->view());
        connect(&controller_, &MainWindowController::pagesToSelect, strip_, &Organizer::select);
    }
    stripHost_->setVisible(tab_ == Pages);
    outline_->setVisible(tab_ == Bookmarks);
    table_->setVisible(tab_ == Comments);
    reload();
}

void Sidebar::reload() {
    emptyLabel_->hide();
    auto showEmpty = [this](const QString& text) {
        emptyLabel_->setText(text);
        // Placed after the text is set, because the label's height comes from its size hint.
        placeEmptyLabel();
        emptyLabel_->show();
        emptyLabel_->raise();
    };
    switch (tab_) {
        case Pages:
            if (strip_) strip_->reload();
            break;
        case Bookmarks: {
            // The tree is rebuilt from nothing, so items held from before are gone and opened
            // branches are closed again. Without a PDF the list is empty and the label shows.
            outline_->clear();
            const auto& pdf = controller_.document()->pdf();
            std::vector<OutlineItem> items = pdf ? pdf->outline() : std::vector<OutlineItem>();
            addOutline(nullptr, outline_, items);
            if (items.empty()) showEmpty(QStringLiteral("No bookmarks"));
            break;
        }
        case Comments:
            reloadComments();
            // The query may still be on its way here. An empty comments_ means "No comments" only
            // once it belongs to the current generation; until then the label stays hidden, and
            // applyComments calls reload when the answer turns out empty.
            if (commentsGeneration_ == controller_.document()->generation() && comments_.empty())
                showEmpty(QStringLiteral("No comments"));
            break;
    }
}

void Sidebar::placeEmptyLabel() {
    // Centred, 40 points below the tabs, no wider than the pane less 20.
    const int width = std::max(0, this->width() - 20);
    // A pane 240 wide gives a label 220 wide at x = 10. In a pane under 20 wide the width is held
    // at 0.
    emptyLabel_->setGeometry((this->width() - width) / 2, tabs_->button(0)->geometry().bottom() + 40, width,
                             emptyLabel_->sizeHint().height());
}

void Sidebar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeEmptyLabel();
}

void Sidebar::pageChanged() {
    // A strip that is not on screen is left alone; showTab reloads it when the Pages tab comes
    // back.
    if (tab_ == Pages && strip_) strip_->follow();
}

// Asks for the comments only when the rows held are of another generation than the document.
// commentsGeneration_ is set by a successful reply alone, so after a failure the next reload asks
// again.
void Sidebar::reloadComments() {
    PDFEditorDocument* doc = controller_.document();
    const int generation = doc->generation();
    if (generation == commentsGeneration_) return;
    // One question per version at a time.
    if (pendingGeneration_ == generation) return;
    pendingGeneration_ = generation;
    ++commentQueries_;
    doc->query(wire::cmd::annotsList, Json::object(),
               [self = QPointer<Sidebar>(this), generation](const EngineResult& r) {
                   if (!self) return;
                   // Clears only its own mark. If query 4 is on its way when the document moves to
                   // 5 and query 5 is sent, the reply to 4 must leave the mark at 5, or a further
                   // reload would ask for 5 twice.
                   if (self->pendingGeneration_ == generation) self->pendingGeneration_ = -1;
                   // A failure leaves the rows as they were; a reply for a version no longer shown
                   // would list comments (and references) of that older version.
                   if (!r.ok() || generation != self->controller_.document()->generation()) return;
                   const Json* annots = member(r.value(), "annots");
                   // A reply without "annots" counts as an empty list, so the generation is still
                   // marked as loaded.
                   self->applyComments(generation, annots ? *annots : Json::array());
               });
}

// Replaces the rows and the list items together, one item for each record and in the same order,
// whichever tab is shown. The items get only a tooltip; the delegate takes everything else from
// comments_.
void Sidebar::applyComments(int generation, const Json& annots) {
    commentsGeneration_ = generation;
    comments_ = threadComments(annots);
    table_->clear();
    for (const Json& row : comments_) {
        auto* item = new QListWidgetItem(table_);
        item->setToolTip(commentBody(row));
    }
    if (tab_ == Comments) {
        emptyLabel_->hide();
        // Shows the "No comments" label through reload. This does not loop, because
        // commentsGeneration_ was set above and reloadComments returns without a new query.
        if (comments_.empty()) reload();
    }
}

// For each top-level record the whole list is searched for its replies. With records 10, 11
// (answering 10), 12 (answering 11) and 13, the rows are 10, 11 as a reply, and 13; 12 is dropped
// because 11 is never taken as a parent.
std::vector<Json> Sidebar::threadComments(const Json& annots) {
    std::vector<Json> rows;
    if (!annots.is_array()) return rows;
    auto irtOf = [](const Json& r) -> std::optional<long long> {
        const Json* v = member(r, "irt");
        if (!v || v->is_null()) return 0;  // no "irt": a comment of its own
        // An "irt" that is present but unreadable gives nothing, which differs from 0 and matches
        // no xref, so such a record is neither a comment of its own nor a reply.
        return wholeNumber(r, "irt");
    };
    for (const Json& top : annots) {
        if (!top.is_object() || irtOf(top) != 0) continue;
        rows.push_back(top);
        std::optional<long long> xref = wholeNumber(top, "xref");
        // An xref of 0 must not be searched for: irtOf gives 0 for top-level records, so all the
        // others would be listed as its replies.
        if (!xref || *xref == 0) continue;
        for (const Json& r : annots) {
            if (!r.is_object() || &r == &top) continue;
            if (irtOf(r) == xref) {
                Json reply = r;
                reply["reply"] = true;
                rows.push_back(std::move(reply));
            }
        }
    }
    return rows;
}

// Subtypes outside the table are shown under their PDF name unchanged.
QString Sidebar::typeName(const QString& subtype) {
    static const std::pair<const char*, const char*> names[] = {
        {"Text", "Note"},   {"FreeText", "Text box"},       {"Square", "Rectangle"},          {"Circle", "Ellipse"},
        {"Ink", "Drawing"}, {"StrikeOut", "Strikethrough"}, {"FileAttachment", "Attachment"}, {"Screen", "Video"},
    };
    for (const auto& [pdf, shown] : names)
        if (subtype == QLatin1String(pdf)) return QString::fromLatin1(shown);
    return subtype;
}

QString Sidebar::commentHeader(const Json& row) {
    QString h = row.value("reply", false) ? QStringLiteral("↳ ") : QString();
    std::optional<long long> page = wholeNumber(row, "page");
    // Pages are 0-based in the record and 1-based on screen: page 2 with type "Text" and no author
    // reads "p.3 · Note". A missing or unreadable page reads "p.0".
    h += QStringLiteral("p.") + QString::number(page ? *page + 1 : 0);
    h += QStringLiteral(" · ") + typeName(str(member(row, "type")));
    const QString author = str(member(row, "author"));
    if (!author.isEmpty()) h += QStringLiteral(" · ") + author;
    return h;
}

// A comment without text falls back on its "video" entry when that is a string; otherwise the body
// is empty and the row is a header alone.
QString Sidebar::commentBody(const Json& row) {
    const QString contents = str(member(row, "contents"));
    if (!contents.isEmpty()) return contents;
    const Json* video = member(row, "video");
    if (video && video->is_string()) return str(video);
    return {};
}

// Checks the index alone; the generation is compared in commentTarget. The pointer leads into
// comments_ and holds only until applyComments replaces the vector.
const Json* Sidebar::currentRow(int row) const {
    if (row < 0 || row >= int(comments_.size())) return nullptr;
    return &comments_[size_t(row)];
}

void Sidebar::outlineClicked(QTreeWidgetItem* item) {
    if (!item) return;
    const auto& pdf = controller_.document()->pdf();
    const int page = item->data(0, kPageRole).toInt();
    if (!pdf || page < 0 || page >= pdf->pageCount()) return;  // a web link or another kind of action
    QVariant target = item->data(0, kTargetRole);
    if (target.isValid())
        controller_.pdfView()->goToPoint(page, target.toPointF());
    else
        controller_.pdfView()->goToPage(page);
}

// Does nothing unless the record has a page within the PDF and a readable rectangle, so the view,
// the mode and the inspector change together or not at all.
void Sidebar::commentClicked(int row) {
    const Json* record = currentRow(row);
    if (!record) return;
    const auto& pdf = controller_.document()->pdf();
    std::optional<long long> page = wholeNumber(*record, "page");
    if (!pdf || !page || *page < 0 || *page >= pdf->pageCount()) return;
    std::optional<PdfRect> rect = PdfRect::fromAny(member(*record, "rect"));
    if (!rect) return;
    const int p = int(*page);
    // A copy, because record points into comments_ and the calls below must not depend on that
    // vector staying as it is.
    Json data = *record;  // a reply's record carries its "reply" key along
    // In PDF page space y runs upward, so the smallest x with the largest y is the comment's top
    // left corner.
    controller_.pdfView()->goToPoint(p, QPointF(rect->minX(), rect->maxY()));
    if (controller_.inspector()->mode() != Mode::comment) controller_.setMode(Mode::comment);
    controller_.inspector()->load(Selection::annot(p, data));
    controller_.selectionChanged();
}

QMenu* Sidebar::commentMenu(int row) {
    if (!currentRow(row)) return nullptr;
    auto* menu = new QMenu(this);
    QPointer<Sidebar> self(this);
    // The action keeps the row number, not the record; the record is looked up again when the
    // command is chosen.
    menu->addAction(QStringLiteral("Reply…"), this, [self, row] {
        if (self) self->replyTo(row);
    });
    menu->addAction(QStringLiteral("Delete"), this, [self, row] {
        if (self) self->deleteComment(row);
    });
    return menu;
}

std::optional<Sidebar::CommentTarget> Sidebar::commentTarget(int row) {
    const Json* record = currentRow(row);
    if (!record) return std::nullopt;
    // Rows of an older version name its objects: read the list again first.
    if (commentsGeneration_ != controller_.document()->generation()) {
        QApplication::beep();
        reload();
        return std::nullopt;
    }
    std::optional<long long> page = wholeNumber(*record, "page");
    const Json* xref = member(*record, "xref");
    if (!page || !xref) return std::nullopt;
    // The page is a checked number, while the xref is passed on as the engine gave it. Both are
    // copies, so the target outlives a change of comments_.
    return CommentTarget{*page, *xref};
}

void Sidebar::replyTo(int row) {
    const std::optional<CommentTarget> target = commentTarget(row);
    if (!target) return;
    // The multi-line note field, as the inspector's Reply uses.
    std::optional<QString> text = WindowPanels::current().askNote(this, QStringLiteral("Reply"), QString());
    // Cancelling and a note of blanks alone both end here. Trimming serves this test only; the
    // text is sent as typed.
    if (!text || text->trimmed().isEmpty()) return;
    controller_.document()->edit(wire::cmd::annotsReply,
                                 Json{{"page", target->page},
                                      {"xref", target->xref},
                                      {"contents", text->toStdString()},
                                      {"author", controller_.inspector()->author().toStdString()}},
                                 QStringLiteral("Reply"));
}

// Deletes without asking first. The command takes a list of object numbers, so the single xref is
// wrapped in an array; replies to the comment are not named in it.
void Sidebar::deleteComment(int row) {
    const std::optional<CommentTarget> target = commentTarget(row);
    if (!target) return;
    controller_.document()->edit(wire::cmd::annotsDelete,
                                 Json{{"page", target->page}, {"xrefs", Json::array({target->xref})}},
                                 QStringLiteral("Delete Comment"));
}

}  // namespace orvik
