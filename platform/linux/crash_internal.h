#pragma once
// The crash guard's pieces inside platform/linux, shared by its four files:
// crash_signals.cpp (fatal handlers, alternate stacks, install and removal),
// crash_threads.cpp (capturing every thread's registers), crash_minidump.cpp
// (the dump writer and its workspace) and crash_safe.cpp (signal-safe
// helpers and the facts taken at install).
//
// Everything a handler reaches works on plain system calls and on memory
// taken before the fault: the workspace is mapped at install, not kept in
// static storage, so a binary that never installs the guard carries none of
// it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/ucontext.h>

#include "platform/crash.h"

namespace platform::crash::detail {

// ------------------------------------------------ signal-safe helpers

pid_t this_thread_id();
std::size_t text_length(const char* s);
void write_all(int fd, const void* data, std::size_t n);
void sleep_ms(long ms);
std::int64_t monotonic_ms();
std::uint32_t parse_number(const char*& p);
// Reads a whole small file (under /proc) into a buffer; returns the length.
std::size_t slurp(const char* path, char* buf, std::size_t size);
// Maps and unmaps private zeroed memory with the raw calls.
void* map_zeroed(std::size_t bytes);
void unmap(void* p, std::size_t bytes);

inline std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}
inline void le32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void le64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// ------------------------------------------------ facts taken at install

struct prepared_facts {
    long utc_offset = 0;  // seconds east of UTC
    std::uint16_t processor_level = 0;
    std::uint16_t processor_revision = 0;
    std::uint8_t processors = 1;
    std::uint32_t os_major = 0, os_minor = 0, os_build = 0;
    char os_text[512] = {};
    std::uint32_t vendor[3] = {};
    std::uint32_t cpu_version = 0, cpu_features = 0, cpu_amd_features = 0;
};
extern prepared_facts g_facts;
void take_facts();

// ------------------------------------------------------ thread capture

constexpr std::size_t k_max_threads = 1024;
enum slot_state : int { slot_waiting = 0, slot_copying = 1, slot_ready = 2, slot_gone = 3 };

struct thread_slot {
    pid_t tid;
    std::atomic<int> state;
    greg_t gregs[NGREG];
    unsigned char fx[512];
    bool has_fx;
};

// The real-time signal that asks a thread for its registers (0 until the
// guard is installed).
extern std::atomic<int> g_capture_signal;
// The handler of that signal.
void capture_handler(int sig, siginfo_t* info, void* context);
void copy_context(const ucontext_t* uc, greg_t* gregs, unsigned char* fx, bool& has_fx);
// Fills the slots with this process's threads, the calling one first; asks
// every other one for its registers and waits a short while; lets them go.
std::size_t list_threads(thread_slot* slots, pid_t self);
void capture_threads(thread_slot* slots, std::size_t count);
void release_threads();

// The thread ids of this process from /proc/self/task.
std::size_t list_thread_ids(pid_t* out, std::size_t cap);
// Gives every other running thread an alternate stack through the capture
// signal (a thread that has one of a useful size keeps it); returns how many
// answered within a short time.
std::size_t give_threads_alt_stacks();
// Async-signal-safe, for a signal handler with its context: makes sure the
// interrupted thread has an alternate stack of the guard's size. The return
// from the handler puts back the stack settings saved in the context, so the
// new stack is written there as well. A stack made here is never freed (the
// thread may not have been started by us, so nothing runs at its end).
void ensure_alt_stack(ucontext_t* context);

// ------------------------------------------------------------ workspace

// Maps the dump writer's workspace once (about 4 MiB); false when the
// system refuses. Safe to call again.
bool reserve_workspace();
void release_workspace();

}  // namespace platform::crash::detail
