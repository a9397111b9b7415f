// The input files of the end-to-end cases, written at test time and named by recipe in each case's
// expectations ("report", "form", "scan", "png", "jpeg", "text", "docx", "video", "locked", "folder").
#pragma once

#include <string>

namespace e2e {

// A three-page report: a title, two paragraphs, a red rectangle and a picture on page 1, one
// paragraph on each of pages 2 and 3 (page 3 names a web address, not yet a link).
void writeReport(const std::string& path);
// A scanned page: text drawn at 150 dpi by pdftoppm, wrapped as a picture-only PDF by img2pdf.
void writeScan(const std::string& path, const std::string& scratchDir);
// Writes the input called recipe at path; false for an unknown recipe.
bool writeFixture(const std::string& recipe, const std::string& path, const std::string& scratchDir);

}  // namespace e2e
