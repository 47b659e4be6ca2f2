// Game file access: paths split into pack and member, handles that hold one
// reference, the unreadable-file report and the bad-file list.
#include "engine/gfx/gxfilex.h"

#include "engine/gfx/gxbitmap.h"

#include "engine/zek/file/file.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/print_sink.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/gfx/image_writers.h"
#include "tests/support/scratch.h"
#include "tests/zek/pack_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace {

using vell_test::pack_builder;

struct Ui {
    static inline int asked = 0;
    static inline bool answer_ok = false;
    static inline std::string last_text;
    static inline std::vector<std::string> opened;
    static inline std::vector<std::tuple<std::string, int, std::string>> traces;
    // The answer set beforehand steers the report: true stands for OK and leads on to open(),
    // false stands for Cancel and ends there.
    static bool ask(const std::string& text) {
        ++asked;
        last_text = text;
        return answer_ok;
    }
    static void open(const std::string& url) { opened.push_back(url); }
    // The file and text are copied into strings, so a record stays readable after the caller's
    // buffers are gone. 42 is an arbitrary value the tests expect to get back from
    // report_read_error.
    static int trace(const char* file, int line, const char* text) {
        traces.emplace_back(file, line, text);
        return 42;
    }
};

// Runs each test inside a scratch program folder. The code under test uses relative names such as
// "data/" and "log/pack_0.log", so the current folder decides which files it touches. Hooks,
// console sink and current folder belong to the whole process and are handed back in TearDown.
class FileAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = platform::current_dir();
        // The folder must exist before the process can move into it. The current folder is saved
        // first, because it can't be found again after the move.
        std::filesystem::create_directories(dir_ / "install/init");
        ASSERT_TRUE(platform::set_current_dir((dir_ / "install").string()));
        platform::set_dialogs_headless(true);
        Ui::asked = 0;
        Ui::answer_ok = false;
        Ui::last_text.clear();
        Ui::opened.clear();
        Ui::traces.clear();
        old_hooks_ = gfx::set_file_access_hooks({Ui::ask, Ui::open, Ui::trace});
        // The sink is called with a plain pointer beside the text, so the lambda captures nothing
        // and gets the fixture through that pointer. TearDown must put the old sink back before
        // the fixture is destroyed.
        old_sink_ = zek::set_console_sink([](std::string_view s, void* u) {
            static_cast<FileAccessTest*>(u)->printed_.append(s);
        }, this);
        // The "box already shown" mark lasts for the whole run. Left over from an earlier test, it
        // would silence the first unlisted report of the next one.
        gfx::clear_read_error_box_shown();
        gfx::set_bad_file_tracking(false);
        // Comes last, once the current folder, hooks and sink are in place, so that start-up
        // already works against the scratch folder.
        ASSERT_TRUE(gfx::init_file_system("0"));
    }
    // Members are destroyed after TearDown, so the process has left the scratch folder by the time
    // dir_ goes.
    void TearDown() override {
        gfx::file_utility()->close();
        gfx::set_file_access_hooks(old_hooks_);
        zek::set_console_sink(old_sink_.sink, old_sink_.user);
        platform::set_current_dir(old_cwd_);
    }
    std::filesystem::path install(const std::string& rel) const { return dir_ / "install" / rel; }
    // Makes the missing parent folders too, so a test can name "shape/sub/b.zgp" without preparing
    // anything. An existing file is written anew.
    void write(const std::string& rel, const std::string& text) const {
        std::filesystem::create_directories(install(rel).parent_path());
        vell_test::write_text(install(rel), text);
    }
    // Returns the raw bytes, so comparisons cover the line ends as well.
    std::string bad_list() const {
        auto b = vell_test::read_bytes(install(gfx::kBadFileList));
        return std::string(b.begin(), b.end());
    }

    vell_test::ScratchDir dir_;
    std::string old_cwd_;
    std::string printed_;
    gfx::FileAccessHooks old_hooks_{};
    zek::console_redirect old_sink_{};
};

// No pack files exist on disk here: the "script" pack and its cache size come from
// init_file_system alone.
TEST_F(FileAccessTest, StartUpSetsRootScriptCacheAndPackLogName) {
    ASSERT_NE(gfx::file_utility(), nullptr);
    EXPECT_EQ(gfx::file_utility(), zek_dll::get_game_utility());
    EXPECT_EQ(zek::get_game_packmanager()->root(), "data/");
    zek::pack* script = zek::get_game_packmanager()->find("script");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->cache_size(), 102400u);
    EXPECT_EQ(gfx::pack_log_path(), "log/pack_0.log");
    // The slot text cannot move the log out of its folder.
    gfx::init_file_system("../../etc/7");
    // Of "../../etc/7" only "etc7" is left: dots and slashes are dropped and the rest is joined
    // into one file name.
    EXPECT_EQ(gfx::pack_log_path(), "log/pack_etc7.log");
}

// The first call finds no log folder and must not create one. The two calls after it add one
// record each to the same file.
TEST_F(FileAccessTest, PackLogIsWrittenOnlyWhenItsFolderExists) {
    gfx::write_pack_log();
    EXPECT_FALSE(std::filesystem::exists(install("log")));
    std::filesystem::create_directories(install("log"));
    gfx::write_pack_log();
    gfx::write_pack_log();
    auto b = vell_test::read_bytes(install(gfx::pack_log_path()));
    const std::string text(b.begin(), b.end());
    EXPECT_EQ(text.rfind("pack ", 0), 0u) << text;
    // The search starts at 5, just past the "pack " that opens the file, so it can't find that one
    // again.
    EXPECT_NE(text.find("pack ", 5), std::string::npos) << "appended, not replaced";
}

TEST_F(FileAccessTest, OpenSplitsThePathAtTheFirstSeparator) {
    const std::string zgp(3000, 'g');
    pack_builder b(3);
    // The member is stored with backslashes and in lower case, while the cases that succeed ask
    // with '/' and, once, with capitals.
    b.add("char\\0001\\a.zgp", zgp);
    std::filesystem::create_directories(install("data"));
    b.write(install("data"), "shape");
    const struct {
        const char* path;
        int result;
        const char* name;
    } cases[] = {
        {"shape/char/0001/a.zgp", 0, "char/0001/a.zgp"},
        {"shape\\char/0001/A.ZGP", 0, "char/0001/A.ZGP"},
        // Member names are only lower-cased: inside the member only '/' works.
        {"shape/char\\0001\\a.zgp", 3, "char\\0001\\a.zgp"},
        {"shape/char/none.zgp", 3, "char/none.zgp"},
        {"nosepar.zgp", 1, ""},
        {"", 1, ""},
    };
    // Result 0 means opened, 1 that no usable pack part was found, 3 that the member was not
    // found. The name is the text after the first separator exactly as typed, so "A.ZGP" keeps its
    // capitals. It is filled in for 3 as well, but stays empty for 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A new handle for each case, so a name or file left from the case before can't satisfy
        // the checks.
        gfx::GameFile f;
        EXPECT_EQ(gfx::open_data_file(f, c.path, false), c.result);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.file != nullptr, c.result == 0);
        if (f.file) {
            // The count is exactly 1: the handle's own reference is the only one, and the pack's
            // cache adds none.
            EXPECT_EQ(f.file->get_refcount(), 1);
            ASSERT_NE(f.file->read_all(), nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.file->get_data()), f.file->get_sizefile()), zgp);
        }
    }
    gfx::GameFile none;
    // A null path gives the same result as a path without a separator.
    EXPECT_EQ(gfx::open_data_file(none, nullptr, false), 1);
    // A pack part longer than a pack name is refused before the library.
    EXPECT_EQ(gfx::open_data_file(none, (std::string(256, 'p') + "/a").c_str(), false), 1);
    // A leading separator asks for the pack with the empty name.
    EXPECT_EQ(gfx::open_data_file(none, "/x.zgp", false), 3);
    // The pack exists although the open failed, so the 3 above speaks of the missing member and
    // not of a malformed path.
    EXPECT_NE(zek::get_game_packmanager()->find(""), nullptr);
}

TEST_F(FileAccessTest, HandlesReleaseTheirOneReference) {
    pack_builder b;
    b.add("a.txt", "member");
    std::filesystem::create_directories(install("data"));
    b.write(install("data"), "p");
    // A bare pointer that holds no reference. It is read through only while the handle has the
    // file open, and later serves just for comparing addresses.
    zek::file* seen = nullptr;
    {
        gfx::GameFile f;
        ASSERT_EQ(gfx::open_data_file(f, "p/a.txt", true), 0);
        seen = f.file;
        // Opening again into the same handle gives the first reference back.
        ASSERT_EQ(gfx::open_data_file(f, "p/a.txt", true), 0);
        // The same object with a count of 1 shows that the second open gave back the first
        // reference. Had it been kept, the count would be 2.
        EXPECT_EQ(f.file, seen);
        EXPECT_EQ(seen->get_refcount(), 1);
        EXPECT_EQ(gfx::close_file(f), 0);
        EXPECT_EQ(f.file, nullptr);
        EXPECT_TRUE(f.name.empty());
        // Closing an empty handle is allowed and also returns 0, so callers need not track whether
        // they closed already.
        EXPECT_EQ(gfx::close_file(f), 0);
        // Opened once more so that the destructor has a reference to give back when the block
        // ends.
        ASSERT_EQ(gfx::open_data_file(f, "p/a.txt", true), 0);
    }  // the destructor closes
    gfx::GameFile again;
    ASSERT_EQ(gfx::open_data_file(again, "p/a.txt", true), 0);
    EXPECT_EQ(again.file, seen);  // the cached member, unreferenced meanwhile
    // A reference leaked by the destructor would show here as 2.
    EXPECT_EQ(again.file->get_refcount(), 1);
}

TEST_F(FileAccessTest, BitmapsLoadThroughTheGameFiles) {
    // The one white pixel sits in a corner, so a picture loaded upside down or mirrored would fail
    // the check of Row(0)[0]. White 0xFFFFFF becomes 0xFFFF in 16 bits.
    const gfx_test::Bytes bmp = gfx_test::make_bmp(3, 2, 24, [](int x, int y) { return uint32_t(x == 0 && y == 0 ? 0xFFFFFF : 0); });
    pack_builder b(3);
    b.add("button\\ok.bmp", std::string(bmp.begin(), bmp.end()));
    std::filesystem::create_directories(install("data"));
    b.write(install("data"), "ui");
    gfx::WBitmap pic;
    ASSERT_EQ(pic.Load("ui/button/ok.bmp"), gfx::kOk);
    EXPECT_EQ(pic.GetW(), 3);
    EXPECT_EQ(pic.GetH(), 2);
    EXPECT_EQ(pic.Row(0)[0], 0xFFFF);
    gfx::WBitmap none;
    EXPECT_NE(none.Load("ui/button/none.bmp"), gfx::kOk);
}

// An unlisted report shows the box only if none was shown before, while a listed one shows it each
// time. The five steps thus give 1, 1, 2, 3 and 3 boxes.
TEST_F(FileAccessTest, MessageBoxOncePerRunUnlessListed) {
    const struct {
        bool list;
        bool shows;
    } steps[] = {{false, true}, {false, false}, {true, true}, {true, true}, {false, false}};
    int expected = 0;
    for (const auto& s : steps) {
        if (s.shows) ++expected;
        // The trace value comes back whether or not a box was shown, which is why five traces
        // stand against three boxes.
        EXPECT_EQ(gfx::report_read_error(s.list, "shape/a.zgp"), 42);
        EXPECT_EQ(Ui::asked, expected) << "list " << s.list;
    }
    EXPECT_TRUE(gfx::read_error_box_shown());
    EXPECT_TRUE(Ui::opened.empty());  // every answer was Cancel
    ASSERT_EQ(Ui::traces.size(), 5u);
    EXPECT_EQ(Ui::traces[0], std::make_tuple(std::string("gfx\\gxfilex"), 66, std::string("shape/a.zgp")));
    EXPECT_NE(printed_.find("exception_LoadPak shape/a.zgp \n"), std::string::npos);
}

TEST_F(FileAccessTest, MessageTextAndDownloadPage) {
    gfx::set_download_page("https://download.vellmar.example/client");
    Ui::answer_ok = true;
    // The path carries two GBK bytes, and the box text must hold the same character in UTF-8, the
    // encoding of the expected string.
    gfx::report_read_error(false, "font/\xD6\xD0.fnt");  // GBK "中"
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the sentence.
    EXPECT_EQ(Ui::last_text.rfind("读取文件font/中.fnt异常，可能是由于安装不完整。\n", 0), 0u) << Ui::last_text;
    EXPECT_NE(Ui::last_text.find("https://download.vellmar.example/client"), std::string::npos);
    EXPECT_EQ(Ui::opened, std::vector<std::string>{"https://download.vellmar.example/client"});
}

// Both flags are needed for an entry. The appending case comes last, so the first three also prove
// that the list file isn't even created.
TEST_F(FileAccessTest, BadFileListOnlyWithTrackingAndListFlag) {
    const struct {
        bool tracking;
        bool list;
        bool appended;
    } cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    std::string expected;
    for (const auto& c : cases) {
        gfx::set_bad_file_tracking(c.tracking);
        // The flags are part of the name, for example "map/10.map" for tracking without list, so
        // an entry from the wrong case can be told apart.
        const std::string path = "map/" + std::to_string(c.tracking) + std::to_string(c.list) + ".map";
        gfx::report_read_error(c.list, path.c_str());
        if (c.appended) expected += path + "\n";
        EXPECT_EQ(std::filesystem::exists(install(gfx::kBadFileList)), !expected.empty());
        if (!expected.empty()) {
            EXPECT_EQ(bad_list(), expected);
        }
    }
}

// A listed line deletes a file only when it resolves, links followed, to a
// regular data file in one of the program folder's data folders.
TEST_F(FileAccessTest, RemoveBadFilesDeletesOnlyDataFilesInsideTheProgramFolder) {
    namespace fs = std::filesystem;
    // Lies beside the program folder, so "../outside/o.txt" does reach a real file from there and
    // a wrongly followed line would delete it.
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    vell_test::write_text(outside / "o.txt", "keep");
    // Written ahead of the table loop, which fills in only files that don't exist yet and so
    // leaves this text alone.
    write("init/server_version.ini", "[Setting]\nversion=1\n");
    write("data/inner/real.zgp", "x");
    // Rows with a null file name something that is set up elsewhere or doesn't exist. Those that
    // name something real are checked one by one after the loop that follows the run.
    const struct {
        const char* line;
        const char* file;  // the file the line names, made before the run (relative to the program folder)
        bool deleted;
    } cases[] = {
        {"shape/a.zgp", "shape/a.zgp", true},
        {"shape\\sub\\b.zgp", "shape/sub/b.zgp", true},
        {"map/c.map\r", "map/c.map", true},
        {"data/scene.pak", "data/scene.pak", true},
        {"init/server_version.ini", "init/server_version.ini", false},
        {"INIT/server_version.ini", "init/server_version.ini", false},
        {"log/crash_1.log", "log/crash_1.log", false},
        {"top.txt", "top.txt", false},
        {"lib/libstowlib.so", "lib/libstowlib.so", false},
        {"escape/o.txt", nullptr, false},          // a pack folder linked outside
        {"skin/outside.txt", nullptr, false},      // a file linked outside
        {"skin/settings.ini", nullptr, false},     // a file linked into init/
        {"skin/inner.zgp", nullptr, true},         // a link to a data file: the file goes
        {"shape/sub", nullptr, false},             // a folder
        {"../outside/o.txt", nullptr, false},
        {"shape/../../outside/o.txt", nullptr, false},
        {"shape\\..\\keep.txt", "keep.txt", false},
        {"/etc/nothing", nullptr, false},
        {"\\shape\\a.zgp", nullptr, false},
        {"C:\\shape\\a.zgp", nullptr, false},
        {"shape/missing.zgp", nullptr, false},
        {"", nullptr, false},
    };
    write("log/crash_1.log", "log");
    std::string list;
    for (const auto& c : cases) {
        // Several rows can name one file, as both spellings of server_version.ini do, so an
        // existing file is kept as it is.
        if (c.file && !fs::exists(install(c.file))) write(c.file, "x");
        list += c.line;
        list += "\n";
    }
    list += (outside / "o.txt").string();  // absolute; last line without a line end
    write(gfx::kBadFileList, list);
    // With this link "escape/o.txt" looks like a file in a pack folder by its text. Only following
    // the link shows that it lies outside.
    fs::create_directory_symlink(outside, install("escape"));
    fs::create_directories(install("skin"));
    fs::create_symlink(outside / "o.txt", install("skin/outside.txt"));
    // A relative link target counts from the link's own folder, so "../init" seen from skin/ is
    // the program folder's init/.
    fs::create_symlink("../init/server_version.ini", install("skin/settings.ini"));
    fs::create_symlink("../data/inner/real.zgp", install("skin/inner.zgp"));
    write("vell", "program");
    fs::permissions(install("vell"), fs::perms::owner_all);
    write("bin/vell", "program");
    fs::permissions(install("bin/vell"), fs::perms::owner_all);
    // The leading newline ends the absolute path added before it. Without it, that path and "vell"
    // would run together into one name.
    list += "\nvell\nbin/vell\n";
    write(gfx::kBadFileList, list);

    gfx::remove_bad_files();
    for (const auto& c : cases)
        if (c.file) {
            EXPECT_EQ(fs::exists(install(c.file)), !c.deleted) << c.line;
        }
    // Five lines lead to this file: through the linked folder, the linked file, two paths with
    // "..", and the absolute path.
    EXPECT_TRUE(fs::exists(outside / "o.txt"));
    EXPECT_TRUE(fs::exists(install("init/server_version.ini")));
    // The line named the link skin/inner.zgp, but the file it points to is the one deleted.
    EXPECT_FALSE(fs::exists(install("data/inner/real.zgp")));
    EXPECT_TRUE(fs::exists(install("vell")));
    EXPECT_TRUE(fs::exists(install("bin/vell")));
    EXPECT_TRUE(fs::is_directory(install("shape/sub")));
    // The list is used up by one run, even though many of its lines were skipped.
    EXPECT_FALSE(fs::exists(install(gfx::kBadFileList)));
    EXPECT_NE(printed_.find("remove_bad_files skips ../outside/o.txt"), std::string::npos) << printed_;
    EXPECT_NE(printed_.find("remove_bad_files skips init/server_version.ini"), std::string::npos) << printed_;
}

// A NUL inside a listed line would end the name at the system call: the
// program itself ("vell") or any top-level file could be named that way.
TEST_F(FileAccessTest, RemoveBadFilesSkipsALineWithANul) {
    write("vell", "program");
    write("shape/a.zgp", "x");
    // The length is given because a string built from the literal alone would stop at the first
    // NUL. The first line has 12 bytes and the second 13, line ends included.
    write(gfx::kBadFileList, std::string("vell\0/a.zgp\nshape/a.zgp\0\n", 25));
    gfx::remove_bad_files();
    EXPECT_TRUE(std::filesystem::exists(install("vell")));
    // A NUL at the very end spoils the line too. It isn't trimmed the way the trailing "\r" of
    // "map/c.map\r" is.
    EXPECT_TRUE(std::filesystem::exists(install("shape/a.zgp")));
    EXPECT_FALSE(std::filesystem::exists(install(gfx::kBadFileList)));
    EXPECT_NE(printed_.find("remove_bad_files skips vell"), std::string::npos) << printed_;
}

// Without the test's hooks: the page setting reaches the browser only when
// it is a web address (headless, the address is printed instead).
TEST_F(FileAccessTest, DefaultOpenerHandsOnlyWebAddressesOn) {
    // A null opener selects the built-in one, while asking and tracing stay with the test.
    gfx::set_file_access_hooks({Ui::ask, nullptr, Ui::trace});
    Ui::answer_ok = true;
    const struct {
        const char* page;
        const char* printed;
    } cases[] = {
        {"https://download.vellmar.example/client", "open_web_address https://download.vellmar.example/client\n"},
        {"/usr/bin/xterm", "open_web_address refuses /usr/bin/xterm\n"},
        {"--help", "open_web_address refuses --help\n"},
    };
    for (const auto& c : cases) {
        gfx::set_download_page(c.page);
        testing::internal::CaptureStdout();
        // Reported as listed, because an unlisted report would show the box, and so reach the
        // opener, only on the first pass of the loop.
        gfx::report_read_error(true, "shape/a.zgp");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
    // The page setting outlives the test and SetUp doesn't reset it, so it must not stay at the
    // refused "--help".
    gfx::set_download_page("https://www.vellmar.example/download/");
}

TEST_F(FileAccessTest, RemoveBadFilesWithEmptyOrNoList) {
    gfx::remove_bad_files();  // no list: nothing happens
    EXPECT_FALSE(std::filesystem::exists(install(gfx::kBadFileList)));
    write(gfx::kBadFileList, "");
    // A bystander: an empty list must not lead to the deletion of a data file.
    write("shape/a.zgp", "x");
    gfx::remove_bad_files();
    EXPECT_FALSE(std::filesystem::exists(install(gfx::kBadFileList)));
    EXPECT_TRUE(std::filesystem::exists(install("shape/a.zgp")));
}

}  // namespace
