// The command line, the remote names and the checks of what may be sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "crash_reporter/command_line.h"
#include "crash_reporter/report_names.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using fallnote::command_line;

namespace {

// The list holds "--dump" twice, so the lookup has to stop at the first hit: "a b.dmp" is
// returned, not "second". A missing name and a name without a value both give an empty string, so
// value() alone does not tell them apart.
TEST(FallnoteCommandLine, ValuesFollowTheFirstExactMatch) {
    const command_line cl(
        {"Fallnote", "--version", "2.0", "--dump", "a b.dmp", "--log", "x.log", "--dump", "second", "--console"});
    EXPECT_EQ(cl.value("--dump"), "a b.dmp");
    EXPECT_EQ(cl.value("--log"), "x.log");
    EXPECT_EQ(cl.value("--console"), "");  // last entry: no value
    EXPECT_EQ(cl.value("--exe"), "");      // missing
    EXPECT_EQ(cl.value("--dum"), "");      // names match exactly
    EXPECT_EQ(cl.value("Fallnote"), "");   // the program entry is not an option
    EXPECT_EQ(cl.version(), "2.0");        // "--version", as the crash guard passes it

    // With both spellings present the value of "--ver" is returned, 1.5 and not 2.0.
    EXPECT_EQ(command_line({"F", "--ver", "1.5", "--version", "2.0"}).version(), "1.5");
    // A trailing "--ver" has no entry after it, so the result is empty rather than a read past the
    // list.
    EXPECT_EQ(command_line({"F", "--ver"}).version(), "");
    EXPECT_EQ(command_line({"F"}).value("--log"), "");
}

TEST(FallnoteNames, DumpNameIsTheCheckedFileNameOfTheValue) {
    struct row {
        const char* value;
        const char* name;  // null: refused
    };
    // The rows with separators show that just the part after the last slash or backslash is kept,
    // so a leading "..\\..\\" drops out. The refused rows cover a wrong extension, a time without
    // seconds, a five digit suffix, an empty suffix, a name without a stamp, empty names, a
    // leading dot, a control character and a question mark.
    const row rows[] = {
        {"2.0--vell--10.1.2.3--2016_07_15-14.03.07.dmp", "2.0--vell--10.1.2.3--2016_07_15-14.03.07.dmp"},
        {"2.0--vell--10.1.2.3--2016_07_15-14.03.07-12.dmp", "2.0--vell--10.1.2.3--2016_07_15-14.03.07-12.dmp"},
        {"--launcher----2016_07_15-14.03.07.dmp", "--launcher----2016_07_15-14.03.07.dmp"},
        {"/opt/game/7.1--vell--1.2.3.4--2020_01_02-03.04.05.dmp", "7.1--vell--1.2.3.4--2020_01_02-03.04.05.dmp"},
        {"..\\..\\7.1--vell--1.2.3.4--2020_01_02-03.04.05.dmp", "7.1--vell--1.2.3.4--2020_01_02-03.04.05.dmp"},
        {"7.1--vell--1.2.3.4--2020_01_02-03.04.05.log", nullptr},
        {"7.1--vell--1.2.3.4--2020_01_02-03.04.dmp", nullptr},
        {"7.1--vell--1.2.3.4--2020_01_02-03.04.05-12345.dmp", nullptr},
        {"7.1--vell--1.2.3.4--2020_01_02-03.04.05-.dmp", nullptr},
        {"passwords.dmp", nullptr},
        {"", nullptr},
        {"dumps/", nullptr},
        {".hidden--vell--1.2.3.4--2020_01_02-03.04.05.dmp", nullptr},
        {"a\x01--vell--1.2.3.4--2020_01_02-03.04.05.dmp", nullptr},
        {"a?b--vell--1.2.3.4--2020_01_02-03.04.05.dmp", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        const fallnote::name_result got = fallnote::dump_remote_name(r.value);
        // A refusal must also carry a reason, because the program writes it to its report log.
        if (r.name) {
            EXPECT_TRUE(got.ok) << got.reason;
            EXPECT_EQ(got.name, r.name);
        } else {
            EXPECT_FALSE(got.ok) << got.name;
            EXPECT_FALSE(got.reason.empty());
        }
    }
    // 300 letters and the 25 characters after them make 325, too long for a remote name.
    EXPECT_FALSE(fallnote::dump_remote_name(std::string(300, 'a') + "--2020_01_02-03.04.05.dmp").ok);
    // The "-2" suffix is kept and just the extension changes, so a dump and its log stay a pair on
    // the receiver.
    EXPECT_EQ(fallnote::log_name_for_dump("7.1--vell----2020_01_02-03.04.05-2.dmp"),
              "7.1--vell----2020_01_02-03.04.05-2.log");
}

TEST(FallnoteNames, LogNameWithoutDumpKeepsItsShapeWhateverTheParts) {
    EXPECT_EQ(fallnote::report_log_name("1.0", "vell", "10.0.0.7", "2015_03_07-12.59.16"),
              "1.0--vell--10.0.0.7--2015_03_07-12.59.16.log");
    // Three empty parts leave their three separators, which gives the six dashes in front of the
    // stamp.
    EXPECT_EQ(fallnote::report_log_name("", "", "", "2015_03_07-12.59.16"), "------2015_03_07-12.59.16.log");
    // Slashes, the backslash, the space, the colon and control characters drop out, and so do the
    // leading dots: the first part becomes "etcx", the second "abcd" and the third is empty, which
    // leaves "----" before the stamp. Dots inside a part stay, as "1.0" above shows.
    const std::string hostile = fallnote::report_log_name("../../etc/x", "a b\\c:d\n", "..\r", "2015_03_07-12.59.16");
    EXPECT_EQ(hostile, "etcx--abcd----2015_03_07-12.59.16.log");
    EXPECT_TRUE(fallnote::has_report_name_shape(hostile, ".log"));
    // An overlong part is cut to exactly the limit, not refused.
    EXPECT_EQ(fallnote::clean_name_part(std::string(500, 'v')).size(), fallnote::k_max_name_part);
}

// The same dump name exists in the program folder, beside it and in "sub", so when a row is
// refused its location must be the cause, not its name or a missing file.
class FallnoteSources : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() / "game";
        fs::create_directories(folder / "log");
        vell_test::write_text(folder / dump, "MDMP");
        vell_test::write_text(folder / "log" / "autoupdate.log", "update log");
        vell_test::write_text(folder / "secret.ini", "password = x");
        vell_test::write_text(dir.path() / "outside.log", "outside");
        vell_test::write_text(dir.path() / dump, "outside dump");
        // The link has a fitting name and sits inside the folder; a check of the path text alone
        // would let it pass, so the target has to be resolved.
        fs::create_symlink(dir.path() / "outside.log", folder / "link.log");
        fs::create_directories(folder / "sub");
        vell_test::write_text(folder / "sub" / dump, "MDMP");
    }
    vell_test::ScratchDir dir;
    fs::path folder;
    const std::string dump = "7.1--vell--1.2.3.4--2020_01_02-03.04.05.dmp";
};

TEST_F(FallnoteSources, OnlyFilesOfTheProgramFolderPass) {
    using fallnote::source_rule;
    struct row {
        std::string value;
        source_rule rule;
        bool ok;
    };
    // The values are strings, not literals, because the absolute paths depend on the scratch
    // folder of this run.
    const std::vector<row> rows = {
        {dump, source_rule::dump, true},
        {(folder / dump).string(), source_rule::dump, true},
        {"log\\autoupdate.log", source_rule::log, true},
        {"log/autoupdate.log", source_rule::log, true},
        {"../" + dump, source_rule::dump, false},                  // ".." is refused outright
        {"log/../" + dump, source_rule::dump, false},              // even when it comes back in
        {(dir.path() / dump).string(), source_rule::dump, false},  // absolute, outside
        {"sub/" + dump, source_rule::dump, false},                 // a dump only from the folder itself
        {"link.log", source_rule::log, false},                     // a link leading out
        {"secret.ini", source_rule::log, false},                   // not a log
        {"missing.log", source_rule::log, false},
        {"log", source_rule::log, false},  // a folder
        {"/dev/zero", source_rule::log, false},
        {"log/autoupdate.log", source_rule::dump, false},  // a log is not a dump
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        // The limit of 1048576 bytes is far above the small files of the fixture, so their size
        // does not decide a row.
        const fallnote::source_result got = fallnote::check_source(r.value, folder, r.rule, 1 << 20);
        EXPECT_EQ(got.ok, r.ok) << got.reason;
        if (got.ok) {
            // rfind with position 0 tests for a prefix. The folder is made canonical because the
            // scratch path may itself contain links, and the added slash keeps a neighbour such as
            // "game2" from matching "game".
            EXPECT_EQ(got.path.string().rfind(fs::canonical(folder).string() + "/", 0), 0u);
        } else {
            EXPECT_FALSE(got.reason.empty());
        }
    }
}

TEST_F(FallnoteSources, HugeFileIsRefusedBeforeAnythingIsRead) {
    // A sparse file: huge on paper, nothing on disk.
    const fs::path big = folder / "8.0--vell----2021_01_01-00.00.00.dmp";
    vell_test::write_text(big, "");
    // 2^32 + 1 is 4294967297. Cut to 32 bits it would be 1 and pass the limit of 268435456, so the
    // number in the reason also proves that the size is kept in 64 bits.
    fs::resize_file(big, (1ull << 32) + 1);
    const fallnote::source_result got =
        fallnote::check_source(big.filename().string(), folder, fallnote::source_rule::dump, 256ull << 20);
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.reason.find("4294967297 bytes"), std::string::npos) << got.reason;
    // The dump holds the four bytes "MDMP": a limit of 4 lets it pass and a limit of 3 does not,
    // so the limit itself is still allowed.
    const fallnote::source_result fits = fallnote::check_source(dump, folder, fallnote::source_rule::dump, 4);
    EXPECT_TRUE(fits.ok) << fits.reason;
    EXPECT_EQ(fits.size, 4u);
    EXPECT_FALSE(fallnote::check_source(dump, folder, fallnote::source_rule::dump, 3).ok);
}

}  // namespace
