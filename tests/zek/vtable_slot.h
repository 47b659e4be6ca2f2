#pragma once
// The vtable slot a pointer to a member function names, for the tests that
// pin the order of a binary interface's operations.
#include <cstdint>
#include <cstring>

namespace vell_test {

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the
// byte offset of its vtable slot. -1 for a function that is not virtual.
template <class F>
long slot(F f) {
    static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t words[2];
    std::memcpy(words, &f, sizeof words);
    if ((words[0] & 1) == 0) return -1;  // not virtual
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

}  // namespace vell_test
