// Demo playback as a user drives it beyond the console: skipping ahead to a tick.
#include <sstream>

#include "host/Host.hpp"

namespace testbed {
namespace {

const Directive demoSkipDirective("demo_skip", "<tick> (the playing demo skips ahead to the tick)",
                                  [](Host& host, std::istringstream& words) {
                                      int tick = 0;
                                      words >> tick;
                                      host.Function<void (*)(int)>("engine",
                                                                   "Testbed_Engine_DemoSkipTo")(tick);
                                  });

} // namespace
} // namespace testbed
