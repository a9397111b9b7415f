// Small helpers the engine tests share: checked requests, independent readers run as commands, and
// checks for leftovers of the temporary-file protocol.
#pragma once

#include <string>
#include <vector>

#include "engine_process.h"

namespace enginetest {

// The "result" of cmd; a reply that is not ok fails the current test, showing the command, the
// reply and the engine's error output.
json okResult(EngineProcess& engine, const wire::Command& cmd, const json& args);

// Runs the edit cmd from src to dst (checked as okResult) and returns dst; result, when given,
// receives the reply's result.
std::string editTo(EngineProcess& engine, const wire::Command& cmd, json args, const std::string& src,
                   const std::string& dst, json* result = nullptr);

// The "style" of a plain 12 pt black Liberation Sans text box, left aligned, as "text.add" takes it.
json plainTextStyle();

// Exit status of a shell command line (output discarded).
int exitStatus(const std::string& commandLine);

// qpdf's verdict: 0 the file needs a password to open, 2 it is not encrypted, 3 it is encrypted but
// opens without one.
int qpdfRequiresPassword(const std::string& path);

// `pdftotext` of the whole file ("" when it fails), with the open password when given.
std::string pdfText(const std::string& path, const std::string& password = {});

// The value of one `pdfinfo` field ("Title", "Author", "Pages", ...); nullopt-like "<none>" when
// the field is absent.
std::string pdfInfoField(const std::string& path, const std::string& field, const std::string& password = {});

// A command that writes a PDF from "src" to "dst", with the other arguments it needs for a three-page
// source whose pages hold text, and whether its output keeps the source's encryption.
struct Writer {
    wire::Command cmd;
    json extra;
    bool keepsEncryption;
};

// One request of every kind that writes (edits, the final and optimised saves, the removal of
// encryption); picture is a JPEG for "images.insert".
std::vector<Writer> everyWriter(const std::string& picture);

// Names in dir that look like the engine's temporary files.
std::vector<std::string> tempLeftovers(const std::string& dir);

}  // namespace enginetest
