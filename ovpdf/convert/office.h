// Word, PowerPoint and Excel files (and their open-document and iWork relatives) converted to PDF
// by LibreOffice in headless mode, with a profile of its own and a time limit.
#pragma once

#include <string>

namespace ovpdf {

class Request;

// True when the file name's extension is one LibreOffice converts.
bool isOfficeName(const std::string& path);

// Converts path and returns the path of the PDF it wrote inside workDir (a private folder the
// caller owns and removes). Throws Failure("convert") naming the file when LibreOffice is missing,
// fails or runs out of time.
std::string convertOfficeFile(Request& req, const std::string& path, const std::string& workDir);

}  // namespace ovpdf
