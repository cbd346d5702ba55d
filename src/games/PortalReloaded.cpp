/*
 * Marks the game as Portal Reloaded and puts its twelve maps in the shared list; the offsets stay
 * those of Portal 2, as FillOffsets is not overridden.
 */
#include "games/PortalReloaded.hpp"

#include "games/OffsetTable.hpp"

PortalReloaded::PortalReloaded() {
    version = GameVersion::PortalReloaded;
    mapList = {
        "sp_a1_pr_map_001", "sp_a1_pr_map_002", "sp_a1_pr_map_003", "sp_a1_pr_map_004",
        "sp_a1_pr_map_005", "sp_a1_pr_map_006", "sp_a1_pr_map_007", "sp_a1_pr_map_008",
        "sp_a1_pr_map_009", "sp_a1_pr_map_010", "sp_a1_pr_map_011", "sp_a1_pr_map_012",
    };
}
