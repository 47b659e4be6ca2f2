/*
 * Runs the update engine inside the game process. start_autoupdate fills the shared settings once,
 * replaces the previous engine with a new one and begins its run; run_thread then walks through
 * the steps in order, and the first one that fails ends the run. compare_crc turns the server's
 * list and the local lists into the set of files to fetch, and the later steps work from that set.
 * Pack work is stubbed out both in the utility object and in the overridden steps. The settings
 * record, the read-once flag and the engine pointer are process-wide, and a new run is refused
 * until the current one has ended.
 */
#include "download/game_update.h"

#include "download/download_service.h"
#include "engine/zek/compress_file.h"
#include "engine/zek/dir.h"
#include "engine/zek/file/crc.h"
#include "engine/zek/ini_file.h"
#include "engine/zek/stowlib/zek_utility.h"
#include "platform/program_names.h"
#include "platform/sync.h"
#include "platform/time.h"

#include <memory>

namespace game_update {

namespace {

// A string_view must not be built from a null pointer, so null becomes an empty view before it
// reaches the file functions.
std::string_view text_of(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// The launcher's interface over the game's stateless file functions. Pack
// operations answer "nothing there": the game's build checks no pack and
// writes none, and the pack layer stays the main thread's alone.
class game_file_utility final : public zek_dll::zek_utility {
public:
    void set_path(const char*, bool, const char*, const char*) override {}
    void close() override {}
    int compress_file(const char*, const char*, int) override { return -1; }
    int uncompress_file(const char*, const char*) override { return -1; }
    int unzip_buffer(const void* data, int size, unsigned char** out, int* out_size) override {
        return zek::unzip_buffer(data, size, out, out_size);
    }
    const char* get_error_name(int code) override { return zek::get_error_name(code); }
    bool build_path(const char* path) override { return zek::build_path(text_of(path)); }
    bool copy_file(const char* source, const char* target) override {
        return zek::copy_file(text_of(source), text_of(target));
    }
    bool remove_all_readonly(const char*) override { return false; }
    bool remove_all_like(const char*, const char*) override { return false; }
    uint32_t crc_file(const char* path) override { return zek::crc_file(text_of(path)); }
    // Null data or a length of zero or less is taken as empty input. Without the test a length of
    // -1 would turn into a huge size_t in the cast.
    uint32_t crc_buffer(const void* data, int length) override {
        if (!data || length <= 0) return zek::crc_buffer("", 0);
        return zek::crc_buffer(data, static_cast<size_t>(length));
    }
    bool crc_dir_out(const char*, int, const char*, const char*, const char*, zek::zek_i_crc_callback*) override {
        return false;
    }
    int pack_check(const char*, int* error) override {
        if (error) *error = 0;
        return 0;
    }
    bool pack_check_crc(const char*) override { return true; }
    const char* get_error_file() override { return ""; }
    bool get_file_crc(const char*, const char*, uint32_t*) override { return false; }
    bool pack_insert_files(const char*, const char* const*, int, const char*, int* count) override {
        if (count) *count = 0;
        return false;
    }
    zek::file* open_file(const char*, const char*, bool) override { return nullptr; }
    bool load_pack(const char*) override { return false; }
    void set_pack_cache(const char*, int) override {}
    int release_idle(int) override { return 0; }
    // Leaves an empty, terminated string in the caller's buffer, so it can be printed whatever it
    // held before.
    int trace(char* buffer, int size, int) override {
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    // The game's crash guard and its settings stay as the game set them.
    zek::crash_filter_fn set_crash_report(const char*, const char*, const char*, zek::crash_callback,
                                          std::intptr_t) override {
        return nullptr;
    }
    bool read_ini(const char* ini_path, const char* section, const char* key, char* out, int size) override {
        if (!ini_path || !section || !key || !out) return false;
        return zek::read_ini(ini_path, section, key, out, size, zek::build::game);
    }
    void get_memory_info(int* in_use, int* held, int* loaded) override {
        if (in_use) *in_use = 0;
        if (held) *held = 0;
        if (loaded) *loaded = 0;
    }
};

std::string flag(bool b) { return b ? "1" : "0"; }

// The running program and the renderer it has loaded, under their Windows
// names and this platform's: the game never replaces them under itself. The
// launcher, the crash reporter and the pack library stay updatable.
bool is_running_program(const std::string& path) {
    // The whole path is compared byte for byte, so a file of the same name inside a folder does
    // not match.
    static const std::string names[] = {"vell.exe", "lumrend.dll", platform::native_program_name("vell.exe"),
                                        platform::native_program_name("lumrend.dll")};
    for (const std::string& n : names)
        if (path == n) return true;
    return false;
}

}  // namespace

// One object without state serves every engine. As a function-local static it is built on first
// use and outlives each engine that holds the pointer.
zek_dll::zek_utility* engine_utility() {
    static game_file_utility u;
    return &u;
}

game_autoupdate_class::game_autoupdate_class() : autoupdate_class(engine_utility()) {}

// next() is asked before each step after the server choice, and a false from it or from the step
// returns at once, so no later step runs on incomplete results.
bool game_autoupdate_class::run_thread() {
    const std::uint32_t t0 = platform::tick_ms();
    log().line("run_thread pack_not_update_file " + flag(m_param.pack_not_update_file) + " log " + flag(m_param.log) +
               " checkall " + flag(m_param.checkall) + " mini " + flag(m_param.mini) + " mobile " +
               flag(m_param.mobile) + " path " + m_param.path + " ip " + m_param.ip);
    const auto next = [this] { return next_step(); };
    if (!choose_server()) return false;
    if (!next() || !check_pack()) return false;
    if (!next() || !check_pack_crc()) return false;
    if (!next() || !download_version()) return false;
    if (!next() || !check_main_version()) return false;
    const autoupdate::autoupdate_status st = copy_status();
    const long long v = autoupdate::sub_version_number(st.local_sub_version);
    // The file comparison is skipped only when the local number lies in 2000 to 3000, the local
    // version is not behind the server's and checkall is off. A number of 2500 equal to the
    // server's goes straight to the end; 1999 or 3001 forces the comparison.
    if (v < 2000 || v > 3000 || st.local_sub_version < st.server_sub_version || m_param.checkall) {
        if (!next() || !download_crc()) return false;
        if (!next() || !update_local_crc()) return false;
        if (m_param.checkall && (!next() || !check_ori_crc())) return false;
        if (!next() || !compare_crc(0)) return false;
        // compare_crc has just filled this map. When it is empty there is nothing to wait for or
        // fetch, and only the version step remains.
        if (!map_download_.empty()) {
            // The run pauses here for the scripts' go-ahead, which give_autoupdate_go_ahead passes
            // on; checkall skips the wait.
            if (!m_param.checkall && (!next() || !wait_download_cmd(13))) return false;
            if (!next() || !download_list(0)) return false;
            if (!next() || !updatecrc()) return false;
        }
        // Reached only when the steps above have succeeded; a failed download or list update has
        // already returned.
        if (!next() || !update_version()) return false;
    }
    if (!next()) return false;
    update_myip();
    status_.status = 19;
    set_status_text("");
    log().line("autoupdate cost time " + std::to_string(platform::tick_ms() - t0));
    return true;
}

// Succeeds without looking at a pack; the status and the log line are its only effects.
bool game_autoupdate_class::check_pack() {
    status_.status = 4;
    log().line("m_param.check_pack return 1 " + std::to_string(platform::tick_ms()));
    return true;
}

bool game_autoupdate_class::check_pack_crc() {
    log().line("autoupdate::autoupdate_class::check_pack_crc start");
    log().line("autoupdate::autoupdate_class::check_pack_crc end");
    return true;
}

// Builds no list here: init/now_crc.txt, named in the log line, is read by compare_crc.
bool game_autoupdate_class::update_local_crc() {
    status_.status = 10;
    log().line("get init/now_crc.txt");
    return true;
}

// A path counts as unchanged only when it is recorded locally with both the same CRC and the same
// size. A path with no record counts as changed, and trace affects nothing but the log.
bool game_autoupdate_class::local_samecrc(const autoupdate::crc_entry& e, bool trace, int) {
    const auto it = map_local_.find(e.path);
    const bool same = it != map_local_.end() && it->second.crc == e.crc && it->second.size == e.size;
    if (trace) log().line("local_samecrc " + e.path + " " + flag(same));
    return same;
}

// Fills map_download_ with the entries of map_update_ that differ from the local record. Returning
// false ends the whole run, either on a quit request or because a running program would have to be
// replaced.
bool game_autoupdate_class::compare_crc(int) {
    status_.status = 12;
    log().line("get localcrc from init/local_crc.txt");
    set_status_text("init/local_crc.txt");
    // Both lists are read into the same map. A missing list is only logged; files without a record
    // are then treated as changed and fetched.
    if (!fill_crc(map_local_, "init/local_crc.txt")) log().line("not find init/local_crc.txt");
    set_status_text("init/now_crc.txt");
    if (!fill_crc(map_local_, "init/now_crc.txt")) log().line("not find init/now_crc.txt");
    map_download_.clear();
    status_.check_total = static_cast<std::uint32_t>(map_update_.size());
    status_.check_done = 0u;
    for (const auto& [path, e] : map_update_) {
        // Counted before any of the skips below, so the progress reaches check_total even when
        // entries are passed over.
        status_.check_done += 1u;
        if (quitting()) return false;
        // The version file is kept out of the download list under either spelling of its path.
        if (path == "init/version.ini" || path == "init\\version.ini") continue;
        set_status_text(path);
        if (local_samecrc(e, path == m_param.debugfile, 0)) continue;
        // Tested after the CRC comparison, so a program that is already up to date does not stop
        // the run. One that changed rejects the update as a whole instead of leaving new data
        // beside an old program.
        if (is_running_program(path)) {
            log().line("can not download exe or dll " + path + " please use launcher.exe ");
            return false;
        }
        map_download_.insert_or_assign(path, e);
        status_.download_size += e.size;
        // A pack member is written as a loose file here (the game writes no
        // pack): its recorded entry stays the old one, so that the launcher's
        // next run finds it changed and writes it into its pack.
        if (!m_param.is_pack_file(path)) map_local_.insert_or_assign(path, e);
    }
    status_.download_count = static_cast<std::uint32_t>(map_download_.size());
    log().line("all_num " + std::to_string(status_.download_count.get()) + " all_size " +
               std::to_string(status_.download_size.get()));
    return true;
}

// Reports success at once, since the game has no pack to write a list for.
bool game_autoupdate_class::pack_list() { return true; }

// Extends the base context instead of replacing it; only the game_build mark is added.
autoupdate::fetch_context game_autoupdate_class::fetch_ctx() {
    autoupdate::fetch_context c = autoupdate_class::fetch_ctx();
    c.ctl.game_build = true;
    return c;
}

}  // namespace game_update

namespace {

bool g_config_read = false;
// Owns the engine of the latest start, also after its run has ended, so that its status stays
// readable. It is given up through release() to end_autoupdate, which takes over the engine.
std::unique_ptr<game_update::game_autoupdate_class> g_engine;

}  // namespace

autoupdate::autoupdate_param& update_settings() {
    static autoupdate::autoupdate_param p;
    return p;
}

// The match is exact, case included, and the first one wins. The pointer must not outlive ini.
const zek::ini_section* find_ini_section(const zek::ini_file& ini, std::string_view name) {
    for (const zek::ini_section& s : ini.sections())
        if (s.name.size() == name.size() && s.name == name) return &s;
    return nullptr;
}

// Servers are appended, so the record must be fresh: start_autoupdate calls this once, and
// reset_update_config empties the record before it can run again.
void read_update_config(const std::string& section, const std::string& path_name) {
    autoupdate::autoupdate_param& p = update_settings();
    p.log = true;
    p.ip = p.builtin.lan;
    p.path = path_name;
    zek::ini_file ini(zek::build::game);
    // The second spelling is tried only when the first cannot be loaded. With neither, the
    // built-in values below apply.
    if (ini.load_ini("init\\autoupdate_server.ini") || ini.load_ini("init/autoupdate_server.ini")) {
        const zek::ini_section* chosen = find_ini_section(ini, section);
        if (!chosen) chosen = find_ini_section(ini, "main");
        if (chosen) {
            for (int i = 0; i <= 9; ++i) {
                const zek::ini_entry* v = zek::ini_file::find_ini_value(*chosen, "ip" + std::to_string(i));
                // The list ends at the first gap: with ip0, ip1 and ip3 present, only the first
                // two are used.
                if (!v) break;
                p.servers.push_back(v->value);
            }
            if (const zek::ini_entry* cdn = zek::ini_file::find_ini_value(*chosen, "CDN")) p.cdn = cdn->value;
        }
    }
    // The built-in servers replace an empty list and are never mixed with configured ones.
    if (p.servers.empty()) p.servers.assign(p.builtin.servers.begin(), p.builtin.servers.end());
    autoupdate::set_game_pack_lists(p);
    p.mobile = false;
    // Takes the download service's flag as it is now; a later change of the flag does not reach
    // this record.
    p.mini = download_enabled();
}

bool start_autoupdate(const std::string& section, const std::string& path_name) {
    if (g_engine && !g_engine->run_ended()) {
        g_engine->log().line("start_autoupdate refused: a run is under way");
        return false;
    }
    // Section and path name count only on the first start; later calls reuse the record whatever
    // they pass.
    if (!g_config_read) {
        read_update_config(section, path_name);
        g_config_read = true;
    }
    // The ended engine is closed before its successor is made, so two never exist side by side.
    if (g_engine) autoupdate::end_autoupdate(g_engine.release());
    g_engine = std::make_unique<game_update::game_autoupdate_class>();
    autoupdate::begin_autoupdate(*g_engine, update_settings());
    return true;
}

game_update::game_autoupdate_class* current_update_engine() { return g_engine.get(); }

bool give_autoupdate_go_ahead() {
    if (!g_engine) return false;
    g_engine->set_download_cmd();
    return true;
}

// release() leaves the pointer null, so a second call does nothing.
void stop_autoupdate() {
    if (g_engine) autoupdate::end_autoupdate(g_engine.release());
}

void reset_update_config() {
    // The run is ended before the settings are replaced, and clearing the flag makes the next
    // start read the file again.
    stop_autoupdate();
    update_settings() = autoupdate::autoupdate_param{};
    g_config_read = false;
}
