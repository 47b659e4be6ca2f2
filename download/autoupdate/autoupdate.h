#pragma once
// The update engine: brings an installation (the current folder) to the
// server's version on a thread of its own. A user interface starts it with a
// settings record, copies its status block under the engine's lock, gives the
// go-ahead when it waits, and ends it.
#include "download/autoupdate/autoupdate_param.h"
#include "download/autoupdate/crc_list.h"
#include "download/autoupdate/fetch.h"
#include "download/autoupdate/update_log.h"
#include "engine/zek/file/crc.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zek_dll {
inline namespace library_build {
class zek_utility;
}
}  // namespace zek_dll

// The pack library's utility object, set by whoever loads the library.
extern zek_dll::zek_utility* g_zu;

namespace autoupdate {

// A number of the status block: written by the update thread, read by the
// user interface's copies without the lock.
template <class T>
class status_number {
public:
    status_number(T v = T{}) : v_(v) {}
    status_number(const status_number& o) : v_(o.get()) {}
    status_number& operator=(const status_number& o) {
        set(o.get());
        return *this;
    }
    status_number& operator=(T v) {
        set(v);
        return *this;
    }
    operator T() const { return get(); }
    T get() const { return v_.load(std::memory_order_relaxed); }
    void set(T v) { v_.store(v, std::memory_order_relaxed); }
    status_number& operator+=(T d) {
        v_.fetch_add(d, std::memory_order_relaxed);
        return *this;
    }
    std::atomic<T>& atom() { return v_; }

private:
    std::atomic<T> v_;
};

struct autoupdate_status {
    status_number<std::int32_t> status;
    status_number<std::int32_t> server_version;
    status_number<std::int32_t> local_version;
    std::string server_sub_version;
    std::string local_sub_version;
    std::string item;
    status_number<std::uint32_t> crc_files, crc_total, download_size, download_count, item_size, done_size,
        done_count, item_done, check_total, check_done, pack_groups, packed_files, pack_members, reserved,
        group_size, group_done;
    status_number<bool> m_error;

    void assign(const autoupdate_status& o) { *this = o; }

    static const char* step_name(int status);
    std::string step_name() const { return step_name(status); }
    int total_percent() const;
    int file_percent() const;
};

class autoupdate_class : public zek::zek_i_crc_callback {
public:
    explicit autoupdate_class(zek_dll::zek_utility* zu = g_zu);
    // Ends a thread that still runs (quit and join) before anything is freed.
    virtual ~autoupdate_class();
    autoupdate_class(const autoupdate_class&) = delete;
    autoupdate_class& operator=(const autoupdate_class&) = delete;

    int on_crc_file(const char* path) override;
    virtual void set_status_text(const std::string& text);

    // Copies the settings and starts the update thread (once). 0.
    int start(const autoupdate_param& param);
    // Asks every step, wait and transfer to stop.
    void quit();
    // quit, then waits for the thread: a running transfer is aborted at once
    // and every wait polls the flag, so the join is short. 0.
    int end();

    std::string get_status_text();
    // The status block, copied under the lock.
    autoupdate_status copy_status();
    // The go-ahead for the waits at steps 1 and 13.
    void set_download_cmd() { download_cmd_.store(true); }
    bool run_ended() const { return run_ended_.load(); }
    // Waits until the run has ended; false on time-out.
    bool wait_run_ended(std::uint32_t ms);

    bool wait_download_cmd(int step);
    // The failure message of the current step.
    std::string error_text();

    update_log& log() { return update_log_; }
    // The settings as the run uses them (the run changes ip): read it from
    // the update thread or once the run has ended.
    const autoupdate_param& param() const { return m_param; }

    // The run and its steps (run on the update thread). The ones a reduced
    // build of the engine does differently (the game program's, which has
    // no pack writer and never replaces its own program) are virtual.
    virtual bool run_thread();
    bool download_first();
    bool select_ip();
    virtual bool check_pack();
    virtual bool check_pack_crc();
    bool find_dump_log();
    void delete_dump_log();
    bool download_version();
    bool check_main_version();
    bool download_crc();
    virtual bool update_local_crc();
    bool check_ori_crc();
    virtual bool compare_crc(int pass);
    virtual bool local_samecrc(const crc_entry& e, bool trace, int pass);
    virtual bool download_list(int pass);
    virtual bool pack_list();
    bool pack_file_group(std::uint32_t& done, const std::vector<std::string>& members, const std::string& pack);
    bool updatecrc();
    bool update_version();
    bool update_myip();
    bool ping_ip_or_download(std::uint32_t& ms, const std::string& base, const std::string& host);

    // Reads a CRC list into a map (logging each line it refuses); false when
    // the file cannot be read.
    bool fill_crc(crc_map& map, const std::string& path);
    bool fill_crc_pack(crc_map& map);

    static void thread_main(void* self);

protected:
    autoupdate_status status_;
    autoupdate_param m_param;
    zek_dll::zek_utility* zu_;
    crc_map map_download_, map_local_, map_update_, map_ori_, map_deleted_, map_pack_;

    bool quitting() const { return quit_flag_.load(std::memory_order_relaxed); }
    // The fetch settings of this engine's transfers.
    virtual fetch_context fetch_ctx();
    // Between two steps: the status text is cleared; false once quit was asked.
    bool next_step();
    // The opening of every run: the first-stage files from the CDN (or the
    // first built-in server), then up to three tries at choosing the update
    // server. False when the run must end; the chosen address is logged.
    bool choose_server();

private:
    friend struct step_scope;
    void run_thread_outer();
    void set_versions(bool server, const std::string& sub, std::int32_t main);
    bool fetch_list(const std::string& remote, const std::string& middle, const std::string& local);

    platform::thread_handle* thread_ = nullptr;
    std::atomic<bool> run_ended_{false};
    platform::critical_section lock_;
    update_log update_log_;
    std::atomic<bool> download_cmd_{false};
    std::atomic<bool> quit_flag_{false};
    std::string last_item_;
    std::int32_t error_no_ = 0;
};

// Opens the log (when the settings ask for it), writes the banner and starts
// the engine. 0.
int begin_autoupdate(autoupdate_class& engine, const autoupdate_param& param);
// Ends and destroys the engine. The caller releases the pack library after.
int end_autoupdate(autoupdate_class* engine);

// Reads a version file: after the first line, token 2 is the main version and
// token 6 the sub-version stamp. True when the file could be opened; missing
// tokens leave the outputs as they were.
bool read_version_ini(std::string& sub_version, std::int32_t& main_version, const std::string& path);
void parse_version_text(std::string_view text, std::string& sub_version, std::int32_t& main_version);

// Decimal value of a sub-version text (leading blanks, sign, digits; 0 when
// there are none).
long long sub_version_number(const std::string& s);

// A program or library of the installation may be run only when the recorded
// list (init/local_crc.txt after a completed run) names it with a non-zero
// size and the file on disk has exactly that size and CRC-32.
bool listed_program_matches(zek_dll::zek_utility* zu, const std::string& path,
                            const std::string& list = "init/local_crc.txt");

}  // namespace autoupdate
