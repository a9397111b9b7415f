// The strings of a PDF that an edit of its pages must leave as they were: the document's /Info
// entries, the page-label prefixes and the outline titles. Read with qpdf, so a string MuPDF
// decrypted or encrypted wrongly while editing shows up as a difference instead of passing
// unnoticed through MuPDF's own reading of its own output.
#pragma once

#include <map>
#include <set>
#include <string>

namespace ovpdf {

struct KeptStrings {
    std::map<std::string, std::string> info;  // key -> UTF-8 value, string entries only
    std::set<std::string> labelPrefixes;
    std::set<std::string> outlineTitles;
};

// Throws qpdf's exceptions when path cannot be read.
KeptStrings readKeptStrings(const std::string& path, const std::string& password);

// What in `written` differs from `source` ("" when nothing): an /Info entry not named in
// `editedInfo` whose value changed or vanished, or a label prefix or outline title that the source
// does not have. Labels and outline items may be dropped (pages deleted), never altered.
std::string keptStringsDiffer(const KeptStrings& source, const KeptStrings& written,
                              const std::set<std::string>& editedInfo);

}  // namespace ovpdf
