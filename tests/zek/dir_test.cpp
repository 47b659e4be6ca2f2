/*
 * Runs the folder helpers of zek against real files in a scratch folder and compares both the
 * returned texts and what is left on disk. The walk tests share one tree from make_tree. walk
 * collects the paths handed to the callback, and rel cuts the root off them, so the expected lists
 * do not depend on where the scratch folder lies. The other tests write their own few files, call
 * a helper, and look at the disk through std::filesystem. Paths go in with backslashes, slashes or
 * both, so the handling of separators is tested along the way.
 */
#include "engine/zek/dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/scratch.h"
#include "tests/zek/log_capture.h"

namespace fs = std::filesystem;
using vell_test::LogCapture;
using vell_test::ScratchDir;
using vell_test::write_text;

namespace {

// root: a.txt b.txt noext .dot.txt m/m.txt z/z1.txt z/deep/d.txt
//       pkg.d/p.txt (a dotted folder) .git/g.txt
void make_tree(const ScratchDir& d) {
    // b.txt is written before a.txt, so the expected order cannot come from the order of creation.
    // The hidden names .dot.txt and .git are there to be left out: no expected list holds them.
    for (const char* f : {"b.txt", "a.txt", "noext", ".dot.txt", "m/m.txt", "z/z1.txt", "z/deep/d.txt",
                          "pkg.d/p.txt", ".git/g.txt"})
        write_text(d / f, f);
}

// Returns the paths in the order the callback saw them. stop_after counts calls over the whole
// walk, not per folder, and 0 means the callback accepts every entry.
std::vector<std::string> walk(const std::string& folder, const std::string& wildcard, int flags,
                              std::size_t stop_after = 0) {
    std::vector<std::string> seen;
    std::size_t n = 0;
    zek::walk_dir(
        folder, wildcard,
        [&](const std::string& p, const zek::find_record&) {
            seen.push_back(p);
            // n is not reset when the walk enters another folder. With stop_after 2 the first call
            // gives 1 < 2 and goes on, the second gives 2 < 2 and stops, and each later call also
            // returns false.
            return stop_after == 0 || ++n < stop_after;
        },
        flags);
    return seen;
}

// A path that does not start with the root and one backslash stays whole, so a wrong prefix or
// separator shows up as a mismatch in the caller's comparison.
std::vector<std::string> rel(const std::string& root, std::vector<std::string> paths) {
    // rfind with start position 0 can match at the front alone, which makes it a "starts with"
    // test.
    for (auto& p : paths)
        if (p.rfind(root + "\\", 0) == 0) p = p.substr(root.size() + 1);
    return paths;
}

}  // namespace

// Fixes the order of a walk: a folder's own entries come sorted by name, files and folders mixed,
// and the subfolders are entered after that. So z\deep and z\z1.txt are both reported before
// z\deep\d.txt.
TEST(Walk, OrderAndFlagsTable) {
    ScratchDir d;
    make_tree(d);
    const std::string root = d.str();
    using v = std::vector<std::string>;
    struct row {
        const char* wildcard;
        int flags;
        v expected;
    };
    // The wildcard picks what is reported, not which folders are entered: "z1.*" finds z\z1.txt
    // although "z" does not match it. "*.*" also takes noext, while "*." takes just names without
    // a dot. pkg.d is listed with walk_dirs but never entered, so p.txt is in no row.
    const row rows[] = {
        {"*.*", 0, v{"a.txt", "b.txt", "noext"}},
        {"*.*", zek::walk_subdirs, v{"a.txt", "b.txt", "noext", "m\\m.txt", "z\\z1.txt", "z\\deep\\d.txt"}},
        {"*.*", zek::walk_dirs, v{"a.txt", "b.txt", "m", "noext", "pkg.d", "z"}},
        {"*.*", zek::walk_subdirs | zek::walk_dirs,
         v{"a.txt", "b.txt", "m", "noext", "pkg.d", "z", "m\\m.txt", "z\\deep", "z\\z1.txt", "z\\deep\\d.txt"}},
        {"*.txt", zek::walk_subdirs, v{"a.txt", "b.txt", "m\\m.txt", "z\\z1.txt", "z\\deep\\d.txt"}},
        {"*.", zek::walk_subdirs | zek::walk_dirs, v{"m", "noext", "z", "z\\deep"}},
        {"z1.*", zek::walk_subdirs, v{"z\\z1.txt"}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(rel(root, walk(root, r.wildcard, r.flags)), r.expected) << r.wildcard << " flags " << r.flags;
        // A trailing separator on the folder walks the same entries.
        EXPECT_EQ(walk(root + "/", r.wildcard, r.flags), walk(root, r.wildcard, r.flags));
        // Whole paths are compared here, without rel, so a doubled separator after the root would
        // fail.
        EXPECT_EQ(walk(root + "\\", r.wildcard, r.flags), walk(root, r.wildcard, r.flags));
    }
}

TEST(Walk, FalseEndsOnlyTheCurrentFolder) {
    ScratchDir d;
    make_tree(d);
    const std::string root = d.str();
    // The second call ends the root's listing, so noext is lost. m, z and z\deep are still
    // entered, and each hands over one entry before its own false.
    EXPECT_EQ(rel(root, walk(root, "*.*", zek::walk_subdirs, 2)),
              (std::vector<std::string>{"a.txt", "b.txt", "m\\m.txt", "z\\z1.txt", "z\\deep\\d.txt"}));
}

TEST(Walk, EmptyFolderTextWalksTheCurrentFolderWithBareNames) {
    ScratchDir d;
    make_tree(d);
    // The current folder belongs to the whole process. It is put back straight after the walk,
    // because a later test checks a relative file name against it.
    const fs::path old = fs::current_path();
    fs::current_path(d.path());
    const auto seen = walk("", "*.*", zek::walk_subdirs);
    fs::current_path(old);
    EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "b.txt", "noext", "m\\m.txt", "z\\z1.txt", "z\\deep\\d.txt"}));
}

// The result of list_dir tells whether something was found. A wildcard without a match and a
// missing folder both give false.
TEST(Walk, ListDirAndFindExists) {
    ScratchDir d;
    make_tree(d);
    const auto none = [](const std::string&, const zek::find_record&) { return true; };
    EXPECT_TRUE(zek::list_dir(d.str(), "*.txt", none, 0));
    EXPECT_FALSE(zek::list_dir(d.str(), "*.none", none, 0));
    EXPECT_FALSE(zek::list_dir(d.str() + "\\missing", "*.*", none, 0));
    // An empty folder still holds "." and "..", which "*.*" finds.
    fs::create_directories(d / "empty");
    EXPECT_TRUE(zek::list_dir(d.str() + "\\empty", "*.*", none, 0));
    EXPECT_FALSE(zek::list_dir(d.str() + "\\empty", "*.txt", none, 0));
    // The disk holds z/z1.txt, so folder and file name are both found without regard to case.
    EXPECT_TRUE(zek::find_exists(d.str() + "\\Z\\Z1.TXT"));
    EXPECT_TRUE(zek::find_exists(d.str() + "\\z\\*.txt"));
    EXPECT_FALSE(zek::find_exists(d.str() + "\\z\\*.bin"));

    struct row {
        const char* in;
        const char* out;
    };
    // One separator is taken off, not all of them: "a/b//" becomes "a/b/".
    for (const row& r : {row{"a/b/", "a/b"}, row{"a\\b\\", "a\\b"}, row{"a/b//", "a/b/"}, row{"a", "a"}, row{"", ""}})
        EXPECT_EQ(zek::strip_trailing_slash(r.in), r.out);
}

TEST(RemoveAllLike, DeletesMatchingFilesInEveryFolder) {
    ScratchDir d;
    write_text(d / "a.pyc", "");
    write_text(d / "b.txt", "");
    write_text(d / "sub/c.pyc", "");
    write_text(d / "sub/d.py", "");
    EXPECT_TRUE(zek::remove_files_walk(d.str(), "*.pyc"));
    EXPECT_FALSE(fs::exists(d / "a.pyc"));
    EXPECT_FALSE(fs::exists(d / "sub/c.pyc"));
    EXPECT_TRUE(fs::exists(d / "b.txt"));
    EXPECT_TRUE(fs::exists(d / "sub/d.py"));
}

TEST(RemoveAllLike, MatchingFolderEndsThatFolderButSubfoldersAreWalked) {
    ScratchDir d;
    write_text(d / "a.pyc", "");
    write_text(d / "cache/c.pyc", "");
    write_text(d / "cachez.pyc", "");
    write_text(d / "readonly.pyc", "");
    ASSERT_TRUE(platform::files::set_readonly((d / "readonly.pyc").string(), true));
    // Sorted: a.pyc, cache (a folder: deleting it fails and ends this folder's
    // listing), cachez.pyc, readonly.pyc. The subfolder is still walked.
    EXPECT_TRUE(zek::remove_files_walk(d.str(), "*c*"));
    // The walk returned true although matching files are left, so true does not mean that
    // everything matching is gone.
    EXPECT_FALSE(fs::exists(d / "a.pyc"));
    EXPECT_TRUE(fs::exists(d / "cachez.pyc"));
    EXPECT_FALSE(fs::exists(d / "cache/c.pyc"));
    // A read-only file is not deleted.
    EXPECT_TRUE(zek::remove_files_walk(d.str(), "readonly.*"));
    // This needs its own walk: the "*c*" walk had already stopped at cache, before it reached
    // readonly.pyc.
    EXPECT_TRUE(fs::exists(d / "readonly.pyc"));
}

// Covers three folder depths and names without an extension, so a walk that skipped either would
// leave a read-only file behind.
TEST(RemoveAllReadonly, MakesTheWholeTreeWritable) {
    ScratchDir d;
    for (const char* f : {"x.bin", "noext", "sub/y.bin", "sub/deeper/z"}) {
        write_text(d / f, "");
        ASSERT_TRUE(platform::files::set_readonly((d / f).string(), true));
    }
    EXPECT_TRUE(zek::remove_readonly_walk(d.str()));
    for (const char* f : {"x.bin", "noext", "sub/y.bin", "sub/deeper/z"}) {
        zek::find_record r;
        ASSERT_TRUE(platform::files::stat((d / f).string(), r));
        EXPECT_FALSE(r.readonly) << f;
    }
    // Deleting works now, whereas a read-only file would have stayed, as the test before this one
    // shows.
    EXPECT_TRUE(zek::remove_files_walk(d.str(), "*.bin"));
    EXPECT_FALSE(fs::exists(d / "sub/y.bin"));
}

TEST(RemoveAllReadonly, FailureWritesTheCheckLine) {
    LogCapture log;
    zek::find_record r;
    // The walk callback is called directly with a path that does not exist, so clearing the flag
    // must fail. The whole log list is compared, and a second line would fail the test too.
    EXPECT_FALSE(zek::finded_remove_readonly("/nonexistent/vell/file", r));
    EXPECT_EQ(log.of(zek::log_assert()),
              (std::vector<std::string>{"file\\dir(72) zek::finded_remove_readonly rt == 0 \n"}));
}

TEST(Folders, IsFile) {
    ScratchDir d;
    write_text(d / "f", "x");
    int err = -7;
    EXPECT_TRUE(zek::is_file(d.str() + "\\f", &err));
    EXPECT_FALSE(zek::is_file(d.str(), &err));
    EXPECT_EQ(err, -7);  // a folder exists: no error number
    EXPECT_FALSE(zek::is_file(d.str() + "\\missing", &err));
    EXPECT_EQ(err, ENOENT);
    // The error pointer may be left out.
    EXPECT_FALSE(zek::is_file(d.str() + "\\missing"));
}

// create_dirs makes every folder of its text, while build_path makes the folders before the last
// separator and leaves the final name alone.
TEST(Folders, CreateDirsAndBuildPathTable) {
    ScratchDir d;
    const std::string root = d.str();
    write_text(d / "file", "x");
    fs::create_directories(d / "have/all");
    struct row {
        std::string fn;  // "create" or "build"
        std::string arg;
        bool ok;
        std::vector<std::string> made;
        std::vector<std::string> not_made;
    };
    // A plain name has no folder to make, so build_path succeeds. "/lonely" has nothing before its
    // separator and fails, as create_dirs does with empty text. A file standing where a folder is
    // needed fails both.
    const row rows[] = {
        {"create", root + "/have/all", true, {"have/all"}, {}},
        {"create", root + "\\n1\\n2/n3", true, {"n1", "n1/n2", "n1/n2/n3"}, {}},
        {"create", root + "/c1/c2/", true, {"c1/c2"}, {}},
        {"create", root + "/file/below", false, {}, {"file/below"}},
        {"create", "", false, {}, {}},
        {"build", root + "/a/b/c.txt", true, {"a", "a/b"}, {"a/b/c.txt"}},
        {"build", root + "\\w\\x/y\\f.bin", true, {"w/x/y"}, {"w/x/y/f.bin"}},
        {"build", "plain_name_only.txt", true, {}, {}},
        {"build", "/lonely", false, {}, {}},
        {"build", "\\lonely", false, {}, {}},
        {"build", root + "/file/inner/x.txt", false, {}, {"file/inner"}},
    };
    for (const auto& r : rows) {
        // Any word other than "create" runs build_path, so a mistyped row would not be noticed
        // here.
        const bool got = r.fn == "create" ? zek::create_dirs(r.arg) : zek::build_path(r.arg);
        EXPECT_EQ(got, r.ok) << r.fn << " " << r.arg;
        for (const auto& m : r.made) EXPECT_TRUE(fs::is_directory(d / m)) << r.arg << " " << m;
        for (const auto& m : r.not_made) EXPECT_FALSE(fs::exists(d / m)) << r.arg << " " << m;
    }
    EXPECT_FALSE(fs::exists("plain_name_only.txt"));
}

TEST(Folders, CopyFileBuildsTheTargetFolders) {
    ScratchDir d;
    write_text(d / "src.bin", "payload");
    // new and deep do not exist yet, and copy_file makes them without a create_dirs call before
    // it.
    EXPECT_TRUE(zek::copy_file(d.str() + "\\src.bin", d.str() + "\\new\\deep\\dst.bin"));
    const auto got = vell_test::read_bytes(d / "new/deep/dst.bin");
    EXPECT_EQ(std::string(got.begin(), got.end()), "payload");
    EXPECT_FALSE(zek::copy_file(d.str() + "\\missing.bin", d.str() + "\\other\\dst.bin"));
    write_text(d / "ro.bin", "old");
    ASSERT_TRUE(platform::files::set_readonly((d / "ro.bin").string(), true));
    // A read-only target makes the copy fail instead of being replaced.
    EXPECT_FALSE(zek::copy_file(d.str() + "\\src.bin", d.str() + "\\ro.bin"));
}
