// Loading mox.dll into the testbed's game trees as the engine's plugin loader does.
#include <gtest/gtest.h>

#include "host/Host.hpp"

namespace {

TEST(PluginLoad, UnsupportedGameFailsWithTwoMessages) {
    testbed::Host host("unsupported");
    EXPECT_FALSE(host.LoadPlugin());
    auto log = host.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "MOX: Game not supported!\n");
    EXPECT_EQ(log[0].function, "Warning");
    EXPECT_EQ(log[1].text, "MOX: Failed to load Quillmark!\n");
    EXPECT_EQ(log[1].function, "Warning");
}

TEST(PluginLoad, DescriptionIsTheComposedText) {
    testbed::Host host("unsupported");
    host.LoadPlugin();
    EXPECT_EQ(host.Description(), "Are you happy now, Pelko?");
}

} // namespace
