/*
 * Lists a pointer to each object as it is constructed, and RunAll calls them in that order; the
 * objects must therefore stay alive until then.
 */
#include "Utils/InitCallbacks.hpp"

#include <utility>

InitCallbacks::InitCallbacks(std::function<void()> callable) : callable(std::move(callable)) {
    List().push_back(this);
}

std::vector<InitCallbacks*>& InitCallbacks::List() {
    static std::vector<InitCallbacks*> list;
    return list;
}

void InitCallbacks::RunAll() {
    for (auto* entry : List()) {
        entry->callable();
    }
}
