// One pass over one step of the automation runner: the step's keys in their fixed order, the
// values they read and what they tell the runner (the delay before the next step, a target that
// is not ready yet, a pass that ends early).
#pragma once

#include <QPointF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/values.h"

namespace orvik {

class MainWindowController;
class Overlay;

namespace devscript {

struct StepPass {
    const Json& step;
    MainWindowController& window;
    Overlay& overlay;
    // Seconds until the next step starts.
    double delay = 0.4;
    // A "select" found its layer not loaded yet or too few items in it.
    bool notReady = false;
    // "shot" took over the start of the next step, or "quit" ended the run: no later key runs.
    bool ended = false;
    // Starts the next step at once (index + 1, no delay).
    std::function<void()> startNext;
    // Holds the next step back until release() (work the step started that has not reached the
    // document yet, such as a poster frame on its way); release runs once.
    std::function<std::function<void()>()> hold;
};

// The keys in the order a pass handles them.
struct StepKey {
    const char* name;
    void (*handle)(StepPass& pass, const Json& value);
};
const std::vector<StepKey>& stepKeys();

// Value forms: a text (a JSON string); a whole number from num() truncated toward zero, none when
// it is not finite or does not fit an int; a list of such numbers (the elements that are none
// left out).
std::optional<QString> text(const Json& value);
std::optional<int> integer(const Json& value);
std::vector<int> integers(const Json& list);

// The keys, one function each (in the order of stepKeys()).
void mode(StepPass& p, const Json& v);
void tool(StepPass& p, const Json& v);
void wait(StepPass& p, const Json& v);
void select(StepPass& p, const Json& v);
void editText(StepPass& p, const Json& v);
void drag(StepPass& p, const Json& v);
void typeEditor(StepPass& p, const Json& v);
void key(StepPass& p, const Json& v);
void apply(StepPass& p, const Json& v);
void action(StepPass& p, const Json& v);
void optimizerPanel(StepPass& p, const Json& v);
void optimizerPreset(StepPass& p, const Json& v);
void optimizerClose(StepPass& p, const Json& v);
void optimizerSave(StepPass& p, const Json& v);
void sheetShot(StepPass& p, const Json& v);
void sheetButton(StepPass& p, const Json& v);
void selectPages(StepPass& p, const Json& v);
void organizer(StepPass& p, const Json& v);
void pageMenu(StepPass& p, const Json& v);
void field(StepPass& p, const Json& v);
void linkURL(StepPass& p, const Json& v);
void engine(StepPass& p, const Json& v);
void fill(StepPass& p, const Json& v);
void printTo(StepPass& p, const Json& v);
void combine(StepPass& p, const Json& v);
void undo(StepPass& p, const Json& v);
void redo(StepPass& p, const Json& v);
void search(StepPass& p, const Json& v);
void ocr(StepPass& p, const Json& v);
void shot(StepPass& p, const Json& v);
void save(StepPass& p, const Json& v);
void log(StepPass& p, const Json& v);
void quit(StepPass& p, const Json& v);

// A synthesised left-button drag on the overlay from one page-space point to another: one press,
// six moves evenly spaced in view space (the last on the end point) and one release, all with
// Shift when shift is set, handed straight to the overlay. Nothing when the page or the overlay's
// window is missing.
void dragOnOverlay(Overlay& overlay, int page, PdfPoint from, PdfPoint to, bool shift);

// The texts of the log lines whose form is the runner's own.
// An optional rectangle: "Optional((x, y, w, h))", each number with at least one decimal.
QString optionalRectText(const std::optional<PdfRect>& rect);
// Up to the first four texts as a list: ["a", "b \"c\""] (quote and backslash escaped).
QString quotedList(const std::vector<QString>& texts);
// The first n characters (as a reader counts them: a letter with its marks is one) of text.
QString firstCharacters(const QString& text, int n);

}  // namespace devscript
}  // namespace orvik
