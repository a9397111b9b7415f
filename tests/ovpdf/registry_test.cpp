// The engine's registry of handlers against the command catalogue the editor, the tests and the
// bench send from: every command of the catalogue is implemented on its lane, and nothing else is.
#include "protocol/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

using ovpdf::Registry;

TEST(Registry, HoldsExactlyTheCatalogueOnItsLanes) {
    std::map<std::string, wire::Lane> catalogue, registered;
    for (const wire::Command& c : wire::catalogue) catalogue.emplace(std::string(c.name), c.lane);
    for (const auto& [name, command] : Registry::instance().all()) registered.emplace(name, command.lane);
    EXPECT_EQ(registered, catalogue);
}

TEST(Registry, RefusesACommandOutsideTheCatalogue) {
    const wire::Command stray{"pages.no_such_command", wire::Lane::Work};
    const wire::Command wrongLane{wire::cmd::docInfo.name, wire::Lane::Work};
    const size_t before = Registry::instance().all().size();
    EXPECT_THROW(Registry::instance().add(stray, [](ovpdf::Request&) { return ovpdf::json::object(); }),
                 std::logic_error);
    EXPECT_THROW(Registry::instance().add(wrongLane, [](ovpdf::Request&) { return ovpdf::json::object(); }),
                 std::logic_error);
    EXPECT_EQ(Registry::instance().all().size(), before);
    EXPECT_EQ(Registry::instance().find("pages.no_such_command"), nullptr);
}
