// Durable writes: the three open modes, replace over a file, and the fault
// hook that cuts writes after a number of bytes.
#include "platform/files.h"
#include "platform/files_fault.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace vell_test {
namespace {

namespace files = platform::files;
namespace fault = platform::files::fault;
using mode = files::output::mode;

// Writes files through files::output in a scratch folder, closes them and reads them back with
// separate helpers, so the result is judged by what is on disk. The fault hook is shared by the
// whole process: it limits how many bytes may still be written and counts writes, syncs and
// replaces. A test that uses the counts therefore calls reset_written() first, and TearDown
// switches the hook off even when an ASSERT ends a test early.
class FilesOutput : public ::testing::Test {
protected:
    void TearDown() override { fault::off(); }
    ScratchDir dir_;
};

TEST_F(FilesOutput, ModesWriteWhereTheyShould) {
    struct row {
        const char* what;
        const char* before;  // nullptr: no file
        mode m;
        int64_t seek;  // -1: none
        const char* write;
        bool opens;
        std::string after;
        uint64_t position;
    };
    // Positions count from the start of the file, not from the open: appending 2 bytes to "0123"
    // ends at 6. Seeking to 4 in a file of 2 bytes leaves a gap of two zero bytes, so that row
    // gives its length, 5, because a plain literal would end at the first zero. Update is the one
    // mode here that does not create a missing file.
    const row rows[] = {
        {"truncate creates", nullptr, mode::truncate, -1, "abc", true, "abc", 3},
        {"truncate empties", "0123456789", mode::truncate, -1, "ab", true, "ab", 2},
        {"append creates", nullptr, mode::append, -1, "abc", true, "abc", 3},
        {"append keeps and adds", "0123", mode::append, -1, "ab", true, "0123ab", 6},
        {"update overwrites in place", "0123456789", mode::update, 4, "ab", true, "0123ab6789", 6},
        {"update past the end", "01", mode::update, 4, "x", true, std::string("01\0\0x", 5), 5},
        {"update needs a file", nullptr, mode::update, -1, "x", false, "", 0},
        {"exact truncate creates", nullptr, mode::truncate_exact, -1, "abc", true, "abc", 3},
        {"exact truncate empties", "0123456789", mode::truncate_exact, -1, "ab", true, "ab", 2},
    };
    int i = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new name for each row, so that a row without earlier content really starts with no
        // file.
        const auto path = dir_ / ("f" + std::to_string(i++));
        if (r.before) write_text(path, r.before);
        files::output out;
        ASSERT_EQ(out.open(path.string(), r.m), r.opens);
        // Nothing was opened, so the row's remaining values have no meaning.
        if (!r.opens) continue;
        if (r.seek >= 0) {
            ASSERT_TRUE(out.seek(static_cast<uint64_t>(r.seek)));
        }
        ASSERT_TRUE(out.write(r.write, std::strlen(r.write)));
        EXPECT_EQ(out.position(), r.position);
        EXPECT_TRUE(out.sync());
        EXPECT_TRUE(out.close());
        EXPECT_EQ(read_text(path), r.after);
    }
}

// The usual open finds a file under another case; the exact one makes the
// name as spelled (and does not search for a folder spelled otherwise).
TEST_F(FilesOutput, ExactTruncateTakesTheSpellingAsGiven) {
    write_text(dir_ / "Name.txt", "old");
    std::filesystem::create_directories(dir_ / "Sub");
    files::output out;
    // Needs a file system that tells case apart: name.txt has to appear beside Name.txt and leave
    // its content alone.
    ASSERT_TRUE(out.open((dir_ / "name.txt").string(), mode::truncate_exact));
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.close());
    EXPECT_EQ(read_text(dir_ / "Name.txt"), "old");
    EXPECT_EQ(read_text(dir_ / "name.txt"), "new");
    int err = 0;
    // Only Sub exists. The exact mode does not match it to sub and reports the missing folder,
    // while the usual mode below finds it and puts x.txt there.
    EXPECT_FALSE(out.open((dir_ / "sub/x.txt").string(), mode::truncate_exact, &err));
    EXPECT_EQ(err, ENOENT);
    ASSERT_TRUE(out.open((dir_ / "sub/x.txt").string(), mode::truncate));
    ASSERT_TRUE(out.close());
    EXPECT_TRUE(std::filesystem::exists(dir_ / "Sub/x.txt"));
    // Exact concerns the spelling of names, not the separator: a backslash still divides folder
    // and file.
    ASSERT_TRUE(out.open((dir_ / "Sub\\y.txt").string(), mode::truncate_exact));
    ASSERT_TRUE(out.close());
    EXPECT_TRUE(std::filesystem::exists(dir_ / "Sub/y.txt"));
}

TEST_F(FilesOutput, ReadOnlyFilesAreNeitherOpenedNorReplaced) {
    const auto ro = dir_ / "ro";
    write_text(ro, "keep");
    ASSERT_TRUE(files::set_readonly(ro.string(), true));
    files::output out;
    int err = 0;
    EXPECT_FALSE(out.open(ro.string(), mode::append, &err));
    EXPECT_EQ(err, EACCES);
    write_text(dir_ / "new", "new");
    // A rename on POSIX asks for write permission on the folder, not on the target file, so the
    // refusal has to come from replace itself.
    EXPECT_FALSE(files::replace((dir_ / "new").string(), ro.string()));
    EXPECT_EQ(read_text(ro), "keep");
    files::set_readonly(ro.string(), false);
}

TEST_F(FilesOutput, ReplacePutsTheNewFileInPlace) {
    write_text(dir_ / "target", "old");
    write_text(dir_ / "side", "new content");
    ASSERT_TRUE(files::replace((dir_ / "side").string(), (dir_ / "target").string()));
    EXPECT_EQ(read_text(dir_ / "target"), "new content");
    // The side file is moved, not copied, so its old name must be gone.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "side"));
}

TEST_F(FilesOutput, FaultCutsAtTheByteAndEverythingAfterFails) {
    // The two writes end at bytes 5 and 9, and the budgets lie on and around these ends. With 7,
    // "abcde" fits, the second write leaves "fg" and fails, and the file holds "abcdefg". With 9
    // both fit exactly and the hook does not trip.
    for (int64_t budget : {0, 1, 4, 5, 7, 9, 20}) {
        SCOPED_TRACE(budget);
        const auto path = dir_ / ("cut" + std::to_string(budget));
        write_text(dir_ / "side", "x");
        // Clears the count first, so that written() below covers this round alone.
        fault::reset_written();
        fault::fail_writes_after(budget);
        files::output out;
        // Opening uses up no budget: it must succeed even with 0 bytes allowed.
        ASSERT_TRUE(out.open(path.string(), mode::truncate));
        const bool first = out.write("abcde", 5);
        EXPECT_EQ(first, budget >= 5);
        // Also tried after a failed first write, when it must add nothing: with budget 4 the file
        // stays at "abcd".
        const bool second = out.write("fghi", 4);
        EXPECT_EQ(second, budget >= 9);
        EXPECT_EQ(fault::tripped(), budget < 9);
        EXPECT_EQ(out.sync(), budget >= 9);
        out.close();
        // A replace writes no data of its own, yet it must fail once the hook has tripped, just as
        // sync does, as if the program had stopped at that byte.
        EXPECT_EQ(files::replace((dir_ / "side").string(), (dir_ / "other").string()), budget >= 9);
        fault::off();
        // At most the 9 bytes of both writes can arrive, so a budget of 20 still leaves 9. The
        // count can be read after the hook is off.
        const size_t kept = static_cast<size_t>(std::min<int64_t>(budget, 9));
        EXPECT_EQ(read_text(path), std::string("abcdefghi").substr(0, kept));
        EXPECT_EQ(fault::written(), kept);
    }
}

TEST_F(FilesOutput, RenameBeforeSyncIsCounted) {
    fault::reset_written();
    files::output out;
    ASSERT_TRUE(out.open((dir_ / "a").string(), mode::truncate));
    ASSERT_TRUE(out.write("data", 4));
    ASSERT_TRUE(out.close());  // closed without a sync
    write_text(dir_ / "b", "x");
    ASSERT_TRUE(files::replace((dir_ / "b").string(), (dir_ / "c").string()));
    // The unsynced data is in a, while the replace concerns b and c: a write still waiting for its
    // sync counts, whichever file it went to.
    EXPECT_EQ(fault::unsynced_replaces(), 1u);

    // Starts the counts again, so the unsynced replace above does not show in the checks below.
    fault::reset_written();
    ASSERT_TRUE(out.open((dir_ / "a").string(), mode::append));
    ASSERT_TRUE(out.write("more", 4));
    // The one step that differs from the first half; with it, the same replace is no longer
    // counted as unsynced.
    ASSERT_TRUE(out.sync());
    ASSERT_TRUE(out.close());
    write_text(dir_ / "b", "x");
    ASSERT_TRUE(files::replace((dir_ / "b").string(), (dir_ / "c").string()));
    EXPECT_EQ(fault::unsynced_replaces(), 0u);
    EXPECT_EQ(fault::folder_syncs(), 1u);  // the rename itself is made durable
}

}  // namespace
}  // namespace vell_test
