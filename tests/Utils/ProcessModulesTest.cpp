#include "Utils/ProcessModules.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/StandInModules.hpp"
#include "Utils/Platform.hpp"

namespace {

constexpr std::uintptr_t Page = 4096;

class ProcessModulesOfStandIns : public StandInModules {};

// The signature scanner walks every byte of the reported range, so a range that runs past the
// image or over an unmapped gap between its segments would crash it.
TEST_F(ProcessModulesOfStandIns, ImageRangeIsReadableThroughoutAndHoldsTheModule) {
    const struct {
        const char* name;
        const char* exported;
    } modules[] = {{"tier0.dll", "Msg"},
                   {"vstdlib.dll", "CreateInterface"},
                   {"engine.dll", "CreateInterface"},
                   {"client.dll", "CreateInterface"},
                   {"server.dll", "CreateInterface"}};
    for (const auto [name, exported] : modules) {
        ModuleInfo info;
        ASSERT_TRUE(ProcessModules::Find(name, &info)) << name;
        ASSERT_GT(info.size, 0u) << name;
        const std::uintptr_t end = info.base + info.size;
        for (std::uintptr_t at = info.base; at < end; at = (at & ~(Page - 1)) + Page) {
            std::uint8_t byte;
            ASSERT_TRUE(
                ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(at), &byte, 1, nullptr))
                << name << " is not readable " << std::hex << at - info.base << " bytes in";
        }
        const auto entry =
            reinterpret_cast<std::uintptr_t>(GetProcAddress(ProcessModules::GetHandle(name), exported));
        EXPECT_NE(entry, 0u) << name << " exports no " << exported;
        EXPECT_GE(entry, info.base) << name;
        EXPECT_LT(entry, end) << name;
    }
}

TEST_F(ProcessModulesOfStandIns, NamesCompareWithCase) {
    EXPECT_TRUE(ProcessModules::Find("engine.dll", nullptr));
    EXPECT_FALSE(ProcessModules::Find("Engine.dll", nullptr));
    EXPECT_EQ(ProcessModules::GetHandle("Engine.dll"), nullptr);
}

} // namespace
