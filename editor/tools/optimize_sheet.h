// The Reduce File Size dialog: what the file is made of (the engine's audit), a quality level and
// six switches; "Reduce" makes the reduced file the document's next version with one undo step.
// "Save as Optimized PDF…" leads on to the detailed dialog. A sheet on the document window.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "base/json.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace orvik {

class MainWindowController;

class OptimizeModel : public QObject {
    Q_OBJECT
public:
    std::optional<Json> audit;  // the last answer of "optimize.audit"
    QString auditProblem;       // why no audit could be read, while none has come
    QString preset = QStringLiteral("balanced");
    bool images = true;
    bool fonts = true;
    bool metadata = false;
    bool thumbnails = true;
    bool attachments = false;
    bool gray = false;
    QString result;
    bool running = false;

    // The arguments of "optimize.run" for the current choices.
    Json runArgs() const;
    void notify() { emit changed(); }

signals:
    void changed();
};

class OptimizeView : public QWidget {
    Q_OBJECT
public:
    OptimizeView(OptimizeModel* model, std::function<void()> close, std::function<void()> more,
                 std::function<void()> run, QWidget* parent = nullptr);

private:
    void refresh();

    OptimizeModel* model_;
    QLabel* total_;
    QLabel* parts_;
    QProgressBar* auditBusy_;
    QButtonGroup* quality_;
    std::vector<std::pair<QCheckBox*, bool OptimizeModel::*>> switches_;
    QLabel* result_;
    QProgressBar* runBusy_;
    QPushButton* more_;
    QPushButton* reduce_;
};

class OptimizeSheet {
public:
    static void show(MainWindowController* controller);
    // (1 − after ÷ before) × 100 rounded to the nearest whole number, halves away from zero; 0 when
    // before is not above 0.
    static long long reductionPercent(double before, double after);
    // The outcome line of a run that turned before bytes into after bytes.
    static QString resultLine(double before, double after);
};

}  // namespace orvik
