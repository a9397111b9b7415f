#include "protocol/request_line.h"

#include "pdfcore/strings.h"
#include "protocol/args.h"
#include "protocol/failure.h"
#include "protocol/registry.h"

namespace ovpdf {

RequestLine parseRequestLine(std::string_view line) {
    RequestLine r;
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return r;
    json j = json::parse(line.begin(), line.end(), nullptr, false);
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
