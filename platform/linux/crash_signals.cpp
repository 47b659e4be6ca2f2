// The fatal-signal side of the crash guard: the handlers on an alternate
// stack, the alternate stacks of the threads, and installing and removing
// the whole guard (the pack library removes it when it is unloaded).
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/crash_internal.h"

namespace platform::crash {

namespace {

using namespace detail;

constexpr int k_fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t k_signal_count = sizeof k_fatal_signals / sizeof k_fatal_signals[0];
constexpr std::size_t k_alt_stack = 256 * 1024;
constexpr std::size_t k_guard_page = 4096;

std::atomic<filter> g_filter{nullptr};
std::atomic<pid_t> g_owner{0};
std::mutex g_install_mutex;
bool g_installed = false;
// The handlers in place before ours, put back by uninstall.
struct sigaction g_previous[k_signal_count];
struct sigaction g_previous_capture;

// The key whose value is the calling thread's alternate stack; its
// destructor frees the stack when the thread ends.
std::atomic<bool> g_key_made{false};
pthread_key_t g_alt_key;

void free_alt_stack(void* mem) {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(mem) + k_guard_page) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(mem, k_alt_stack + k_guard_page);
    }
}

// Maps an alternate stack with a guard page below it and makes it the
// calling thread's (st describes it); the mapping, or null. Plain system
// calls only, so a signal handler may use it.
void* map_alt_stack(stack_t& st) {
    void* mem = ::mmap(nullptr, k_alt_stack + k_guard_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (mem == MAP_FAILED) return nullptr;
    ::mprotect(mem, k_guard_page, PROT_NONE);
    st = stack_t{};
    st.ss_sp = static_cast<char*>(mem) + k_guard_page;
    st.ss_size = k_alt_stack;
    if (::sigaltstack(&st, nullptr) != 0) {
        ::munmap(mem, k_alt_stack + k_guard_page);
        return nullptr;
    }
    return mem;
}

bool make_key() {
    if (g_key_made.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(g_install_mutex);
    if (!g_key_made.load() && ::pthread_key_create(&g_alt_key, free_alt_stack) == 0) g_key_made.store(true);
    return g_key_made.load();
}

// Ends the process by sig with its default action once the handler returns:
// a fault happens again at the same instruction; a sent signal is sent again
// (it stays blocked, so pending, until the handler returns).
void end_by_signal(int sig, const siginfo_t* info) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    if (!info || info->si_code <= 0 || sig == SIGABRT) ::syscall(SYS_tgkill, ::getpid(), this_thread_id(), sig);
}

void fatal_handler(int sig, siginfo_t* info, void* context) {
    const pid_t self = this_thread_id();
    pid_t expected = 0;
    if (!g_owner.compare_exchange_strong(expected, self)) {
        if (expected == self) {  // a fault inside the filter itself
            end_by_signal(sig, info);
            return;
        }
        for (;;) sleep_ms(100);  // another thread reports; it ends the process
    }
    exception_pointers ep;
    ep.signal = sig;
    ep.code = info ? info->si_code : 0;
    ep.address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    ep.thread_id = static_cast<std::uint32_t>(self);
    ep.context = context;
    if (const filter f = g_filter.load()) f(&ep);
    end_by_signal(sig, info);
}

}  // namespace

namespace detail {

void ensure_alt_stack(ucontext_t* context) {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0) return;
    if (current.ss_flags & SS_ONSTACK) return;  // running on it now
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= k_alt_stack / 2) return;
    stack_t st{};
    if (map_alt_stack(st) && context) context->uc_stack = st;
}

}  // namespace detail

void guard_thread() {
    if (!make_key() || ::pthread_getspecific(g_alt_key)) return;
    stack_t st{};
    if (void* mem = map_alt_stack(st)) ::pthread_setspecific(g_alt_key, mem);
}

filter set_unhandled_filter(filter f) {
    {
        std::lock_guard<std::mutex> lock(g_install_mutex);
        take_facts();
        reserve_workspace();
        if (!g_installed) {
            g_capture_signal.store(SIGRTMAX - 2);
            struct sigaction capture{};
            capture.sa_sigaction = capture_handler;
            capture.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&capture.sa_mask);
            ::sigaction(g_capture_signal.load(), &capture, &g_previous_capture);
            for (std::size_t i = 0; i < k_signal_count; ++i) {
                struct sigaction sa{};
                sa.sa_sigaction = fatal_handler;
                sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
                sigemptyset(&sa.sa_mask);
                ::sigaction(k_fatal_signals[i], &sa, &g_previous[i]);
            }
            g_installed = true;
            // Threads that were running before (made by libraries, or before
            // the guard) get their stacks now; those platform/ starts have one.
            give_threads_alt_stacks();
        }
    }
    guard_thread();
    return g_filter.exchange(f);
}

void uninstall() {
    std::lock_guard<std::mutex> lock(g_install_mutex);
    if (g_installed) {
        for (std::size_t i = 0; i < k_signal_count; ++i) ::sigaction(k_fatal_signals[i], &g_previous[i], nullptr);
        ::sigaction(g_capture_signal.load(), &g_previous_capture, nullptr);
        g_capture_signal.store(0);
        g_filter.store(nullptr);
        g_installed = false;
    }
    if (g_key_made.load()) {
        // The calling thread's stack goes now; another thread keeps its own
        // mapped (it may still be its signal stack) but no longer frees it
        // through a destructor that is about to be unmapped.
        if (void* mine = ::pthread_getspecific(g_alt_key)) {
            ::pthread_setspecific(g_alt_key, nullptr);
            free_alt_stack(mine);
        }
        ::pthread_key_delete(g_alt_key);
        g_key_made.store(false);
    }
    release_workspace();
}

}  // namespace platform::crash
