#include "Utils/Clock.hpp"

#include <gtest/gtest.h>

#include "support/StandInModules.hpp"
#include "Utils/ProcessModules.hpp"

namespace {

class ClockOfTheHost : public StandInModules {
protected:
    int Offers() const { return Symbol<int (*)()>("tier0", "Testbed_ClockOffers")(); }
};

// The clocks are read at every frame: the host's source is looked up once for a listing of the
// process's modules, and again for the next listing, which may hold another host.
TEST_F(ClockOfTheHost, TheSourceIsLookedUpOncePerListingOfTheModules) {
    const std::int64_t start = Clock::NowMs();
    const int offers = Offers();
    host.AdvanceTime(250);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Clock::NowMs(), start + 250);
        Clock::WallTime();
    }
    EXPECT_EQ(Offers(), offers);

    ProcessModules::List().clear();
    host.AdvanceTime(50);
    EXPECT_EQ(Clock::NowMs(), start + 300);
    EXPECT_EQ(Offers(), offers + 1);
}

} // namespace
