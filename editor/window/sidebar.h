// The window's left pane: three tabs, "Pages" (the compact page strip), "Bookmarks" (the PDF's
// outline; a click goes to the bookmark's destination) and "Comments" (every annotation of the
// document from the engine, replies one level under the comment they answer; a click selects the
// comment on its page, the context menu offers "Reply…" and "Delete"). The comment list is asked
// for once per document generation.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "base/json.h"

class QButtonGroup;
class QLabel;
class QListWidget;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvik {

class MainWindowController;
class Organizer;
class ThumbnailService;

class Sidebar : public QWidget {
    Q_OBJECT
public:
    enum Tab { Pages = 0, Bookmarks = 1, Comments = 2 };

    Sidebar(MainWindowController& controller, ThumbnailService& thumbs);
    ~Sidebar() override;

    // Refreshes the tab shown (after every document change).
    void reload();
    // The page view moved: the strip follows its page.
    void pageChanged();

    Tab tab() const { return tab_; }
    void setTab(Tab t);

    // The page strip, made the first time the Pages tab shows (null before).
    Organizer* strip() const { return strip_; }
    QTreeWidget* outlineView() const { return outline_; }
    QListWidget* commentList() const { return table_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    const std::vector<Json>& comments() const { return comments_; }
    int commentsGeneration() const { return commentsGeneration_; }
    // "annots.list" queries sent (tests check that the cache holds).
    int commentQueries() const { return commentQueries_; }

    // Clicking a bookmark (an item of the outline view) and a comment row.
    void outlineClicked(QTreeWidgetItem* item);
    void commentClicked(int row);
    // The comment context menu's two commands, for a row.
    void replyTo(int row);
    void deleteComment(int row);
    // The comment context menu for a row (null when the row does not exist); the caller owns it.
    QMenu* commentMenu(int row);

    // The rows shown for the whole-document annotation list "annots": the top-level records in the
    // engine's order, each followed by copies of its direct replies marked "reply": true. Replies
    // to replies and replies whose parent is missing are left out.
    static std::vector<Json> threadComments(const Json& annots);
    // A row's one-line header ("↳ " for replies, "p.N · Type · author") and its body text.
    static QString commentHeader(const Json& row);
    static QString commentBody(const Json& row);
    // The name shown for a PDF annotation subtype.
    static QString typeName(const QString& subtype);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void showTab();
    void placeEmptyLabel();
    void reloadComments();
    void applyComments(int generation, const Json& annots);
    // The row's record when the row exists and the rows belong to the shown version.
    const Json* currentRow(int row) const;
    // The page and object number a comment row's reply or deletion names; nothing (after a beep and a
    // reload) when the rows are of an older version.
    struct CommentTarget {
        long long page;
        Json xref;
    };
    std::optional<CommentTarget> commentTarget(int row);

    MainWindowController& controller_;
    ThumbnailService& thumbs_;
    Tab tab_ = Pages;
    QButtonGroup* tabs_ = nullptr;
    QWidget* stripHost_ = nullptr;
    Organizer* strip_ = nullptr;
    QTreeWidget* outline_ = nullptr;
    QListWidget* table_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    std::vector<Json> comments_;
    int commentsGeneration_ = -1;
    int pendingGeneration_ = -1;  // the generation of the query on its way, -1 for none
    int commentQueries_ = 0;
};

}  // namespace orvik
