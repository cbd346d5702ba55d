#include "Utils/Feature.hpp"

FeatureList::~FeatureList() {
    DeleteAll();
}

void FeatureList::DeleteAll() {
    for (auto* feature : list) {
        delete feature;
    }
    list.clear();
}
