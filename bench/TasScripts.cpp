/*
 * Builds a repeatable pseudo-random script text for benchmarks by appending one randomly chosen
 * snippet per loop pass to a fixed start; the fixed seed keeps runs comparable.
 */
#include "TasScripts.hpp"

#include <cstdio>
#include <random>

namespace bench {

std::string HandWrittenTasScript(int lines) {
    std::mt19937 random(6101);
    std::uniform_real_distribution<float> analog(-1.0f, 1.0f);
    std::string text = "start map sp_a2_bts6\n// generated\n0>0 1|0 0|\n";
    char line[160];
    // A count of zero or less leaves just the start text.
    for (int i = 0; i < lines; ++i) {
        // Values 4 to 7 fall to the default, so about half the passes give plain movement and view
        // lines and each other case about an eighth.
        switch (random() % 8) {
        case 0:
            std::snprintf(line, sizeof(line), "+%u>||J%u\n", 1 + random() % 4, 1 + random() % 3);
            break;
        case 1:
            std::snprintf(line, sizeof(line), "+1>|||sv_cheats 1; echo %u\n", random() % 1000);
            break;
        case 2:
            // The remainder is cast to int before 180 is subtracted, since unsigned arithmetic
            // would wrap below zero: 10 gives -170, and the range is -180 to 179.
            std::snprintf(line, sizeof(line), "+2>||||strafe vec %uups %ddeg; autojump on\n",
                          200 + random() % 200, static_cast<int>(random() % 360) - 180);
            break;
        case 3:
            // One pass here adds three text lines, so the script can hold more lines than the
            // count.
            std::snprintf(line, sizeof(line), "repeat 3\n+1>%.3f %.3f\nend\n", analog(random),
                          analog(random));
            break;
        default:
            std::snprintf(line, sizeof(line), "+1>%.4f %.4f|%.2f %.2f|b // step\n", analog(random),
                          analog(random), analog(random) * 5, analog(random));
            break;
        }
        text += line;
    }
    return text;
}

} // namespace bench
