// One input line through the request-line parser, then, for a line that would be dispatched, its
// arguments through the validators the commands use (those that touch no file).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "protocol/args.h"
#include "protocol/request_line.h"

namespace {

template <class F>
void tolerate(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
        // Failures are the expected answer to bad arguments.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    ovpdf::RequestLine r = ovpdf::parseRequestLine(line);
    if (r.kind != ovpdf::RequestLine::Kind::Dispatch) return 0;
    ovpdf::Args args(r.args);
    for (const char* key : {"page", "pages", "rect", "point", "color", "matrix", "mode", "title", "dpi", "angle"}) {
        tolerate([&] { args.string(key); });
        tolerate([&] { args.optString(key); });
        tolerate([&] { args.boolean(key, false); });
        tolerate([&] { args.number(key); });
        tolerate([&] { args.integer(key); });
        tolerate([&] { args.optInteger(key); });
        tolerate([&] { args.page(key, 5); });
        tolerate([&] { args.pages(key, 5); });
        tolerate([&] { args.box(key); });
        tolerate([&] { args.point(key); });
        tolerate([&] { args.hex(key); });
        tolerate([&] { args.optHex(key); });
        tolerate([&] { args.matrix(key); });
        tolerate([&] { args.oneOf(key, {"layout", "flow"}); });
        tolerate([&] { args.array(key); });
        tolerate([&] { args.object(key); });
    }
    args.scrubPassword();
    return 0;
}
