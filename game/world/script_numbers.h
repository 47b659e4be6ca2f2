#pragma once
// Script-given numbers as the figures use them: never trusted to stay small.
#include <algorithm>
#include <limits>

namespace game::world {

// A float as an int, truncating; NaN gives 0 and values past the range stop
// at its ends.
inline int to_int(double v) {
    if (!(v == v)) return 0;
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(v);
}

// Sums of script-given offsets stay inside the int range.
inline int sat(long long v) {
    return int(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace game::world
