/*
 * Lets the user collect and order files, has the engine make one PDF of them and opens it as an
 * untitled document. The list is the only record of the files: each item holds its full path under
 * Qt::UserRole, and changes to the rows emit filesChanged, which leads to refresh() and the state
 * of the buttons. create() reads the paths, asks for passwords and calls the engine with a
 * temporary output path. The reply reaches finished(), which opens the result, deletes the
 * temporary file and closes the window. running_ stays true between the two and holds back a
 * second run.
 */
#include "tools/combine_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "base/alerts.h"
#include "base/dev_script.h"
#include "base/values.h"
#include "document/document_controller.h"
#include "engine/engine.h"
#include "inspector/controls.h"
#include "pdfview/pdf_doc.h"
#include "window/window_panels.h"
#include "wire/commands.h"

namespace orvik {

namespace {

// The list does not own its windows: they delete themselves on closing, which turns their QPointer
// null. Such entries stay until the next show() removes them, so readers have to skip nulls.
std::vector<QPointer<CombineWindow>>& windows() {
    static std::vector<QPointer<CombineWindow>> list;
    return list;
}

// Web addresses and other URLs that are not local are left out, so an empty result means the drag
// holds nothing this list can take.
QStringList localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime) return files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) files << url.toLocalFile();
    }
    return files;
}

// The file's extension in capitals at the row's right end, in the caption style.
class ExtensionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString ext = QFileInfo(index.data(Qt::UserRole).toString()).suffix().toUpper();
        const QFont font = textFont(TextRole::caption);
        // The 16 pixels are split into 8 on each side of the text. An extension 24 pixels wide
        // reserves 40: it ends 8 pixels from the row's edge and keeps 8 clear of the file name,
        // which the base class draws in the narrowed rectangle.
        const int room = ext.isEmpty() ? 0 : QFontMetrics(font).horizontalAdvance(ext) + 16;
        QStyleOptionViewItem rest(option);
        rest.rect.setRight(option.rect.right() - room);
        QStyledItemDelegate::paint(p, rest, index);
        if (ext.isEmpty()) return;
        p->save();
        p->setFont(font);
        p->setPen(option.state & QStyle::State_Selected ? option.palette.highlightedText().color() : secondaryColor());
        p->drawText(option.rect.adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, ext);
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        return {s.width(), std::max(s.height(), 26)};
    }
};

// Goes by content, so a PDF with a wrong extension is still found. The marker may stand anywhere
// in the first 1024 bytes, and a file that cannot be opened counts as no PDF.
bool looksLikePdf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(1024).contains("%PDF-");
}

// The password of each protected PDF among files, asked of the user until it opens the file;
// a file whose question is cancelled gets none (the engine then leaves it out, saying why).
Json askPasswords(const QStringList& files) {
    Json passwords = Json::object();
    std::map<QString, bool> asked;
    for (const QString& path : files) {
        // A path listed twice is asked about once; its single entry in passwords, keyed by the
        // path, serves both.
        if (asked[path] || !looksLikePdf(path)) continue;
        asked[path] = true;
        // Any other status, a damaged file included, raises no question here and is left for the
        // engine to report.
        if (PdfDoc::open(path).status != PdfDoc::OpenStatus::NeedsPassword) continue;
        QString message = QStringLiteral("Type the password that opens it. Without it, the file is left out.");
        for (;;) {
            const std::optional<QString> answer =
                Alerts::ask(QStringLiteral("“%1” is protected with a password").arg(QFileInfo(path).fileName()),
                            message, QString(), Alerts::Entry::password, QStringLiteral("Unlock"));
            if (!answer) break;
            // The answer is tried on the file before it is kept, so each password passed on has
            // opened its file once.
            if (PdfDoc::open(path, *answer).status == PdfDoc::OpenStatus::Ok) {
                passwords[path.toStdString()] = answer->toStdString();
                break;
            }
            // A script answers at once with nothing: asking again would never end.
            if (DevScript::active()) break;
            message = QStringLiteral("That password does not open it. Try again, or cancel to leave the file out.");
        }
    }
    return passwords;
}

}  // namespace

CombineList::CombineList(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("combineList"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // DragDrop rather than InternalMove, because files from outside have to be accepted as well as
    // rows moved within the list.
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    setIconSize(QSize(20, 20));
    setItemDelegate(new ExtensionDelegate(this));
    setFrameShape(QFrame::Box);
    connect(model(), &QAbstractItemModel::rowsMoved, this, &CombineList::filesChanged);
}

QStringList CombineList::files() const {
    QStringList list;
    for (int i = 0; i < count(); ++i) list << item(i)->data(Qt::UserRole).toString();
    return list;
}

void CombineList::insertFiles(const QStringList& files, int row) {
    // A row out of range, such as the -1 of a drop on empty space, means the end of the list.
    if (row < 0 || row > count()) row = count();
    QFileIconProvider icons;
    for (const QString& path : files) {
        const QFileInfo info(path);
        auto* item = new QListWidgetItem(icons.icon(info), info.fileName());
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
        // Items lack ItemIsDropEnabled, so a dragged row lands between others and cannot be
        // dropped onto one.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
        // Stepping row on keeps the given order: two files inserted at row 1 end up at rows 1 and
        // 2.
        insertItem(row++, item);
    }
    emit filesChanged();
}

void CombineList::dragEnterEvent(QDragEnterEvent* e) {
    if (e->source() == this) return QListWidget::dragEnterEvent(e);
    if (localFiles(e->mimeData()).isEmpty()) return e->ignore();
    // Files from outside are taken as a copy, so the program they come from is not told to move
    // them away.
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

void CombineList::dragMoveEvent(QDragMoveEvent* e) {
    if (e->source() == this) return QListWidget::dragMoveEvent(e);
    if (localFiles(e->mimeData()).isEmpty()) return e->ignore();
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

void CombineList::dropEvent(QDropEvent* e) {
    // A drag that began in this list is a reordering: the base class moves the items with their
    // stored paths, and no files are inserted.
    if (e->source() == this) {
        QListWidget::dropEvent(e);
        return emit filesChanged();
    }
    const QStringList files = localFiles(e->mimeData());
    if (files.isEmpty()) return e->ignore();
    const QPoint at = e->position().toPoint();
    const QModelIndex index = indexAt(at);
    int row = -1;
    // The lower half of a row means after it. For a row 2 that spans y 52 to 77 the centre is 64,
    // so a drop at 70 inserts at row 3 and one at 60 at row 2.
    if (index.isValid()) row = index.row() + (at.y() > visualRect(index).center().y() ? 1 : 0);
    insertFiles(files, row);
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

CombineWindow* CombineWindow::show(const QString& title, const QStringList& files) {
    auto* w = new CombineWindow(title);
    w->list_->insertFiles(files);
    auto& list = windows();
    list.erase(std::remove_if(list.begin(), list.end(), [](const QPointer<CombineWindow>& c) { return !c; }),
               list.end());
    list.push_back(w);
    // The static show() of this class hides the one of QWidget, so the base has to be named.
    w->QWidget::show();
    if (QScreen* s = w->screen()) {
        // Measured after showing, because the frame around the window has no reliable size before
        // that.
        QRect frame = w->frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        w->move(frame.topLeft());
    }
    w->raise();
    w->activateWindow();
    return w;
}

std::vector<CombineWindow*> CombineWindow::open() {
    std::vector<CombineWindow*> list;
    for (const QPointer<CombineWindow>& w : windows()) {
        if (w) list.push_back(w);
    }
    return list;
}

CombineWindow::CombineWindow(const QString& title) : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("combineWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setMinimumSize(480, 400);
    resize(560, 460);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->addWidget(makeLabel(title, TextRole::title3, LabelLook::bold));
    layout->addWidget(
        makeLabel(QStringLiteral("Drag files here or add them, then put them in order. Each becomes part of one PDF."),
                  TextRole::callout, LabelLook::secondary));
    list_ = new CombineList;
    layout->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(symbol(QStringLiteral("plus")), QStringLiteral("Add Files…"));
    add->setObjectName(QStringLiteral("combineAdd"));
    remove_ = new QPushButton(symbol(QStringLiteral("minus")), QStringLiteral("Remove"));
    remove_->setObjectName(QStringLiteral("combineRemove"));
    up_ = new QPushButton(symbol(QStringLiteral("arrow.up"), QStringLiteral("Move Up")), QString());
    up_->setObjectName(QStringLiteral("combineUp"));
    up_->setToolTip(QStringLiteral("Move Up"));
    down_ = new QPushButton(symbol(QStringLiteral("arrow.down"), QStringLiteral("Move Down")), QString());
    down_->setObjectName(QStringLiteral("combineDown"));
    down_->setToolTip(QStringLiteral("Move Down"));
    bookmarks_ = new QCheckBox(QStringLiteral("Bookmark each file"));
    bookmarks_->setObjectName(QStringLiteral("combineBookmarks"));
    bookmarks_->setChecked(true);
    for (QWidget* b : {static_cast<QWidget*>(add), static_cast<QWidget*>(remove_), static_cast<QWidget*>(up_),
                       static_cast<QWidget*>(down_)}) {
        buttons->addWidget(b);
    }
    buttons->addStretch();
    buttons->addWidget(bookmarks_);
    layout->addLayout(buttons);

    status_ = makeLabel(QString(), TextRole::caption, LabelLook::secondary);
    status_->setObjectName(QStringLiteral("combineStatus"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    auto* bottom = new QHBoxLayout;
    spinner_ = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 10);
    // The title decides the button's word: one that starts with "Combine" gives "Combine", any
    // other "Create PDF".
    action_ = new QPushButton(title.startsWith(QLatin1String("Combine")) ? QStringLiteral("Combine")
                                                                         : QStringLiteral("Create PDF"));
    action_->setObjectName(QStringLiteral("combineAction"));
    action_->setDefault(true);
    bottom->addWidget(spinner_);
    bottom->addStretch();
    bottom->addWidget(action_);
    layout->addLayout(bottom);

    QPointer<CombineWindow> self(this);
    connect(add, &QPushButton::clicked, this, [self] {
        if (self) self->add();
    });
    connect(remove_, &QPushButton::clicked, this, &CombineWindow::removeSelected);
    connect(up_, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(action_, &QPushButton::clicked, this, &CombineWindow::create);
    connect(list_, &CombineList::filesChanged, this, &CombineWindow::refresh);
    connect(list_, &QListWidget::itemSelectionChanged, this, &CombineWindow::refresh);
    // Comes last, since refresh() uses the list, the buttons, the label and the spinner, which all
    // have to exist by now.
    refresh();
}

bool CombineWindow::bookmarks() const {
    return bookmarks_->isChecked();
}

QString CombineWindow::status() const {
    return status_->text();
}

// Derives every state afresh from the list, the status text and running_, so it can be called at
// any time and any number of times. Code that changes running_ or the status text has to call it
// afterwards.
void CombineWindow::refresh() {
    const int selected = int(list_->selectedItems().size());
    remove_->setEnabled(selected > 0);
    // Exactly one row can be moved. The buttons stay enabled at the ends of the list too, where
    // moveSelected() does nothing.
    up_->setEnabled(selected == 1);
    down_->setEnabled(selected == 1);
    status_->setVisible(!status_->text().isEmpty());
    spinner_->setVisible(running_);
    action_->setEnabled(list_->count() > 0 && !running_);
}

void CombineWindow::add() {
    const QStringList files = WindowPanels::current().openFiles(
        this, QStringLiteral("PDFs, pictures, Word, PowerPoint, Excel, Keynote, Pages, Numbers, text and web pages."),
        FilePick::several, QString());
    if (!files.isEmpty()) list_->insertFiles(files);
}

void CombineWindow::removeSelected() {
    // Deleting an item also takes it out of the list. The loop runs over the copy that
    // selectedItems() returned, so the removals do not disturb it.
    for (QListWidgetItem* item : list_->selectedItems()) delete item;
    emit list_->filesChanged();
}

void CombineWindow::moveSelected(int by) {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (selected.size() != 1) return;
    const int row = list_->row(selected.front()), to = row + by;
    if (to < 0 || to >= list_->count()) return;
    // takeItem() hands the item over without deleting it, and to counts in the list without it:
    // moving row 2 of 4 down gives 3, which is the end of the remaining three.
    QListWidgetItem* item = list_->takeItem(row);
    list_->insertItem(to, item);
    // Taking a row out can shift the selection to a neighbour. Selecting only the moved item lets
    // repeated clicks carry the same file further.
    list_->clearSelection();
    item->setSelected(true);
    list_->setCurrentItem(item);
    emit list_->filesChanged();
}

void CombineWindow::create() {
    const QStringList files = list_->files();
    if (files.isEmpty() || running_) return;
    const Json passwords = askPasswords(files);
    running_ = true;
    const int n = int(files.size());
    status_->setText(QStringLiteral("Converting %1 file%2… Office files may take a moment.")
                         .arg(n)
                         .arg(n == 1 ? QString() : QStringLiteral("s")));
    refresh();
    // A fresh UUID in the name keeps runs from several windows from writing to the same temporary
    // file.
    const QString out =
        QDir::temp().filePath(QStringLiteral("Orvik-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                              QStringLiteral(".pdf"));
    QString name = QStringLiteral("Combined");
    if (n == 1) {
        const QFileInfo info(files.front());
        // Only the last extension is cut, so "report.v2.pdf" becomes "report.v2". A name like
        // ".env" has nothing before its dot and is used whole.
        name = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    }
    Json paths = Json::array();
    // The paths are copied into the call, so changes to the list while the engine works do not
    // affect this run.
    for (const QString& f : files) paths.push_back(f.toStdString());
    Json args{{"files", paths}, {"out", out.toStdString()}, {"bookmarks", bookmarks()}};
    if (!passwords.empty()) args["passwords"] = passwords;
    QPointer<CombineWindow> self(this);
    Engine::shared().call(wire::cmd::createFromFiles, args, [self, out, name](const EngineResult& r) {
        // The window may have been closed during the run. Nobody is left to open the result then,
        // so the temporary file is deleted here instead of in finished().
        if (!self) {
            QFile::remove(out);
            return;
        }
        self->finished(out, name, r.ok(), r.ok() ? QString() : r.failure().message, r.ok() ? r.value() : Json());
    });
}

void CombineWindow::finished(const QString& out, const QString& name, bool ok, const QString& failure,
                             const Json& reply) {
    // Reset before the outcome is looked at, so after a failure the window stays open with its
    // files and the button can be used again.
    running_ = false;
    status_->clear();
    refresh();
    if (!ok) {
        QFile::remove(out);
        return Alerts::error(failure, QStringLiteral("The PDF could not be made"), this);
    }
    QStringList lines;
    // A successful run can still have skipped files. Each entry becomes a line such as
    // "notes.docx: " and its error, with the folder cut from the path.
    if (const Json* failed = member(reply, "failed"); failed && failed->is_array()) {
        for (const Json& entry : *failed) {
            if (!entry.is_object()) continue;
            lines << QFileInfo(str(member(entry, "file"))).fileName() + QStringLiteral(": ") +
                         str(member(entry, "error"));
        }
    }
    // The new document keeps a copy of its own in its work folder.
    PDFEditorDocument* doc = DocumentController::shared().openUntitled(out, name);
    QFile::remove(out);
    if (!doc) return;
    // Shown over the new document's window, because this one closes right after.
    if (!lines.isEmpty()) Alerts::error(lines.join(u'\n'), QStringLiteral("Some files were left out"), doc->window());
    // Also deletes the window, through WA_DeleteOnClose, so nothing may use its members after the
    // event loop resumes.
    close();
}

}  // namespace orvik
