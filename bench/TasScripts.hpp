#pragma once
#include <string>

namespace bench {

// A script of the kind people write, of `lines` generated lines after its start: mostly relative
// ticks with movement and view changes, some holds, commands and tool commands, a few repeats and
// comments. The same count gives the same script.
std::string HandWrittenTasScript(int lines);

} // namespace bench
