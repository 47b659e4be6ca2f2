// The operation order of the game's utility object is a binary contract:
// the renderer library calls it by vtable slot. A reordered, inserted or
// removed declaration must fail here, not in a shipped program. (The
// library build's order is checked beside its dlopen tests.)

#include <gtest/gtest.h>

#include "engine/zek/game_utility.h"
#include "tests/zek/vtable_slot.h"

namespace {

using vell_test::slot;

TEST(UtilityOrder, GameBuildSlots) {
    using U = zek_dll::game_build::zek_utility;
    const long slots[] = {slot(&U::set_path),        slot(&U::close),          slot(&U::open_file),
                          slot(&U::file_exists),     slot(&U::reset_file_state), slot(&U::get_memory_info),
                          slot(&U::set_pack_cache),  slot(&U::release_idle),   slot(&U::trace),
                          slot(&U::get_file_crc),    slot(&U::read_ini),       slot(&U::set_crash_report)};
    for (long i = 0; i < 12; ++i) EXPECT_EQ(slots[i], i);
}

}  // namespace
