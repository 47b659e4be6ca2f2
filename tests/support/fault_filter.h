#pragma once
// A crash-guard filter for death tests. It tells the test's stream that the
// guard was reached and by what: the processor fault at address 0 that
// platform::crash::write_to_address_zero makes (sent by the kernel, so
// si_code > 0), or anything else (a signal sent by raise or kill, a fault
// at another address). Death tests match k_guard_saw_null_write.
#include <unistd.h>

#include "platform/crash.h"

namespace vell_test {

inline constexpr const char k_guard_saw_null_write[] = "crash guard reached: a processor fault at 0";

inline int report_fault_filter(const platform::crash::exception_pointers* ep) {
    static const char fault[] = "crash guard reached: a processor fault at 0\n";
    static const char other[] = "crash guard reached: no processor fault at 0\n";
    const bool null_write = ep != nullptr && ep->code > 0 && ep->address == 0;
    const char* line = null_write ? fault : other;
    const std::size_t size = null_write ? sizeof fault - 1 : sizeof other - 1;
    (void)!::write(STDERR_FILENO, line, size);
    return 1;
}

}  // namespace vell_test
