// Start-up callbacks declared by global objects and run once by the load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/InitCallbacks.hpp"

namespace {

std::vector<std::string> ran;

// Globals, as every start-up callback is: the list keeps their addresses for the program's life.
InitCallbacks first([] { ran.emplace_back("first"); });
InitCallbacks second([] { ran.emplace_back("second"); });

TEST(InitCallbacks, RunAllCallsEachCallbackOnceInDeclarationOrder) {
    ran.clear();
    InitCallbacks::RunAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

} // namespace
