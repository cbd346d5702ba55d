// The module list: initialising only what is not loaded, shutting everything down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HeapGarbage.hpp"
#include "Utils/Module.hpp"

namespace {

// The log that all recorders share. Tests clear it before the step they look at, so the expected
// lists hold that step's calls alone.
std::vector<std::string> calls;

template <bool Succeeds>
class Recorder : public Module {
public:
    // Name is virtual, but during construction and destruction the call resolves to this class's
    // own version, so the log gets the right name.
    Recorder() { calls.push_back(std::string(Name()) + " created"); }
    ~Recorder() override { calls.push_back(std::string(Name()) + " deleted"); }
    bool Init() override {
        calls.push_back(std::string(Name()) + " init");
        hasLoaded = Succeeds;
        return hasLoaded;
    }
    // Leaves hasLoaded as it is, so a flag found cleared after ShutdownAll was cleared by the
    // list.
    void Shutdown() override { calls.push_back(std::string(Name()) + " shutdown"); }
    const char* Name() override { return Succeeds ? "good.dll" : "bad.dll"; }

    // Nothing here assigns it, so the 0 that the test expects has to come from how Add creates the
    // object.
    int untouched;
};

Recorder<true>* good = nullptr;
Recorder<false>* bad = nullptr;
Recorder<true>* loaded = nullptr;

TEST(ModuleList, InitAllSkipsLoadedModulesAndShutdownAllClearsEveryFlag) {
    calls.clear();
    ModuleList modules;
    // Must run before the first Add, so that a 0 in untouched cannot be the luck of fresh memory.
    LeaveHeapGarbage<Recorder<false>>();
    modules.Add(&bad);
    modules.Add(&good);
    modules.Add(&loaded);
    EXPECT_EQ(calls, (std::vector<std::string>{"bad.dll created", "good.dll created", "good.dll created"}));
    EXPECT_EQ(bad->untouched, 0);
    EXPECT_FALSE(good->hasLoaded);
    // Set by hand without Init, so InitAll has to go by the flag and not by its own earlier calls.
    loaded->hasLoaded = true;

    calls.clear();
    modules.InitAll();
    EXPECT_EQ(calls, (std::vector<std::string>{"bad.dll init", "good.dll init"}));
    EXPECT_FALSE(bad->hasLoaded);
    EXPECT_TRUE(good->hasLoaded);

    calls.clear();
    modules.InitAll();
    EXPECT_EQ(calls, std::vector<std::string>{"bad.dll init"});

    calls.clear();
    // Reaches the module whose Init failed as well, so a Shutdown has to cope with never having
    // been loaded.
    modules.ShutdownAll();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"bad.dll shutdown", "good.dll shutdown", "good.dll shutdown"}));
    EXPECT_FALSE(good->hasLoaded);
    EXPECT_FALSE(loaded->hasLoaded);

    calls.clear();
    modules.InitAll();
    EXPECT_EQ(calls, (std::vector<std::string>{"bad.dll init", "good.dll init", "good.dll init"}));
}

TEST(ModuleList, DeletingTheListDeletesEveryModuleInOrder) {
    calls.clear();
    {
        ModuleList modules;
        modules.Add(&good);
        modules.Add(&bad);
        // Drops the entries for creation, leaving only what the list's destructor causes.
        calls.clear();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"good.dll deleted", "bad.dll deleted"}));
    // The list writes through the addresses given to Add when it is destroyed, so those pointers
    // have to outlive it.
    EXPECT_EQ(good, nullptr);
    EXPECT_EQ(bad, nullptr);
}

} // namespace
