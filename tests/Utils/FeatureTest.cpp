// The feature list: zero-filled features, their instance pointers and their deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HeapGarbage.hpp"
#include "Utils/Feature.hpp"

namespace {

std::vector<std::string> deleted;

// A feature whose constructor sets one field and leaves another alone.
class Probe : public Feature {
public:
    Probe() {
        set = 7;
        hasLoaded = true;
    }
    ~Probe() override;

    int set;
    int untouched;
    void* untouchedPointer;
};

class Other : public Feature {
public:
    Other() { hasLoaded = true; }
    ~Other() override { deleted.emplace_back("other"); }
};

Probe* probe = nullptr;
Other* other = nullptr;

// A destructor still reaches its feature through the instance pointer.
Probe::~Probe() {
    deleted.push_back("probe " + std::to_string(probe == this ? set : -1));
}

TEST(FeatureList, AddZeroFillsSetsTheInstanceAndOwnsTheFeature) {
    deleted.clear();
    {
        FeatureList features;
        LeaveHeapGarbage<Probe>();
        Probe* added = features.Add(&probe);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(probe, added);
        EXPECT_EQ(probe->set, 7);
        EXPECT_EQ(probe->untouched, 0);
        EXPECT_EQ(probe->untouchedPointer, nullptr);
        EXPECT_TRUE(probe->hasLoaded);
        EXPECT_EQ(features.Add(&other), other);
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"probe 7", "other"}));
}

TEST(FeatureList, DeleteAllDeletesInListOrderAndEmptiesTheListAndTheInstancePointers) {
    deleted.clear();
    FeatureList features;
    features.Add(&other);
    features.Add(&probe);
    features.DeleteAll();
    EXPECT_EQ(deleted, (std::vector<std::string>{"other", "probe 7"}));
    EXPECT_EQ(probe, nullptr);
    EXPECT_EQ(other, nullptr);
    features.DeleteAll();
    EXPECT_EQ(deleted.size(), 2u);
}

// An instance pointer that another list's object took over since is left to that object.
TEST(FeatureList, DeleteAllLeavesAnInstancePointerHeldByAnotherObject) {
    FeatureList first;
    FeatureList second;
    first.Add(&other);
    Other* newer = second.Add(&other);
    first.DeleteAll();
    EXPECT_EQ(other, newer);
    second.DeleteAll();
    EXPECT_EQ(other, nullptr);
}

} // namespace
