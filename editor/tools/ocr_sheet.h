// The Recognise Text dialog: which pages, which language, whether pages that already have text are
// skipped; "Recognise" reads the pages on a worker thread, shows progress, and sends every line
// in one "ocr.apply" edit (one version, one undo step). A sheet on the document window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace orvik {

class MainWindowController;

// The dialog's state, made fresh for each opening.
class OCRModel : public QObject {
    Q_OBJECT
public:
    // The shared stop flag of the running worker (if any) is set when the model goes.
    ~OCRModel() override;

    int scope = 1;  // 0 this page, 1 all pages, 2 the pages typed in range
    QString range;
    int language = 0;  // 0 Arabic and English, 1 English, 2 Arabic
    bool skipText = true;
    double progress = 0;
    QString status;
    bool running = false;
    // Set by Stop and Close; read by the worker between pages and by Tesseract inside a page.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

    // Every change of a field above is followed by changed() (the panel shows it).
    void notify() { emit changed(); }

signals:
    void changed();
};

// The panel: shows the model and writes the user's choices into it.
class OCRView : public QWidget {
    Q_OBJECT
public:
    OCRView(OCRModel* model, std::function<void()> close, std::function<void()> run, QWidget* parent = nullptr);

private:
    void refresh();

    OCRModel* model_;
    QButtonGroup* scope_;
    QLineEdit* range_;
    QComboBox* language_;
    QCheckBox* skip_;
    QProgressBar* progress_;
    QLabel* status_;
    QPushButton* close_;
    QPushButton* run_;
};

class OCRSheet {
public:
    // Opens the dialog on the controller's window.
    static void show(MainWindowController* controller);
    // The recognition languages of a language choice ("ar-SA", "en-US").
    static QStringList languages(int choice);
};

}  // namespace orvik
