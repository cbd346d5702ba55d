// Priority-ordered handler lists.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/EmptyHandlers.hpp"
#include "Utils/Event.hpp"

namespace {

using support::EmptyHandlers;

// Registers one closure per name and priority, triggers the kind once and returns the names in the
// order their closures ran. The list has to start out empty, or handlers from elsewhere could run
// among these.
template <Event::Kind K>
std::vector<std::string> RunOrder(const std::vector<std::pair<std::string, int>>& registrations) {
    EmptyHandlers<K> scope;
    std::vector<std::string> order;
    for (const auto& [name, priority] : registrations) {
        Event::Register<K>([&order, name](Event::Payload<K>) { order.push_back(name); }, priority);
    }
    // The closures ignore their payload, so the trigger is given none. The event runs before the
    // return, while the vector they refer to is still alive.
    Event::Trigger<K>();
    return order;
}

// In the first case the two handlers of priority 0 run as "second 0", then "first 0": the later
// registration goes ahead of its equal. The case with the smallest and largest int needs
// priorities to be compared without subtracting, as that difference overflows. The last case
// triggers an empty list.
TEST(Event, HigherPrioritiesFirstAndTheNewestFirstAmongEquals) {
    struct {
        std::vector<std::pair<std::string, int>> registrations;
        std::vector<std::string> order;
    } cases[] = {
        {{{"first 0", 0}, {"5", 5}, {"second 0", 0}, {"10", 10}}, {"10", "5", "second 0", "first 0"}},
        {{{"-1000", -1000}, {"a", 0}, {"b", 0}, {"c", 0}}, {"c", "b", "a", "-1000"}},
        {{{"0", 0}, {"1000000", 1000000}, {"-1000", -1000}, {"1000", 1000}, {"1", 1}},
         {"1000000", "1000", "1", "0", "-1000"}},
        {{{"min", -2147483647 - 1}, {"max", 2147483647}, {"-1", -1}}, {"max", "-1", "min"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunOrder<Event::SESSION_START>(c.registrations), c.order);
    }
}

TEST(Event, EveryHandlerGetsThePayload) {
    EmptyHandlers<Event::CM_FLAGS> scope;
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        Event::Register<Event::CM_FLAGS>([&seen](Event::CmFlags flags) {
            seen.push_back(std::to_string(flags.slot) + " " + std::to_string(flags.time) + " " +
                           std::to_string(flags.end));
        });
    }
    Event::Trigger<Event::CM_FLAGS>({1, 2.5f, true});
    // The parentheses make two copies of the text, one for each handler. std::to_string prints 2.5
    // with six decimals and the bool as 1.
    EXPECT_EQ(seen, (std::vector<std::string>(2, "1 2.500000 1")));
}

// A plain function cannot capture a local, so its ticks are gathered here and must be cleared
// before a test uses them.
std::vector<int> plainTicks;

void PlainHandler(Event::PreTick tick) {
    plainTicks.push_back(tick.tick);
}

// A plain function is kept as it is, not wrapped: it runs in its place among the closures, with the
// payload, and a closure holding a function of the same type runs as well.
TEST(Event, PlainFunctionsRunAmongClosures) {
    EmptyHandlers<Event::PRE_TICK> scope;
    plainTicks.clear();
    std::vector<std::string> order;
    Event::Register<Event::PRE_TICK>([&order](Event::PreTick) { order.push_back("low"); }, -1);
    Event::Register<Event::PRE_TICK>(PlainHandler, 5);
    Event::Register<Event::PRE_TICK>([&order](Event::PreTick) { order.push_back("high"); }, 10);
    Event::Register<Event::PRE_TICK>(
        [&order](Event::PreTick tick) {
            order.push_back("middle");
            PlainHandler(tick);
        },
        5);
    ASSERT_EQ(Event::Handlers<Event::PRE_TICK>().size(), 4u);
    // The order is "high" (10), "middle" (5, newer), PlainHandler (5, older), "low" (-1), which
    // puts the plain function at index 2 with its own address.
    EXPECT_EQ(Event::Handlers<Event::PRE_TICK>()[2].function, &PlainHandler);
    Event::Trigger<Event::PRE_TICK>({true, 7});
    EXPECT_EQ(order, (std::vector<std::string>{"high", "middle", "low"}));
    // One 7 comes from the call inside "middle" and the other from the list running PlainHandler
    // itself.
    EXPECT_EQ(plainTicks, (std::vector<int>{7, 7}));
}

TEST(Event, KindsKeepSeparateLists) {
    EmptyHandlers<Event::PRE_TICK> pre;
    EmptyHandlers<Event::POST_TICK> post;
    std::vector<int> preTicks;
    Event::Register<Event::PRE_TICK>([&preTicks](Event::PreTick tick) { preTicks.push_back(tick.tick); });
    Event::Trigger<Event::POST_TICK>({true, 5});
    Event::Trigger<Event::PRE_TICK>({true, 6});
    EXPECT_EQ(preTicks, std::vector<int>{6});
    EXPECT_TRUE(Event::Handlers<Event::POST_TICK>().empty());
}

} // namespace
