#pragma once
// Instance counts of the world's class levels, as the render log prints
// them: a live count (up at construction of the level, down at its
// destruction) and a created count that only grows. Every world object
// counts twice in the stuff pair (its root level and its scriptable level),
// every figure once in the creature pair, walkers and hero walkers in the
// walker pair and warriors in the warrior pair. The counts live as long as
// the program. Main thread only.
#include <string>

namespace game::world {

struct instance_pair {
    int live = 0;
    int created = 0;
    void up() { ++live, ++created; }
    void down() { --live; }
};

instance_pair& stuff_counts();
instance_pair& creature_counts();
instance_pair& walker_counts();
instance_pair& warrior_counts();

// "stuff %d %d %d createure %d %d walker %d %d warrior %d %d": stuff live,
// created, a third number that stays 0, then creatures, walkers and
// warriors live and created.
std::string stuff_count_text();

}  // namespace game::world
