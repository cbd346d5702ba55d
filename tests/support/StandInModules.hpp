#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "host/Host.hpp"
#include "Utils/ProcessModules.hpp"

// The stand-in engine modules of one game tree, loaded into the test process, with the
// plugin's module list refilled around them: the list is taken once and may already hold
// the process as it was before they were loaded.
class StandInModules : public testing::Test {
protected:
    void SetUp() override { ProcessModules::List().clear(); }
    void TearDown() override { ProcessModules::List().clear(); }

    // An export of a stand-in ("engine", "server"); the test fails when it is missing.
    template <typename T = std::uintptr_t>
    T Symbol(const char* module, const char* name) const {
        void* symbol = host.Symbol(module, name);
        EXPECT_NE(symbol, nullptr) << module << " exports no " << name;
        return reinterpret_cast<T>(symbol);
    }

    testbed::Host host;
};
