#pragma once
// The plugin's Console and Tier1 modules bound to the stand-ins of a host and installed as the
// globals `console` and `tier1`, with the offset table filled: console entries made by plugin code
// linked into the test program reach the stand-in engine, and what it prints lands in the host's log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/OffsetTable.hpp"
#include "modules/Tier1.hpp"
#include "support/StandInModules.hpp"
#include "Utils/Console.hpp"

class StandInConsole : public StandInModules {
protected:
    void SetUp() override {
        StandInModules::SetUp();
        Offsets::FillDefaults();
        console = CreateZeroFilled<Console>();
        ASSERT_TRUE(console->Init());
        tier1 = CreateZeroFilled<Tier1>();
        ASSERT_TRUE(tier1->Init());
        mark = host.LogSize();
    }

    void TearDown() override {
        delete tier1;
        tier1 = nullptr;
        delete console;
        console = nullptr;
        StandInModules::TearDown();
    }

    // The lines the engine printed since the fixture was set up or since the last call.
    std::vector<testbed::LogLine> NewLines() {
        auto log = host.Log();
        std::vector<testbed::LogLine> lines(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end());
        mark = log.size();
        return lines;
    }

    std::string NewText() {
        std::string text;
        for (const auto& line : NewLines()) {
            text += line.text;
        }
        return text;
    }

    std::size_t mark = 0;
};
