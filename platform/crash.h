#pragma once
// Fatal signals and the work a crash guard may do inside one.
//
// The unhandled-exception filter of this platform is a handler for SIGSEGV,
// SIGBUS, SIGFPE, SIGILL and SIGABRT that runs on an alternate signal stack.
// It calls the installed filter once, with the signal, its code, the fault
// address and the interrupted machine context; when the filter returns, the
// process ends by the same signal with its default action, whatever the
// filter answered. A second thread that faults while a filter runs waits
// until the first one has ended the process.
//
// Everything marked "async-signal-safe" uses only system calls and fixed
// buffers (no heap, no locks, no stdio), so it may run inside the handler.
// What those functions need of the machine (CPU and OS facts, the offset of
// local time) is taken by set_unhandled_filter and prepare().
#include <cstdint>
#include <string>
#include <vector>

namespace platform::crash {

// What the filter learns of the fault.
struct exception_pointers {
    int signal = 0;                 // the signal number
    int code = 0;                   // its si_code (<= 0: sent by a process)
    std::uint64_t address = 0;      // the fault address the kernel reported
    std::uint32_t thread_id = 0;    // kernel id of the faulting thread
    const void* context = nullptr;  // the interrupted machine context (opaque)
};

using filter = int (*)(const exception_pointers*);

// Makes f the filter (null: none), installs the signal handlers on first use
// (keeping the ones they replace), maps the dump writer's workspace and gives
// the calling thread an alternate signal stack. Returns the filter installed
// before.
filter set_unhandled_filter(filter f);
// Gives the calling thread its own alternate signal stack (freed when the
// thread ends), so that a stack overflow there still reaches the filter.
// Every thread that platform/ starts calls it first; a thread made elsewhere
// calls it once before its work. Cheap once done.
void guard_thread();
// Puts back the signal handlers that were there before the installation,
// forgets the filter, frees the caller's alternate stack and the workspace
// and deletes the thread key. A library that carries its own copy of the
// guard calls it when it is unloaded, so nothing points into its code after.
// Other threads' alternate stacks stay mapped (one may still be in use).
void uninstall();
// Takes again the facts the dump writer and local_now use.
void prepare();

enum class create_result { created, exists, failed };

// Async-signal-safe. Creates the file (never replacing one) and, when ep is
// given, writes a minidump of this process into it (without ep the file
// stays empty): thread list with each thread's context
// and stack memory, module list from the process's mappings, memory list,
// system info, the exception, the process id and the mapping text. Threads
// that do not answer the capture signal within a short time are left out.
create_result write_minidump(const char* path, const exception_pointers* ep);

// Async-signal-safe. Copies a file into a new file (never replacing one).
create_result copy_file_new(const char* from, const char* to);

// Async-signal-safe.
bool file_exists(const char* path);

// Async-signal-safe. Starts a program (argv[0] is its path, argv ends with a
// null) with fork and exec, no shell; it gets no descriptor above 2 and an
// empty signal mask. Does not wait. False when the fork fails (an exec that
// fails ends the child with status 127).
bool spawn(const char* const* argv);

// Async-signal-safe. Writes the text to standard output.
void print(const char* text);

struct civil_time {
    int year, month, day, hour, minute, second;
};
// Async-signal-safe. Local time now, with the offset from UTC taken by the
// last prepare().
civil_time local_now();

// Not for a handler: the host's name and its IPv4 addresses in the order
// the resolver gives them, as dotted decimal.
bool host_name(std::string& out);
bool host_ipv4_addresses(const std::string& name, std::vector<std::string>& out);

// A processor fault on purpose, the same in every build: a store to address
// 0 written in assembly, so no optimiser can drop or move it. The calling
// thread gets SIGSEGV (a kernel-sent fault, si_code > 0) with fault address
// 0, raised inside this function. For a crash a program asks for (the
// scripts' pyapp.crash, a broken invariant) and for tests of the guard.
[[gnu::noinline]] void write_to_address_zero();

}  // namespace platform::crash
