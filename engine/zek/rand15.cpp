/*
 * Each draw advances one process-wide state that wraps modulo 2^32.
 */
#include "engine/zek/rand15.h"

namespace zek {
namespace {
uint32_t g_state = 1;
}

int rand15() {
    g_state = g_state * 214013u + 2531011u;
    // From seed 1 the state becomes 2745024, whose upper half gives 41.
    return int((g_state >> 16) & 0x7FFF);
}

void srand15(uint32_t seed) { g_state = seed; }

}  // namespace zek
