// The engine client against a stand-in engine whose behaviour each request chooses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/engine.h"
#include "test_util.h"

using orvik::Engine;
using orvik::EngineError;
using orvik::EngineResult;
using orvik::Json;

// The stand-in engine's vocabulary (fake_engine/fake_engine.cpp): names outside the catalogue, so
// each is spelt out here once; "unknown" is a name no engine knows.
namespace fake {
// These are wire::Command values like the catalogue's own, so call() and callSync() take them
// unchanged. All of them use the Query lane, so no test here depends on an order between lanes.
constexpr wire::Command echo{"echo", wire::Lane::Query};
constexpr wire::Command hold{"hold", wire::Lane::Query};
constexpr wire::Command flush2{"flush2", wire::Lane::Query};
constexpr wire::Command split{"split", wire::Lane::Query};
constexpr wire::Command junk{"junk", wire::Lane::Query};
constexpr wire::Command noresult{"noresult", wire::Lane::Query};
constexpr wire::Command barefail{"barefail", wire::Lane::Query};
constexpr wire::Command fail{"fail", wire::Lane::Query};
constexpr wire::Command silent{"silent", wire::Lane::Query};
constexpr wire::Command slow{"slow", wire::Lane::Query};
constexpr wire::Command exit{"exit", wire::Lane::Query};
constexpr wire::Command replyexit{"replyexit", wire::Lane::Query};
constexpr wire::Command toStderr{"stderr", wire::Lane::Query};
constexpr wire::Command unknown{"no.such_command", wire::Lane::Query};
}  // namespace fake

namespace {

// What one request's completion left behind. The result stays empty until the completion has run,
// so a test waits for done before it dereferences result.
struct Outcome {
    bool done = false;
    bool onMainThread = false;
    std::optional<EngineResult> result;
};

// Sends through call() and records what arrives.
std::shared_ptr<Outcome> callAndRecord(Engine& e, const wire::Command& cmd, const Json& args = Json::object()) {
    // The completion holds its own reference to the record, so a reply that arrives after the test
    // has dropped its pointer still writes into live memory.
    auto o = std::make_shared<Outcome>();
    e.call(cmd, args, [o](const EngineResult& r) {
        o->done = true;
        o->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        o->result = r;
    });
    return o;
}

Engine* makeFake(const QString& logPath = {}) {
    QStringList args;
    if (!logPath.isEmpty()) args << logPath;
    return new Engine({QStringLiteral(ORVIK_FAKE_ENGINE_PATH), args});
}

// A file that cannot be opened yields an empty string, just as an empty file does, so a check
// against "" also holds when no log was ever created.
std::string readAll(const QString& path) {
    std::ifstream f(path.toStdString());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

// Each reply reaches its own request exactly once, whatever the pipe's chunking.
TEST(EngineClient, FramingDeliversEachReplyOnceInOrder) {
    std::unique_ptr<Engine> e(makeFake());
    // Both requests are sent before either is waited for, so their replies can come close
    // together. The values 1 and 2 tell them apart: a swapped pair would fail the two comparisons
    // below.
    auto held = callAndRecord(*e, fake::hold, {{"n", 1}});
    auto second = callAndRecord(*e, fake::flush2, {{"n", 2}});
    ASSERT_TRUE(edtest::waitUntil([&] { return held->done && second->done; }));
    EXPECT_EQ(held->result->value()["args"]["n"], 1);
    EXPECT_EQ(second->result->value()["args"]["n"], 2);

    auto split = callAndRecord(*e, fake::split, {{"text", std::string(300, 'x')}});
    ASSERT_TRUE(edtest::waitUntil([&] { return split->done; }));
    ASSERT_TRUE(split->result->ok());
    // The full 300 characters are compared, so a byte lost or doubled where two chunks of the
    // reply meet would show.
    EXPECT_EQ(split->result->value()["args"]["text"], std::string(300, 'x'));
}

// One request and what must come back. Only the side that ok selects is read: message and code
// when it is false, result when it is true, which is why success rows can leave both pointers
// null.
struct ReplyCase {
    wire::Command cmd;
    Json args;
    bool ok;
    const char* message;  // failure message, or nullptr
    const char* code;
    Json result;  // expected result on success
};

TEST(EngineClient, ReplyLinesBecomeOutcomes) {
    // The first two rows fix the defaults: a reply without a result counts as success with an
    // empty object, and a failure without details becomes "Unknown error" with code "error". The
    // third shows that a message and code the engine does send pass through unchanged.
    const ReplyCase cases[] = {
        {fake::noresult, Json::object(), true, nullptr, nullptr, Json::object()},
        {fake::barefail, Json::object(), false, "Unknown error", "error", {}},
        {fake::fail, {{"error", "No such page"}, {"code", "range"}}, false, "No such page", "range", {}},
        {fake::junk, {{"k", 7.0}}, true, nullptr, nullptr, {{"cmd", "junk"}, {"args", {{"k", 7.0}}}}},
        {fake::echo,
         {{"s", "12"}, {"f", 7.0}},
         true,
         nullptr,
         nullptr,
         {{"cmd", "echo"}, {"args", {{"s", "12"}, {"f", 7.0}}}}},
    };
    std::unique_ptr<Engine> e(makeFake());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd.name.data());
        auto o = callAndRecord(*e, c.cmd, c.args);
        ASSERT_TRUE(edtest::waitUntil([&] { return o->done; }));
        EXPECT_TRUE(o->onMainThread);
        // This has to be fatal, because the branches below read value() or failure() and each
        // belongs to only one kind of outcome.
        ASSERT_EQ(o->result->ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(o->result->value(), c.result);
            // "As received": a float stays a float.
            if (c.result.contains("args") && c.result["args"].contains("f")) {
                // The equality above cannot show this, since the JSON library compares 7.0 and 7
                // as equal. Only the type check notices a float that came back as an integer.
                EXPECT_TRUE(o->result->value()["args"]["f"].is_number_float());
            }
        } else {
            EXPECT_EQ(o->result->failure().message.toStdString(), c.message);
            EXPECT_EQ(o->result->failure().code.toStdString(), c.code);
        }
    }
}

// The junk case's noise carries the id as a string and an unknown id: the request stays waiting
// until its own reply, which then arrives once.
TEST(EngineClient, LinesForOtherIdsLeaveTheRequestWaiting) {
    std::unique_ptr<Engine> e(makeFake());
    int calls = 0;
    e->call(fake::junk, Json::object(), [&](const EngineResult& r) {
        ++calls;
        EXPECT_TRUE(r.ok());
        EXPECT_FALSE(r.value().contains("wrong"));
    });
    ASSERT_TRUE(edtest::waitUntil([&] { return calls == 1; }));
    // Keeps the event loop turning for a while after the first completion, so a second delivery
    // would be counted before the final check.
    edtest::spin(150);
    EXPECT_EQ(calls, 1);
}

TEST(EngineClient, CallCompletesAfterReturningEvenForImmediateFailures) {
    struct Case {
        const char* name;
        QString program;
        Json args;
        const char* code;
        const char* message;
    };
    // JSON has no form for NaN or infinity, and the library's dump() writes them as null without
    // complaint, so the client has to notice them itself, also inside an array. The invalid UTF-8
    // row covers text that cannot be encoded at all.
    const Case cases[] = {
        {"no engine", "/nonexistent/Engine/ovpdf_main", Json::object(), "start",
         "The PDF engine could not be started."},
        {"NaN", ORVIK_FAKE_ENGINE_PATH, {{"x", std::nan("")}}, "request", "Bad request"},
        {"Inf in array", ORVIK_FAKE_ENGINE_PATH, {{"box", {1.0, INFINITY, 2.0, 3.0}}}, "request", "Bad request"},
        {"bad UTF-8", ORVIK_FAKE_ENGINE_PATH, {{"s", std::string("\xff\xfe")}}, "request", "Bad request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e({c.program, {}});
        auto o = callAndRecord(e, fake::echo, c.args);
        // No events are processed between call() and this check, so a completion seen here could
        // only have run inside call(). Callers may therefore finish setting up their state after
        // calling, even when the request is bound to fail.
        EXPECT_FALSE(o->done) << "completion ran inside call()";
        ASSERT_TRUE(edtest::waitUntil([&] { return o->done; }));
        EXPECT_TRUE(o->onMainThread);
        EXPECT_EQ(o->result->failure().code.toStdString(), c.code);
        EXPECT_EQ(o->result->failure().message.toStdString(), c.message);
    }
}

TEST(EngineClient, BadRequestWritesNothingAndUsesUpItsId) {
    QTemporaryDir dir;
    const QString log = dir.filePath("log");
    std::unique_ptr<Engine> e(makeFake(log));
    EXPECT_THROW(e->callSync(fake::echo, {{"x", -INFINITY}}, 5), EngineError);
    Json r = e->callSync(fake::echo, {{"y", 1}}, 5);
    EXPECT_EQ(r["args"]["y"], 1);
    // The log is read once the second request has been answered, so the engine has certainly
    // received that one. The key "x" belongs to the refused request alone, so finding it would
    // mean part of that request was written.
    std::string written = readAll(log);
    EXPECT_EQ(written.find("\"x\""), std::string::npos);
    // The refused request took id 1; the next one written is id 2.
    EXPECT_NE(written.find("\"id\":2"), std::string::npos) << written;
}

TEST(EngineClient, StopFailsEveryWindowsRequestWithStoppedAndRestarts) {
    std::unique_ptr<Engine> e(makeFake());
    auto first = callAndRecord(*e, fake::silent);
    auto second = callAndRecord(*e, fake::silent);
    pid_t before = e->currentPid();
    ASSERT_GT(before, 0);
    edtest::spin(50);
    // The two silent requests take ids 1 and 2, so the next id is 3 here. The echo after the
    // restart takes 3 and moves it to 4. If numbering began again with the new process, it would
    // be 2 and the last check would fail.
    long long idBefore = e->peekNextId();
    e->stopCurrentJob();
    // Neither request is ever answered, so only the stop can complete them. Both must end, not
    // just the one the engine was working on.
    ASSERT_TRUE(edtest::waitUntil([&] { return first->done && second->done; }));
    for (auto& o : {first, second}) {
        EXPECT_EQ(o->result->failure().code, "stopped");
        EXPECT_EQ(o->result->failure().message, "Stopped.");
    }
    auto next = callAndRecord(*e, fake::echo);
    ASSERT_TRUE(edtest::waitUntil([&] { return next->done; }));
    EXPECT_TRUE(next->result->ok());
    EXPECT_NE(e->currentPid(), before);
    EXPECT_GT(e->peekNextId(), idBefore);
}

TEST(EngineClient, EngineEndingByItselfIsACrash) {
    std::unique_ptr<Engine> e(makeFake());
    auto waiting = callAndRecord(*e, fake::silent);
    auto exiting = callAndRecord(*e, fake::exit);
    // Only one of the two requests makes the engine exit, but the other loses its engine too and
    // must be failed with the same code. That code differs from "stopped", which is kept for an
    // end the user asked for.
    ASSERT_TRUE(edtest::waitUntil([&] { return waiting->done && exiting->done; }));
    for (auto& o : {waiting, exiting}) {
        EXPECT_EQ(o->result->failure().code, "crash");
        EXPECT_EQ(o->result->failure().message, "The PDF engine stopped unexpectedly. Try again.");
    }
}

// A reply written just before the engine ends is still delivered, not turned into a crash.
TEST(EngineClient, ReplyWrittenJustBeforeExitIsDelivered) {
    std::unique_ptr<Engine> e(makeFake());
    // The reply and the end of the process race each other, so several rounds give the wrong order
    // more chances to show.
    for (int i = 0; i < 5; ++i) {
        auto o = callAndRecord(*e, fake::replyexit, {{"i", i}});
        ASSERT_TRUE(edtest::waitUntil([&] { return o->done; }));
        ASSERT_TRUE(o->result->ok()) << o->result->failure().code.toStdString();
        // The next request must go to a new process, not to the one that is ending.
        ASSERT_TRUE(edtest::waitUntil([&] { return e->currentPid() == -1; }));
    }
}

TEST(EngineClient, CallSyncTimesOutAndSwallowsTheLateReply) {
    std::unique_ptr<Engine> e(makeFake());
    auto start = std::chrono::steady_clock::now();
    try {
        // The limit is in seconds and the engine's delay in milliseconds: callSync gives up after
        // 500 ms, while the reply is due after 1000 ms.
        e->callSync(fake::slow, {{"ms", 1000}}, 0.5);
        FAIL() << "no time-out";
    } catch (const EngineError& err) {
        EXPECT_EQ(err.failure.code, "timeout");
        EXPECT_EQ(err.failure.message, "The PDF engine did not answer in time.");
    }
    // The bound of 900 ms lies between the 500 ms limit and the 1000 ms reply, so passing it means
    // the call ended at its limit and did not wait for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // The late reply lands in the abandoned cell; the next request gets its own answer.
    Json r = e->callSync(fake::echo, {{"after", true}}, 5);
    EXPECT_EQ(r["args"]["after"], true);
}

TEST(EngineClient, CallSyncWithoutEngineThrowsStartAtOnce) {
    Engine e({"/nonexistent/ovpdf_main", {}});
    auto start = std::chrono::steady_clock::now();
    try {
        e.callSync(wire::cmd::docInfo, Json::object(), 30);
        FAIL();
    } catch (const EngineError& err) {
        EXPECT_EQ(err.failure.code, "start");
    }
    // The call allows 30 seconds, so ending within 2 shows that the failed start ended the wait,
    // not the time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(EngineClient, CallSyncFromAnotherThreadWhileMainBlocks) {
    std::unique_ptr<Engine> e(makeFake());
    Json fromThread;
    std::thread t([&] { fromThread = e->callSync(fake::slow, {{"ms", 100}}, 5); });
    Json fromMain = e->callSync(fake::echo, {{"m", 1}}, 5);
    // The join must come before fromThread is read, because the other thread writes it without a
    // lock.
    t.join();
    EXPECT_EQ(fromMain["args"]["m"], 1);
    EXPECT_EQ(fromThread["cmd"], "slow");
}

TEST(EngineClient, StopWritesTheQuitLineOnlyToARunningEngine) {
    QTemporaryDir dir;
    const QString log = dir.filePath("log");
    {
        std::unique_ptr<Engine> idle(makeFake(log));
        idle->stop();  // never started: nothing to write to
    }
    EXPECT_EQ(readAll(log), "");
    std::unique_ptr<Engine> e(makeFake(log));
    // A synchronous call guarantees that an engine is running and has answered before its pid is
    // noted and stop() is called.
    e->callSync(fake::echo, Json::object(), 5);
    pid_t pid = e->currentPid();
    e->stop();
    ASSERT_TRUE(edtest::waitUntil([&] { return e->currentPid() != pid; }, 5000));
    std::string written = readAll(log);
    // The line is matched whole, with its spacing and the newline that ends it.
    EXPECT_NE(written.find("{\"cmd\": \"quit\"}\n"), std::string::npos) << written;
}

TEST(EngineClient, RealEngineAnswersAnUnknownCommandWithAFailure) {
    Engine e({QStringLiteral(ORVIK_ENGINE_PATH), {}});
    try {
        e.callSync(fake::unknown, Json::object(), 30);
        FAIL() << "unknown command succeeded";
    } catch (const EngineError& err) {
        // The wording is the engine's own, so only the kind is checked: some code is present, and
        // it is not one that stands for a process that died or never started.
        EXPECT_FALSE(err.failure.code.isEmpty());
        EXPECT_NE(err.failure.code, "crash");
        EXPECT_NE(err.failure.code, "start");
    }
}

TEST(EngineLocation, BuildTreeEngineIsFoundBesideTheExecutable) {
    // The test binary is not beside Engine/, so ORVIK_ROOT decides; the path always names ovpdf_main.
    qputenv("ORVIK_ROOT", ORVIK_BUILD_ROOT);
    QString p = orvik::locateEngine();
    // The variable belongs to the whole test process, so it is removed before the checks and later
    // tests do not inherit it.
    qunsetenv("ORVIK_ROOT");
    EXPECT_TRUE(p.endsWith("Engine/ovpdf_main")) << p.toStdString();
    EXPECT_TRUE(QFileInfo(p).isExecutable()) << p.toStdString();
}

// The engine ends with the thread that started it; a request from a passing thread must not tie
// the engine's life to that thread.
TEST(EngineClient, EngineStartedFromAShortLivedThreadOutlivesIt) {
    std::unique_ptr<Engine> e(makeFake());
    Json first;
    std::thread([&] { first = e->callSync(fake::echo, {{"n", 1}}, 5); }).join();
    pid_t pid = e->currentPid();
    ASSERT_GT(pid, 0);
    // Gives an engine tied to the finished thread time to die and be noticed. The unchanged pid
    // then shows that the same process lived on, not that a new one replaced it.
    edtest::spin(200);
    EXPECT_EQ(e->currentPid(), pid);
    EXPECT_EQ(e->callSync(fake::echo, {{"n", 2}}, 5)["args"]["n"], 2);
}

// The engine's log is echoed with a prefix when ORVIK_ENGINE_LOG asks for it, and not at all
// otherwise.
TEST(EngineClient, EngineErrorOutputIsEchoedWithAPrefixOnlyWhenAskedFor) {
    auto run = [&](const char* logSwitch) {
        if (logSwitch)
            qputenv("ORVIK_ENGINE_LOG", logSwitch);
        else
            qunsetenv("ORVIK_ENGINE_LOG");
        // The client is created and destroyed inside the captured block, after the variable is
        // set, so its whole life falls within the capture and output drained at its end still
        // counts.
        const std::string written = edtest::captureStandardError([&] {
            std::unique_ptr<Engine> e(makeFake());
            // The second line is left open here and finished by the next request. Two writes must
            // give "engine: second half" with a single prefix, so the prefix goes on complete
            // lines and not on each chunk read.
            e->callSync(fake::toStderr, {{"text", "first line\nsecond "}}, 5);
            e->callSync(fake::toStderr, {{"text", "half\n"}}, 5);
        });  // the engine ends and its error pipe is drained
        qunsetenv("ORVIK_ENGINE_LOG");
        return written;
    };
    EXPECT_EQ(run("1"), "engine: first line\nengine: second half\n");
    EXPECT_EQ(run(nullptr), "");
}
