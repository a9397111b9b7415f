// Opening a file with qpdf: warnings suppressed (they are collected, never printed), the password
// tried as UTF-8 and then as Latin-1 bytes. A QPDF object belongs to one thread.
#pragma once

#include <memory>
#include <qpdf/QPDF.hh>
#include <string>

namespace ovpdf {

class Request;

// Throws qpdf's own exceptions. With inMemory a file of up to 256 MiB is read whole first and
// parsed from memory: qpdf seeks its input before nearly every object it reads, a system call each
// on a file, which is up to half the time of a whole-file rewrite.
std::unique_ptr<QPDF> openQpdf(const std::string& path, const std::string& password, bool inMemory = false);

// Opens a request's source file with the engine's failure sentences: a missing or wrong password
// gives "password", a file qpdf cannot read as a PDF at all gives "open".
std::unique_ptr<QPDF> openQpdfSource(const std::string& path, const std::string& password, bool inMemory = false);

// Moves the warnings qpdf collected while reading or writing into the request's log lines.
void takeQpdfWarnings(Request& req, QPDF& q);

}  // namespace ovpdf
