#include "Utils/Feature.hpp"

FeatureList::~FeatureList() {
    DeleteAll();
}

void FeatureList::DeleteAll() {
    for (auto& entry : list) {
        DeleteAndClear(entry.feature, entry.slot);
    }
    list.clear();
}
