#pragma once
// Faults that happen in every build. A null pointer the compiler can see is
// undefined behaviour it may turn into a trap or drop together with the
// call, so the faulting store is written in assembly: it runs as written.
namespace vell_test {

// A write to address 0: SIGSEGV with fault address 0, in this function.
[[gnu::noinline]] inline void crash_by_null_write() { asm volatile("movl $7, 0x0" ::: "memory"); }

}  // namespace vell_test
