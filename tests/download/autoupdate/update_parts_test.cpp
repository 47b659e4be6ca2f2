// The engine's pieces on their own: CRC list lines and path rules, the
// settings and configuration files, the fetch rules, version files, the
// status block's percentages and texts, and the HTTP function against the
// stand-in server's controls.
#include "tests/download/autoupdate/update_fixture.h"

#include "download/autoupdate/autoupdate_param.h"
#include "download/autoupdate/crc_list.h"
#include "download/autoupdate/fetch.h"
#include "download/autoupdate/http.h"
#include "platform/files.h"

namespace {

using namespace update_test;
using autoupdate::crc_entry;
using autoupdate::crc_map;

// Both tables are judged row by row with non-fatal checks, so one failing row doesn't hide the
// next. The message after each call prints the line or path at fault.
TEST(CrcList, LinesAndPaths) {
    struct row {
        const char* line;
        bool readable;
        const char* path;
        std::uint32_t crc, size;
    };
    // A line is path, CRC and size parted by spaces or tabs, and what follows the third field is
    // ignored. Numbers must fit 32 bits: 4294967295 is taken, while 4294967296 makes the line
    // unreadable instead of wrapping to 0. A sign or a letter in a number has the same effect.
    const row rows[] = {
        {"scene\\a.jpg 123 45", true, "scene\\a.jpg", 123, 45},
        {"scene\\a.jpg\t4294967295   0\r", true, "scene\\a.jpg", 4294967295u, 0},
        {"a 1 2 trailing text", true, "a", 1, 2},
        {"a 1", false, "", 0, 0},
        {"", false, "", 0, 0},
        {"a 4294967296 1", false, "", 0, 0},
        {"a -1 1", false, "", 0, 0},
        {"a 12x 1", false, "", 0, 0},
    };
    for (const row& w : rows) {
        crc_entry e;
        EXPECT_EQ(autoupdate::parse_crc_line(w.line, e), w.readable) << w.line;
        // The fields of an unreadable line aren't compared, so callers must look at the result
        // before they use the entry.
        if (!w.readable) continue;
        EXPECT_EQ(e.path, w.path);
        EXPECT_EQ(e.crc, w.crc);
        EXPECT_EQ(e.size, w.size);
    }
    struct safe_row {
        const char* path;
        bool safe;
    };
    // Two dots are refused only as a whole path component, with either slash as separator:
    // "a..b\\c" and "..a" pass, "a\\.." doesn't. A leading slash, a colon anywhere, a tab and the
    // empty path are refused too. The last row reaches the function as a plain C string, which
    // ends at the zero byte, so it is just "a" and passes.
    const safe_row paths[] = {
        {"scene\\a.jpg", true}, {"init/version.ini", true}, {"a..b\\c", true}, {"..a", true},
        {"..", false}, {"..\\x", false}, {"a\\..\\..\\x", false}, {"a/../x", false}, {"a\\..", false},
        {"/etc/passwd", false}, {"\\x", false}, {"C:\\x", false}, {"c:x", false}, {"a\\b:c", false},
        {"", false}, {"a\tb", false}, {std::string_view("a\0b", 3).data(), true},
    };
    for (const safe_row& w : paths) EXPECT_EQ(autoupdate::is_safe_path(w.path), w.safe) << w.path;
    // Here the view keeps its length of 3, so the zero byte is seen and the path refused.
    EXPECT_FALSE(autoupdate::is_safe_path(std::string_view("a\0b", 3)));
}

TEST(CrcList, ReadsLinesRefusingUnsafeAndUnreadableOnes) {
    crc_map map;
    std::vector<std::pair<std::string, autoupdate::line_fault>> bad;
    // Six lines: "a" twice and "d" are good, "b 3" lacks a size, one is blank and one climbs out
    // of the folder. The last has no line end and still counts.
    const std::string text = "a 1 2\r\nb 3\r\n\r\n..\\c 5 6\nd 7 8\na 9 10";
    const std::size_t n = autoupdate::read_crc_list(text, map, [&](std::string_view l, autoupdate::line_fault f) {
        bad.emplace_back(std::string(l), f);
    });
    // The result counts accepted lines, not entries: three lines give a map of two because "a"
    // comes twice.
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map["a"].crc, 9u);  // the later line wins
    EXPECT_EQ(map["d"].size, 8u);
    ASSERT_EQ(bad.size(), 3u);
    EXPECT_EQ(bad[0].first, "b 3");
    // The blank line is reported as a fault, with its carriage return already removed.
    EXPECT_EQ(bad[1].first, "");
    EXPECT_EQ(bad[2].second, autoupdate::line_fault::unsafe_path);
    EXPECT_EQ(autoupdate::crc_line({"x\\y", 1, 2}), "x\\y 1 2\r\n");
}

TEST(Settings, PackRules) {
    autoupdate::autoupdate_param p;
    autoupdate::set_game_pack_lists(p);
    // A path belongs to a pack when it starts with a pack folder and a backslash and doesn't end
    // in an excluded extension. Hence "scenery\\a" and "script/a.pyc" are loose files, and so is
    // "scene\\level.map" in an update run.
    const std::pair<const char*, bool> rows[] = {
        {"scene\\a.jpg", true}, {"script\\a.pyc", true}, {"scene\\a.map", false}, {"addon\\x.map", false},
        {"data\\a.jpg", false}, {"script/a.pyc", false}, {"scene", false}, {"scenery\\a", false},
    };
    for (const auto& [path, packed] : rows) EXPECT_EQ(p.is_pack_file(path), packed) << path;
    EXPECT_EQ(p.pack_name_of("music\\x\\y.ogg"), "music");
    // An empty name is the answer for a path outside the packs.
    EXPECT_EQ(p.pack_name_of("musicx\\y.ogg"), "");
}

// The reader is given no folder, so these tests rely on SetUp having made install_ the current
// folder; the files must be written below it before the reader is called.
class ConfigFiles : public UpdateTest {};

TEST_F(ConfigFiles, LauncherFilesFillTheSettings) {
    write_file(install_ / "init/kvmo.ini", "[Setting]\npack_not_update_file = 3\n");
    // This file has no section header, and the blanks around the value of target must be trimmed,
    // or "12" would not match the section [12] of the server list.
    write_file(install_ / "init/vell.ini", "version_name = v1\ntarget =  12 \nmini = 0\nmobile = 1\n");
    // Server entries are numbered from ip0 and reading stops at the first gap: ip2 is absent, so
    // ip3 is not taken. The entry in [main] is ignored because the target has its own section.
    write_file(install_ / "init/autoupdate_server.ini",
               "[main]\nip0 = main.example\n[12]\nip0 = a:81/x\nip1 = b\nip3 = never\nCDN = http://cdn/first\n"
               "html_regist = x?from=\n");
    write_file(install_ / "init/autoupdate_debug.ini", "[12]\ndebugfile = scene\\a.jpg\n");
    write_file(install_ / "init/autoupdate_address.ini", "myip = http://127.0.0.1:9\nlan = http://127.0.0.1:8/u\n");
    autoupdate::launcher_config c;
    autoupdate::read_launcher_config(c);
    EXPECT_TRUE(c.param.pack_not_update_file);
    EXPECT_TRUE(c.param.log);
    EXPECT_EQ(c.target, "12");
    EXPECT_EQ(c.mini, "0");
    EXPECT_FALSE(c.param.mini);
    EXPECT_TRUE(c.param.mobile);
    // The mobile flag selects this path; without it the path is "http_ftp_update", as the next
    // test shows.
    EXPECT_EQ(c.param.path, "http_ftp_mobile");
    EXPECT_EQ(c.section, "12");
    EXPECT_EQ(c.param.servers, (std::vector<std::string>{"a:81/x", "b"}));
    EXPECT_EQ(c.param.cdn, "http://cdn/first");
    EXPECT_EQ(c.web[0], "x?from=");  // not section "main": nothing appended
    EXPECT_EQ(c.param.debugfile, "scene\\a.jpg");
    EXPECT_EQ(c.param.builtin.myip_host, "http://127.0.0.1:9");
    // The lan address of the address file also ends up as the ip setting.
    EXPECT_EQ(c.param.ip, "http://127.0.0.1:8/u");
    EXPECT_EQ(c.param.pack_folders.size(), 9u);
    EXPECT_EQ(c.param.pack_exts, std::vector<std::string>{".map"});
}

TEST_F(ConfigFiles, DefaultsWithoutFiles) {
    // The first key stands before any section header. Section [0] is the one chosen, so that key
    // is not seen and web[0] stays empty.
    write_file(install_ / "init/autoupdate_server.ini", "html_regist = x?from=\n[0]\nhtml_pay = p\n");
    autoupdate::launcher_config c;
    autoupdate::read_launcher_config(c);
    EXPECT_EQ(c.target, "0");
    EXPECT_EQ(c.section, "0");  // the target's section exists
    EXPECT_EQ(c.web[0], "");
    EXPECT_EQ(c.web[1], "p");
    EXPECT_EQ(c.param.path, "http_ftp_update");
    const autoupdate::builtin_addresses defaults;
    // The chosen section lists no server, so the built-in list takes its place.
    EXPECT_EQ(c.param.servers, std::vector<std::string>(defaults.servers.begin(), defaults.servers.end()));
    fs::remove(install_ / "init/autoupdate_server.ini");
    write_file(install_ / "init/autoupdate_server.ini", "html_regist = x?from=\n");
    write_file(install_ / "init/vell.ini", "target = 7\n");
    // A fresh record, so that nothing read in the first half can pass for a result of the second.
    autoupdate::launcher_config d;
    autoupdate::read_launcher_config(d);
    // With no section for target 7 the reader falls back to "main", which also covers keys before
    // any header. In that case the target is appended to the address: "x?from=" becomes
    // "x?from=7".
    EXPECT_EQ(d.section, "main");
    EXPECT_EQ(d.web[0], "x?from=7");
    // The process-wide record is read once.
    autoupdate::launcher_config& first = autoupdate::load_launcher_config();
    const std::size_t folders = first.param.pack_folders.size();
    EXPECT_EQ(&autoupdate::load_launcher_config(), &first);
    // A second reading that appended to the lists would show up here as a larger folder count.
    EXPECT_EQ(autoupdate::load_launcher_config().param.pack_folders.size(), folders);
}

TEST(FetchRules, NamesTimeoutsAndChecks) {
    // Only the last extension counts, and its case matters: "x.7z.txt" is fetched packed and
    // "x.tar.7z" isn't, while "a.JPG" is packed although "b.jpg" is not. A name without an
    // extension is packed.
    const std::pair<const char*, bool> names[] = {
        {"init/update_crc.txt", true}, {"a/b.jpg", false}, {"init/version.ini", false}, {"myip.php", false},
        {"data/noext", true}, {"a.JPG", true}, {"x.tar.7z", false}, {"x.7z.txt", true},
    };
    for (const auto& [n, packed] : names) EXPECT_EQ(autoupdate::is_compressed_name(n), packed) << n;
    // Zero and negative values become 60 seconds and larger ones are capped at 1200; a small
    // positive value such as 2 is kept.
    EXPECT_EQ(autoupdate::clamp_timeout(0), 60);
    EXPECT_EQ(autoupdate::clamp_timeout(-5), 60);
    EXPECT_EQ(autoupdate::clamp_timeout(1500), 1200);
    EXPECT_EQ(autoupdate::clamp_timeout(2), 2);
    // These values fit 60 seconds for each whole 2 MiB: 12582912 bytes are six such blocks and
    // give 360, one byte less gives 300. 41943040 bytes are twenty blocks, which meets the cap of
    // 1200.
    EXPECT_EQ(autoupdate::timeout_for_size(41943040u), 1200);
    EXPECT_EQ(autoupdate::timeout_for_size(12582911u), 300);
    EXPECT_EQ(autoupdate::timeout_for_size(12582912u), 360);
    EXPECT_EQ(autoupdate::timeout_for_size(41943039u), 1140);
    EXPECT_EQ(autoupdate::join_url("http://h/p", "a"), "http://h/p/a");
    EXPECT_EQ(autoupdate::join_url("http://h/p/", "a"), "http://h/p/a");

    zek_dll::zek_utility* zu = utility();
    autoupdate::update_log log;
    const std::string data = "hello";
    const std::uint32_t crc = zu->crc_buffer(data.data(), 5);
    struct row {
        std::uint32_t size, crc;
        std::string data;
        bool pass;
    };
    // A size of 0 means "size unknown" and a CRC of 0 is skipped only together with it. The last
    // row has the right length, so its failure comes from the CRC alone.
    const row rows[] = {
        {0, 0, "anything", true},   // no check at all
        {5, crc, data, true},
        {0, crc, data, true},       // size 0 with a CRC: the CRC alone
        {6, crc, data, false},
        {5, crc + 1, data, false},
        {5, 0, data, false},        // CRC 0 with a size: only CRC-0 content
        {0, 0, "", true},
        {1, 0, std::string(1, '\0'), false},
    };
    for (const row& w : rows)
        EXPECT_EQ(autoupdate::check_crc_size(zu, w.size, log, w.crc, "n", w.data.data(), w.data.size()), w.pass)
            << w.size << " " << w.crc << " " << w.data;
}

class FetchFiles : public UpdateTest {};

TEST_F(FetchFiles, WritesReplaceReadOnlyTargetsAndRefuseUnsafePaths) {
    zek_dll::zek_utility* zu = utility();
    autoupdate::update_log log;
    write_file(install_ / "a/b.txt", "old");
    // Replacing a file must work even when the old one is write-protected, as the next call shows.
    ASSERT_TRUE(platform::files::set_readonly("a/b.txt", true));
    EXPECT_TRUE(autoupdate::write_download_file(zu, "a\\b.txt", "new", 3, log));
    EXPECT_EQ(read_file(install_ / "a/b.txt"), "new");
    // Missing parent folders are created, and zero bytes of data still produce a file.
    EXPECT_TRUE(autoupdate::write_download_file(zu, "deep\\er\\c.txt", "", 0, log));
    EXPECT_EQ(read_file(install_ / "deep/er/c.txt"), "");
    for (const char* bad : {"..\\outside\\keep.txt", "/tmp/x", "C:\\x"})
        EXPECT_FALSE(autoupdate::write_download_file(zu, bad, "evil", 4, log)) << bad;
    EXPECT_EQ(read_file(outside_ / "keep.txt"), "outside");
    EXPECT_NE(log.captured().find("refused path ..\\outside\\keep.txt"), std::string::npos);
    EXPECT_TRUE(read_tree(install_).count("a\\b.txt"));
    // The temporary name used while writing must not survive, neither after a success nor after a
    // refusal.
    for (const auto& [rel, bytes] : read_tree(install_)) EXPECT_EQ(rel.find(".vell-download"), std::string::npos);
}

TEST_F(FetchFiles, PatchCopies) {
    zek_dll::zek_utility* zu = utility();
    autoupdate::update_log log;
    const std::uint32_t crc = zu->crc_buffer("patched", 7);
    // Starts at 1 so that the 0 checked below proves the call resets it when no patch file exists.
    std::uint32_t found = 1;
    EXPECT_FALSE(autoupdate::copy_from_patch(zu, log, found, "x.txt", "x.txt", crc, 7));  // none there
    EXPECT_EQ(found, 0u);
    write_file(install_ / "patch/x.txt", "patched");
    // The patch file is looked up by the first name and placed under the second. A match moves it:
    // the target appears and the copy under patch is gone.
    EXPECT_TRUE(autoupdate::copy_from_patch(zu, log, found, "x.txt", "temp\\x.txt", crc, 7));
    EXPECT_EQ(found, crc);
    EXPECT_EQ(read_file(install_ / "temp/x.txt"), "patched");
    EXPECT_FALSE(fs::exists(install_ / "patch/x.txt"));
    // The content's CRC doesn't match. The patch file is deleted all the same, so it can't be
    // tried again, and no target is written.
    write_file(install_ / "patch/x.txt", "other");
    EXPECT_FALSE(autoupdate::copy_from_patch(zu, log, found, "x.txt", "x.txt", crc, 7));
    EXPECT_FALSE(fs::exists(install_ / "patch/x.txt"));
    EXPECT_FALSE(fs::exists(install_ / "x.txt"));
}

TEST_F(FetchFiles, HttpAnswers) {
    update_server srv(server_tree_, 1, "2026-01-01--00-00-00");
    autoupdate::transfer_control ctl;
    std::atomic<std::uint32_t> counter{0};
    ctl.counter = &counter;
    std::string err, body;
    // The result is 0 for success and 1 for failure, with the reason in err.
    EXPECT_EQ(autoupdate::http_download(err, body, srv.url("/__redirect?to=/__echo"), ctl, 5), 0) << err;
    EXPECT_EQ(body, "/__echo");
    // The counter holds 7, the length of "/__echo": the redirect in between added nothing.
    EXPECT_EQ(counter.load(), body.size());
    body.clear();  // the function appends to its target
    // A backslash in the address reaches the server as a slash, which lets list paths be used in
    // addresses.
    EXPECT_EQ(autoupdate::http_download(err, body, srv.url("/__echo?x=a\\b"), ctl, 5), 0);
    EXPECT_EQ(body, "/__echo?x=a/b");
    EXPECT_EQ(autoupdate::http_download(err, body, srv.url("/nothing"), ctl, 5), 1);
    EXPECT_EQ(err, "http_download 打开文件失败 " + srv.url("/nothing") + "，因为：404 Requested URL not found");
    EXPECT_EQ(autoupdate::http_download(err, body, srv.url("/__code?c=302"), ctl, 5), 1);
    EXPECT_EQ(err.substr(err.size() - 3), "302");
    EXPECT_EQ(autoupdate::http_download(err, body, srv.url("/__code?c=503"), ctl, 5), 1);
    EXPECT_NE(err.find("503 Server capacity reached"), std::string::npos);
    // Only http and https are followed.
    EXPECT_EQ(autoupdate::http_download(err, body, srv.url("/__redirect?to=file:///etc/passwd"), ctl, 5), 1);
    EXPECT_EQ(autoupdate::http_download(err, body, "file:///etc/passwd", ctl, 5), 1);
    // A body longer than the guard allows ends the transfer.
    write_file(server_tree_ / "big.jpg", std::string(100000, 'b'));
    // The file was added while the server was already running, so its tree has to be read again
    // before the request.
    srv.control("/__reload");
    // Set only now, so the requests above ran without this limit.
    ctl.max_bytes = 1000;
    EXPECT_EQ(autoupdate::http_download(err, body, srv.url("/http_ftp_update/big.jpg"), ctl, 5), 1);
    EXPECT_NE(err.find("body longer than 1000"), std::string::npos) << err;
    EXPECT_EQ(autoupdate::time_query_suffix().front(), '?');
}

TEST_F(FetchFiles, CutTransferThenCompleteOneYieldsExactlyTheFile) {
    const std::string bytes(200000, 'q');
    write_file(server_tree_ / "f.jpg", bytes);
    update_server srv(server_tree_, 1, "x");
    // The fault hits one request and would hold it for 30 seconds. The one-second stall limit
    // below cuts it first, and the retry then meets a healthy server.
    srv.fault("stall", "f.jpg", 1, 30);
    autoupdate::update_log log;
    autoupdate::fetch_context ctx;
    ctx.zu = utility();
    ctx.log = &log;
    std::atomic<std::uint32_t> counter{0};
    ctx.ctl.counter = &counter;
    ctx.ctl.stall_seconds = 1;
    const std::uint32_t crc = utility()->crc_buffer(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(autoupdate::download_with_retry(ctx, srv.url("/http_ftp_update"), "f.jpg", "", "f.jpg", 60, "", "",
                                                crc, 200000, false))
        << log.captured();
    // Bytes from the cut attempt must be dropped before the retry, because the HTTP function
    // appends to its target; otherwise the file would hold 300000 bytes.
    EXPECT_EQ(read_file(install_ / "f.jpg"), bytes);
    EXPECT_EQ(counter.load(), 300000u);  // not reset between attempts: half, then all
}

TEST(VersionFiles, TokensAndStamps) {
    vell_test::ScratchDir dir;
    struct row {
        const char* text;
        bool opened;
        const char* sub;
        int main;
    };
    // Tokens are counted after the first line. In the first row they are main_version, 3, a dot,
    // version, an equals sign and the stamp, so the number is second and the stamp sixth. The last
    // row has six tokens, but its second isn't a number, so the stamp isn't taken either.
    const row rows[] = {
        {"[Setting]\nmain_version 3 .\nversion = 2026-12-01--00-00-00\n", true, "2026-12-01--00-00-00", 3},
        {"first line\na 7 b c d\n", true, "prev", 7},  // five tokens: the stamp stays
        {"only a first line", true, "prev", -1},
        {"x\na notanumber b c d s\n", true, "prev", -1},
    };
    for (const row& w : rows) {
        write_file(dir / "v.ini", w.text);
        // Both outputs start with recognisable values, which tells "left as it was" from
        // "cleared".
        std::string sub = "prev";
        std::int32_t main = -1;
        EXPECT_EQ(autoupdate::read_version_ini(sub, main, (dir / "v.ini").string()), w.opened);
        EXPECT_EQ(sub, w.sub) << w.text;
        EXPECT_EQ(main, w.main) << w.text;
    }
    std::string sub;
    std::int32_t main = 0;
    EXPECT_FALSE(autoupdate::read_version_ini(sub, main, (dir / "missing.ini").string()));
    // The number ends at the first character that can't belong to it, so a stamp yields its year.
    // Leading blanks and a minus sign are accepted, and empty text gives 0.
    EXPECT_EQ(autoupdate::sub_version_number("2016-09-20--10-04-28"), 2016);
    EXPECT_EQ(autoupdate::sub_version_number("  -12x"), -12);
    EXPECT_EQ(autoupdate::sub_version_number(""), 0);
}

TEST(StatusBlock, PercentagesAndTexts) {
    autoupdate::autoupdate_status s;
    // The step number selects which counters the percentages use, so the same object is taken
    // through several steps and only the fields of the current one matter.
    s.status = 14;
    s.done_count = 3u;
    s.download_count = 4u;
    s.item_done = 50u;
    s.item_size = 100u;
    // 3 of 4 files are done.
    EXPECT_EQ(s.total_percent(), 75);
    EXPECT_EQ(s.file_percent(), 60);  // 50 % times 1.2
    // A size of zero must give 0 and not a division by zero.
    s.item_size = 0u;
    EXPECT_EQ(s.file_percent(), 0);
    s.status = 15;
    s.packed_files = 30u;
    s.group_done = 15u;
    s.group_size = 30u;
    s.pack_members = 60u;
    // Members of finished groups and of the current one are added: (30 + 15) of 60 is 75. The file
    // figure covers the current group alone, 15 of 30.
    EXPECT_EQ(s.total_percent(), 75);
    EXPECT_EQ(s.file_percent(), 50);
    s.status = 10;
    s.crc_files = 7u;
    s.crc_total = 100u;
    EXPECT_EQ(s.total_percent(), 7);
    EXPECT_EQ(s.file_percent(), 7);
    s.status = 19;
    EXPECT_EQ(s.total_percent(), 100);
    EXPECT_EQ(s.file_percent(), 100);
    // A step without counters of its own reports 0 in both figures.
    s.status = 7;
    EXPECT_EQ(s.total_percent(), 0);
    EXPECT_EQ(s.file_percent(), 0);
    s.status = 12;
    s.check_total = 0u;
    EXPECT_EQ(s.total_percent(), 0);
    // Numbers outside 0 to 19 get a fixed text instead of reading past the table of names.
    EXPECT_STREQ(autoupdate::autoupdate_status::step_name(-1), "unkonw status");
    EXPECT_STREQ(autoupdate::autoupdate_status::step_name(20), "unkonw status");
    EXPECT_STREQ(autoupdate::autoupdate_status::step_name(19), "更新完成");
    EXPECT_STREQ(autoupdate::autoupdate_status::step_name(3), "3选择最快的下载服务器");
    autoupdate::autoupdate_status copy;
    s.item = "x";
    s.m_error = true;
    copy.assign(s);
    EXPECT_EQ(copy.item, "x");
    EXPECT_TRUE(copy.m_error);
    EXPECT_EQ(copy.pack_members, 60u);
}

}  // namespace
