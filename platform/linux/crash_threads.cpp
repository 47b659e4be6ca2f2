// Thread capture for the dump: every other thread of the process is sent a
// real-time signal, copies its registers into its slot and stays still until
// the dump is written, so its stack memory is read as it was.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/crash_internal.h"

namespace platform::crash::detail {

// Zero means the capture handler is not installed; capture_threads and give_threads_alt_stacks
// then send nothing. set_unhandled_filter sets it and uninstall clears it.
std::atomic<int> g_capture_signal{0};

namespace {

// Nonzero from capture_threads until release_threads. It both admits threads to their slots and
// holds the captured ones in the handler's sleep loop.
std::atomic<int> g_capture_active{0};
// The slots being filled; set while a dump lists its threads.
std::atomic<thread_slot*> g_slots{nullptr};
std::atomic<std::size_t> g_slot_count{0};

// Handing alternate stacks to the threads already running at install.
constexpr int k_adopt_stack = 0x56454c4c;
std::atomic<int> g_adopting{0};
std::atomic<int> g_adopted{0};

}  // namespace

// The floating-point state hangs off a pointer that may be null, so has_fx tells whether the 512
// bytes at fx were written.
void copy_context(const ucontext_t* uc, greg_t* gregs, unsigned char* fx, bool& has_fx) {
    std::memcpy(gregs, uc->uc_mcontext.gregs, sizeof(greg_t) * NGREG);
    has_fx = uc->uc_mcontext.fpregs != nullptr;
    if (has_fx) std::memcpy(fx, uc->uc_mcontext.fpregs, 512);
}

void capture_handler(int, siginfo_t* info, void* context) {
    // The handler interrupts arbitrary code, which may be about to read errno, so both ways out
    // put it back.
    const int saved_errno = errno;
    // Two requests share one signal. An adopt request is queued with SI_QUEUE and a marker value;
    // a capture request comes from tgkill, which carries another si_code, and falls through to the
    // slots.
    if (info && info->si_code == SI_QUEUE && info->si_pid == ::getpid() &&
        info->si_value.sival_int == k_adopt_stack) {
        if (g_adopting.load(std::memory_order_acquire)) {
            // The context is passed on because the kernel sets the alternate stack again from
            // uc_stack when the handler returns, which would undo a plain sigaltstack call.
            ensure_alt_stack(static_cast<ucontext_t*>(context));
            g_adopted.fetch_add(1, std::memory_order_acq_rel);
        }
        errno = saved_errno;
        return;
    }
    thread_slot* slots = g_slots.load(std::memory_order_acquire);
    if (slots && g_capture_active.load(std::memory_order_acquire) && info && info->si_pid == ::getpid()) {
        const pid_t self = this_thread_id();
        const std::size_t count = g_slot_count.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < count; ++i) {
            thread_slot& s = slots[i];
            if (s.tid != self) continue;
            int expected = slot_waiting;
            // Fails when capture_threads has already given the slot up as slot_gone; the thread
            // then goes on without stopping.
            if (!s.state.compare_exchange_strong(expected, slot_copying)) break;
            copy_context(static_cast<const ucontext_t*>(context), s.gregs, s.fx, s.has_fx);
            // Release order pairs with the acquire load in capture_threads, so whoever sees
            // slot_ready also sees the copied registers.
            s.state.store(slot_ready, std::memory_order_release);
            // Stay still until the dump is written, so the stack stays as captured.
            while (g_capture_active.load(std::memory_order_acquire)) sleep_ms(1);
            break;
        }
    }
    errno = saved_errno;
}

// Reads the folder by raw getdents64 into a stack buffer, since opendir would allocate memory. Ids
// beyond cap are dropped; 0 means the folder could not be opened.
std::size_t list_thread_ids(pid_t* out, std::size_t cap) {
    std::size_t count = 0;
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char dents[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, dents, sizeof dents);
        if (n <= 0) break;
        long at = 0;
        // A record has 19 bytes before its name: inode 8, offset 8, length 2 (at 16) and type 1.
        while (at + 19 <= n) {
            const unsigned reclen = get16(dents + at + 16);
            // A zero length would keep the loop at the same record for good.
            if (reclen == 0 || at + reclen > n) break;
            const char* name = reinterpret_cast<const char*>(dents + at + 19);
            if (name[0] >= '0' && name[0] <= '9' && count < cap) {
                const char* p = name;
                out[count++] = static_cast<pid_t>(parse_number(p));
            }
            at += reclen;
        }
    }
    ::close(fd);
    return count;
}

// Slot 0 is the calling thread, ready from the start because it is not signalled; the loops in
// capture_threads therefore begin at 1. The array needs room for k_max_threads slots.
std::size_t list_threads(thread_slot* slots, pid_t self) {
    std::size_t count = 0;
    slots[count].tid = self;
    slots[count].state.store(slot_ready);
    ++count;
    pid_t ids[k_max_threads];
    const std::size_t n = list_thread_ids(ids, k_max_threads);
    for (std::size_t i = 0; i < n && count < k_max_threads; ++i) {
        if (ids[i] == self) continue;
        slots[count].tid = ids[i];
        slots[count].state.store(slot_waiting);
        ++count;
    }
    // The count is stored before the pointer, so a handler that sees the slots also sees how many
    // there are.
    g_slot_count.store(count, std::memory_order_release);
    g_slots.store(slots, std::memory_order_release);
    return count;
}

void capture_threads(thread_slot* slots, std::size_t count) {
    const int capture_signal = g_capture_signal.load();
    if (capture_signal == 0) {
        for (std::size_t i = 1; i < count; ++i) slots[i].state.store(slot_gone);
        return;
    }
    // Must come before the signals: a handler that found it zero would return without filling its
    // slot.
    g_capture_active.store(1, std::memory_order_release);
    const pid_t pid = ::getpid();
    for (std::size_t i = 1; i < count; ++i)
        if (::syscall(SYS_tgkill, pid, slots[i].tid, capture_signal) != 0) slots[i].state.store(slot_gone);
    const std::int64_t deadline = monotonic_ms() + 500;
    for (;;) {
        bool pending = false;
        for (std::size_t i = 1; i < count; ++i) {
            const int s = slots[i].state.load(std::memory_order_acquire);
            if (s == slot_waiting || s == slot_copying) pending = true;
        }
        if (!pending) break;
        if (monotonic_ms() > deadline) {
            for (std::size_t i = 1; i < count; ++i) {
                int expected = slot_waiting;
                slots[i].state.compare_exchange_strong(expected, slot_gone);
                // A failed exchange overwrites expected with the state it found, so it is set
                // anew. A slot that became ready meanwhile matches neither try and is kept.
                expected = slot_copying;  // answered too late: not read
                slots[i].state.compare_exchange_strong(expected, slot_gone);
            }
            break;
        }
        sleep_ms(1);
    }
}

void release_threads() {
    g_capture_active.store(0, std::memory_order_release);
    g_slots.store(nullptr, std::memory_order_release);
}

// The handler must be installed first, as the default action of a real-time signal ends the
// process. Returns how many threads answered, including those that already had a large enough
// stack.
std::size_t give_threads_alt_stacks() {
    const int capture_signal = g_capture_signal.load();
    if (capture_signal == 0) return 0;
    const pid_t pid = ::getpid();
    const pid_t self = this_thread_id();
    pid_t ids[k_max_threads];
    const std::size_t n = list_thread_ids(ids, k_max_threads);
    g_adopted.store(0);
    g_adopting.store(1, std::memory_order_release);
    int sent = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (ids[i] == self) continue;
        siginfo_t info{};
        info.si_signo = capture_signal;
        info.si_code = SI_QUEUE;
        info.si_pid = pid;
        info.si_uid = ::getuid();
        info.si_value.sival_int = k_adopt_stack;
        // Failed sends, such as to a thread that has just ended, are not counted, so the wait
        // below does not expect their answer.
        if (::syscall(SYS_rt_tgsigqueueinfo, pid, ids[i], capture_signal, &info) == 0) ++sent;
    }
    // A thread that blocks the signal answers later or never; it is not waited for.
    const std::int64_t deadline = monotonic_ms() + 200;
    while (g_adopted.load(std::memory_order_acquire) < sent && monotonic_ms() < deadline) sleep_ms(1);
    g_adopting.store(0, std::memory_order_release);
    return static_cast<std::size_t>(g_adopted.load());
}

}  // namespace platform::crash::detail
