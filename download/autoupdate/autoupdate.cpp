/*
 * Brings an installation up to the server's version on a worker thread. begin_autoupdate starts
 * it, and run_thread takes the steps in order: choose a server, check the packs, compare versions
 * and file lists, fetch what differs, write pack members into their packs and store the new
 * version. A step that returns false ends the run, and the status number it leaves tells
 * error_text where. The owner follows progress through copy_status; lock_ guards the texts and
 * version strings. quit only raises a flag that the steps poll, and end_autoupdate waits for the
 * thread before it frees the engine.
 */
#include "download/autoupdate/autoupdate.h"

#include "engine/zek/stowlib/zek_utility.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/time.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <sstream>

zek_dll::zek_utility* g_zu = nullptr;

namespace autoupdate {

namespace {

// The index is the status number, so each name must stay at its own position. The texts begin with
// the same number, except the last, which belongs to status 19.
const char* const step_names[20] = {
    "0null",          "1等待初始化更新",   "2初始化更新",     "3选择最快的下载服务器", "4检查本地文件",
    "5检查文件crc",   "6下载版本文件",     "7比较主版本",     "8比较子版本",           "9下载文件列表",
    "10获取本地文件列表", "11验证客户端完整性", "12比较文件列表", "13等待下载命令",        "14下载文件",
    "15文件打包",     "16更新本地文件列表", "17更新版本",      "18获取本机IP",          "更新完成",
};

std::string flag(bool b) { return b ? "1" : "0"; }

// Byte-wise comparison, a proper prefix being less.
int compare_bytes(const std::string& a, const std::string& b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Only s is lowered, so suffix has to be given in lower case. The cast keeps tolower defined for
// bytes above 127, as in Chinese file names.
bool ends_with_nocase(const std::string& s, const char* suffix) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

// Files that are run or loaded as code: they must carry a size in the list.
bool is_program_path(const std::string& p) {
    static const char* const ends[] = {".exe", ".dll", ".so", ".bin", ".sh", ".py", ".pyc"};
    for (const char* e : ends)
        if (ends_with_nocase(p, e)) return true;
    // Programs without an extension are known by their base name, after either kind of slash:
    // "bin/launcher" gives "launcher". Unlike the extensions, these names must match in case.
    const std::size_t slash = p.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    return base == "vell" || base == "launcher" || base == "Fallnote";
}

bool is_loose_file(const std::string& path) {
    platform::files::find_record r;
    return platform::files::stat(path, r) && !r.directory;
}

// arg carries the engine that thread_main registered along with this function, which is how a free
// function reaches that engine's log.
int on_crashed(std::intptr_t arg) {
    auto* self = reinterpret_cast<autoupdate_class*>(arg);
    self->log().raw_if_free("on_crashed\n");
    return 1;
}

}  // namespace

// Logs a step's start and, on every exit, its cost.
struct step_scope {
    autoupdate_class& e;
    const char* name;
    std::uint32_t t0;
    step_scope(autoupdate_class& engine, const char* n) : e(engine), name(n), t0(platform::tick_ms()) {
        e.update_log_.line(std::string("\nautoupdate::autoupdate_class::") + name + " start " + std::to_string(t0));
    }
    ~step_scope() {
        e.update_log_.line(std::string("autoupdate::autoupdate_class::") + name + " end cost time " +
                           std::to_string(platform::tick_ms() - t0));
    }
};

// ---- status block ----

const char* autoupdate_status::step_name(int s) {
    if (s < 0 || s > 19) return "unkonw status";
    return step_names[s];
}

// Each status has its own pair of counters, and a total of 0 gives 0 instead of a division by
// zero. While packing, finished groups and the current one are added up: 128 packed files plus 64
// done out of 256 members is 75.
int autoupdate_status::total_percent() const {
    const auto pct = [](std::uint64_t a, std::uint64_t b) { return b ? static_cast<int>(a * 100 / b) : 0; };
    switch (status.get()) {
        case 2:
        case 14: return pct(done_count, download_count);
        case 10: return pct(crc_files, crc_total);
        case 11:
        case 12: return pct(check_done, check_total);
        case 15: return pct(std::uint64_t{packed_files} + group_done, pack_members);
        case 19: return 100;
        default: return 0;
    }
}

int autoupdate_status::file_percent() const {
    switch (status.get()) {
        case 2:
        case 14: {
            if (item_size == 0u) return 0;
            // Widened before the multiplication: 50,000,000 bytes times 100 does not fit in 32
            // bits.
            const std::uint64_t p = std::uint64_t{item_done} * 100 / item_size;
            return static_cast<int>(static_cast<float>(p) * 1.2f);
        }
        case 15: return group_size ? static_cast<int>(std::uint64_t{group_done} * 100 / group_size) : 0;
        // These steps keep no progress within a single item, so the total is shown again.
        case 10:
        case 11:
        case 12:
        case 19: return total_percent();
        default: return 0;
    }
}

// ---- engine object ----

autoupdate_class::autoupdate_class(zek_dll::zek_utility* zu) : zu_(zu) {}

// Covers an engine destroyed without end(). The thread works on this object's members, so it must
// finish before they go; after end() thread_ is null and there is nothing to wait for.
autoupdate_class::~autoupdate_class() {
    if (thread_) {
        quit_flag_.store(true);
        platform::wait_thread(thread_, platform::wait_infinite);
        platform::close_thread(thread_);
        thread_ = nullptr;
    }
}

// last_item_ is the copy that error_text quotes. Because error_no_ is cleared here, an error
// number has to be set after the item's text, as check_pack does, or it is lost.
void autoupdate_class::set_status_text(const std::string& text) {
    platform::scoped_lock g(lock_);
    status_.item = text;
    last_item_ = text;
    error_no_ = 0;
}

std::string autoupdate_class::get_status_text() {
    platform::scoped_lock g(lock_);
    return status_.item;
}

// Copied under the lock so that the caller gets whole strings even while the worker replaces them.
autoupdate_status autoupdate_class::copy_status() {
    platform::scoped_lock g(lock_);
    autoupdate_status s;
    s.assign(status_);
    return s;
}

void autoupdate_class::set_versions(bool server, const std::string& sub, std::int32_t main) {
    platform::scoped_lock g(lock_);
    if (server) {
        status_.server_sub_version = sub;
        status_.server_version = main;
    } else {
        status_.local_sub_version = sub;
        status_.local_version = main;
    }
}

// The parameters are copied before the thread is created, because the worker reads m_param without
// a lock. The 0 returned says nothing about the update, whose outcome appears later in the status.
int autoupdate_class::start(const autoupdate_param& param) {
    update_log_.line("autoupdate::autoupdate_class::start start 1");
    m_param.assign(param);
    if (!thread_) thread_ = platform::create_thread(&autoupdate_class::thread_main, this);
    update_log_.line("autoupdate::autoupdate_class::start end ");
    return 0;
}

void autoupdate_class::quit() {
    update_log_.line("autoupdate::autoupdate_class::quit status " + std::to_string(status_.status.get()));
    quit_flag_.store(true);
}

// Blocks until the worker has noticed the flag, however long the library call under way takes.
// Clearing thread_ leaves a second call, or the destructor, nothing to wait for.
int autoupdate_class::end() {
    quit();
    update_log_.line("autoupdate::autoupdate_class::end wait thread end ");
    if (thread_) {
        platform::wait_thread(thread_, platform::wait_infinite);
        platform::close_thread(thread_);
        thread_ = nullptr;
    }
    return 0;
}

// With ms 0 this is a plain test of whether the run is over. True means that run_thread_outer has
// emptied its maps, but the thread may still be writing its last log line, so end() is needed all
// the same.
bool autoupdate_class::wait_run_ended(std::uint32_t ms) {
    const std::uint32_t t0 = platform::tick_ms();
    while (!run_ended_.load()) {
        if (platform::tick_ms() - t0 >= ms) return false;
        platform::sleep_ms(5);
    }
    return true;
}

// The context points into this engine: item_done is the byte counter and quit_flag_ the abort
// signal of each transfer. It must therefore not outlive the engine.
fetch_context autoupdate_class::fetch_ctx() {
    fetch_context c;
    c.zu = zu_;
    c.log = &update_log_;
    c.ctl.counter = &status_.item_done.atom();
    c.ctl.abort = &quit_flag_;
    c.ctl.stall_seconds = m_param.stall_seconds;
    return c;
}

void autoupdate_class::thread_main(void* p) {
    auto* self = static_cast<autoupdate_class*>(p);
    self->update_log_.raw("autoupdate_thread start\n");
    // Passed on as a pointer below, so the string is kept until the run is over. An unreadable
    // version file is reported as "unknow".
    std::string version;
    std::int32_t main = 0;
    if (!read_version_ini(version, main, "init/version.ini")) version = "unknow";
    if (self->zu_)
        self->zu_->set_crash_report("Fallnote.exe", "log\\autoupdate.log", version.c_str(), on_crashed,
                                    reinterpret_cast<std::intptr_t>(self));
    self->run_thread_outer();
    self->update_log_.raw("autoupdate_thread end\n");
}

// An exception that escaped the thread function would end the process, so those derived from
// std::exception become a failed run. A null zu_ and a quit also end as failures, so m_error alone
// does not tell a cancelled run from a broken one.
void autoupdate_class::run_thread_outer() {
    bool ok = false;
    try {
        ok = zu_ && run_thread();
    } catch (const std::exception& e) {
        update_log_.line(std::string("run_thread exception ") + e.what());
        ok = false;
    }
    if (!ok) status_.m_error = true;
    if (quitting()) update_log_.line("quit at status " + std::to_string(status_.status.get()));
    update_log_.line(std::string("_run_thread end ") + (ok ? "1" : "0"));
    map_download_.clear();
    map_local_.clear();
    map_update_.clear();
    map_pack_.clear();
    // Set last, so whoever sees it finds m_error and the emptied maps in their final state.
    run_ended_.store(true);
}

bool autoupdate_class::wait_download_cmd(int step) {
    step_scope s(*this, "wait_download_cmd");
    status_.status = step;
    // Cleared first so that a command given for an earlier wait cannot release this one: consent
    // to the first download, status 1, is not consent to the main one, status 13.
    download_cmd_.store(false);
    while (!quitting()) {
        platform::sleep_ms(100);
        if (download_cmd_.load()) return true;
    }
    return false;
}

// Each case is the status at which the run stopped, so the numbers must match those set by the
// steps. Statuses 0, 1, 13 and 18 have no text of their own. The lock is held only for copying the
// item and the number.
std::string autoupdate_class::error_text() {
    std::string item;
    std::int32_t err = 0;
    {
        platform::scoped_lock g(lock_);
        item = last_item_;
        err = error_no_;
    }
    std::string m;
    switch (status_.status.get()) {
        case 2: m = "初始化下载文件列表错误 " + item; break;
        case 3: m = "下载服务器 " + item + " 连不通。\n请检查网络配置或者配置文件init\\autoupdate_server.ini"; break;
        case 4: m = "检查本地pack文件错误 " + item + "\n建议重新下载安装包。"; break;
        case 5: m = "检查本地pack文件crc错误 " + item + "\n建议重新下载安装包。"; break;
        case 6: m = "下载版本文件错误 " + item + "\n请检查是否目录只读、权限不足以及本地网络是否正常"; break;
        case 7: m = "比较主版本错误 " + item + "\n本地的主版本号低了，请在官网下载最新的客户端。"; break;
        case 8: m = "比较子版本错误 " + item + "\n不再支持首测版本的自动更新，请在官网下载最新的客户端。"; break;
        case 9: m = "下载crc文件错误 " + item; break;
        case 10: m = "更新本地crc错误 " + item; break;
        case 11: m = "验证发现客户端不完整，请重新安装！ " + item; break;
        case 12: m = "比较crc文件错误 " + item; break;
        case 14: m = "下载文件列表错误 " + item; break;
        case 15: m = "打包文件列表错误 " + item + "\n请检查文件大小是否为0"; break;
        case 16: m = "更新本地的crc文件错误 " + item; break;
        case 17: m = "更新本地版本错误 " + item; break;
        case 19: m = "成功完成更新"; break;
        default: m = "unknow status "; break;
    }
    m += "\n当前路径 " + platform::current_dir() + " error " + std::to_string(err) + "\n";
    return m;
}

// ---- run sequence ----

bool autoupdate_class::next_step() {
    // Emptying the item keeps a failure from being blamed on the last file of the step before.
    set_status_text("");
    return !quitting();
}

// The first files are needed before any server has been measured, so ip starts as the CDN, or as
// the built-in address when no CDN is set. Afterwards select_ip gets up to three rounds to replace
// it with the fastest server.
bool autoupdate_class::choose_server() {
    if (!next_step()) return false;
    m_param.ip = m_param.cdn.empty() ? m_param.builtin.first : m_param.cdn;
    if (!download_first()) return false;

    m_param.ip.clear();
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
        if (quitting()) return false;
        if (attempt > 0) set_status_text("");
        chosen = select_ip();
        if (!chosen) platform::sleep_ms(10);
    }
    if (!chosen) return false;
    update_log_.line("selected_ip " + m_param.ip);
    return !m_param.ip.empty();
}

bool autoupdate_class::run_thread() {
    const std::uint32_t t0 = platform::tick_ms();
    update_log_.line("run_thread pack_not_update_file " + flag(m_param.pack_not_update_file) + " log " +
                     flag(m_param.log) + " checkall " + flag(m_param.checkall) + " mini " + flag(m_param.mini) +
                     " path " + m_param.path + " ip " + m_param.ip);
    const auto next = [this] { return next_step(); };
    if (!choose_server()) return false;

    if (!next() || !check_pack()) return false;
    if (!next() || !check_pack_crc()) return false;
    if (!next() || !download_version()) return false;
    if (!next() || !check_main_version()) return false;

    const long long v = sub_version_number(status_.local_sub_version);
    std::string local_sub, server_sub;
    {
        platform::scoped_lock g(lock_);
        local_sub = status_.local_sub_version;
        server_sub = status_.server_sub_version;
    }
    // A sub-version whose leading number lies outside 2000 to 3000 is not a dated one and gets the
    // full comparison whatever the server has. A dated one such as "2013-05-01" is compared only
    // if it is older than the server's or checkall is set; otherwise the run goes straight to its
    // end.
    if (v < 2000 || v > 3000 || compare_bytes(local_sub, server_sub) < 0 || m_param.checkall) {
        if (!next() || !download_crc()) return false;
        if (!next() || !update_local_crc()) return false;
        if (m_param.checkall && (!next() || !check_ori_crc())) return false;
        if (!next() || !compare_crc(0)) return false;
        if (!map_download_.empty()) {
            if (!m_param.checkall && (!next() || !wait_download_cmd(13))) return false;
            if (!next() || !download_list(0)) return false;
            // The second comparison looks at what the first download left on disk and keeps only
            // files that still differ, so download_list(1) fetches just those again. If all
            // arrived intact its list is empty.
            if (!next() || !compare_crc(1)) return false;
            if (!next() || !download_list(1)) return false;
            if (!next() || !pack_list()) return false;
            if (!next() || !updatecrc()) return false;
        }
        // The version is written after files and packs. Until then an interrupted run still shows
        // the old version, and the next run compares again.
        if (!next() || !update_version()) return false;
    }
    if (!next()) return false;
    // The result is ignored, so a failed address look-up does not spoil a finished update.
    update_myip();
    status_.status = 19;
    set_status_text("");
    update_log_.line("autoupdate cost time " + std::to_string(platform::tick_ms() - t0));
    return true;
}

// ---- first stage, servers, packs, versions ----

bool autoupdate_class::download_first() {
    step_scope s(*this, "download_first");
    crc_map first;
    // Without this list no first stage is due. It is deleted only after every file in it arrived,
    // so a run that stops halfway starts the stage again.
    if (!fill_crc(first, "init/crc_first.txt")) return true;
    if (quitting() || !wait_download_cmd(1)) return false;
    status_.status = 2;
    update_log_.line("download first start ");
    status_.download_count = static_cast<std::uint32_t>(first.size());
    std::uint32_t total = 0;
    for (const auto& [k, e] : first) total += e.size;
    status_.download_size = total;
    const fetch_context ctx = fetch_ctx();
    std::uint32_t count = 0;
    std::uint64_t bytes = 0;
    for (const auto& [k, e] : first) {
        if (quitting()) return false;
        set_status_text(e.path);
        status_.item_done = 0u;
        status_.item_size = e.size;
        if (m_param.checkall) std::printf("    初始化下载文件%s crc %u\n", e.path.c_str(), e.crc);
        if (is_program_path(e.path) && e.size == 0) {
            update_log_.line("refused program without a listed size " + e.path);
            return false;
        }
        if (!download_with_retry(ctx, m_param.ip, e.path, "", e.path, timeout_for_size(e.size), "", "", e.crc, e.size,
                                 true))
            return false;
        ++count;
        bytes += e.size;
        status_.done_count += 1u;
        status_.done_size += e.size;
    }
    update_log_.line("download first ok " + std::to_string(count) + " " + std::to_string(bytes / 1024) + "k");
    platform::files::remove_file("init/crc_first.txt");
    return true;
}

// Times a real fetch of init/version.ini, retries included, and throws the content away. ms is
// written only on success.
bool autoupdate_class::ping_ip_or_download(std::uint32_t& ms, const std::string& base, const std::string& host) {
    const std::uint32_t t0 = platform::tick_ms();
    transfer_control probe;
    probe.abort = &quit_flag_;
    probe.stall_seconds = m_param.stall_seconds;
    std::string buf;
    if (!http_download_retry(probe, update_log_, join_url(base, "init/version.ini"), buf, 2)) {
        update_log_.line("ping_ip_or_download " + host + " error! ");
        return false;
    }
    ms = platform::tick_ms() - t0;
    update_log_.line("ping_ip_or_download " + host + " " + std::to_string(ms));
    // A host on the local network counts as 0 ms, so one that took 40 ms still beats a public
    // server that took 15.
    if (host.rfind("192.168", 0) == 0) {
        ms = 0;
        update_log_.line("ping_ip_or_download 内网ip " + host + " 0");
    }
    return true;
}

bool autoupdate_class::select_ip() {
    step_scope s(*this, "select_ip");
    status_.status = 3;
    m_param.ip.clear();
    std::uint32_t best = UINT32_MAX;
    std::string chosen;
    // The servers are measured one after another. The comparison below is strict, so of two
    // equally fast ones the earlier in the list wins.
    for (const std::string& entry : m_param.servers) {
        if (quitting()) return false;
        set_status_text(entry);
        // Port and folder are cut off for the host only: "alpha:8080/data" gives "alpha", while
        // the base URL keeps the entry whole and adds the configured path.
        std::string host = entry.substr(0, entry.find(':'));
        host = host.substr(0, host.find('/'));
        const std::string base = "http://" + entry + (m_param.path.empty() ? "" : "/" + m_param.path);
        update_log_.line("select_ip " + host + " " + base);
        std::uint32_t ms = UINT32_MAX;
        const bool ok = ping_ip_or_download(ms, base, host);
        update_log_.line("ping " + std::to_string(ms) + " err " + (ok ? "0" : "-1"));
        if (ok && ms < best) {
            best = ms;
            chosen = entry;
        }
    }
    if (chosen.empty()) return false;
    m_param.ip = "http://" + chosen + (m_param.path.empty() ? "" : "/" + m_param.path);
    return true;
}

bool autoupdate_class::check_pack() {
    step_scope s(*this, "check_pack");
    status_.status = 4;
    zu_->remove_all_like("script", "*.pyc");
    update_log_.line("g_zu->remove_all_like " + std::to_string(platform::tick_ms()));
    bool result = true;
    for (const std::string& folder : m_param.pack_folders) {
        if (quitting()) return false;
        set_status_text(folder);
        int rt = 0;
        int err = 0;
        // A short-lived failure gets two more chances, 10 ms apart; rt and err are those of the
        // last call.
        for (int call = 0; call < 3; ++call) {
            rt = zu_->pack_check(folder.c_str(), &err);
            if (rt == 0) break;
            platform::sleep_ms(10);
        }
        if (rt != 0) {
            update_log_.line("error! m_param.check_pack " + folder + " rt " + std::to_string(rt) + " errno " +
                             std::to_string(err));
            platform::scoped_lock g(lock_);
            // Packs both codes into one number for error_text: rt 2 with err 13 gives 2013.
            error_no_ = rt * 1000 + err;
            result = false;
            break;
        }
    }
    update_log_.line("m_param.check_pack return " + flag(result) + " " + std::to_string(platform::tick_ms()));
    return result;
}

// Tells whether a crash log in the current folder names one of two source files. Logs read before
// the first match are deleted, an unreadable one is skipped and stays, and the matching one is
// kept.
bool autoupdate_class::find_dump_log() {
    step_scope s(*this, "find_dump_log");
    platform::files::search search;
    platform::files::find_record r;
    std::vector<std::string> names;
    // The names are gathered first and the files deleted afterwards, so the folder does not change
    // under a running search.
    for (bool more = search.first("./*-vell-*.log", r); more; more = search.next(r))
        if (!r.directory) names.push_back(r.name);
    for (const std::string& name : names) {
        std::string text;
        if (!read_whole_file(name, text)) continue;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("wsprite.cpp") != std::string::npos || line.find("gxfilex.cpp") != std::string::npos) {
                update_log_.line("find_dump_log " + name);
                return true;
            }
        }
        const bool removed = platform::files::remove_file(name);
        update_log_.line("find_dump_log delete_log " + name + " " + flag(removed));
    }
    return false;
}

// check_pack_crc calls this once every pack has passed. If that check fails or is cancelled, the
// matching log stays and makes the next run check again.
void autoupdate_class::delete_dump_log() {
    step_scope s(*this, "delete_dump_log");
    platform::files::search search;
    platform::files::find_record r;
    std::vector<std::string> names;
    for (bool more = search.first("./*-vell-*.log", r); more; more = search.next(r))
        if (!r.directory) names.push_back(r.name);
    for (const std::string& name : names)
        update_log_.line("delete_dump_log " + name + " " + flag(platform::files::remove_file(name)));
}

// The CRC check of whole packs is done only when find_dump_log has a match; otherwise the step
// passes at once.
bool autoupdate_class::check_pack_crc() {
    step_scope s(*this, "check_pack_crc");
    status_.status = 5;
    if (!find_dump_log()) return true;
    for (const std::string& folder : m_param.pack_folders) {
        if (quitting()) return false;
        set_status_text(folder);
        update_log_.line("check_pack_crc " + folder + " start ");
        bool ok = false;
        try {
            ok = zu_->pack_check_crc(folder.c_str());
        } catch (...) {
            // Exceptions of any type end here, because run_thread_outer catches only those derived
            // from std::exception.
            update_log_.line("check_pack_crc exception " + folder + " file: " + zu_->get_error_file());
            return false;
        }
        if (!ok) {
            const std::string file = zu_->get_error_file();
            update_log_.line("check_pack_crc error " + folder + " file: " + file);
            set_status_text(folder + "包中的" + file);
            return false;
        }
    }
    delete_dump_log();
    return true;
}

// The server's version goes into a file of its own, so init/version.ini stays as it was for
// check_main_version to compare with.
bool autoupdate_class::download_version() {
    step_scope s(*this, "download_version");
    status_.status = 6;
    set_status_text("init/version.ini");
    // The local name comes before the remote one: init/version.ini on the server becomes
    // init/server_version.ini here.
    if (!download_with_retry(fetch_ctx(), m_param.ip, "init/server_version.ini", time_query_suffix(),
                             "init/version.ini", 0, "", "", 0, 0, false))
        return false;
    set_status_text("init/server_version.ini");
    std::string sub;
    std::int32_t main = 0;
    {
        // Starts from the known values, because read_version_ini leaves an output untouched when
        // the text has nothing for it.
        platform::scoped_lock g(lock_);
        sub = status_.server_sub_version;
        main = status_.server_version;
    }
    if (!read_version_ini(sub, main, "init/server_version.ini")) return false;
    set_versions(true, sub, main);
    return true;
}

bool autoupdate_class::check_main_version() {
    step_scope s(*this, "check_main_version");
    status_.status = 7;
    set_status_text("init/version.ini");
    std::string sub;
    std::int32_t main = 0;
    // A missing version file is not an error: the empty sub-version reads as number 0, which leads
    // run_thread to the full comparison.
    if (!read_version_ini(sub, main, "init/version.ini")) {
        set_versions(false, "", 0);
        update_log_.line("not find init/version.ini");
        return true;
    }
    set_versions(false, sub, main);
    std::string server_sub;
    {
        platform::scoped_lock g(lock_);
        server_sub = status_.server_sub_version;
    }
    update_log_.line("version from " + sub + " to " + server_sub + " v " +
                     std::to_string(status_.server_version.get() - main));
    // The main versions must be equal, so a newer local one fails as well as an older one. Moving
    // to status 8 before the last test lets error_text say which of the two checks failed.
    if (status_.server_version.get() != main) return false;
    status_.status = 8;
    // Fixed-width fields make text order the same as date order: "2013-02-01--00-00-00" passes and
    // "2013-01-31--23-59-59" fails.
    return compare_bytes(sub, "2013-02-00--00-00-00") > 0;
}

// ---- CRC lists ----

bool autoupdate_class::fill_crc(crc_map& map, const std::string& path) {
    // The map is not cleared first, so entries can be loaded on top of others. A faulty line is
    // logged and does not change the result; false means that the file could not be read.
    std::string text;
    if (!read_whole_file(path, text)) return false;
    read_crc_list(text, map, [&](std::string_view line, line_fault f) {
        update_log_.line(std::string(f == line_fault::unsafe_path ? "error! fill_crc unsafe path " : "error! fill_crc ") +
                         std::string(line));
    });
    return true;
}

// Keeps only the entries of pack members, because compare_crc takes loose files from
// init/now_crc.txt, which update_local_crc makes in the same run.
bool autoupdate_class::fill_crc_pack(crc_map& map) {
    std::string text;
    if (!read_whole_file("init/local_crc.txt", text)) return false;
    read_crc_list(
        text, map,
        [&](std::string_view line, line_fault f) {
            update_log_.line(std::string(f == line_fault::unsafe_path ? "error! fill_crc_pack unsafe path "
                                                                      : "error! fill_crc_pack ") +
                             std::string(line));
        },
        [&](const crc_entry& e) { return m_param.is_pack_file(e.path); });
    return true;
}

// CRC and size are passed as 0 because no list gives them for the lists themselves.
bool autoupdate_class::fetch_list(const std::string& remote, const std::string& middle, const std::string& local) {
    return download_with_retry(fetch_ctx(), m_param.ip, local, time_query_suffix(), remote, 0, middle, "", 0, 0,
                               false);
}

bool autoupdate_class::download_crc() {
    step_scope s(*this, "download_crc");
    status_.status = 9;
    std::string server_sub, local_sub;
    {
        platform::scoped_lock g(lock_);
        server_sub = status_.server_sub_version;
        local_sub = status_.local_sub_version;
    }
    set_status_text("init/update_crc.txt");
    if (!fetch_list("init/update_crc.txt", "." + server_sub, "init/update_crc.txt")) return false;
    if (!fill_crc(map_update_, "init/update_crc.txt")) {
        update_log_.line("not find init/update_crc.txt");
        return false;
    }
    const long long v = sub_version_number(local_sub);
    // A dated version needs only the update list. The other two lists serve check_ori_crc, which
    // runs under checkall; an undated installation loads them as well.
    if (v >= 2000 && v <= 3000 && !m_param.checkall) return true;

    set_status_text("init/ori_crc.txt");
    if (!fetch_list("init/ori_crc.txt", "", "init/ori_crc.txt")) return false;
    if (!fill_crc(map_ori_, "init/ori_crc.txt")) {
        update_log_.line("not find init/ori_crc.txt");
        return false;
    }
    set_status_text("init/deleted_crc.txt");
    // The list made for this server version is tried first, and the general one only if that
    // cannot be fetched.
    if (!fetch_list("init/deleted_crc.txt", "." + server_sub, "init/deleted_crc.txt") &&
        !fetch_list("init/deleted_crc.txt", "", "init/deleted_crc.txt"))
        return false;
    if (!fill_crc(map_deleted_, "init/deleted_crc.txt")) {
        update_log_.line("not find init/deleted_crc.txt");
        return false;
    }
    if (v < 2000 || v > 3000) update_log_.line("merge_crc " + std::to_string(v));
    return true;
}

// Receives the files that crc_dir_out finds from ".", and drops the first two characters to match
// the list: "./data/a.txt" is looked up as "data/a.txt". Gives 0 on a quit, 2 for a path not in
// the update list and 1 for one that was counted.
int autoupdate_class::on_crc_file(const char* path) {
    if (quitting()) return 0;
    const std::string_view p(path ? path : "");
    if (p.size() < 2) return 2;
    const auto it = map_update_.find(std::string(p.substr(2)));
    if (it == map_update_.end()) return 2;
    status_.crc_files += 1u;
    set_status_text(std::string(p));
    return 1;
}

// Produces init/now_crc.txt from the files on disk for compare_crc. A failed listing does not fail
// the step; false comes only from a quit.
bool autoupdate_class::update_local_crc() {
    step_scope s(*this, "update_local_crc");
    status_.status = 10;
    status_.crc_total = 100u;
    update_log_.line("get init/now_crc.txt");
    const bool ok = zu_->crc_dir_out(".", 1, "init/now_crc.txt", "init/now_crc.txt", "", this);
    if (ok) {
        update_log_.line("crc_dir_out init/now_crc.txt ok");
    } else if (!quitting()) {
        // Nothing listed, or the list could not be written: a list left from
        // an earlier run would then vouch for files that changed since, so
        // it goes, and the comparison rests on the packs and the files.
        platform::files::set_readonly("init/now_crc.txt", false);
        const bool removed = platform::files::remove_file("init/now_crc.txt");
        update_log_.line(std::string("crc_dir_out init/now_crc.txt gave false (nothing listed or not written); ") +
                         (removed ? "init/now_crc.txt removed" : "no init/now_crc.txt left"));
    }
    return !quitting();
}

// Tells whether the local copy of a listed file is current, asking the local lists first, then the
// pack or the fetched copy in temp, then the loose file. Pass 1 and checkall skip the lists and
// look at the data itself. trace affects only the logging.
bool autoupdate_class::local_samecrc(const crc_entry& e, bool trace, int pass) {
    const auto note = [&](const std::string& t) {
        if (trace) update_log_.line(t);
    };
    if (trace) update_log_.line("\nautoupdate::autoupdate_class::local_samecrc start " + e.path);
    const bool pack_file = m_param.is_pack_file(e.path);
    // With this setting a loose file takes the place of its pack member and passes whatever it
    // contains.
    if (m_param.pack_not_update_file && pack_file && is_loose_file(e.path)) {
        note("m_param.is_pack_file(file) && is_file(file) true");
        return true;
    }
    if (!m_param.checkall && pass == 0) {
        const auto it = map_local_.find(e.path);
        // An entry found here settles the question either way: CRC and size must both agree, and a
        // mismatch is not looked up on disk.
        if (it != map_local_.end()) {
            const bool same = it->second.crc == e.crc && it->second.size == e.size;
            note("find != map_local.end() " + flag(same));
            return same;
        }
    }
    if (pack_file) {
        // A member waiting to be packed is judged by its copy in temp, since the pack does not
        // hold the new one yet.
        if (pass == 1 && map_pack_.count(e.path)) {
            const std::string temp = "temp\\" + e.path;
            if (!is_loose_file(temp)) {
                note("!is_pack_file (temp file) false");
                return false;
            }
            return file_matches(zu_, temp, e.crc, e.size);
        }
        const std::string pack = m_param.pack_name_of(e.path);
        const std::string member = e.path.substr(pack.size() + 1);
        std::uint32_t stored = 0;
        const bool found = zu_->get_file_crc(pack.c_str(), member.c_str(), &stored);
        note("m_param.is_pack_file(file) " + flag(found) + " pack_crc " + std::to_string(stored) + " fc.crc " +
             std::to_string(e.crc));
        if (found && stored == e.crc) return true;
    }
    if (is_loose_file(e.path)) {
        const bool same = file_matches(zu_, e.path, e.crc, e.size);
        // The pack is out of date but the loose copy is right, so no download is needed; the entry
        // marks the member for pack_list.
        if (same && pack_file) map_pack_.insert_or_assign(e.path, e);
        note("crc == fc.crc " + flag(same));
        return same;
    }
    note("!is_file(file) false");
    return false;
}

bool autoupdate_class::check_ori_crc() {
    step_scope s(*this, "check_ori_crc");
    status_.status = 11;
    status_.check_total = static_cast<std::uint32_t>(map_ori_.size());
    status_.check_done = 0u;
    for (const auto& [path, e] : map_ori_) {
        if (quitting()) return false;
        // Files in the update list are left to compare_crc, and deleted ones need not exist, so
        // only the remaining original files must match. The first mismatch fails the step.
        if (!map_update_.count(path) && !map_deleted_.count(path)) {
            set_status_text(path);
            if (!local_samecrc(e, path == m_param.debugfile, 1)) return false;
        }
        status_.check_done += 1u;
    }
    return true;
}

// Builds map_download_ from the server's list. Pass 0 looks at the whole list, pass 1 only at what
// pass 0 put up for download.
bool autoupdate_class::compare_crc(int pass) {
    step_scope s(*this, "compare_crc");
    status_.status = 12;
    update_log_.line("get localcrc from init/local_crc.txt");
    set_status_text("init/local_crc.txt");
    // A mini run takes the saved entries of all files, any other run only those of pack members;
    // loose files are entered below from the new list.
    const bool local_read = m_param.mini ? fill_crc(map_local_, "init/local_crc.txt") : fill_crc_pack(map_local_);
    if (!local_read) update_log_.line("not find init/local_crc.txt recompute all file crc, may be cost! ");
    set_status_text("init/now_crc.txt");
    crc_map loose;
    if (!fill_crc(loose, "init/now_crc.txt"))
        update_log_.line("not find init/now_crc.txt recompute all file crc, may be cost! ");
    for (auto& [path, e] : loose) {
        // A loose copy of a pack member (the game's own update writes them)
        // is not the member: the pack decides, and a copy that is the listed
        // file is written into its pack.
        if (m_param.is_pack_file(path)) continue;
        map_local_.insert_or_assign(path, std::move(e));
    }
    update_log_.line("server_crc num " + std::to_string(map_update_.size()) + " local_crc " +
                     std::to_string(map_local_.size()));
    const crc_map previous = std::move(map_download_);
    // The standard promises nothing about the content of a moved-from map, so it is emptied before
    // reuse.
    map_download_.clear();
    status_.check_total = static_cast<std::uint32_t>(map_update_.size());
    status_.check_done = 0u;
    for (const auto& [path, e] : map_update_) {
        status_.check_done += 1u;
        if (quitting()) return false;
        // Left to update_version. Fetched along with the rest, it would mark the update as done
        // before the other files were in place.
        if (path == "init/version.ini" || path == "init\\version.ini") {
            update_log_.line("ignore file " + path);
            continue;
        }
        if (pass == 1) {
            if (!previous.count(path)) continue;
            update_log_.line("checking has download file crc " + path);
        }
        if (m_param.checkall && path == "tallyscan.exe") {
            update_log_.line("ignore file " + path);
            continue;
        }
        set_status_text(path);
        if (!local_samecrc(e, path == m_param.debugfile, pass)) {
            map_download_.insert_or_assign(path, e);
            status_.download_size += e.size;
            // This sends the member's download to temp and later has it packed.
            if (m_param.is_pack_file(path)) map_pack_.insert_or_assign(path, e);
            if (pass == 1) update_log_.line("checking has download file crc not same " + path);
        }
        // Enters the server's values even for files still to be fetched, because updatecrc saves
        // this map once downloads and packing have succeeded. It has to come after local_samecrc,
        // which in pass 0 would otherwise find the wanted values and report a match.
        map_local_.insert_or_assign(path, e);
        status_.download_count = static_cast<std::uint32_t>(map_download_.size());
        status_.pack_members = static_cast<std::uint32_t>(map_pack_.size());
    }
    status_.download_count = static_cast<std::uint32_t>(map_download_.size());
    update_log_.line("all_num " + std::to_string(status_.download_count.get()) + " all_size " +
                     std::to_string(status_.download_size.get()));
    return true;
}

// Saves the wanted state as the local list. Done before packing, it could make the next run trust
// members that never reached their pack.
bool autoupdate_class::updatecrc() {
    step_scope s(*this, "updatecrc");
    status_.status = 16;
    update_log_.line("update local crc ");
    set_status_text("init/local_crc.txt");
    std::string text;
    for (const auto& [path, e] : map_local_) text += crc_line(e);
    return write_download_file(zu_, "init/local_crc.txt", text.data(), text.size(), update_log_);
}

// ---- fetching, packing, version ----

bool autoupdate_class::download_list(int pass) {
    step_scope s(*this, "download_list");
    status_.status = 14;
    if (map_download_.empty()) {
        update_log_.line("it is latest version, skip download!");
        return true;
    }
    update_log_.line("download files start ");
    const fetch_context ctx = fetch_ctx();
    for (const auto& [path, e] : map_download_) {
        if (quitting()) return false;
        set_status_text(path);
        status_.item_done = 0u;
        status_.item_size = e.size;
        // Pack members go under "temp\", other files straight to their place. local_samecrc,
        // pack_list and pack_file_group rely on the same prefix.
        const bool scratch = map_pack_.count(path) != 0;
        const std::string target = scratch ? "temp\\" + path : path;
        std::uint32_t found = 0;
        // When this succeeds, nothing is downloaded for the file.
        if (copy_from_patch(zu_, update_log_, found, path, target, e.crc, e.size)) {
            update_log_.line("copy_from_patch file " + path + " crc " + std::to_string(e.crc));
        } else {
            if (m_param.checkall) std::printf("    正在下载文件%s crc %u\n", path.c_str(), e.crc);
            // The second pass adds the CRC as a query, such as "?305419896". The URL then differs
            // from that of the first pass, so a cache keyed by URL does not hand back the same
            // wrong copy.
            const std::string tail = pass == 1 ? "?" + std::to_string(e.crc) : "";
            bool ok = false;
            // These two are requested under their plain name with 0 for CRC and size, so the
            // listed values are not passed on for them.
            if (path == "init\\server_a.ini" || path == "init\\server_b.ini") {
                ok = download_with_retry(ctx, m_param.ip, target, tail, path, timeout_for_size(e.size), "", "", 0, 0,
                                         false, !scratch);
            } else if (is_program_path(path) && e.size == 0) {
                // ok stays false here, so such a program ends the whole step.
                update_log_.line("refused program without a listed size " + path);
            } else {
                // CRC and size also form an ending for the request: 305419896 and 2048 give
                // ".305419896.2048".
                ok = download_with_retry(ctx, m_param.ip, target, tail, path, timeout_for_size(e.size), "",
                                         "." + std::to_string(e.crc) + "." + std::to_string(e.size), e.crc, e.size,
                                         false, !scratch);
            }
            if (!ok) return false;
        }
        status_.done_count += 1u;
        status_.done_size += e.size;
    }
    update_log_.line("download files ok " + std::to_string(status_.done_count.get()) + " " +
                     std::to_string(status_.done_size.get() / 1024) + "k");
    return true;
}

// done moves only after a part is stored, so after a failure it is the index of the first member
// in the failed part. 150 members go in parts of 64, 64 and 22; if the second fails, done is 64.
bool autoupdate_class::pack_file_group(std::uint32_t& done, const std::vector<std::string>& members,
                                       const std::string& pack) {
    done = 0;
    if (members.empty()) return true;
    // The members go to the pack library in parts of 64: each part costs one
    // index store and leaves a whole pack behind, and a quit takes effect
    // after the part under way instead of after the whole group.
    constexpr std::size_t kPerWrite = 64;
    std::vector<const char*> names;
    for (std::size_t first = 0; first < members.size(); first += kPerWrite) {
        if (quitting()) return false;
        const std::size_t n = std::min(kPerWrite, members.size() - first);
        names.clear();
        for (std::size_t i = 0; i < n; ++i) names.push_back(members[first + i].c_str());
        int count = 0;
        const bool ok = zu_->pack_insert_files(pack.c_str(), names.data(), static_cast<int>(n), "temp\\", &count);
        if (!ok) return false;
        done += static_cast<std::uint32_t>(n);
        status_.group_done = done;
    }
    // Nothing is removed until the whole group is stored, so a failure or quit keeps the copies
    // for another attempt. A loose copy left behind would pass for the member when
    // pack_not_update_file is set.
    for (const std::string& m : members) {
        platform::files::remove_file("temp\\" + m);
        if (is_loose_file(m)) {
            platform::files::set_readonly(m, false);
            platform::files::remove_file(m);
        }
    }
    return true;
}

bool autoupdate_class::pack_list() {
    step_scope s(*this, "pack_list");
    status_.status = 15;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    // Makes one group per pack, in the order in which the packs first turn up.
    for (const auto& [path, e] : map_pack_) {
        const std::string pack = m_param.pack_name_of(path);
        auto it = groups.begin();
        while (it != groups.end() && it->first != pack) ++it;
        if (it == groups.end()) {
            groups.emplace_back(pack, std::vector<std::string>{});
            // emplace_back may move the storage and invalidate the iterator, so it is taken again.
            it = groups.end() - 1;
        }
        it->second.push_back(path);
    }
    status_.pack_members = static_cast<std::uint32_t>(map_pack_.size());
    status_.pack_groups = static_cast<std::uint32_t>(groups.size());
    for (const auto& [pack, members] : groups) {
        if (quitting()) return false;
        set_status_text(pack);
        update_log_.line("pack file " + pack);
        status_.group_size = static_cast<std::uint32_t>(members.size());
        status_.group_done = 0u;
        // Every member is checked once more right before it is packed: its
        // fetched copy, or (for a member found current as a loose copy, which
        // has none) the loose copy, which then becomes the copy in temp.
        for (const std::string& m : members) {
            const crc_entry& e = map_pack_.at(m);
            const std::string temp = "temp\\" + m;
            if (file_matches(zu_, temp, e.crc, e.size)) continue;
            std::string bytes;
            // The loose file is tested on disk and then once more as the bytes in memory, so what
            // goes to temp is exactly what was verified.
            if (!file_matches(zu_, m, e.crc, e.size) || !read_whole_file(m, bytes) ||
                !check_crc_size(zu_, e.size, update_log_, e.crc, m, bytes.data(), bytes.size()) ||
                !write_download_file(zu_, temp, bytes.data(), bytes.size(), update_log_, false)) {
                set_status_text(m);
                update_log_.line("pack file error!" + pack + " " + m + " has no good copy to pack");
                return false;
            }
            update_log_.line("pack file from loose copy " + m);
        }
        std::uint32_t done = 0;
        const bool ok = pack_file_group(done, members, pack);
        status_.group_done = done;
        if (!ok) {
            if (done < members.size()) {
                // The name shown is the first member of the failed part; the one at fault may be
                // any of the up to 64 in it.
                set_status_text(members[done]);
                update_log_.line("pack file error!" + pack + " " + members[done]);
            } else {
                update_log_.line("pack file error!" + pack);
            }
            return false;
        }
        status_.packed_files += static_cast<std::uint32_t>(members.size());
    }
    return true;
}

// Copies the file from download_version byte for byte. From then on the next run sees the server's
// version as the local one, so this must follow downloads and packing.
bool autoupdate_class::update_version() {
    step_scope s(*this, "update_version");
    status_.status = 17;
    set_status_text("init/version.ini");
    std::string bytes;
    if (!read_whole_file("init/server_version.ini", bytes)) return false;
    return write_download_file(zu_, "init/version.ini", bytes.data(), bytes.size(), update_log_);
}

// Fetches the address text that the crash reporter's get_local_ip reads from the same relative
// path. An empty host switches the step off.
bool autoupdate_class::update_myip() {
    status_.status = 18;
    set_status_text("init/myip.txt");
    if (m_param.builtin.myip_host.empty()) {
        update_log_.line("update_myip skipped: no address look-up service is set");
        return false;
    }
    fetch_context ctx = fetch_ctx();
    return download_file(ctx, m_param.builtin.myip_host, "myip.php", "init/myip.txt", 3, time_query_suffix(), "", "",
                         0, 0, true);
}

// ---- launcher functions ----

int begin_autoupdate(autoupdate_class& engine, const autoupdate_param& param) {
    // The log is opened before the first line goes to it, and http_global_init runs before the
    // worker, which makes the transfers, exists.
    if (param.log) engine.log().open_append("log\\autoupdate.log");
    engine.log().raw("\n\n*************************************************\n");
    engine.log().raw("autoupdate start " + date_time_text() + "\n");
    http_global_init();
    return engine.start(param);
}

// Takes ownership: the engine must come from new, and the pointer is dead afterwards. end() has to
// return before the delete, as the worker uses the object until then. Null is accepted and gives
// 0.
int end_autoupdate(autoupdate_class* engine) {
    if (!engine) return 0;
    engine->log().raw("autoupdate ending " + date_time_text() + "\n");
    const int r = engine->end();
    engine->log().raw("autoupdate end " + date_time_text() + "\n*************************************************\n");
    delete engine;
    return r;
}

// ---- version files ----

void parse_version_text(std::string_view text, std::string& sub_version, std::int32_t& main_version) {
    // The first line is dropped and the words after it are counted: the second is the main
    // version, the sixth the sub-version. "version 7 a b c 2013-05-01" gives 7 and "2013-05-01". A
    // text that ends early leaves the outputs it did not reach unchanged, so the main version may
    // be set alone.
    const std::size_t nl = text.find('\n');
    std::istringstream in(nl == std::string_view::npos ? std::string() : std::string(text.substr(nl + 1)));
    std::string tok;
    if (!(in >> tok)) return;  // token 1
    if (!(in >> tok)) return;  // token 2: main version
    int v = 0;
    if (!parse_config_int(tok, v)) return;
    main_version = v;
    for (int i = 3; i <= 5; ++i)
        if (!(in >> tok)) return;
    if (!(in >> tok)) return;
    sub_version = tok;
}

// True means that the file could be read, not that it held either version, so callers set their
// defaults first.
bool read_version_ini(std::string& sub_version, std::int32_t& main_version, const std::string& path) {
    std::string text;
    if (!read_whole_file(path, text)) return false;
    parse_version_text(text, sub_version, main_version);
    return true;
}

// Reads the number at the start and stops at the first other character: "2013-05-01" gives 2013,
// "-7x" gives -7 and a text without digits 0. The limit is tested before each digit, which keeps
// the value below 10,000,000,000,000 and rules out overflow.
long long sub_version_number(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 1000000000000LL) v = v * 10 + (s[i++] - '0');
    return neg ? -v : v;
}

// A missing list, a missing entry or a listed size of 0 gives false, so a file is confirmed only
// by an entry that states its size.
bool listed_program_matches(zek_dll::zek_utility* zu, const std::string& path, const std::string& list) {
    std::string text;
    if (!read_whole_file(list, text)) return false;
    crc_map map;
    read_crc_list(text, map, {});
    const auto it = map.find(path);
    if (it == map.end() || it->second.size == 0) return false;
    return file_matches(zu, path, it->second.crc, it->second.size);
}

}  // namespace autoupdate
