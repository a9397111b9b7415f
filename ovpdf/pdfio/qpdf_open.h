// Opening a file with qpdf: warnings suppressed and collected, the password tried as UTF-8 and
// then as Latin-1 bytes. A QPDF object belongs to one thread.
#pragma once

#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

namespace ovpdf {

std::unique_ptr<QPDF> openQpdf(const std::string& path, const std::string& password);

}  // namespace ovpdf
