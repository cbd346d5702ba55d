#include "Utils/ProcessModules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "support/StandInModules.hpp"
#include "Utils/Platform.hpp"
#include "Utils/PlatformPath.hpp"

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

// A module whose path is longer than the record holds is still found by its name, and its record
// never carries a cut path, which would name another file.
TEST_F(ProcessModulesOfStandIns, AModuleFromALongPathKeepsItsNameAndNoCutPath) {
    namespace fs = std::filesystem;
    std::string folder =
        "process-modules-long-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string top = folder;
    while (folder.size() < 300) {
        folder += "/" + std::string(60, 'm');
    }
    std::error_code error;
    fs::create_directories(PlatformPath::FromName(folder), error);
    ASSERT_FALSE(error) << error.message();
    const std::string file = folder + "/long-path-module.dll";
    fs::copy_file(fs::path(host.GameDirectory()) / ".." / "bin" / "tier0.dll", PlatformPath::FromName(file),
                  error);
    ASSERT_FALSE(error) << error.message();
#ifdef _WIN32
    HMODULE loaded = LoadLibraryW(PlatformPath::FromName(file).c_str());
#else
    void* loaded = dlopen(fs::absolute(file).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    ASSERT_NE(loaded, nullptr);
    ProcessModules::Refresh();
    ModuleInfo info{};
    EXPECT_TRUE(ProcessModules::Find("long-path-module.dll", &info));
    if (info.path[0] != '\0') {
        EXPECT_EQ(fs::path(PlatformPath::FromName(info.path)).filename(), "long-path-module.dll")
            << info.path;
    }
    EXPECT_NE(GetProcAddress(ProcessModules::GetHandle("long-path-module.dll"), "Msg"), nullptr);
#ifdef _WIN32
    FreeLibrary(loaded);
#else
    dlclose(loaded);
#endif
    // One level at a time: a folder of a long path cannot be walked on Windows.
    fs::remove(PlatformPath::FromName(file), error);
    for (; folder.size() > top.size(); folder = folder.substr(0, folder.rfind('/'))) {
        fs::remove(PlatformPath::FromName(folder), error);
    }
    fs::remove(top, error);
}

} // namespace
