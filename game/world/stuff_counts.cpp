/*
 * Keeps each counter pair in a function-local static, so a pair exists from its first use
 * whichever caller comes first, and formats the four pairs into one log line whose third number is
 * a constant 0.
 */
#include "game/world/stuff_counts.h"

#include <cstdio>

namespace game::world {

instance_pair& stuff_counts() {
    static instance_pair pair;
    return pair;
}

instance_pair& walker_counts() {
    static instance_pair pair;
    return pair;
}

instance_pair& warrior_counts() {
    static instance_pair pair;
    return pair;
}

std::string stuff_count_text() {
    const instance_pair &s = stuff_counts(), &c = creature_counts(), &w = walker_counts(), &r = warrior_counts();
    char text[160];
    std::snprintf(text, sizeof text, "stuff %d %d %d createure %d %d walker %d %d warrior %d %d", s.live, s.created, 0,
                  c.live, c.created, w.live, w.created, r.live, r.created);
    return text;
}

}  // namespace game::world
