// Collecting a request's library warnings for the log: repeats collapsed, the list capped.
#include "protocol/request.h"

#include <gtest/gtest.h>
#include <wire/commands.h>

namespace {

using ovpdf::Request;

TEST(RequestWarnings, RepeatsAreCollapsedAndTheListIsCapped) {
    struct Case {
        std::vector<std::string> sent;
        std::vector<std::string> logged;
    };
    // Twenty-five different messages meet a cap of twenty: w0 to w19 are kept and w20 to w24 are
    // dropped.
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i) many.push_back("w" + std::to_string(i));
    std::vector<std::string> first20(many.begin(), many.begin() + 20);
    std::vector<std::string> manyThenRepeats = many;
    manyThenRepeats.insert(manyThenRepeats.end(), {"w24", "w24"});
    // A run of equal messages becomes one entry whose count leaves out the first, so three "a" in
    // a row log as "repeated 2 times". Repeats that are not adjacent stay separate, as in a, b, a.
    const Case cases[] = {
        {{}, {}},
        {{"a", "a", "a", "b"}, {"a (repeated 2 times)", "b"}},
        {{"a", "b", "b"}, {"a", "b (repeated 1 times)"}},
        {{"a", "b", "a"}, {"a", "b", "a"}},
        {many, first20},
        {manyThenRepeats, first20},  // repeats of a dropped message are not pinned on another
    };
    for (const auto& c : cases) {
        Request r(1, std::string(wire::cmd::docInfo.name), ovpdf::Args());
        for (const auto& w : c.sent) r.warn(w.c_str());
        EXPECT_EQ(r.warnings(), c.logged) << ::testing::PrintToString(c.sent);
    }
}

TEST(RequestWarnings, PasswordIsOverwrittenWhenTheRequestEnds) {
    ovpdf::Args args(nlohmann::json{{"password", "secret"}});
    args.scrubPassword();
    // The value keeps its length: the six characters of the password become six NUL bytes, not an
    // empty string.
    EXPECT_EQ(args.raw()["password"], std::string(6, '\0'));
}

}  // namespace
