#pragma once
// The update engine's settings record and the launcher's configuration
// files under init/.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace autoupdate {

// Addresses the engine uses when the configuration names none. They are
// settings (init\autoupdate_address.ini, section "main", keys "lan",
// "server0", "server1", "first", "myip"); the values below are the defaults.
struct builtin_addresses {
    std::string lan = "http://lan-update.vellmar.example/http_ftp_update";
    std::array<std::string, 2> servers = {"update1.vellmar.example", "update2.vellmar.example"};
    std::string first = "http://cdn.vellmar.example/first";
    std::string myip_host = "http://www.vellmar.example";
};

struct autoupdate_param {
    bool pack_not_update_file = false;
    bool log = false;
    bool checkall = false;
    bool mini = false;
    bool mobile = false;
    std::string path;       // appended to every server entry
    std::string ip;         // base address of all fetches
    std::string cdn;        // first-stage base address
    std::string debugaddr;  // reserved: read by nothing yet
    std::string debugfile;  // comparisons of this path are traced
    std::string reserved;
    std::vector<std::string> servers;
    std::vector<std::string> pack_folders;
    std::vector<std::string> pack_exts;

    // Not part of the record's files: guards and fallbacks of this build.
    builtin_addresses builtin;
    int stall_seconds = 30;  // a transfer that receives nothing this long fails

    void assign(const autoupdate_param& o) { *this = o; }

    // Not ending with one of pack_exts, and beginning with a pack folder and
    // a backslash (byte for byte).
    bool is_pack_file(std::string_view path) const;
    // The first pack folder that, with a backslash, begins the path; "" if none.
    std::string pack_name_of(std::string_view path) const;
};

// What the launcher's configuration files give besides the settings.
struct launcher_config {
    autoupdate_param param;
    std::array<std::string, 8> web;  // html_regist .. html_download
    std::string version_name;
    std::string target = "0";
    std::string mini = "0";
    std::string mobile = "0";
    std::string section;  // the section of autoupdate_server.ini used
    bool console = false;
};

// Reads init\kvmo.ini, init\vell.ini, init\autoupdate_server.ini,
// init\autoupdate_address.ini and init\autoupdate_debug.ini of the current
// folder into a fresh record.
void read_launcher_config(launcher_config& out);

// The process-wide record: read on the first call, the same record after.
launcher_config& load_launcher_config();

// The pack folders and the loose endings of this game.
void set_game_pack_lists(autoupdate_param& p);

// A key's value read as a decimal integer (leading blanks, optional sign,
// trailing text ignored); false when there is no number.
bool parse_config_int(std::string_view text, int& out);

}  // namespace autoupdate
