// The crash guard, seen from outside: a child process installs it and then
// faults; the test reads what it left behind (the dump, the log copy, the
// arguments the stand-in reporter received) and how the child ended.
#include "engine/zek/crash.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "engine/zek/file_os.h"
#include "platform/crash.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "tests/support/scratch.h"
#include "tests/zek/minidump_reader.h"

namespace fs = std::filesystem;
using vell_test::read_text;
using vell_test::ScratchDir;

namespace {

// ------------------------------------------------------------ the faults

using platform::crash::write_to_address_zero;
[[gnu::noinline]] void crash_by_abort() { std::abort(); }
[[gnu::noinline]] void crash_by_trap() { __builtin_trap(); }
[[gnu::noinline]] void crash_by_division() {
    // Done in assembly because an integer division by zero in C++ is undefined and may be dropped
    // or folded. idivl divides edx:eax, here 1, by ecx, here 0, and the processor's divide error
    // arrives as SIGFPE.
    asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
}
[[gnu::noinline]] void crash_by_bus_error() {
    // Touching a mapped page beyond the end of an empty file.
    char name[] = "/tmp/vell_bus_XXXXXX";
    const int fd = mkstemp(name);
    // Unlinked at once, so no file stays when the process dies; the open descriptor keeps it
    // usable. Its length is 0, so the mapped page has nothing behind it and the first read raises
    // SIGBUS.
    unlink(name);
    volatile char* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    (void)*page;
}

volatile int g_stack_limit = 1 << 30;  // never reached: the stack runs out first
[[gnu::noinline]] int crash_by_stack_overflow(int depth) {
    // At least 512 bytes of stack for each level, so an 8 MiB stack, for example, is used up
    // within 16384 calls. The array is volatile, which keeps the compiler from dropping the
    // accesses.
    volatile char frame[512];
    frame[depth % 512] = static_cast<char>(depth);
    if (depth >= g_stack_limit) return frame[0];
    // The addition after the call needs this frame, so the recursion cannot simply become a loop
    // that uses no stack.
    return crash_by_stack_overflow(depth + 1) + frame[(depth + 1) % 512];
}
void overflow_the_stack() { crash_by_stack_overflow(0); }

// ------------------------------------------------------------- helpers

// Runs body in a child process with the given current folder; the child's
// status comes back as waitpid gives it.
int run_child(const fs::path& dir, const std::function<void()>& body, pid_t* child = nullptr) {
    // The child inherits whatever is buffered in stdout; flushed here, it cannot be printed twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (chdir(dir.c_str()) != 0) _exit(90);
        setenv("VELL_STAND_IN_OUT", (dir / "reporter_args").c_str(), 1);
        body();
        // Reached only if body returns, that is, if no fault ended the child. _exit skips the exit
        // handlers and buffers copied from the test program, and status 0 then fails the tests
        // that expect a signal.
        _exit(0);
    }
    if (child) *child = pid;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The arguments the stand-in reporter wrote (it runs on after the child).
std::vector<std::string> reporter_args(const fs::path& dir, int wait_ms = 10000) {
    const fs::path file = dir / "reporter_args";
    // The reporter is a process of its own and may finish after the child, so the file is polled
    // every 10 ms until it appears or wait_ms has passed. An empty result means that no reporter
    // wrote anything.
    for (int waited = 0; !fs::exists(file) && waited < wait_ms; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(file)) return {};
    const std::vector<unsigned char> bytes = vell_test::read_bytes(file);
    std::vector<std::string> args;
    std::string cur;
    // Each argument ends with a zero byte, so blanks inside one survive and an empty argument
    // still counts. Bytes after the last zero are dropped.
    for (unsigned char c : bytes) {
        if (c == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
    return args;
}

std::vector<std::string> files_ending(const fs::path& dir, const std::string& extension) {
    std::vector<std::string> out;
    // Looks at this folder only, so the source log in log/ is not counted among the copies.
    // extension includes the dot. The result is sorted because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string host_address() {
    std::string address;
    zek::get_host_ip(address);
    return address;
}

// The dump's base name for each second from start to now.
std::set<std::string> stems_since(const std::string& version, std::int64_t start) {
    std::set<std::string> out;
    const std::string program = zek::program_name();
    const std::string address = host_address();
    // The name carries the time in whole seconds and the test cannot know which second the child
    // used, so each one is a candidate. With start 100 and now 102, the names for 100 to 103 are
    // made.
    for (std::int64_t t = start; t <= zek::now_seconds() + 1; ++t)
        out.insert(zek::crash_base_name(version, program, address, zek::file_time_text(t)));
    return out;
}

std::string stem_of(const std::string& file) { return file.substr(0, file.size() - 4); }

std::string reporter_in_test_folder() { return platform::program_dir() + "/Fallnote"; }

void write_crash_log(const fs::path& dir) {
    fs::create_directories(dir / "log");
    vell_test::write_text(dir / "log" / "crash_1.log", "[10:00:00 5] game.cpp(12):game_init\n");
}

// The callback checks that its argument is the installer's pointer and that
// nothing was written before it ran.
struct callback_probe {
    // Holds the address of the object itself, so the callback can tell whether its argument
    // arrived unchanged by following it and comparing.
    std::intptr_t self;
};
int probe_callback(std::intptr_t arg) {
    const auto* probe = reinterpret_cast<const callback_probe*>(arg);
    const bool same = probe && probe->self == arg;
    // The current folder is the child's, where the dump is written. The answer goes to a file
    // because the process is about to die and the parent can only read what is left on disk.
    const bool before = files_ending(".", ".dmp").empty();
    vell_test::write_text("callback_seen", std::string(same ? "pointer" : "other") + (before ? " before" : " after"));
    return 1;
}

void start_idle_threads() {
    for (int i = 0; i < 2; ++i)
        std::thread([] {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
    // Gives both threads time to be running before the fault, because the dump is expected to hold
    // exactly three threads.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// ------------------------------------------------------------ the crashes

struct fault_case {
    const char* name;
    void (*fault)();
    int signal;
};
const fault_case k_faults[] = {
    {"null write", write_to_address_zero, SIGSEGV}, {"abort", crash_by_abort, SIGABRT},
    {"trap", crash_by_trap, SIGILL},              {"division by zero", crash_by_division, SIGFPE},
    {"bus error", crash_by_bus_error, SIGBUS},    {"stack overflow", overflow_the_stack, SIGSEGV},
};

TEST(CrashGuard, FaultLeavesDumpLogCopyAndReporterThenEndsBySignal) {
    for (const fault_case& c : k_faults) {
        SCOPED_TRACE(c.name);
        // A new folder for each fault, so exactly one dump and one log copy can be demanded.
        ScratchDir dir;
        write_crash_log(dir.path());
        const std::int64_t start = zek::now_seconds();
        pid_t child = 0;
        const int status = run_child(
            dir.path(),
            [&] {
                // Static, so it outlives this lambda and does not lie on the stack that the
                // overflow case exhausts.
                static callback_probe probe;
                probe.self = reinterpret_cast<std::intptr_t>(&probe);
                start_idle_threads();
                zek::install_crash_filter("Fallnote.exe", "log/crash_1.log", "7.1", probe_callback, probe.self);
                c.fault();
            },
            &child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const auto dumps = files_ending(dir.path(), ".dmp");
        const auto logs = files_ending(dir.path(), ".log");
        ASSERT_EQ(dumps.size(), 1u);
        ASSERT_EQ(logs.size(), 1u);
        // Dump and log copy share one stem, made of version, program, host address and time. The
        // reporter is given both names without a folder.
        const std::string stem = stem_of(dumps[0]);
        EXPECT_EQ(stems_since("7.1", start).count(stem), 1u) << stem;
        EXPECT_EQ(logs[0], stem + ".log");
        EXPECT_EQ(read_text(dir / logs[0]), "[10:00:00 5] game.cpp(12):game_init\n");
        EXPECT_EQ(read_text(dir / "callback_seen"), "pointer before");

        const std::vector<std::string> expected = {reporter_in_test_folder(), "--version", "7.1", "--dump",
                                                   stem + ".dmp", "--log", stem + ".log"};
        EXPECT_EQ(reporter_args(dir.path()), expected);

        const vell_test::minidump d = vell_test::read_minidump(vell_test::read_bytes(dir / dumps[0]));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.version, 0xa793u);
        // Stream types of the minidump format: 3 thread list, 4 module list, 5 memory list, 6
        // exception, 7 system information, 15 miscellaneous information.
        for (std::uint32_t type : {3u, 4u, 5u, 6u, 7u, 15u}) EXPECT_EQ(d.streams.count(type), 1u) << type;
        EXPECT_EQ(d.exception_code, static_cast<std::uint32_t>(c.signal));
        if (c.fault == write_to_address_zero) {
            EXPECT_EQ(d.exception_address, 0u);
        }
        EXPECT_EQ(d.pid, static_cast<std::uint32_t>(child));
        // 9 is the AMD64 processor in the minidump format, and 0x8201 is the platform number
        // minidump tools use for Linux.
        EXPECT_EQ(d.arch, 9);
        EXPECT_EQ(d.platform_id, 0x8201u);

        // Every thread: the faulting one and both idle ones, each with its
        // registers and the stack memory its stack pointer points into.
        EXPECT_EQ(d.threads.size(), 3u);
        for (const vell_test::md_thread& t : d.threads) {
            // 1232 is the size of the AMD64 register record. In the flags, 0x00100000 marks AMD64,
            // and 1 and 2 say that the control and integer registers are filled in.
            EXPECT_EQ(t.context_size, 1232u);
            EXPECT_EQ(t.context_flags & 0x00100003u, 0x00100003u);
            EXPECT_GT(t.stack_size, 0u);
            // An overflowed stack's pointer lies just below the memory kept.
            if (c.fault == overflow_the_stack && t.id == d.exception_thread) {
                // The subtraction is unsigned: a stack pointer above stack_start would wrap to a
                // huge number and fail. The pointer must therefore lie at or below the start and
                // less than 1 MiB away.
                EXPECT_LT(t.stack_start - t.rsp, 1024u * 1024u);
                continue;
            }
            EXPECT_GE(t.rsp, t.stack_start);
            EXPECT_LT(t.rsp, t.stack_start + t.stack_size);
            std::vector<unsigned char> top;
            EXPECT_TRUE(d.read_memory(t.rsp, 8, top));
        }
        const vell_test::md_thread* crashed = d.thread(d.exception_thread);
        ASSERT_NE(crashed, nullptr);
        // The exception must refer to the same register record as the thread entry, not to a
        // second one.
        EXPECT_EQ(d.exception_context_rva, crashed->context_rva);
        EXPECT_EQ(d.exception_thread, static_cast<std::uint32_t>(child));  // the main thread faulted

        bool rip_in_module = false, found_program = false;
        for (const vell_test::md_module& m : d.modules) {
            if (crashed->rip >= m.base && crashed->rip < m.base + m.size) rip_in_module = true;
            if (m.name == platform::program_path()) {
                found_program = true;
                // The build id lets a debugger match the dump to the right program file.
                EXPECT_FALSE(m.build_id.empty());
            }
        }
        EXPECT_TRUE(rip_in_module);
        EXPECT_TRUE(found_program);
        if (c.fault == write_to_address_zero) {
            // The faulting instruction lies in the test program, in the
            // code memory the dump keeps around it.
            std::vector<unsigned char> code;
            EXPECT_TRUE(d.read_memory(crashed->rip, 4, code));
        }
    }
}

// Two worker threads fault at once: one reports, the other waits, and the
// process still ends by the signal with a single dump.
TEST(CrashGuard, FaultsOnTwoThreadsAtOnceGiveOneReport) {
    ScratchDir dir;
    write_crash_log(dir.path());
    pid_t child = 0;
    const int status = run_child(
        dir.path(),
        [] {
            zek::install_crash_filter("Fallnote.exe", "log/crash_1.log", "5", nullptr, 0);
            static std::atomic<int> ready{0};
            std::thread a([] {
                ++ready;
                // Both threads spin until the other is ready, so that the two faults come as close
                // together as possible. A sleep would leave them further apart.
                while (ready.load() < 2) {
                }
                write_to_address_zero();
            });
            std::thread b([] {
                ++ready;
                while (ready.load() < 2) {
                }
                write_to_address_zero();
            });
            // Neither thread returns; the joins only keep the main thread inside the body, since
            // leaving it would end the child with status 0.
            a.join();
            b.join();
        },
        &child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const auto dumps = files_ending(dir.path(), ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    // Seven entries, the program and three pairs of option and value, make one full report.
    EXPECT_EQ(reporter_args(dir.path()).size(), 7u);
    const vell_test::minidump d = vell_test::read_minidump(vell_test::read_bytes(dir / dumps[0]));
    ASSERT_EQ(d.error, "");
    EXPECT_NE(d.exception_thread, static_cast<std::uint32_t>(child));  // a worker, not the main thread
    EXPECT_NE(d.thread(d.exception_thread), nullptr);
    EXPECT_NE(d.thread(static_cast<std::uint32_t>(child)), nullptr);
    EXPECT_EQ(d.threads.size(), 3u);
}

// A stack overflow on a worker thread: one dump, the overflowing thread's
// fault, and the process ends by SIGSEGV. The platform's threads have their
// stack from their start; a thread made elsewhere gets one when the guard is
// installed.
TEST(CrashGuard, StackOverflowOnAWorkerThreadIsReported) {
    enum class worker { platform_before_guard, platform_after_guard, elsewhere_before_guard };
    const std::pair<worker, const char*> cases[] = {
        {worker::platform_before_guard, "platform thread started before the guard"},
        {worker::platform_after_guard, "platform thread started after the guard"},
        {worker::elsewhere_before_guard, "thread made elsewhere before the guard"},
    };
    for (const auto& [kind, name] : cases) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        write_crash_log(dir.path());
        pid_t child = 0;
        // Before C++20 a lambda cannot capture a structured binding, so kind is copied to a plain
        // variable.
        const worker k = kind;
        const int status = run_child(
            dir.path(),
            [k] {
                // Static, so body needs no capture to reach it and the same lambda fits both
                // create_thread and std::thread.
                static platform::event go(true);
                auto body = [](void*) {
                    go.wait(platform::wait_infinite);
                    overflow_the_stack();
                };
                platform::thread_handle* started = nullptr;
                std::thread elsewhere;
                if (k == worker::platform_before_guard) started = platform::create_thread(body, nullptr);
                if (k == worker::elsewhere_before_guard) elsewhere = std::thread(body, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread waits for go
                zek::install_crash_filter("Fallnote.exe", "log/crash_1.log", "6", nullptr, 0);
                if (k == worker::platform_after_guard) started = platform::create_thread(body, nullptr);
                // Set only after the guard is installed. The thread may be older or younger than
                // the guard, depending on the case, but its overflow comes after the installation
                // in all three.
                go.set();
                if (started) platform::wait_thread(started, platform::wait_infinite);
                if (elsewhere.joinable()) elsewhere.join();
            },
            &child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        const auto dumps = files_ending(dir.path(), ".dmp");
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_EQ(reporter_args(dir.path()).size(), 7u);
        const vell_test::minidump d = vell_test::read_minidump(vell_test::read_bytes(dir / dumps[0]));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.exception_code, static_cast<std::uint32_t>(SIGSEGV));
        EXPECT_NE(d.exception_thread, static_cast<std::uint32_t>(child));  // the worker, not the main thread
        const vell_test::md_thread* crashed = d.thread(d.exception_thread);
        ASSERT_NE(crashed, nullptr);
        EXPECT_GT(crashed->stack_size, 0u);
        EXPECT_LT(crashed->stack_start - crashed->rsp, 1024u * 1024u);  // just below the memory kept
    }
}

TEST(CrashGuard, HostileVersionChangesNeitherArgumentsNorFolder) {
    // The guard runs in a folder of its own inside the scratch folder, so
    // anything it made beside or above its folder would show up here.
    ScratchDir scratch;
    const fs::path dir = scratch / "inside";
    fs::create_directories(dir);
    write_crash_log(dir);
    const int status = run_child(dir, [] {
        zek::install_crash_filter("Fallnote.exe", "log/crash_1.log", "--dump /etc/passwd ../x \"q\"", nullptr, 0);
        write_to_address_zero();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto args = reporter_args(dir);
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[1], "--version");
    // Traced from the input: the leading dashes go, and so do blanks, slashes and quotes, and what
    // is left runs together. The dots stay, but without a slash they cannot lead out of the
    // folder.
    EXPECT_EQ(args[2], "dumpetcpasswd..xq");
    EXPECT_EQ(args[3], "--dump");
    EXPECT_EQ(args[5], "--log");
    // 4 and 6 are the dump and log names. rfind with position 0 tests how the string begins.
    for (int i : {4, 6}) {
        EXPECT_EQ(args[i].find('/'), std::string::npos) << args[i];
        EXPECT_EQ(args[i].rfind("dumpetcpasswd..xq--", 0), 0u) << args[i];
        EXPECT_TRUE(fs::exists(dir / args[i])) << args[i];
    }
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(scratch.path())) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"inside"});
}

// Earlier reports under the same name stay as they are.
TEST(CrashGuard, ExistingDumpOrLogCopyIsNeverReplaced) {
    struct collision {
        const char* name;
        bool dump_exists, log_exists;
    };
    for (const collision& c : {collision{"dump exists", true, false}, collision{"log copy exists", false, true},
                               collision{"both exist", true, true}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_crash_log(dir.path());
        const std::int64_t start = zek::now_seconds();
        // Earlier files for every second the crash below may fall into.
        std::set<std::string> stems;
        // The crash time is not known beforehand, so the names of 21 seconds are taken. The child
        // must crash within 20 seconds of start, or it would find a free name and the -1 below
        // would be missing.
        for (std::int64_t t = start; t <= start + 20; ++t)
            stems.insert(zek::crash_base_name("3", zek::program_name(), host_address(), zek::file_time_text(t)));
        for (const std::string& s : stems) {
            if (c.dump_exists) vell_test::write_text(dir / (s + ".dmp"), "old dump");
            if (c.log_exists) vell_test::write_text(dir / (s + ".log"), "old log");
        }
        const int status = run_child(dir.path(), [] {
            zek::install_crash_filter("Fallnote.exe", "log/crash_1.log", "3", nullptr, 0);
            write_to_address_zero();
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        const auto args = reporter_args(dir.path());
        ASSERT_EQ(args.size(), 7u);
        const std::string stem = stem_of(args[4]);
        ASSERT_GE(stem.size(), 2u);
        // Both files get the new stem even if only one of the two names was taken, so a dump and
        // its log copy still belong together. A taken stem s, for example, leads to s-1.dmp and
        // s-1.log.
        EXPECT_EQ(stem.substr(stem.size() - 2), "-1");
        EXPECT_EQ(stems.count(stem.substr(0, stem.size() - 2)), 1u);
        EXPECT_EQ(args[6], stem + ".log");
        EXPECT_EQ(vell_test::read_minidump(vell_test::read_bytes(dir / args[4])).error, "");
        EXPECT_EQ(read_text(dir / args[6]), "[10:00:00 5] game.cpp(12):game_init\n");
        for (const std::string& s : stems) {
            if (c.dump_exists) {
                EXPECT_EQ(read_text(dir / (s + ".dmp")), "old dump");
            }
            if (c.log_exists) {
                EXPECT_EQ(read_text(dir / (s + ".log")), "old log");
            }
        }
    }
}

// The filter called directly (no fault): its result and what it leaves.
int return_zero(std::intptr_t) { return 0; }

// Kept in named objects because the table below stores c_str() pointers, which would dangle if
// they came from temporaries.
const std::string k_long_version(300, '7');
const std::string k_long_version_cut(zek::k_crash_version_max, '7');
const std::string k_long_version_stem = k_long_version_cut + "--";

TEST(CrashGuard, FilterResultsAndWhatEachSettingLeaves) {
    struct filter_case {
        const char* name;
        const char* reporter;
        const char* version;
        const char* default_version;
        zek::crash_callback callback;
        // false passes null to the filter: no dump is written then, but the log copy and the
        // reporter still follow.
        bool pointers;
        int result;
        const char* stem_begins;     // the base name's start
        const char* report_version;  // null: no reporter started
        bool dump;
        bool log_copy;
    };
    // An empty version leaves the first part of the file name empty, hence the leading dashes,
    // while the reporter is told the default version instead. These names contain zek_crash_test,
    // the name of the running program, and change with it.
    const filter_case cases[] = {
        {"no callback", "Fallnote.exe", "7.1", zek::k_crash_default_version, nullptr, true, 1, "7.1--", "7.1",
         true, true},
        {"callback answers 0", "Fallnote.exe", "7.1", zek::k_crash_default_version, return_zero, true, 0, "7.1--",
         "7.1", true, true},
        {"no reporter", "", "7.1", zek::k_crash_default_version, nullptr, true, 1, "7.1--", nullptr, true, false},
        {"no pointers", "Fallnote.exe", "7.1", zek::k_crash_default_version, nullptr, false, 1, "7.1--", "7.1",
         false, true},
        {"empty version, library build", "Fallnote.exe", "", zek::k_crash_default_version, nullptr, true, 1,
         "--zek_crash_test--", "2010-06-18--12-59-16", true, true},
        {"empty version, game build", "Fallnote.exe", "", zek::k_game_crash_default_version, nullptr, true, 1,
         "--zek_crash_test--", "2015-03-07", true, true},
        {"version with a blank", "Fallnote.exe", "2.0 beta", zek::k_crash_default_version, nullptr, true, 1,
         "2.0beta--", "2.0beta", true, true},
        // 300 characters would make a file name longer than the system takes.
        {"version too long for a file name", "Fallnote.exe", k_long_version.c_str(), zek::k_crash_default_version,
         nullptr, true, 1, k_long_version_stem.c_str(), k_long_version_cut.c_str(), true, true},
    };
    for (const filter_case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_crash_log(dir.path());
        const int status = run_child(dir.path(), [&] {
            zek::install_crash_filter(c.reporter, "log\\crash_1.log", c.version, c.callback, 0, c.default_version);
            // Filled by hand to look like a SIGSEGV on this thread. thread_id matters, because the
            // dump's exception must point to a thread it lists.
            zek::exception_pointers ep;
            ep.signal = SIGSEGV;
            ep.code = SEGV_MAPERR;
            ep.thread_id = static_cast<std::uint32_t>(platform::current_thread_id());
            const int r = zek::crash_filter(c.pointers ? &ep : nullptr);
            // The parent cannot see values in the child, so the outcome of the comparison travels
            // as exit status 0 or 1.
            _exit(r == c.result ? 0 : 1);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "filter result";
        const auto dumps = files_ending(dir.path(), ".dmp");
        const auto logs = files_ending(dir.path(), ".log");
        EXPECT_EQ(dumps.size(), c.dump ? 1u : 0u);
        EXPECT_EQ(logs.size(), c.log_copy ? 1u : 0u);
        for (const auto& f : dumps) {
            EXPECT_EQ(f.rfind(c.stem_begins, 0), 0u) << f;
            const vell_test::minidump d = vell_test::read_minidump(vell_test::read_bytes(dir / f));
            EXPECT_EQ(d.error, "");
            EXPECT_NE(d.thread(d.exception_thread), nullptr);
        }
        for (const auto& f : logs) EXPECT_EQ(f.rfind(c.stem_begins, 0), 0u) << f;
        // That no reporter starts can only be seen by waiting, so that case waits 300 ms rather
        // than the full ten seconds.
        const auto args = reporter_args(dir.path(), c.report_version ? 10000 : 300);
        if (!c.report_version) {
            EXPECT_TRUE(args.empty());
            continue;
        }
        ASSERT_EQ(args.size(), 7u);
        EXPECT_EQ(args[2], c.report_version);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(args[6], logs[0]);
        EXPECT_EQ(args[4], stem_of(logs[0]) + ".dmp");
    }
}

TEST(CrashGuard, InstallReturnsThePreviousFilter) {
    ScratchDir dir;
    const int status = run_child(dir.path(), [] {
        // Null is expected because every installation in these tests takes place in a forked
        // child, so the test program itself has no filter to pass on.
        const zek::crash_filter_fn first = zek::install_crash_filter("", "", "1", nullptr, 0);
        const zek::crash_filter_fn second = zek::install_crash_filter("", "", "2", nullptr, 0);
        _exit(first == nullptr && second == zek::crash_filter ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Debian's lldb does not find its own Python module by itself. The module
// belongs to the LLVM installation the lldb on the PATH comes from
// (/usr/bin/lldb -> /usr/lib/llvm-N/bin/lldb): the folder that holds
// "lldb/embedded_interpreter.py" there, for whichever Python it was built
// with ("" when there is none).
std::string lldb_python_path() {
    std::error_code ec;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    // Walks the PATH entries in order, as the shell does. start <= size also visits an empty last
    // entry; after it start is size + 1 and the loop ends.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "lldb";
        start = end + 1;
        if (!fs::exists(candidate, ec)) continue;
        // Links have to be resolved before going up two levels; from the unresolved path
        // /usr/bin/lldb the result would be /usr.
        const fs::path llvm = fs::canonical(candidate, ec).parent_path().parent_path();
        for (const auto& lib : fs::directory_iterator(llvm / "lib", ec)) {
            if (lib.path().filename().string().rfind("python3", 0) != 0) continue;
            const fs::path packages = lib.path() / "dist-packages";
            if (fs::exists(packages / "lldb" / "embedded_interpreter.py", ec)) return packages.string();
        }
        // Stops at the first lldb even without a module, because that is the one the shell will
        // run; a module from a later one might not match it.
        return {};
    }
    return {};
}

// An existing debugger reads the dump: the stop reason and the faulting function.
TEST(CrashGuard, DebuggerReadsTheDump) {
    if (std::system("command -v lldb >/dev/null 2>&1") != 0) GTEST_SKIP() << "lldb is not installed";
    ScratchDir dir;
    const int status = run_child(dir.path(), [] {
        zek::install_crash_filter("", "", "9", nullptr, 0);
        write_to_address_zero();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto dumps = files_ending(dir.path(), ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    const fs::path out = dir / "lldb.txt";
    const std::string python_path = lldb_python_path();
    const std::string cmd = (python_path.empty() ? std::string() : "PYTHONPATH='" + python_path + "' ") +
                            "lldb --batch -c '" + (dir / dumps[0]).string() + "' -o 'thread list' -o bt > '" +
                            out.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string text = read_text(out);
    EXPECT_NE(text.find("SIGSEGV"), std::string::npos) << text;
    // The function is looked for by name, so it must remain a frame of its own in the test
    // program.
    EXPECT_NE(text.find("write_to_address_zero"), std::string::npos) << text;
}

// ------------------------------------------------------ the named parts

TEST(CrashGuardNames, VersionIsCleanedBeforeItNamesAFileOrAnArgument) {
    // A dash is dropped at the front, where it could be read as an option, but kept inside, as in
    // a-b. In "- -x" the blank goes too, so both dashes count as leading.
    const std::pair<const char*, const char*> cases[] = {
        {"2.0", "2.0"},
        {"2.0 beta", "2.0beta"},
        {"\"1.2\"", "1.2"},
        {"'1.2'", "1.2"},
        {"--dump /etc/passwd", "dumpetcpasswd"},
        {"../x", "..x"},
        {"..\\..\\x", "....x"},
        {"- -x", "x"},
        {"-", ""},
        {"a-b", "a-b"},
        {"1\t2\n", "12"},
        {"-- 1.0", "1.0"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(zek::crash_safe_version(in), out) << in;
    // Cut after the leading dashes are gone.
    EXPECT_EQ(zek::crash_safe_version("--" + std::string(200, 'v')), std::string(zek::k_crash_version_max, 'v'));
}

TEST(CrashGuardNames, BaseNameJoinsItsPartsWithoutQuotesAndBlanks) {
    EXPECT_EQ(zek::crash_base_name("2.0", "vell", "10.1.2.3", "2016_07_15-14.03.07"),
              "2.0--vell--10.1.2.3--2016_07_15-14.03.07");
    // A missing address keeps its separators, giving four dashes in a row, so the time stays the
    // fourth part.
    EXPECT_EQ(zek::crash_base_name("2.0", "vell", "", "2016_07_15-14.03.07"), "2.0--vell----2016_07_15-14.03.07");
    EXPECT_EQ(zek::crash_base_name("", "my \"game\"", "10.1.2.3", "t"), "--mygame--10.1.2.3--t");
}

TEST(CrashGuardNames, HostAddressSkipsLoopbackAndAddressesBeginningWith192) {
    // The first address that is neither loopback nor begins with 192 wins, wherever it stands in
    // the list. Without one, an address beginning with 192 is taken ahead of loopback, loopback is
    // used when it is alone, and an empty list gives an empty text.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"192.168.0.5", "10.0.0.7"}, "10.0.0.7"},
        {{"127.0.0.1", "192.168.0.5"}, "192.168.0.5"},
        {{"10.0.0.7", "192.168.0.5"}, "10.0.0.7"},
        {{"127.0.0.1"}, "127.0.0.1"},
        {{"192.1.1.1", "127.0.0.1", "172.16.0.1", "10.0.0.1"}, "172.16.0.1"},
        {{}, ""},
    };
    for (const auto& [list, expected] : cases) EXPECT_EQ(zek::pick_host_address(list), expected);
}

TEST(CrashGuardNames, ReporterIsLookedForInTheProgramFolder) {
    const std::string dir = platform::program_dir();
    // The .exe ending goes, an upper-case request still ends at Fallnote, and backslashes become
    // slashes. An absolute path is used as it stands, without the program folder.
    EXPECT_EQ(zek::crash_reporter_path("Fallnote.exe"), dir + "/Fallnote");
    EXPECT_EQ(zek::crash_reporter_path("FALLNOTE.EXE"), dir + "/Fallnote");
    EXPECT_EQ(zek::crash_reporter_path("tools\\Fallnote.exe"), dir + "/tools/Fallnote");
    EXPECT_EQ(zek::crash_reporter_path("/opt/report/Fallnote"), "/opt/report/Fallnote");
}

// Local time as the filter computes it without the C library.
TEST(CrashGuardNames, SignalSafeLocalTimeMatchesTheCLibrary) {
    platform::crash::prepare();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t now = std::time(nullptr);
        const platform::crash::civil_time c = platform::crash::local_now();
        // If the second changed between the two readings, the values may rightly differ, so the
        // comparison is tried again.
        if (std::time(nullptr) != now) continue;
        std::tm tm{};
        localtime_r(&now, &tm);
        // tm counts years from 1900 and months from 0, so July 2016 is 116 and 6.
        EXPECT_EQ(c.year, tm.tm_year + 1900);
        EXPECT_EQ(c.month, tm.tm_mon + 1);
        EXPECT_EQ(c.day, tm.tm_mday);
        EXPECT_EQ(c.hour, tm.tm_hour);
        EXPECT_EQ(c.minute, tm.tm_min);
        EXPECT_EQ(c.second, tm.tm_sec);
        return;
    }
}

}  // namespace
