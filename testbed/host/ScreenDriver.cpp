// The game window as a user changes it: its size.
#include <sstream>

#include "host/Host.hpp"

namespace testbed {
namespace {

const Directive screenDirective("screen", "<width> <height> (resize the game window)",
                                [](Host& host, std::istringstream& words) {
                                    int width = 0;
                                    int height = 0;
                                    words >> width >> height;
                                    host.Function<void (*)(int, int)>(
                                        "engine", "Testbed_Engine_SetScreenSize")(width, height);
                                });

} // namespace
} // namespace testbed
