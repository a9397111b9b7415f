// Words with their boxes as poppler's `pdftotext -bbox` reports them, for tests that check where
// text landed on the page.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "fixtures/pdf_builder.h"

namespace enginetest {

struct Word {
    std::string text;
    double x0, y0, x1, y1;  // PDF space (y up) on a page pageHeight points high
};

inline std::vector<Word> pdfWords(const std::string& pdf, int page = 0, double pageHeight = 792) {
    std::string html =
        fixtures::runCommand("pdftotext -q -bbox -f " + std::to_string(page + 1) + " -l " + std::to_string(page + 1) +
                             " " + fixtures::shellQuote(pdf) + " - 2>/dev/null");
    std::vector<Word> out;
    std::regex re(R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        out.push_back(
            {m[5], std::stod(m[1]), pageHeight - std::stod(m[4]), std::stod(m[3]), pageHeight - std::stod(m[2])});
    }
    return out;
}

}  // namespace enginetest
