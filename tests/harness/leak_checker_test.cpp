// The leak checker that every sanitizer test program ends with must finish
// over the dynamic TLS blocks of the libraries it loaded (Mesa's and LLVM's
// thread-locals among them, in every GL test program).
//
// This toolchain's sanitizer runtime, when it tracks those blocks itself,
// takes a block that starts 16 bytes past a page boundary for the layout of
// an old C library and reads the block's bounds from the 16 bytes before
// it. In its own heap those bytes are an allocation header, so the checker's
// tracer scans from a wild address and the program dies after its tests
// passed: "Tracer caught signal 11 ... LeakSanitizer has encountered a fatal
// error". Where a block lands depends on everything allocated before it, so
// that met one test program in a few thousand runs. The test command turns
// that tracking off (ASAN_OPTIONS intercept_tls_get_addr=0); the blocks are
// still scanned, as allocations made by the dynamic loader.
//
// Each child process below places the module's block at the trap offset,
// keeps two heap blocks only in the module's thread-local words and runs the
// checker: it must finish and find no leak.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define HARNESS_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARNESS_LEAK_CHECKER 1
#endif
#endif

#if defined(HARNESS_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>

namespace {

constexpr int k_placed_and_clean = 0;
constexpr int k_not_placed = 3;
constexpr int k_leak_found = 4;
constexpr int k_no_module = 5;

// Small blocks, all kept (a table in static storage), so that the checker
// finds nothing of the child's own.
constexpr int k_max_blocks = 200000;
void* g_blocks[k_max_blocks];

// The child: blocks of the module's block size until the one that comes
// `before` allocations ahead of the module's block sits just before a page
// boundary; then the module is loaded and its block allocated.
[[noreturn]] void place_block_and_check(int before) {
    constexpr std::uintptr_t k_page = 4096;
    constexpr std::uintptr_t k_step = 32;  // a 16-byte block and its header
    const std::uintptr_t wanted = (16 - k_step * (before + 1)) & (k_page - 1);
    int n = 0;
    // Used-up free lists first, so that what follows comes in address order.
    for (; n < 20000; ++n) g_blocks[n] = std::malloc(16);
    while (n < k_max_blocks) {
        void* p = std::malloc(16);
        g_blocks[n++] = p;
        if ((reinterpret_cast<std::uintptr_t>(p) & (k_page - 1)) == wanted) break;
    }
    void* module = dlopen(HARNESS_DYNAMIC_TLS_MODULE, RTLD_NOW);
    if (module == nullptr) _exit(k_no_module);
    auto* words_of = reinterpret_cast<long* (*)()>(dlsym(module, "harness_tls_words"));
    if (words_of == nullptr) _exit(k_no_module);
    long* words = words_of();
    if ((reinterpret_cast<std::uintptr_t>(words) & (k_page - 1)) != 16) _exit(k_not_placed);
    words[0] = reinterpret_cast<long>(std::malloc(1000));
    words[1] = reinterpret_cast<long>(std::malloc(2000));
    _exit(__lsan_do_recoverable_leak_check() == 0 ? k_placed_and_clean : k_leak_found);
}

struct child_result {
    int status = 0;
    std::string output;
};

child_result run_child(int before) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {-1, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        place_block_and_check(before);
    }
    close(pipe_fds[1]);
    child_result result;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, got);
    close(pipe_fds[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

TEST(LeakChecker, FinishesOverADynamicTlsBlockRightAfterAPageBoundary) {
    int placed = 0;
    for (int before = 0; before < 16; ++before) {
        const child_result child = run_child(before);
        ASSERT_TRUE(WIFEXITED(child.status)) << "child " << before << " ended by signal\n" << child.output;
        const int code = WEXITSTATUS(child.status);
        ASSERT_NE(code, k_no_module) << "could not load " << HARNESS_DYNAMIC_TLS_MODULE;
        if (code == k_not_placed) continue;
        ++placed;
        EXPECT_EQ(code, k_placed_and_clean)
            << "with the module's block 16 bytes past a page boundary the leak checker "
            << (code == k_leak_found ? "reported the blocks kept in its thread-locals"
                                     : "did not finish (run with ASAN_OPTIONS=intercept_tls_get_addr=0, as the test command does)")
            << ":\n"
            << child.output;
    }
    EXPECT_GT(placed, 0) << "no child placed the module's block at the offset under test";
}

}  // namespace

#else

TEST(LeakChecker, FinishesOverADynamicTlsBlockRightAfterAPageBoundary) {
    GTEST_SKIP() << "this build has no leak checker";
}

#endif
