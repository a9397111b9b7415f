// The six panels of the optimised-save dialog. Each is built once for its dialog and refreshed from
// the model after every change (never rebuilt, so focus and half-typed text survive); each control
// writes exactly one field of the settings.
#pragma once

#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "optimize/optimized_save_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QStackedWidget;

namespace orvik {

class IntField;
class ReportTable;

class OptPanelPage : public QWidget {
public:
    explicit OptPanelPage(OptimizedSaveModel* model, QWidget* parent = nullptr) : QWidget(parent), model_(model) {}
    // Shows the model's current state.
    virtual void refresh() = 0;

protected:
    OptimizedSaveModel* model_;
};

// A pop-up's entries: the text shown and the text stored in the field.
using PopUpEntries = std::vector<std::pair<const char*, const char*>>;
// A pop-up with its label before it, the two fixed at width; the menu is returned in *menu, and
// write stores the picked entry's text in its one field when the user picks an entry.
using TextWrite = std::function<void(wire::OptSettings&, const std::string&)>;
QWidget* popUp(OptimizedSaveModel* model, const QString& label, int width, const PopUpEntries& entries, TextWrite write,
               QComboBox** menu);
// Shows the entry storing value, or no entry for a text that matches none.
void showStored(QComboBox* menu, const std::string& value);

// "Images": the master switch, a box per kind of picture and "only if smaller".
class ImagesPanel : public OptPanelPage {
public:
    explicit ImagesPanel(OptimizedSaveModel* model);
    void refresh() override;

    struct KindBox {
        QWidget* box;
        QComboBox *method, *compression, *quality;
        IntField *ppi, *above;
        QWidget* resolution;  // the fields and their texts, off while the method is "off"
    };
    const KindBox& kind(int i) const { return kinds_[i]; }

private:
    KindBox makeKind(const QString& title, wire::OptImageKind wire::OptImages::*kind, bool mono);
    QCheckBox *enabled_, *onlySmaller_;
    QWidget* group_;
    std::vector<KindBox> kinds_;
    std::vector<wire::OptImageKind wire::OptImages::*> members_;
};

// A column of switches (with the "Object compression:" pop-up first for "Clean Up").
class SwitchesPanel : public OptPanelPage {
public:
    struct Row {
        const char* label;
        const char* hint;  // "" for none
        OptField<bool> field;
    };
    static const std::vector<Row>& objectRows();
    static const std::vector<Row>& userRows();
    static const std::vector<Row>& cleanRows();

    SwitchesPanel(OptimizedSaveModel* model, const std::vector<Row>& rows, bool withCompression);
    void refresh() override;
    QCheckBox* box(int i) const { return boxes_[i]; }
    QComboBox* compression() const { return compression_; }

private:
    const std::vector<Row>& rows_;
    std::vector<QCheckBox*> boxes_;
    QComboBox* compression_ = nullptr;
};

// "Fonts": the subset switch and the table of embedded fonts with their "Unembed" checkboxes.
class FontsPanel : public OptPanelPage {
public:
    explicit FontsPanel(OptimizedSaveModel* model);
    void refresh() override;
    QCheckBox* subset() const { return subset_; }
    // The rows' checkboxes, in the report's order (empty until the report arrives).
    const std::vector<QCheckBox*>& unembedBoxes() const { return unembed_; }

private:
    void build();
    QCheckBox* subset_;
    QStackedWidget* state_;
    QLabel *none_, *failed_;
    QWidget* tableHolder_;
    ReportTable* table_ = nullptr;
    std::vector<QCheckBox*> unembed_;
    std::vector<QString> names_;
};

// "Audit Space Usage": the rows of the space report with their bytes and shares, and the total.
class SpacePanel : public OptPanelPage {
public:
    explicit SpacePanel(OptimizedSaveModel* model);
    void refresh() override;

private:
    void build();
    QStackedWidget* state_;
    QLabel* failed_;
    QWidget* tableHolder_;
    bool built_ = false;
};

// Puts the settings' names out of the unembed list or at its end (each name at most once).
std::vector<std::string> toggledUnembed(std::vector<std::string> list, const std::string& name, bool on);

}  // namespace orvik
