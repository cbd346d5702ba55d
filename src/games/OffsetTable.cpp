/*
 * Holds the one global offset table and resets it by assigning a freshly initialised Table.
 */
#include "games/OffsetTable.hpp"

namespace Offsets {
Table table;

void FillDefaults() {
    table = Table{};
}
} // namespace Offsets
