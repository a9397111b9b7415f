// The automation runner: while ORVIK_DEVSCRIPT names a JSON list of step objects, the first
// document window built runs those steps one after another on the GUI thread and writes what
// they do to standard error through DevScript::log. Each step's keys are handled in one fixed
// order (step_keys.cpp); a step waits while its document is busy, is tried again while the item it
// selects has not loaded yet, and "done" is logged after the last one (the application keeps
// running). A step file that is missing, unreadable or not a list of objects is reported with one
// line on standard error and nothing runs.
#pragma once

namespace orvik {
class MainWindowController;
}

namespace orvik::DevScript {

// Makes every document window built from now on offer itself to start(); set once at start-up.
void install();
// Starts the run on this window when the switch names a readable step file and no run has
// started yet in this process; at most once per process.
void start(MainWindowController* window);

}  // namespace orvik::DevScript
