/*
 * Marks the game as Portal Stories: Mel and replaces the shared map list; the offsets come
 * unchanged from Portal 2.
 */
#include "games/PortalStoriesMel.hpp"

#include "games/OffsetTable.hpp"

PortalStoriesMel::PortalStoriesMel() {
    version = GameVersion::PortalStoriesMel;
    // Inserting or reordering names here shifts the index of the maps that follow.
    mapList = {
        "sp_a1_tramride",    "sp_a1_mel_intro",     "sp_a1_lift",       "sp_a1_garden",
        "sp_a2_garden_de",   "sp_a2_underbounce",   "sp_a2_once_upon",  "sp_a2_past_power",
        "sp_a2_ramp",        "sp_a2_firestorm",     "sp_a3_junkyard",   "sp_a3_concepts",
        "sp_a3_paint_fling", "sp_a3_faith_plate",   "sp_a3_transition", "sp_a4_overgrown",
        "sp_a4_tb_over_goo", "sp_a4_two_of_a_kind", "sp_a4_destroyed",  "sp_a4_factory",
        "sp_a4_core_access", "sp_a4_finale",
    };
}
