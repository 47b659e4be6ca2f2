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

int g_capture_signal = 0;

namespace {

std::atomic<int> g_capture_active{0};
// The slots being filled; set while a dump lists its threads.
std::atomic<thread_slot*> g_slots{nullptr};
std::atomic<std::size_t> g_slot_count{0};

}  // namespace

void copy_context(const ucontext_t* uc, greg_t* gregs, unsigned char* fx, bool& has_fx) {
    std::memcpy(gregs, uc->uc_mcontext.gregs, sizeof(greg_t) * NGREG);
    has_fx = uc->uc_mcontext.fpregs != nullptr;
    if (has_fx) std::memcpy(fx, uc->uc_mcontext.fpregs, 512);
}

void capture_handler(int, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    thread_slot* slots = g_slots.load(std::memory_order_acquire);
    if (slots && g_capture_active.load(std::memory_order_acquire) && info && info->si_pid == ::getpid()) {
        const pid_t self = this_thread_id();
        const std::size_t count = g_slot_count.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < count; ++i) {
            thread_slot& s = slots[i];
            if (s.tid != self) continue;
            int expected = slot_waiting;
            if (!s.state.compare_exchange_strong(expected, slot_copying)) break;
            copy_context(static_cast<const ucontext_t*>(context), s.gregs, s.fx, s.has_fx);
            s.state.store(slot_ready, std::memory_order_release);
            // Stay still until the dump is written, so the stack stays as captured.
            while (g_capture_active.load(std::memory_order_acquire)) sleep_ms(1);
            break;
        }
    }
    errno = saved_errno;
}

std::size_t list_threads(thread_slot* slots, pid_t self) {
    std::size_t count = 0;
    slots[count].tid = self;
    slots[count].state.store(slot_ready);
    ++count;
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        unsigned char dents[8192];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, dents, sizeof dents);
            if (n <= 0) break;
            long at = 0;
            while (at + 19 <= n) {
                const unsigned reclen = get16(dents + at + 16);
                if (reclen == 0 || at + reclen > n) break;
                const char* name = reinterpret_cast<const char*>(dents + at + 19);
                if (name[0] >= '0' && name[0] <= '9') {
                    const char* p = name;
                    const pid_t tid = static_cast<pid_t>(parse_number(p));
                    if (tid != self && count < k_max_threads) {
                        slots[count].tid = tid;
                        slots[count].state.store(slot_waiting);
                        ++count;
                    }
                }
                at += reclen;
            }
        }
        ::close(fd);
    }
    g_slot_count.store(count, std::memory_order_release);
    g_slots.store(slots, std::memory_order_release);
    return count;
}

void capture_threads(thread_slot* slots, std::size_t count) {
    if (g_capture_signal == 0) {
        for (std::size_t i = 1; i < count; ++i) slots[i].state.store(slot_gone);
        return;
    }
    g_capture_active.store(1, std::memory_order_release);
    const pid_t pid = ::getpid();
    for (std::size_t i = 1; i < count; ++i)
        if (::syscall(SYS_tgkill, pid, slots[i].tid, g_capture_signal) != 0) slots[i].state.store(slot_gone);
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

}  // namespace platform::crash::detail
