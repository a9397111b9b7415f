// The inspector column of the window and what it asks of the window: tools, the palette's
// commands (the same commands and enabled rules as the menus), the page count and a link's file.
#include <QLayout>

#include "document/pdf_editor_document.h"
#include "inspector/inspector_host.h"
#include "inspector/inspector_view.h"
#include "inspector/tools_panel.h"
#include "pdfview/pdf_doc.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"
#include "window/organizer.h"
#include "window/window_panels.h"

namespace orvik {

namespace {

class WindowInspectorHost : public InspectorHost {
public:
    explicit WindowInspectorHost(MainWindowController& window) : window_(window) {}

    void setTool(Tool t) override { window_.setTool(t); }

    bool canRun(const ToolEntry& entry) const override {
        if (entry.organizer) return organizerAnswers(entry.command) && !window_.document()->busy();
        return ActionTable::shared().isEnabled(entry.command, entry.tag, &window_);
    }

    void run(const ToolEntry& entry) override {
        if (!entry.organizer) {
            ActionTable::shared().perform(entry.command, entry.tag, &window_);
        } else if (organizerAnswers(entry.command)) {
            QMetaObject::invokeMethod(window_.organizer(), entry.command.toLatin1().constData());
        }
    }

    int pageCount() const override {
        const auto& pdf = window_.document()->pdf();
        return pdf ? pdf->pageCount() : 0;
    }

    std::optional<QString> chooseLinkFile(QWidget* parent) override {
        const QStringList files = WindowPanels::current().openFiles(parent, QString(), FilePick::one, QString());
        if (files.isEmpty()) return std::nullopt;
        return files.first();
    }

private:
    // The page organiser answers its page actions by name (slots without arguments).
    bool organizerAnswers(const QString& method) const {
        const QObject* o = window_.organizer();
        return o && o->metaObject()->indexOfMethod((method + QStringLiteral("()")).toLatin1().constData()) >= 0;
    }

    MainWindowController& window_;
};

}  // namespace

void MainWindowController::buildInspector() {
    inspectorHost_ = std::make_unique<WindowInspectorHost>(*this);
    inspectorView_ = new InspectorView(inspector_, inspectorHost_.get(), inspectorPane_);
    inspectorPane_->layout()->addWidget(inspectorView_);
    connect(&ActionTable::shared(), &ActionTable::updated, inspectorView_->tools(), &ToolsPanel::refreshActions);
}

}  // namespace orvik
