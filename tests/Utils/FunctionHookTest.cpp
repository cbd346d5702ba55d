#include "Utils/FunctionHook.hpp"

#include <gtest/gtest.h>

#include "support/CodeBuffer.hpp"
#include "support/HexBytes.hpp"
#include "support/StandInModules.hpp"

namespace {

using IntFunction = int (*)(int);

// int twice(int x) { return x + x; } and int thrice(int x) { return x * 3; }
const auto Twice = HexBytes("8B 44 24 04 01 C0 C3");
// As in the code above, the first instruction takes four bytes and the argument is read from the
// stack, which makes this 32-bit x86 code.
const auto Thrice = HexBytes("8B 44 24 04 6B C0 03 C3");
// The size of an x86 near jump: the opcode and a 32-bit distance. Five bytes end inside the second
// instruction of both functions, so a trampoline has to carry that instruction over whole.
constexpr int HookedBytes = 5;

// Declared ahead because the hooks need the detours' addresses, while TwiceDetour in turn uses its
// hook.
int TwiceDetour(int x);
int ThriceDetour(int x);

FunctionHook twiceHook(reinterpret_cast<void*>(&TwiceDetour));
FunctionHook thriceHook(reinterpret_cast<void*>(&ThriceDetour));

// Calls the engine's own function the way detours do: through the trampoline.
int TwiceDetour(int x) {
    const int original = twiceHook.Original<IntFunction>()(x);
    return original + 1000;
}

// Never calls the original, so a negative result shows that the detour alone answered.
int ThriceDetour(int x) {
    return -x;
}

class FunctionHookTest : public testing::Test {
protected:
    void TearDown() override {
        // The hook outlives the test, so a target left here would carry over into the next one.
        twiceHook.SetTarget(nullptr);
        thriceHook.SetTarget(nullptr);
    }
};

TEST_F(FunctionHookTest, DetourReplacesTheTargetWhileEnabled) {
    const CodeBuffer twice(Twice);
    const auto call = twice.As<IntFunction>();

    twiceHook.SetTarget(twice.At(0), true);
    ASSERT_TRUE(twiceHook.IsEnabled());
    // 0xE9 is the opcode of the near jump.
    EXPECT_EQ(twice.At(0)[0], 0xE9);
    // The original gives 3 + 3 = 6 and the detour adds 1000.
    EXPECT_EQ(call(3), 1006) << "the detour ran and reached the original";
    EXPECT_EQ(call(4), 1008) << "the hook is back in place after the detour's own call";

    ASSERT_TRUE(twiceHook.Disable());
    EXPECT_EQ(twice.Bytes(0, HookedBytes), std::vector(Twice.begin(), Twice.begin() + HookedBytes));
    EXPECT_EQ(call(3), 6);
}

TEST_F(FunctionHookTest, DisableAllPutsEveryTargetBack) {
    const CodeBuffer twice(Twice);
    const CodeBuffer thrice(Thrice);
    twiceHook.SetTarget(twice.At(0), true);
    thriceHook.SetTarget(thrice.At(0), true);
    ASSERT_EQ(thrice.As<IntFunction>()(5), -5);

    FunctionHook::DisableAll();

    EXPECT_FALSE(twiceHook.IsEnabled());
    EXPECT_FALSE(thriceHook.IsEnabled());
    EXPECT_EQ(twice.Bytes(0, HookedBytes), std::vector(Twice.begin(), Twice.begin() + HookedBytes));
    EXPECT_EQ(thrice.Bytes(0, HookedBytes), std::vector(Thrice.begin(), Thrice.begin() + HookedBytes));
    EXPECT_EQ(twice.As<IntFunction>()(5), 10);
    EXPECT_EQ(thrice.As<IntFunction>()(5), 15);
}

TEST_F(FunctionHookTest, EnablingTwiceKeepsTheOriginalBytes) {
    const CodeBuffer twice(Twice);
    twiceHook.SetTarget(twice.At(0), true);
    // A second enabling that saved the entry again would save the jump as the original bytes, and
    // disabling would then restore the jump.
    EXPECT_FALSE(twiceHook.Enable());
    ASSERT_TRUE(twiceHook.Disable());
    EXPECT_EQ(twice.Bytes(0, HookedBytes), std::vector(Twice.begin(), Twice.begin() + HookedBytes));
    EXPECT_FALSE(twiceHook.Disable());
}

TEST_F(FunctionHookTest, HookWithoutTargetDoesNothing) {
    EXPECT_FALSE(twiceHook.Enable());
    EXPECT_FALSE(twiceHook.IsEnabled());
    FunctionHook orphan(nullptr);
    const CodeBuffer twice(Twice);
    // Without a detour there is nowhere to jump to, so even a request to enable leaves the
    // target's bytes alone.
    orphan.SetTarget(twice.At(0), true);
    EXPECT_FALSE(orphan.IsEnabled());
    EXPECT_EQ(twice.Bytes(0, HookedBytes), std::vector(Twice.begin(), Twice.begin() + HookedBytes));
}

TEST_F(FunctionHookTest, NewTargetLeavesTheFormerOneAsItWas) {
    const CodeBuffer twice(Twice);
    const CodeBuffer thrice(Thrice);
    thriceHook.SetTarget(twice.At(0), true);
    // Moving an enabled hook must first restore the old target, since the hook then answers for
    // the new one only.
    thriceHook.SetTarget(thrice.At(0), true);

    EXPECT_EQ(twice.Bytes(0, HookedBytes), std::vector(Twice.begin(), Twice.begin() + HookedBytes));
    EXPECT_EQ(twice.As<IntFunction>()(5), 10);
    EXPECT_EQ(thrice.As<IntFunction>()(5), -5);
    ASSERT_TRUE(thriceHook.Disable());
    EXPECT_EQ(thrice.Bytes(0, HookedBytes), std::vector(Thrice.begin(), Thrice.begin() + HookedBytes));
}

TEST_F(FunctionHookTest, HookThatGoesAwayPutsItsTargetBackAndLeavesTheRegistry) {
    const CodeBuffer thrice(Thrice);
    {
        // The inner block ends the hook's life before the buffer's, so its destructor still has
        // code to restore.
        FunctionHook scoped(reinterpret_cast<void*>(&ThriceDetour));
        scoped.SetTarget(thrice.At(0), true);
        ASSERT_EQ(thrice.As<IntFunction>()(2), -2);
    }
    EXPECT_EQ(thrice.As<IntFunction>()(2), 6);
    FunctionHook::DisableAll(); // must not reach the hook that is gone
}

int AddDetour(int x);
FunctionHook addHook(reinterpret_cast<void*>(&AddDetour));

int AddDetour(int x) {
    const int original = addHook.Original<IntFunction>()(x);
    return -original;
}

class FunctionHookOnStandIns : public StandInModules {
protected:
    void TearDown() override {
        // Cleared before the base class does its own clean-up.
        addHook.SetTarget(nullptr);
        StandInModules::TearDown();
    }
};

TEST_F(FunctionHookOnStandIns, HookedEngineFunctionAndDisableAll) {
    auto* add = Symbol<std::uint8_t*>("engine", "Testbed_HookSiteAdd");
    const std::vector<std::uint8_t> before(add, add + HookedBytes);
    addHook.SetTarget(add, true);
    // The function returns 10 for 3, so -10 shows that the detour ran and got the original's
    // result.
    EXPECT_EQ(reinterpret_cast<IntFunction>(add)(3), -10);
    FunctionHook::DisableAll();
    EXPECT_EQ(std::vector(add, add + HookedBytes), before);
    EXPECT_EQ(reinterpret_cast<IntFunction>(add)(3), 10);
}

} // namespace
