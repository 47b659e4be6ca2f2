#pragma once
// Faults that happen in every build. A null pointer the compiler can see is
// undefined behaviour it may turn into a trap or drop together with the
// call, so the faulting store is written in assembly: it runs as written.
#include <unistd.h>

#include "platform/crash.h"

namespace vell_test {

// A write to address 0: SIGSEGV with fault address 0, in this function.
[[gnu::noinline]] inline void crash_by_null_write() { asm volatile("movl $7, 0x0" ::: "memory"); }

// A stand-in for the frame loop's crash guard as the process's crash
// filter: writes "crash guard reached" to stderr and lets the fault go on.
inline int stand_in_crash_guard(const platform::crash::exception_pointers*) {
    const char line[] = "crash guard reached\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    return 1;
}

}  // namespace vell_test
