// The structural stages of an optimised save, as edits of the qpdf document: discarding objects and
// user data, taking fonts out, and cleaning up bookmarks, links, destinations and resources.
// Each stage records what it removed (for the report) and what it left undone (notes).
#pragma once

#include <wire/opt_settings.h>

#include <string>
#include <vector>

class QPDF;

namespace ovpdf {

struct StageLog {
    std::vector<std::string> removed;  // "bookmarks", "JavaScript", ... in the order removed
    std::vector<std::string> notes;
    int unembedded = 0;
    int subset = 0;                  // font programs cut down to the glyphs drawn
    long long subsetSaved = 0;       // bytes that saved
    bool hiddenContentGone = false;  // no content of a hidden layer is left (layer_stage.h)
    bool changed = false;            // something the user asked to take out was taken out

    void took(const std::string& what);
    void note(const std::string& text);
};

// objects.* and user.*
void discardObjects(QPDF& q, const wire::OptObjects& objects, const wire::OptUser& user, StageLog& log);

// fonts.unembed (subsetting is font_subset_stage.h).
void fontStage(QPDF& q, const wire::OptFonts& fonts, StageLog& log);

// clean.bad_bookmarks, bad_links, unused_dests, optimize_content.
void cleanStructure(QPDF& q, const wire::OptClean& clean, StageLog& log);

}  // namespace ovpdf
