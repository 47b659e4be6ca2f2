// The upload against a PUT receiver on 127.0.0.1: what is sent under which
// name, the headers, the log lines, and how failures, retries, slow servers
// and hostile command lines end.
#include "crash_reporter/upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "engine/zek/file_os.h"
#include "tests/crash_reporter/put_receiver.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using fallnote::command_line;
using fallnote_test::put_receiver;

namespace {

// Both names share one stem of version, program, address and time joined by "--". The dump's name
// must have this form, or the whole report is refused.
const std::string k_dump = "7.1--vell--10.0.0.7--2020_01_02-03.04.05.dmp";
const std::string k_log = "7.1--vell--10.0.0.7--2020_01_02-03.04.05.log";

// Only the low eight bits of each generated number are kept, so zero bytes and line ends turn up
// in the data, and a transfer that treated it as text would show. A fixed seed gives the same
// bytes on every run.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The whole line must match. The log keeps the lines of earlier uploads in the same test, so a hit
// doesn't prove that the latest upload wrote it.
bool has_line(const fallnote::report_log& log, const std::string& text) {
    for (const std::string& l : log.lines())
        if (l == text) return true;
    return false;
}
// rfind with position 0 can match only at the start of the line, which makes it a prefix test. It
// serves lines whose tail isn't pinned.
bool has_line_starting(const fallnote::report_log& log, const std::string& text) {
    for (const std::string& l : log.lines())
        if (l.rfind(text, 0) == 0) return true;
    return false;
}

// Each test gets its own scratch folder, receiver, log and uploader. Member order matters: the
// uploader is built from the folder and the log, so it must be declared after them, and it is
// destroyed before them.
class FallnoteUpload : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder() / "init");
        fs::create_directories(folder() / "log");
        write_settings("");
        dump_bytes = random_bytes(70000, 1);
        log_bytes = "[10:00:00 5] game.cpp(12):game_init\n";
        vell_test::write_text(folder() / k_dump, dump_bytes);
        vell_test::write_text(folder() / k_log, log_bytes);
        // Shortens the wait between two tries, so the tests that provoke a retry don't spend their
        // time on it.
        uploader.set_retry_pause_ms(50);
    }
    fs::path folder() const { return dir.path(); }
    // Replaces the whole file, so settings from an earlier call are gone unless passed again. An
    // empty server means this fixture's receiver, whose port is already known because members are
    // constructed before SetUp runs. Tests also call this between uploads and expect the next
    // upload to use the new values.
    void write_settings(const std::string& extra, const std::string& server = "") {
        vell_test::write_text(
            folder() / "init" / "crash_report.ini",
            "[main]\ndump_upload_ip = " + (server.empty() ? receiver.address() : server) + "\n" + extra);
    }
    // Puts a program name in front, where argv[0] would be, so tests list only the real arguments.
    void upload(std::vector<std::string> args) {
        args.insert(args.begin(), "Fallnote");
        uploader.upload_report(command_line(std::move(args)));
    }

    vell_test::ScratchDir dir;
    put_receiver receiver;
    fallnote::report_log log;
    fallnote::report_uploader uploader{dir.path(), log};
    std::string dump_bytes, log_bytes;
};

TEST_F(FallnoteUpload, DumpAndLogArriveByteForByteUnderTheDumpsName) {
    upload({"--version", "7.1", "--dump", k_dump, "--log", k_log});
    const auto reqs = receiver.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].path, "/dump/" + k_dump);
    EXPECT_EQ(reqs[0].body, dump_bytes);
    EXPECT_TRUE(reqs[0].complete);
    EXPECT_EQ(reqs[0].headers.at("content-length"), std::to_string(dump_bytes.size()));
    EXPECT_EQ(reqs[0].headers.count("expect"), 0u);             // no 100-continue wait
    EXPECT_EQ(reqs[0].headers.count("transfer-encoding"), 0u);  // a sized body, not chunks
    EXPECT_EQ(reqs[1].path, "/dump/" + k_log);
    EXPECT_EQ(reqs[1].body, log_bytes);

    const std::string url = receiver.address() + "/dump/";
    // The exact opening of the log, in order: the arguments, the complete dump upload, then the
    // first line of the log file's upload. The limit of 35 s is 30 plus 70000 / 16384 rounded up,
    // which is 5.
    const std::vector<std::string> expected = {
        "log " + k_log,
        "dump " + k_dump,
        "",
        "http_upload_dump " + k_dump + " " + k_dump,
        "http_upload_path ip " + url,
        "src " + k_dump,
        "des " + k_dump,
        "http_upload src " + k_dump,
        "url " + url,
        "des " + k_dump,
        "http_upload 70000 bytes, time limit 35 s",
        "http_upload_path result 1",
        "http_upload_dump " + k_log + " " + k_log,
    };
    // Stops the test before the loop could index past the end. Later lines are left open except
    // for the last one, which must report success for the log file.
    ASSERT_GE(log.lines().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log.lines()[i], expected[i]) << "line " << i;
    EXPECT_EQ(log.lines().back(), "http_upload_path result 1");
}

TEST_F(FallnoteUpload, DumpWithoutLogSendsTheDumpOnly) {
    upload({"--dump", k_dump});
    const auto reqs = receiver.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/dump/" + k_dump);
}

// With no dump to borrow a name from, the name is built from the arguments, and the file goes
// under /log/ instead of /dump/. The folders in "../../1.2" must drop out, leaving "1.2", and the
// backslash in the log path must work as a separator.
TEST_F(FallnoteUpload, LogWithoutDumpIsNamedFromVersionProgramAddressAndTime) {
    // Only the first line may reach the name, without its carriage return.
    vell_test::write_text(folder() / "init" / "myip.txt", "10.9.8.7\r\nsecond line\n");
    fs::create_directories(folder() / "log");
    vell_test::write_text(folder() / "log" / "autoupdate.log", "update");
    const std::int64_t before = zek::now_seconds();
    upload({"--ver", "../../1.2", "--exe", "launcher", "--log", "log\\autoupdate.log"});
    const std::int64_t after = zek::now_seconds();
    const auto reqs = receiver.requests();
    ASSERT_EQ(reqs.size(), 1u);
    bool matched = false;
    // The clock may tick during the upload, so every second from before to after is tried as the
    // time in the name.
    for (std::int64_t t = before; t <= after && !matched; ++t)
        matched = reqs[0].path == "/log/1.2--launcher--10.9.8.7--" + zek::file_time_text(t) + ".log";
    EXPECT_TRUE(matched) << reqs[0].path;
    EXPECT_EQ(reqs[0].body, "update");

    // "--version" counts when "--ver" is not given.
    upload({"--version", "3.3", "--exe", "vell", "--log", "log/autoupdate.log"});
    ASSERT_EQ(receiver.requests().size(), 2u);
    EXPECT_EQ(receiver.requests()[1].path.rfind("/log/3.3--vell--10.9.8.7--", 0), 0u) << receiver.requests()[1].path;
}

TEST_F(FallnoteUpload, ServerErrorIsTriedOnceMoreAndClientErrorIsNot) {
    receiver.set_statuses({500, 201});
    upload({"--dump", k_dump});
    ASSERT_EQ(receiver.requests().size(), 2u);
    EXPECT_EQ(receiver.requests()[1].body, dump_bytes);  // the second try sends the whole file again
    EXPECT_TRUE(has_line(log, "http_upload upload failed: 500"));
    EXPECT_TRUE(has_line(log, "http_upload try 2 of 2 for " + k_dump));
    EXPECT_TRUE(has_line(log, "http_upload_path result 1"));

    // Both tries now get 503, which raises the total from 2 requests to 4.
    receiver.set_statuses({503});
    upload({"--dump", k_dump});
    EXPECT_EQ(receiver.requests().size(), 4u);
    EXPECT_TRUE(has_line(log, "http_upload gave up: " + k_dump + " was not sent"));
    EXPECT_TRUE(has_line(log, "http_upload_path result 0"));

    // A 403 ends the upload after one try, so the total rises by one only, to 5.
    receiver.set_statuses({403});
    upload({"--dump", k_dump});
    EXPECT_EQ(receiver.requests().size(), 5u);
    EXPECT_TRUE(has_line(log, "http_upload upload failed: 403"));
}

TEST_F(FallnoteUpload, StalledServerTimesOutTwiceWithAClearLine) {
    // A one-second base and a very high minimum rate keep the limit for 70000 bytes tiny, so two
    // timed-out tries fit well inside the 20 seconds checked below.
    write_settings("upload_timeout = 1\nupload_min_rate = 100000000\n");
    receiver.set_stall(true);
    const auto start = std::chrono::steady_clock::now();
    upload({"--dump", k_dump});
    const auto took = std::chrono::steady_clock::now() - start;
    // The receiver records a request even when it never answers, so both tries are counted.
    EXPECT_EQ(receiver.requests().size(), 2u);
    EXPECT_TRUE(has_line_starting(log, "http_upload transfer failed: Timeout was reached (curl 28)"));
    EXPECT_TRUE(has_line(log, "http_upload gave up: " + k_dump + " was not sent"));
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(FallnoteUpload, UnreachableServerFailsBothTriesAndTheLogIsStillTried) {
    int closed_port;
    {
        // Lives only to obtain a port number. Its destructor runs at the closing brace, so nothing
        // should be listening there when the upload connects.
        put_receiver gone;
        closed_port = gone.port();
    }
    write_settings("", "127.0.0.1:" + std::to_string(closed_port));
    upload({"--dump", k_dump, "--log", k_log});
    EXPECT_TRUE(has_line_starting(log, "http_upload transfer failed: Couldn't connect to server (curl 7)"));
    int gave_up = 0;
    // Adds one for each matching line. Two are expected, one for the dump and one for the log,
    // which shows that the first failure didn't end the run.
    for (const std::string& l : log.lines()) gave_up += l.find("was not sent") != std::string::npos;
    EXPECT_EQ(gave_up, 2);
}

TEST_F(FallnoteUpload, SlowServerStillGetsALargeDump) {
    // Four seconds at the server's pace: more than a fixed three-second
    // limit allows, well inside the limit that grows with the size.
    const std::string big = random_bytes(3 << 20, 2);
    // One second later than k_dump, so it has a valid dump name without overwriting the file from
    // SetUp.
    const std::string name = "7.1--vell--10.0.0.7--2020_01_02-03.04.06.dmp";
    vell_test::write_text(folder() / name, big);
    receiver.set_read_rate(768 * 1024);
    upload({"--dump", name});
    ASSERT_EQ(receiver.requests().size(), 1u);
    EXPECT_EQ(receiver.requests()[0].body, big);
    EXPECT_TRUE(has_line(log, "http_upload_path result 1"));
    // 3145728 / 16384 is 192, and with the base of 30 that makes 222.
    EXPECT_TRUE(has_line(log, "http_upload 3145728 bytes, time limit 222 s"));
}

TEST_F(FallnoteUpload, OnlyHttpIsSpokenWhateverTheSettingSays) {
    write_settings("", "file://" + folder().string());
    upload({"--dump", k_dump});
    // Code 1 is libcurl's unsupported protocol error, so the transfer ends before any file is
    // opened or written.
    EXPECT_TRUE(has_line_starting(log, "http_upload transfer failed: Unsupported protocol (curl 1)"));
    EXPECT_FALSE(fs::exists(folder() / "dump"));
    // The scheme may be given.
    write_settings("", "http://" + receiver.address());
    upload({"--dump", k_dump});
    EXPECT_EQ(receiver.requests().size(), 1u);
}

TEST_F(FallnoteUpload, HostileCommandLinesSendNothingButTheNamedFiles) {
    fs::create_directories(folder() / "init");
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> sent;  // paths the receiver sees
        std::string line;               // a line the log must hold
    };
    // A refused path costs only that file, so in the first row the log still goes. A dump name of
    // the wrong form stops the whole report, so in the second row the valid log stays behind too.
    // The third row's dump name has an empty address between its dashes and still passes the form
    // check, failing only because no such file exists.
    const std::vector<row> rows = {
        {{"--dump", "../" + k_dump, "--log", k_log},
         {"/dump/" + k_log},
         "http_upload refused ../" + k_dump + ": the path leads out of the program folder (\"..\")"},
        {{"--dump", "/etc/passwd", "--log", k_log},
         {},
         "upload_report refused the dump /etc/passwd: the dump's file name is not version--program--address--time.dmp; "
         "nothing sent"},
        {{"--dump", "missing--vell----2020_01_02-03.04.05.dmp", "--log", "init/crash_report.ini"},
         {},
         "http_upload refused init/crash_report.ini: not a log file (.log)"},
        {{"--dump", k_dump, "--log", "/etc/hostname"}, {"/dump/" + k_dump}, "http_upload refused /etc/hostname: "},
        {{"--log", "../../../../etc/x.log", "--ver", "1"}, {}, "http_upload refused ../../../../etc/x.log: the path "},
    };
    // The receiver keeps its requests across rows, so each row checks only those from this index
    // on.
    std::size_t seen = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[1]);
        upload(r.args);
        const auto reqs = receiver.requests();
        ASSERT_EQ(reqs.size(), seen + r.sent.size());
        for (std::size_t i = 0; i < r.sent.size(); ++i) EXPECT_EQ(reqs[seen + i].path, r.sent[i]);
        seen = reqs.size();
        EXPECT_TRUE(has_line_starting(log, r.line)) << r.line;
    }
    EXPECT_TRUE(has_line_starting(log, "http_upload refused missing--vell----2020_01_02-03.04.05.dmp: no such file"));

    // A huge dump is refused by its size, the log beside it still goes.
    write_settings("max_upload_size = 1000\n");
    // The limit applies to each file by itself: 70000 bytes is over 1000, while the 36-byte log is
    // under it.
    upload({"--dump", k_dump, "--log", k_log});
    EXPECT_TRUE(has_line(log, "http_upload refused " + k_dump + ": too large: 70000 bytes, the limit is 1000"));
    ASSERT_EQ(receiver.requests().size(), seen + 1);
    EXPECT_EQ(receiver.requests().back().path, "/dump/" + k_log);
}

// The default limit is 30 seconds plus one for each started 16384 bytes, so a single byte already
// gives 31 and 64 MiB adds 4096. The result is capped at one day. The largest 64-bit size checks
// that cap, and that rounding up doesn't wrap round to a small limit.
TEST(FallnoteUploadLimit, GrowsWithTheSize) {
    fallnote::upload_settings s;
    EXPECT_EQ(fallnote::upload_time_limit(s, 0), 30u);
    EXPECT_EQ(fallnote::upload_time_limit(s, 1), 31u);
    EXPECT_EQ(fallnote::upload_time_limit(s, 64ull << 20), 30u + 4096u);
    EXPECT_EQ(fallnote::upload_time_limit(s, ~0ull), 24u * 3600u);
}

TEST(FallnoteUploadRead, NeverReadsPastTheAnnouncedSize) {
    vell_test::ScratchDir dir;
    vell_test::write_text(dir / "f", "0123456789");
    std::FILE* f = std::fopen((dir / "f").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The file holds ten bytes but only seven are announced, as if it had grown after its size was
    // taken.
    fallnote::upload_source src{f, 7};
    char buf[16];
    EXPECT_EQ(fallnote::http_upload_read(buf, 1, 4, &src), 4u);
    // There is room for 2 * 8 = 16 bytes, but 4 of the 7 are used up, so 3 remain. The result
    // counts bytes, not items of size 2.
    EXPECT_EQ(fallnote::http_upload_read(buf, 2, 8, &src), 3u);
    EXPECT_EQ(std::string(buf, 3), "456");
    // Returns 0, which libcurl takes as the end of the body, although "789" is still unread in the
    // file.
    EXPECT_EQ(fallnote::http_upload_read(buf, 1, 16, &src), 0u);
    std::fclose(f);
    // With no file behind it, the source must give 0 even though five bytes are still announced.
    fallnote::upload_source shorter{nullptr, 5};
    EXPECT_EQ(fallnote::http_upload_read(buf, 1, 16, &shorter), 0u);
}

}  // namespace
