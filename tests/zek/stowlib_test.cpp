// libstowlib.so as the launcher uses it: loaded with dlopen, every operation
// called through the 26-operation interface that get_stowlib returns.
#include "engine/zek/stowlib/zek_utility.h"

#include "engine/zek/file/crc.h"
#include "engine/zek/file/file.h"
#include "tests/zek/pack_fixture.h"
#include "platform/crash.h"
#include "platform/process.h"
#include "tests/support/scratch.h"
#include "tests/zek/vtable_slot.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using vell_test::pack_builder;
using vell_test::ScratchDir;

// Kept mapped after dlclose: the library's log registry and console sinks
// are never destroyed (lines written at exit must still find them), and once
// unmapped their roots are invisible to the leak checker.
zek_dll::zek_utility* load_stowlib(void** handle) {
    *handle = dlopen(VELL_STOWLIB_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // The handle stays null when dlopen fails, and callers then print dlerror() to say why.
    if (!*handle) return nullptr;
    auto fn = reinterpret_cast<get_stowlib_fn>(dlsym(*handle, "get_stowlib"));
    return fn ? fn() : nullptr;
}

// Gives each test the library object with its packs rooted at data/. RTLD_NODELETE keeps the
// library mapped between tests, so its state outlives the dlclose in TearDown, and close() is what
// drops the packs one test loaded before the next begins.
class StowlibTest : public vell_test::PackFixture {
protected:
    void SetUp() override {
        PackFixture::SetUp();
        u_ = load_stowlib(&handle_);
        ASSERT_NE(u_, nullptr) << dlerror();
        u_->set_path("data/", true, "log", "");
    }
    // TearDown also runs when an assertion in SetUp failed, so both pointers are checked. The
    // object lives inside the library, so it is closed while the handle is still held.
    void TearDown() override {
        if (u_) u_->close();
        if (handle_) dlclose(handle_);
        PackFixture::TearDown();
    }
    std::string read(zek::file* f) {
        if (!f) return "<none>";
        f->retain();
        std::string s(f->get_sizefile(), '\0');
        f->seek(0, 0);
        // The string is cut to the count that read returns, so a short read shows up as a mismatch
        // and not as trailing NUL bytes.
        s.resize(f->read(s.data(), static_cast<uint32_t>(s.size())));
        f->release();
        return s;
    }

    void* handle_ = nullptr;
    zek_dll::zek_utility* u_ = nullptr;
};

// Two dlopen calls and a repeated get_stowlib call must all lead to one object, because callers
// that load the library separately share its state.
TEST(StowlibLibrary, LoadedTwiceGivesTheSameObject) {
    void* h1 = nullptr;
    void* h2 = nullptr;
    zek_dll::zek_utility* a = load_stowlib(&h1);
    ASSERT_NE(a, nullptr) << dlerror();
    zek_dll::zek_utility* b = load_stowlib(&h2);
    EXPECT_EQ(a, b);
    auto fn = reinterpret_cast<get_stowlib_fn>(dlsym(h1, "get_stowlib"));
    EXPECT_EQ(fn(), a);
    // Nothing of the library's insides can be looked up.
    EXPECT_EQ(dlsym(h1, "_ZN3zek14get_packmanagerEv"), nullptr);
    dlclose(h2);
    dlclose(h1);
}

// Reads the dynamic symbol table through nm. Functions and weak symbols go into one set and every
// symbol into the other, so an exported variable fails the second check even when the first one
// holds.
TEST(StowlibLibrary, ExportsOnlyGetStowlib) {
    struct stat st {};
    if (::stat("/usr/bin/nm", &st) != 0) GTEST_SKIP() << "nm is not installed";
    std::string cmd = std::string("/usr/bin/nm -D --defined-only '") + VELL_STOWLIB_PATH + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> functions, all;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[3000];
        // Lines without an address, a type and a name are passed over. Each width is one less than
        // its array, which leaves room for the terminator.
        if (std::sscanf(line, "%63s %7s %2999s", addr, type, name) != 3) continue;
        all.insert(name);
        if (std::strchr("TtWwi", type[0])) functions.insert(name);
    }
    // pclose gives the exit status of the command, so a failing nm is not taken for an empty list.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(functions, std::set<std::string>{"get_stowlib"});
    EXPECT_EQ(all, std::set<std::string>{"get_stowlib"});
}

using vell_test::slot;

// Callers reach the operations by their position in the virtual table. A virtual method inserted
// or moved in the middle would shift those behind it and make a caller run the wrong one; set_path
// has to stay at 0 and get_memory_info at 25.
TEST(StowlibLibrary, OperationSlotsKeepTheLaunchersOrder) {
    using U = zek_dll::zek_utility;
    const long slots[] = {
        slot(&U::set_path),       slot(&U::close),          slot(&U::compress_file),   slot(&U::uncompress_file),
        slot(&U::unzip_buffer),   slot(&U::get_error_name), slot(&U::build_path),      slot(&U::copy_file),
        slot(&U::remove_all_readonly), slot(&U::remove_all_like), slot(&U::crc_file),  slot(&U::crc_buffer),
        slot(&U::crc_dir_out),    slot(&U::pack_check),     slot(&U::pack_check_crc),  slot(&U::get_error_file),
        slot(&U::get_file_crc),   slot(&U::pack_insert_files), slot(&U::open_file),    slot(&U::load_pack),
        slot(&U::set_pack_cache), slot(&U::release_idle),   slot(&U::trace),           slot(&U::set_crash_report),
        slot(&U::read_ini),       slot(&U::get_memory_info)};
    // The array takes its size from the list, so leaving an operation out stops the build here.
    static_assert(std::size(slots) == 26);
    for (long i = 0; i < 26; ++i) EXPECT_EQ(slots[i], i);
}

TEST_F(StowlibTest, PackOperationsOnRegistryA) {
    // The member is added with a backslash and opened below with a slash: both spellings must find
    // it.
    write_pack(pack_builder(3).add("ui\\a.txt", "alpha").add("b.txt", std::string(3000, 'b')), "game");
    // set_path put the root in front of every pack path.
    EXPECT_EQ(read(u_->open_file("game", "ui/a.txt", true)), "alpha");
    EXPECT_EQ(u_->open_file("game", "missing.txt", false), nullptr);

    uint32_t crc = 0;
    EXPECT_TRUE(u_->get_file_crc("game", "b.txt", &crc));
    // The expected CRC is taken over the 3000 plain bytes that were added.
    EXPECT_EQ(crc, zek::crc_buffer(std::string(3000, 'b').data(), 3000));
    EXPECT_FALSE(u_->get_file_crc("game", "none.txt", &crc));
    EXPECT_FALSE(u_->get_file_crc("nopack", "b.txt", &crc));

    write_pack(pack_builder().add("x", "x"), "other");
    // Only the first load returns true. A pack that is already loaded and one that does not exist
    // both give false, so the result alone does not tell them apart.
    EXPECT_TRUE(u_->load_pack("other"));
    EXPECT_FALSE(u_->load_pack("other"));
    EXPECT_FALSE(u_->load_pack("nopack"));

    u_->set_pack_cache("game", 1 << 20);
    // The counters start at -1, so one that is checked below but never written would fail. At
    // least "game" and "other" are loaded by now.
    int in_use = -1, held = -1, loaded = -1;
    u_->get_memory_info(&in_use, &held, &loaded);
    EXPECT_GE(loaded, 2);
    EXPECT_GT(held, 0);

    // The pinned cache of "game" keeps its files; "other" gives its file up.
    vell_test::g_test_now += 1000;
    EXPECT_GE(u_->release_idle(0), 0);

    // A buffer with enough room gives 0. The 16-byte one gives a nonzero result and still ends in
    // a terminator: 15 characters and the NUL. Filling it with X first proves that trace wrote the
    // NUL itself.
    char big[8192];
    EXPECT_EQ(u_->trace(big, sizeof big, 3), 0);
    EXPECT_NE(std::strstr(big, "game"), nullptr);
    char small[16];
    std::memset(small, 'X', sizeof small);
    EXPECT_EQ(u_->trace(small, sizeof small, 3), 80);
    EXPECT_EQ(std::strlen(small), 15u);

    // The object stays usable after close, which only empties it. TearDown closes it again, so a
    // repeated close has to be harmless.
    u_->close();
    u_->get_memory_info(&in_use, &held, &loaded);
    EXPECT_EQ(loaded, 0);
}

TEST_F(StowlibTest, CompressedFilesAndErrorNames) {
    const std::string plain(5000, 'q');
    write_loose("plain.bin", plain);
    // Each type goes through both ways back, file to file and from memory, and must return the
    // same 5000 bytes.
    for (int type : {0, 3, 4, 9}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(u_->compress_file("plain.bin", "packed.bin", type), 0);
        EXPECT_EQ(u_->uncompress_file("packed.bin", "back.bin"), 0);
        auto back = vell_test::read_bytes(dir_ / "back.bin");
        EXPECT_EQ(std::string(back.begin(), back.end()), plain);

        auto packed = vell_test::read_bytes(dir_ / "packed.bin");
        unsigned char* out = nullptr;
        int out_size = 0;
        EXPECT_EQ(u_->unzip_buffer(packed.data(), static_cast<int>(packed.size()), &out, &out_size), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(out_size)), plain);
        // unzip_buffer allocates the output and the caller owns it. It is freed with delete[] on
        // this side of the library boundary, so the library has to allocate it with new[].
        delete[] out;
    }
    // Input that was not compressed gives 5, the code named error_load_unzip_file below; a source
    // that does not exist gives 1.
    EXPECT_EQ(u_->uncompress_file("plain.bin", "x.bin"), 5);
    EXPECT_EQ(u_->compress_file("none.bin", "x.bin", 3), 1);

    const struct {
        int code;
        const char* name;
    } names[] = {{0, "error_ok"}, {5, "error_load_unzip_file"}, {6, "error_load_zip_file"},
                 {7, "unkown error"}, {-1, "unkown error"}};
    // Codes outside the known range, such as 7 and -1, get a fallback text and not a null pointer.
    for (const auto& n : names) EXPECT_STREQ(u_->get_error_name(n.code), n.name) << n.code;
}

TEST_F(StowlibTest, FolderOperations) {
    // The last part of the path is taken as a file name, so folders are made only down to
    // out/deep/er.
    EXPECT_TRUE(u_->build_path("out/deep/er/file.txt"));
    EXPECT_TRUE(platform::files::is_directory("out/deep/er"));
    write_loose("src.txt", "copy me");
    EXPECT_TRUE(u_->copy_file("src.txt", "out\\deep\\copy.txt"));
    auto copied = vell_test::read_bytes(dir_ / "out/deep/copy.txt");
    EXPECT_EQ(std::string(copied.begin(), copied.end()), "copy me");
    EXPECT_FALSE(u_->copy_file("none.txt", "out/none.txt"));

    ASSERT_TRUE(platform::files::set_readonly("out/deep/copy.txt", true));
    // The read-only file lies in out/deep, so the call on "out" has to go down into subfolders.
    EXPECT_TRUE(u_->remove_all_readonly("out"));
    EXPECT_TRUE(platform::files::remove_file("out/deep/copy.txt"));  // writable again

    write_loose("out/a.tmp", "1");
    write_loose("out/deep/b.tmp", "2");
    write_loose("out/keep.txt", "3");
    // The pattern is applied in subfolders too: a.tmp and deep/b.tmp go, keep.txt stays.
    EXPECT_TRUE(u_->remove_all_like("out", "*.tmp"));
    EXPECT_FALSE(platform::files::exists("out/a.tmp"));
    EXPECT_FALSE(platform::files::exists("out/deep/b.tmp"));
    EXPECT_TRUE(platform::files::exists("out/keep.txt"));
    // A folder that does not exist counts as success, since there is nothing to remove.
    EXPECT_TRUE(u_->remove_all_like("no_such_folder", "*.*"));
}

TEST_F(StowlibTest, CrcOperations) {
    write_loose("tree/a.txt", "aaa");
    write_loose("tree/sub/b.dat", "bbbb");
    write_loose("tree/skip.log", "log");
    EXPECT_EQ(u_->crc_file("tree/a.txt"), zek::crc_buffer("aaa", 3));
    // A missing file gives 0, which is also the CRC of empty input, so 0 alone does not prove a
    // failure.
    EXPECT_EQ(u_->crc_file("tree/none.txt"), 0u);
    EXPECT_EQ(u_->crc_buffer("bbbb", 4), zek::crc_buffer("bbbb", 4));

    // Answers 2 to leave a file out of the list and 1 to take it in.
    struct skip_dat : zek::zek_i_crc_callback {
        std::vector<std::string> asked;
        int on_crc_file(const char* path) override {
            asked.emplace_back(path);
            return std::strstr(path, ".dat") ? 2 : 1;
        }
    } callback;
    // Two filters act here: the ".log" argument keeps skip.log out and the callback keeps b.dat
    // out, which leaves a.txt.
    EXPECT_TRUE(u_->crc_dir_out("tree", 1, "list.txt", "", ".log", &callback));
    auto list = vell_test::read_bytes(dir_ / "list.txt");
    const std::string text(list.begin(), list.end());
    // A list line holds the name, the CRC in decimal and the size, and ends in CR LF. It is
    // searched for as a part of the text, so whatever precedes the name is not tested.
    EXPECT_NE(text.find("a.txt " + std::to_string(zek::crc_buffer("aaa", 3)) + " 3\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("b.dat"), std::string::npos) << text;
    EXPECT_EQ(text.find("skip.log"), std::string::npos) << text;
    EXPECT_FALSE(callback.asked.empty());
}

TEST_F(StowlibTest, PackChecks) {
    pack_builder good(3);
    good.add("one.txt", "first member").add("two.txt", "second member");
    write_pack(good, "good");
    write_pack(good, "bad");
    // Damage the stored bytes of the second member: the CRC check names it.
    auto pak = vell_test::read_bytes(dir_ / "data/bad.pak");
    // XOR with a nonzero value always changes the byte, and the last byte of the data belongs to
    // the member added last.
    pak.back() ^= 0x55;
    vell_test::write_bytes(dir_ / "data/bad.pak", pak.data(), pak.size());
    write_loose("data/index_only.hea", good.index_bytes());
    write_loose("data/data_only.pak", good.data_bytes());

    // A pack is an index (.hea) and a data file (.pak). Result 1 means the data is missing and 2
    // the index; "none" lacks both and gives 2, so a missing index takes precedence.
    const struct {
        const char* pack;
        int result;
    } checks[] = {{"good", 0}, {"index_only", 1}, {"data_only", 2}, {"none", 2}};
    for (const auto& c : checks) {
        int error = 0;
        EXPECT_EQ(u_->pack_check(c.pack, &error), c.result) << c.pack;
        EXPECT_EQ(error, c.result == 0 ? 0 : ENOENT) << c.pack;
    }

    // get_error_file tells about the latest check, so it is read straight after each one: empty
    // after success, naming the member after a failure.
    EXPECT_TRUE(u_->pack_check_crc("good"));
    EXPECT_STREQ(u_->get_error_file(), "");
    EXPECT_FALSE(u_->pack_check_crc("bad"));
    EXPECT_NE(std::string(u_->get_error_file()).find("two.txt"), std::string::npos) << u_->get_error_file();
}

TEST_F(StowlibTest, InsertFilesIntoAPack) {
    write_pack(pack_builder(3).add("old.txt", "old").add("ui\\keep.txt", "keep"), "p");
    write_loose("src/ui/new.txt", "new member");
    write_loose("src/old.txt", "old, replaced");
    // Each name serves twice: behind the "src\\" prefix it finds the loose file, and alone it is
    // the member's name. "ui\\new.txt" is read from src/ui/new.txt.
    const char* names[] = {"ui\\new.txt", "old.txt"};
    int count = 0;
    EXPECT_TRUE(u_->pack_insert_files("p", names, 2, "src\\", &count));
    EXPECT_EQ(count, 2);
    u_->close();  // drop the cached index
    // The three reads cover an added member, a replaced one and one that the insert must leave
    // untouched.
    EXPECT_EQ(read(u_->open_file("p", "ui/new.txt", true)), "new member");
    EXPECT_EQ(read(u_->open_file("p", "old.txt", true)), "old, replaced");
    EXPECT_EQ(read(u_->open_file("p", "ui/keep.txt", true)), "keep");
    EXPECT_TRUE(u_->pack_check_crc("p"));

    const char* missing[] = {"none.txt"};
    count = 0;
    // On failure the count is the index of the name that failed, here 0 for the first.
    EXPECT_FALSE(u_->pack_insert_files("p", missing, 1, "src\\", &count));
    EXPECT_EQ(count, 0);
}

TEST_F(StowlibTest, ReadIni) {
    write_loose("init/server.ini", "[server]\nversion = 1.2.3 ; build\nname = vellmar-long-name\n");
    char out[32];
    // The # filling shows which bytes a call wrote.
    std::memset(out, '#', sizeof out);
    EXPECT_TRUE(u_->read_ini("init/server.ini", "server", "version", out, sizeof out));
    // The value ends at the semicolon and keeps the space in front of it; the space after the
    // equals sign is dropped.
    EXPECT_STREQ(out, "1.2.3 ");
    // A failed lookup leaves the buffer alone.
    std::memset(out, '#', sizeof out);
    EXPECT_FALSE(u_->read_ini("init/server.ini", "server", "missing", out, sizeof out));
    EXPECT_FALSE(u_->read_ini("init/server.ini", "other", "version", out, sizeof out));
    EXPECT_FALSE(u_->read_ini("init/none.ini", "server", "version", out, sizeof out));
    EXPECT_EQ(out[0], '#');
    // A value longer than the buffer is cut and terminated inside it.
    char tiny[8];
    std::memset(tiny, '#', sizeof tiny);
    // The call is told of 6 bytes although the array has 8, so the NUL must fall within bytes 0 to
    // 5 and byte 6 must still be #.
    u_->read_ini("init/server.ini", "server", "name", tiny, 6);
    EXPECT_EQ(std::memchr(tiny, 0, 6) != nullptr, true);
    EXPECT_EQ(tiny[6], '#');
}

// The callback argument is pointer-sized: a value that needs all 64 bits
// must come back whole.
constexpr std::intptr_t k_wide_argument = static_cast<std::intptr_t>(0x123456789abcdef0LL);
// Ends the child with 3 when the argument arrived whole and 4 when it did not. Cut to 32 bits it
// would be 0x9abcdef0 and give 4.
int exit_with_argument_check(std::intptr_t arg) { _exit(arg == k_wide_argument ? 3 : 4); }

// set_crash_report returns the filter that was there before: null the first time, the library's
// own guard the second. Exit code 5 means that this failed; 3 means that abort reached the guard
// and the guard called the function with its argument.
TEST_F(StowlibTest, CrashReportInstallsTheGuard) {
    // In a child, so that this process keeps its own signal handlers.
    EXPECT_EXIT(
        {
            zek::crash_filter_fn before = u_->set_crash_report("", "", "1.0", exit_with_argument_check, k_wide_argument);
            zek::crash_filter_fn guard = u_->set_crash_report("", "", "1.0", exit_with_argument_check, k_wide_argument);
            if (before != nullptr || guard == nullptr) _exit(5);
            std::abort();
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace

// ---------------------------------------------------------------- unloading

// The process's own fault handler, there before the library is loaded.
[[noreturn]] void own_segv_handler(int) { _exit(42); }

// A thread installs the library's crash guard (so it has the library's
// alternate stack and thread-key value); the library is closed and unloaded
// while the thread still runs; then the thread ends and the process faults.
// fault is what happens after the unload.
int unload_then(const std::string& library, void (*fault)()) {
    // Emptied before the fork, so the child does not inherit buffered text that could be printed
    // twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child crashes on purpose and should leave no core file.
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        struct sigaction own {};
        own.sa_handler = own_segv_handler;
        sigemptyset(&own.sa_mask);
        sigaction(SIGSEGV, &own, nullptr);

        // Without RTLD_NODELETE, unlike load_stowlib, because here dlclose must really unmap the
        // library.
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) _exit(10);
        auto fn = reinterpret_cast<get_stowlib_fn>(dlsym(handle, "get_stowlib"));
        zek_dll::zek_utility* u = fn ? fn() : nullptr;
        if (!u) _exit(11);
        // Keeps the two threads in order: 1 once the worker has installed the guard, 2 once the
        // library is gone. The worker must outlive the unload, or its thread-key value would be
        // cleaned up while the library's code is still mapped.
        std::atomic<int> step{0};
        std::thread worker([&] {
            u->set_crash_report("Fallnote.exe", "log/crash_1.log", "1.0", nullptr, 0);
            step = 1;
            while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (step.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        u->close();
        dlclose(handle);
        // Really gone: a later load would map it again.
        if (dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) _exit(12);
        step = 2;
        worker.join();  // the thread's end runs the key destructors
        // If the fault returns, the child exits with 0, which neither caller accepts. Codes 10 to
        // 12 mark a failed load, a missing object and a library that stayed mapped.
        fault();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}


// Faults twice after an unload, once for a signal that had a handler before the load and once for
// a signal that had none.
TEST(StowlibLibrary, UnloadingPutsBackTheHandlersThatWereThere) {
    ScratchDir dir;
    const std::string before = platform::current_dir();
    ASSERT_TRUE(platform::set_current_dir(dir.str()));
    // A copy of its own: the other tests keep the library itself loaded.
    const std::string library = (dir.path() / "libstowlib_copy.so").string();
    std::filesystem::copy_file(VELL_STOWLIB_PATH, library);
    // The process's own SIGSEGV handler answers the fault.
    const int segv = unload_then(library, platform::crash::write_to_address_zero);
    // Only own_segv_handler exits with 42, so this code proves that it was put back.
    EXPECT_TRUE(WIFEXITED(segv) && WEXITSTATUS(segv) == 42) << "status " << segv;
    // SIGABRT had no handler before: the process ends by it the ordinary way.
    const int abrt = unload_then(library, [] { std::abort(); });
    EXPECT_TRUE(WIFSIGNALED(abrt) && WTERMSIG(abrt) == SIGABRT) << "status " << abrt;
    // Nothing was reported.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension(), ".dmp") << e.path();
    // Done before dir goes out of scope, so the process does not stay in the scratch folder.
    platform::set_current_dir(before);
}
