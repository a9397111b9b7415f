// A stand-in engine for the engine client's own tests. It reads request lines and answers by the
// request's "cmd", so each test case chooses the behaviour it needs:
//   echo      success with {"cmd": cmd, "args": args}
//   hold      no answer yet; the next "flush2" answers it and itself in one write
//   flush2    see hold
//   split     the success reply written in three pieces, 60 ms apart
//   junk      noise lines (not JSON, not an object, string id, unknown id), then the reply
//   noresult  {"id": id, "ok": true}
//   barefail  {"id": id, "ok": false}
//   fail      failure with args.error / args.code
//   silent    never answers
//   slow      answers after args.ms milliseconds
//   exit      exits with status 3 without answering
//   replyexit answers, then exits at once
//   stderr    writes args.text to standard error, then answers
// With a file name as its first argument it appends every line it receives to that file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

using json = nlohmann::json;

namespace {

void put(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(1, s.data() + off, s.size() - off);
        if (n <= 0) std::exit(1);
        off += size_t(n);
    }
}

std::string ok(const json& id, const json& result) {
    return json{{"id", id}, {"ok", true}, {"result", result}}.dump() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::ofstream log;
    if (argc > 1) log.open(argv[1], std::ios::app);
    std::string line;
    std::string held;
    while (std::getline(std::cin, line)) {
        if (log.is_open()) log << line << "\n" << std::flush;
        json req = json::parse(line, nullptr, false);
        if (req.is_discarded() || !req.is_object()) continue;
        if (req.value("cmd", "") == "quit") return 0;
        json id = req.value("id", json());
        std::string cmd = req.value("cmd", "");
        json args = req.value("args", json::object());
        json echo = {{"cmd", cmd}, {"args", args}};
        if (cmd == "echo") {
            put(ok(id, echo));
        } else if (cmd == "hold") {
            held = ok(id, echo);
        } else if (cmd == "flush2") {
            put(held + ok(id, echo));
            held.clear();
        } else if (cmd == "split") {
            std::string r = ok(id, echo);
            size_t a = r.size() / 3, b = 2 * r.size() / 3;
            put(r.substr(0, a));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            put(r.substr(a, b - a));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            put(r.substr(b));
        } else if (cmd == "junk") {
            put("warning: something the engine printed\n\n[1,2,3]\n");
            put(json{{"id", id.dump()}, {"ok", true}, {"result", {{"wrong", true}}}}.dump() + "\n");
            put(json{{"id", 999999}, {"ok", true}}.dump() + "\n");
            put("{\"id\": 1e400, \"ok\": true}\n");
            put(ok(id, echo));
        } else if (cmd == "noresult") {
            put(json{{"id", id}, {"ok", true}}.dump() + "\n");
        } else if (cmd == "barefail") {
            put(json{{"id", id}, {"ok", false}}.dump() + "\n");
        } else if (cmd == "fail") {
            put(json{{"id", id}, {"ok", false}, {"error", args.value("error", "")}, {"code", args.value("code", "")}}
                    .dump() +
                "\n");
        } else if (cmd == "silent") {
        } else if (cmd == "slow") {
            std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 1000)));
            put(ok(id, echo));
        } else if (cmd == "exit") {
            return 3;
        } else if (cmd == "replyexit") {
            put(ok(id, echo));
            return 0;
        } else if (cmd == "stderr") {
            std::string t = args.value("text", "");
            (void)!::write(2, t.data(), t.size());
            put(ok(id, echo));
        }
    }
    return 0;
}
