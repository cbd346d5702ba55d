/*
 * Deletes the features in the order they were added; emptying the list lets the destructor run
 * DeleteAll again without deleting twice.
 */
#include "Utils/Feature.hpp"

FeatureList::~FeatureList() {
    DeleteAll();
}

void FeatureList::Append(Feature* feature, InstanceSlot slot) {
    list.push_back({feature, slot});
}

void FeatureList::DeleteAll() {
    for (auto& entry : list) {
        DeleteAndClear(entry.feature, entry.slot);
    }
    list.clear();
}
