// The start window: the application's icon and name, three action cards ("Open a PDF", "Create
// PDF", "Combine Files") and the five most recent files.
#pragma once

#include <QMainWindow>
#include <QWidget>

class QVBoxLayout;

namespace orvik {

class HomeView : public QWidget {
    Q_OBJECT
public:
    explicit HomeView(QWidget* parent = nullptr);
    // Rebuilds the recent list from the recent documents (done each time the window is shown).
    void reloadRecent();

signals:
    void openPdf();
    void createPdf();
    void combineFiles();
    void openRecent(const QString& path);

private:
    QVBoxLayout* recent_ = nullptr;
};

// The window around HomeView: 620 x 420, not resizable, kept for the whole session.
class HomeWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit HomeWindow(QWidget* parent = nullptr);
    HomeView* view() const { return view_; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    HomeView* view_;
};

}  // namespace orvik
