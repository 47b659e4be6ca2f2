/*
 * Splits a resource path into pack and member, opens it through one shared utility object and
 * keeps the result in a handle that owns a reference. init_file_system has to run before the first
 * open, because open_data_file answers 1 while the utility is null; close_file_system writes the
 * pack statistics before it drops that object. report_read_error and remove_bad_files work as a
 * pair through a list on disk: one appends failing paths, the other checks each line as text, then
 * as a resolved file, and deletes what passes.
 */
#include "engine/gfx/gxfilex.h"

#include "engine/gfx/gxbitmap.h"
#include "engine/zek/file/file.h"
#include "engine/zek/print_sink.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/text.h"

#include <atomic>
#include <cstdio>
#include <string_view>

namespace gfx {

namespace {

constexpr const char* kSource = "gfx\\gxfilex";
constexpr int kReportLine = 66;
constexpr int kScriptCache = 102400;
constexpr int kTraceBuffer = 10240;

// Null before init_file_system and again after close_file_system, so open_data_file and
// write_pack_log test it first. At the end the pointer is dropped, not deleted.
zek_dll::zek_utility* g_utility = nullptr;
std::string g_pack_log_path;
std::FILE* g_pack_log = nullptr;
std::atomic<bool> g_tracking{false};
std::atomic<bool> g_box_shown{false};

std::string& page() {
    static std::string url = "https://www.vellmar.example/download/";
    return url;
}

bool default_ask_ok(const std::string& text_utf8) {
    return platform::message_box(text_utf8, "", platform::BoxButtons::ok_cancel, 0) == platform::IDOK;
}

// Only a web address is handed to the browser: the page is a setting, and
// a local path or a program name there must not be opened or started.
void default_open_page(const std::string& url) { platform::open_web_address(url); }

int default_trace(const char* file, int line, const char* text) {
    zek::console_print(std::string(file) + "(" + std::to_string(line) + "):" + text + "\n");
    return 0;
}

FileAccessHooks& hooks() {
    static FileAccessHooks h{default_ask_ok, default_open_page, default_trace};
    return h;
}

// The slot text is part of a file name: keep only characters that cannot
// change which folder the name points into.
std::string slot_part(const char* slot) {
    // A null slot gives an empty part. Dropped characters leave no gap: "../srv-1" becomes "srv1".
    std::string out;
    for (const char* p = slot ? slot : ""; *p; ++p) {
        char c = *p;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') out += c;
    }
    return out;
}

// A listed path may name only a game file: a relative "pack/member" path
// below the program folder, never climbing out of it.
bool names_game_file(std::string_view path) {
    // A NUL would end the name at the system call, after the checks below
    // looked at all of it.
    if (path.find('\0') != std::string_view::npos) return false;
    // "a.txt" and "/etc/a" both fail here: the pack part must exist and must not be empty.
    const size_t sep = path.find_first_of("/\\");
    if (sep == 0 || sep == std::string_view::npos) return false;
    if (path.size() >= 2 && path[1] == ':') return false;  // drive letter
    // Walks the components between either kind of slash. Only a component that is exactly ".." is
    // refused, so "shape/a..b" passes and "shape/../b" does not.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool equals_no_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

bool ends_with_no_case(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && equals_no_case(s.substr(s.size() - tail.size()), tail);
}

// Where a listed game file really is: a regular data file inside the program
// folder, under one of its folders (the data root or a pack folder), with
// every link followed. Never the settings ("init/"), the logs ("log/"), nor
// a program or library. Empty when the line names no such file.
std::string deletable_game_file(std::string_view path) {
    platform::files::resolved_path root, target;
    if (!platform::files::resolve_links(".", root) || !platform::files::resolve_links(path, target)) return {};
    if (!target.regular || target.executable) return {};
    const std::string& t = target.path;
    // The closing slash matters: without it the root "/game" would also match "/game2/shape/a".
    std::string base = root.path;
    if (base.empty() || base.back() != '/') base += '/';
    if (t.compare(0, base.size(), base) != 0) return {};
    const std::string_view inside = std::string_view(t).substr(base.size());
    const size_t sep = inside.find('/');
    if (sep == std::string_view::npos || sep == 0) return {};  // a file of the program folder itself
    const std::string_view folder = inside.substr(0, sep);
    if (equals_no_case(folder, "init") || equals_no_case(folder, "log")) return {};
    for (std::string_view ext : {".so", ".exe", ".dll"})
        if (ends_with_no_case(inside, ext)) return {};
    // Hands back the resolved path, so the caller deletes the very file that was checked and not a
    // link to it.
    return t;
}

}  // namespace

GameFile::~GameFile() { close_file(*this); }

bool init_file_system(const char* slot) {
    zek_dll::zek_utility* u = zek_dll::get_game_utility();
    g_utility = u;
    u->set_path(kDataRoot, "");
    u->set_pack_cache("script", kScriptCache);
    g_pack_log_path = "log/pack_" + slot_part(slot) + ".log";
    // The reader copies the bytes out, because the handle closes the file on return. It reaches
    // the utility through open_data_file at each call, so after close_file_system it just returns
    // false.
    set_data_file_reader([](const char* path, std::vector<uint8_t>* out) {
        GameFile f;
        if (open_data_file(f, path, true) != 0) return false;
        const unsigned char* data = f.file->read_all();
        const uint32_t n = f.file->get_sizefile();
        // No data is an error only when the size is not zero; an empty file gives an empty vector
        // and true.
        if (!data && n != 0) return false;
        out->assign(data, data + n);
        return true;
    });
    return g_utility != nullptr;
}

zek_dll::zek_utility* file_utility() { return g_utility; }

const std::string& pack_log_path() { return g_pack_log_path; }

void write_pack_log() {
    if (!g_utility) return;
    static char buffer[kTraceBuffer];
    g_utility->trace(buffer, kTraceBuffer, 3);
    if (!g_pack_log && !g_pack_log_path.empty() && platform::files::is_directory("log"))
        g_pack_log = platform::files::open(g_pack_log_path, "ab");
    if (!g_pack_log) return;
    std::fputs(buffer, g_pack_log);
    std::fflush(g_pack_log);
}

void close_file_system() {
    if (g_utility) {
        // Has to come before close and before the pointer is cleared, since write_pack_log needs
        // the live utility.
        write_pack_log();
        g_utility->close();
        g_utility = nullptr;
    }
    if (g_pack_log) std::fclose(g_pack_log);
    g_pack_log = nullptr;
}

int open_data_file(GameFile& handle, const char* path, bool report_missing) {
    // Closing first clears handle.name, so path must not point into it. After result 1 the handle
    // is empty; after 3 it keeps the member name without a file.
    close_file(handle);
    if (!path || !g_utility) return 1;
    std::string_view p(path);
    size_t sep = p.find_first_of("/\\");
    if (sep == std::string_view::npos || sep > static_cast<size_t>(zek_dll::max_pack_name)) return 1;
    std::string pack(p.substr(0, sep));
    handle.name.assign(p.substr(sep + 1));
    zek::file* f = g_utility->open_file(pack.c_str(), handle.name.c_str(), report_missing, true);
    if (!f) return 3;
    // This reference belongs to the handle and is given back by close_file.
    f->retain();
    handle.file = f;
    return 0;
}

int close_file(GameFile& handle) {
    int result = 0;
    if (handle.file) {
        result = handle.file->release();
        handle.file = nullptr;
    }
    handle.name.clear();
    return result;
}

int report_read_error(bool list, const char* path) {
    const std::string p = path ? path : "";
    // Opened and closed for each entry, so no line waits in a buffer. The path goes in byte for
    // byte, as remove_bad_files will look it up.
    if (g_tracking.load() && list) {
        if (std::FILE* f = platform::files::open(kBadFileList, "ab")) {
            std::fputs(p.c_str(), f);
            std::fputs("\n", f);
            std::fclose(f);
        }
    }
    zek::console_print("exception_LoadPak " + p + " \n");
    if (!g_box_shown.load() || list) {
        // Only the box text needs UTF-8; list, console and trace keep the bytes as given. A path
        // that does not convert is shown raw.
        std::string shown;
        if (!platform::gbk_to_utf8(p, shown, true)) shown = p;
        std::string text = "读取文件" + shown + "异常，可能是由于安装不完整。\n请到官方网站 " + page() +
                           " 重新下载客户端。";
        if (hooks().ask_ok(text)) hooks().open_page(page());
        g_box_shown.store(true);
    }
    return hooks().trace(kSource, kReportLine, p.c_str());
}

void remove_bad_files() {
    std::FILE* list = platform::files::open(kBadFileList, "rb");
    if (!list) return;
    std::string line;
    // Strips the carriage return of a CRLF list, then refuses the line as text, deletes the file,
    // or refuses it as a file. A listed file that no longer exists is passed over without a
    // message.
    auto handle_line = [&]() {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
            std::string target;
            if (!names_game_file(line))
                zek::console_print("remove_bad_files skips " + line + " (not a game file path)\n");
            else if (!(target = deletable_game_file(line)).empty())
                platform::files::remove_file(target);
            else if (platform::files::exists(line))
                zek::console_print("remove_bad_files skips " + line + " (not a data file of the game)\n");
        }
        line.clear();
    };
    // c is an int so that the byte 0xFF is not taken for EOF.
    for (int c; (c = std::fgetc(list)) != EOF;) {
        if (c == '\n')
            handle_line();
        else
            line += static_cast<char>(c);
    }
    handle_line();
    // Closed before removal, because some systems refuse to delete an open file. The list goes
    // even when lines were skipped, so they are not tried again.
    std::fclose(list);
    platform::files::remove_file(kBadFileList);
}

void set_bad_file_tracking(bool on) { g_tracking.store(on); }
bool bad_file_tracking() { return g_tracking.load(); }
bool read_error_box_shown() { return g_box_shown.load(); }
void clear_read_error_box_shown() { g_box_shown.store(false); }

void set_download_page(const std::string& url) { page() = url; }
const std::string& download_page() { return page(); }

FileAccessHooks set_file_access_hooks(const FileAccessHooks& h) {
    // The copy returned never holds nulls, since defaults fill the gaps below; passing it back
    // restores the earlier hooks.
    FileAccessHooks old = hooks();
    hooks().ask_ok = h.ask_ok ? h.ask_ok : default_ask_ok;
    hooks().open_page = h.open_page ? h.open_page : default_open_page;
    hooks().trace = h.trace ? h.trace : default_trace;
    return old;
}

}  // namespace gfx
