// Slot locks: one holder at a time, free again on release, in a private
// per-user folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ipc.h"
#include "tests/support/scratch.h"

namespace {

// Points XDG_RUNTIME_DIR at a fresh folder for each test and puts the old value back afterwards,
// since the environment is shared by the whole process.
class SlotLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        had_ = old != nullptr;
        // Copied because setenv below may invalidate the pointer getenv returned.
        if (old) old_ = old;
        run_ = dir_.path() / "run";
        mkdir(run_.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    }
    void TearDown() override {
        if (had_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }
    vell_test::ScratchDir dir_;
    std::filesystem::path run_;
    // Tells an unset variable from an empty one, so TearDown can unset it again.
    bool had_ = false;
    std::string old_;
};

using Result = platform::SlotLock::Result;

TEST_F(SlotLockTest, OneHolderAtATime) {
    EXPECT_EQ(platform::runtime_dir(), (run_ / "vell").string());
    platform::SlotLock a, b, c;
    EXPECT_EQ(a.try_take("pemu_1"), Result::taken);
    // Both locks live in one process, so exclusion must hold between objects, not just between
    // processes. A name in use gives busy; a refused name gives failed.
    EXPECT_EQ(b.try_take("pemu_1"), Result::busy);
    EXPECT_FALSE(b.held());
    EXPECT_EQ(c.try_take("pemu_2"), Result::taken);
    a.release();
    EXPECT_EQ(b.try_take("pemu_1"), Result::taken);
    // A moved lock stays held; the emptied one gives nothing back.
    platform::SlotLock moved = std::move(b);
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(a.try_take("pemu_1"), Result::busy);
    {
        platform::SlotLock scoped;
        EXPECT_EQ(scoped.try_take("pemu_3"), Result::taken);
    }
    EXPECT_EQ(a.try_take("pemu_3"), Result::taken) << "released when its holder goes";
}

TEST_F(SlotLockTest, NamesThatLeaveTheFolderAreRefused) {
    platform::SlotLock l;
    for (const char* name : {"", "../pemu_1", "a/b", ".hidden", "pemu 1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(l.try_take(name), Result::failed);
    }
}

TEST_F(SlotLockTest, FolderOthersMayWriteIsNotUsed) {
    // Uses chmod because the mode given to mkdir is reduced by the umask.
    chmod(run_.c_str(), 0777);
    std::string dir = platform::runtime_dir();
    // Searching backwards from position 0 tests for a prefix: 0 would mean the result still lies
    // under run_.
    EXPECT_NE(dir.rfind(run_.string(), 0), 0u) << dir;
    EXPECT_EQ(dir, "/tmp/vell-" + std::to_string(getuid()));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
