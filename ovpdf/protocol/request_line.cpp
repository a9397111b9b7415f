/*
 * Turns one input line into a decision and runs nothing itself. The line is parsed as JSON, and a
 * failed parse gets one more try after lone surrogate escapes are replaced. The id is then checked
 * before the command and arguments, because a failure reply can only be addressed once the id is
 * known. A command is dispatched only if the registry finds its name, so handlers must be
 * registered before lines are parsed.
 */
#include "protocol/request_line.h"

#include "pdfcore/strings.h"
#include "protocol/args.h"
#include "protocol/failure.h"
#include "protocol/registry.h"

namespace ovpdf {
namespace {

// Gives -1 when fewer than four characters remain or one is not a hex digit; "00e9" gives 233. As
// -1 lies outside both surrogate ranges, a malformed escape is never taken for a surrogate.
int hexValue(std::string_view s, size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (size_t k = at; k < at + 4; ++k) {
        char c = s[k];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// JSON escapes of unpaired surrogates ("\ud800" alone) make the whole line unreadable to the
// parser, so the request could not even be answered. They become U+FFFF, a non-character that the
// arguments holding text refuse with a sentence naming the argument.
std::string markLoneSurrogates(std::string_view line, bool& changed) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        if (line[i + 1] != 'u') {
            out += line.substr(i, 2);
            ++i;
            continue;
        }
        int v = hexValue(line, i + 2);
        bool high = v >= 0xD800 && v <= 0xDBFF, low = v >= 0xDC00 && v <= 0xDFFF;
        // A valid pair takes 12 characters, so its last one is at i + 11; the pair is copied
        // untouched.
        if (high && i + 11 < line.size() && line.substr(i + 6, 2) == "\\u") {
            int w = hexValue(line, i + 8);
            if (w >= 0xDC00 && w <= 0xDFFF) {
                out += line.substr(i, 12);
                i += 11;
                continue;
            }
        }
        if (high || low) {
            out += "\\uFFFF";
            changed = true;
        } else {
            out += line.substr(i, v >= 0 ? 6 : 2);
        }
        i += v >= 0 ? 5 : 1;
    }
    return out;
}

}  // namespace

RequestLine parseRequestLine(std::string_view line) {
    RequestLine r;
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return r;
    json j = json::parse(line.begin(), line.end(), nullptr, false);
    // Lines that parse at once are never rewritten, and a line broken for another reason, with
    // nothing replaced, is not parsed again.
    if (j.is_discarded() && line.find("\\u") != std::string_view::npos) {
        bool changed = false;
        std::string marked = markLoneSurrogates(line, changed);
        if (changed) j = json::parse(marked.begin(), marked.end(), nullptr, false);
    }
    if (j.is_discarded() || !j.is_object()) {
        r.log = "bad line (" + std::to_string(line.size()) + " bytes)";
        return r;
    }
    auto idIt = j.find("id");
    auto cmdIt = j.find("cmd");
    if (idIt == j.end()) {
        if (cmdIt != j.end() && cmdIt->is_string() && *cmdIt == wire::quit)
            r.kind = RequestLine::Kind::Quit;
        else
            r.log = "request without an id ignored";
        return r;
    }
    if (!Args::isIntegral(*idIt)) {
        r.log = "request with a malformed id ignored";
        return r;
    }
    r.id = idIt->is_number_integer() ? idIt->get<int64_t>() : int64_t(idIt->get<double>());
    // Failure is the preset from here on, so the early returns below need only a message; the last
    // step switches to Dispatch and clears the code.
    r.kind = RequestLine::Kind::Fail;
    r.code = code::badRequest;
    if (cmdIt == j.end() || !cmdIt->is_string()) {
        r.message = "The request has no command.";
        return r;
    }
    std::string name = cmdIt->get<std::string>();
    json args = json::object();
    if (auto a = j.find("args"); a != j.end() && !a->is_null()) {
        if (!a->is_object()) {
            r.message = "The request's arguments are not an object.";
            return r;
        }
        args = std::move(*a);
    }
    if (!Registry::instance().find(name)) {
        r.code = code::unknownCommand;
        r.message = "The PDF engine does not know the command " + quote(pdfcore::sanitizeUtf8(name)) + ".";
        return r;
    }
    r.kind = RequestLine::Kind::Dispatch;
    r.code.clear();
    r.cmd = std::move(name);
    r.args = std::move(args);
    return r;
}

}  // namespace ovpdf
