/*
 * Checks what the running program can learn about itself: its path and folder, its current folder,
 * its ids and its memory use. The expected values are fetched by another way, such as
 * /proc/self/exe, getpid or the gettid system call, so the functions are not measured against
 * themselves. The current folder belongs to the whole process, so the test that changes it puts it
 * back.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

TEST(Process, ProgramPathNamesThisTestProgram) {
    const std::string path = platform::program_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
    EXPECT_EQ(fs::path(path).filename(), "platform_process_test");
    EXPECT_EQ(platform::program_dir(), fs::path(path).parent_path().string());
}

TEST(Process, CurrentFolderCanBeChangedAndReadBack) {
    vell_test::ScratchDir dir;
    const std::string before = platform::current_dir();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(platform::set_current_dir(dir.str()));
    // Compares the folders themselves, not their spelling, since the kernel reports a path with
    // its links resolved.
    EXPECT_TRUE(fs::equivalent(platform::current_dir(), dir.path()));
    EXPECT_FALSE(platform::set_current_dir((dir / "missing").string()));
    EXPECT_FALSE(platform::set_current_dir(""));
    EXPECT_TRUE(fs::equivalent(platform::current_dir(), dir.path()));
    ASSERT_TRUE(platform::set_current_dir(before));
}

TEST(Process, IdsAreThoseOfTheKernel) {
    EXPECT_EQ(platform::process_id(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(platform::current_thread_id(), static_cast<std::uint64_t>(::syscall(SYS_gettid)));
}

TEST(Process, PrivateBytesGrowWhenMemoryIsTouched) {
    const std::uint64_t before = platform::private_bytes();
    ASSERT_GT(before, 0u);
    const size_t size = 64u << 20;
    char* block = static_cast<char*>(std::malloc(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, size);
    const std::uint64_t during = platform::private_bytes();
    // Memory counts once its pages are written, hence the memset. Of the 64 MiB touched, 48 must
    // show up; the rest is leeway for other changes in between.
    EXPECT_GE(during, before + (48u << 20));
    volatile char keep = block[size / 2];
    (void)keep;
    std::free(block);
}

}  // namespace
