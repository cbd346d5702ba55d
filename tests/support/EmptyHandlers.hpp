#pragma once
// The handler lists are global: a test works on empty ones and puts the former back.
#include <utility>
#include <vector>

#include "Utils/Event.hpp"

namespace support {

template <Event::Kind K>
class EmptyHandlers {
public:
    EmptyHandlers() : saved(std::exchange(Event::Handlers<K>(), {})) {}
    ~EmptyHandlers() { Event::Handlers<K>() = std::move(saved); }
    EmptyHandlers(const EmptyHandlers&) = delete;
    EmptyHandlers& operator=(const EmptyHandlers&) = delete;

private:
    std::vector<Event::Entry<K>> saved;
};

} // namespace support
