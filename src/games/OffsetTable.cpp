#include "games/OffsetTable.hpp"

namespace Offsets {
#define MOX_DEFINE_OFFSET(name, value) int name = 0;
MOX_OFFSETS(MOX_DEFINE_OFFSET)
#undef MOX_DEFINE_OFFSET

void FillDefaults() {
#define MOX_FILL_OFFSET(name, value) name = value;
    MOX_OFFSETS(MOX_FILL_OFFSET)
#undef MOX_FILL_OFFSET
}
} // namespace Offsets
