#pragma once
#include <vector>

#include "Utils/Module.hpp"

// One of the plugin's own components: one object per class, created at load and deleted at exit.
// Features work in event handlers, commands and engine hooks; they have no common frame operation.
class Feature {
public:
    bool hasLoaded = false;

    virtual ~Feature() = default;
};

class FeatureList {
public:
    ~FeatureList();

    template <typename T>
    T* Add(T** instance) {
        auto* feature = CreateZeroFilled<T>();
        *instance = feature;
        Append(feature, InstanceSlot::Of(instance));
        return feature;
    }
    // Deletes every feature and empties its global pointer.
    void DeleteAll();

private:
    // Out of line: the loader adds every feature once, and one copy of the list's growth serves all.
    void Append(Feature* feature, InstanceSlot slot);

    struct Entry {
        Feature* feature;
        InstanceSlot slot;
    };
    std::vector<Entry> list;
};
