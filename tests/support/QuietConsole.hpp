#pragma once
#include "Utils/Console.hpp"

namespace support {

inline void Quiet(const char*, ...) {}
inline void QuietColor(const Color&, const char*, ...) {}

// A console whose outputs go nowhere, for programs in which nothing listens to the plugin's
// messages (benchmarks, fuzz targets).
inline void InstallQuietConsole() {
    static Console quiet;
    quiet.Msg = Quiet;
    quiet.ConColorMsg = QuietColor;
    quiet.Warning = Quiet;
    quiet.DevMsg = Quiet;
    quiet.DevWarning = Quiet;
    console = &quiet;
}

} // namespace support
