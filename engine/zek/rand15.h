#pragma once
// The engine's one seedable random generator. Code written against the C
// library's rand() expects 0..32767 (RAND_MAX of the original runtime); this
// generator gives exactly that range with the same linear congruential step
// on every platform, so a seeded run repeats bit for bit.
#include <cstdint>

namespace zek {

// 0..32767.
int rand15();
// Restarts the sequence; the default seed is 1.
void srand15(uint32_t seed);

}  // namespace zek
