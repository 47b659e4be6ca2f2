/*
 * Fills the launcher's settings record from ini files under init, laying each value found over a
 * default, so an absent file or key leaves the default standing. Order matters: the target read
 * from vell.ini picks the section of the server list, and that section is then used for the debug
 * file. Address overrides come first because the starting ip and the fallback server list are
 * copied from them. The path tests near the top decide which files belong in packs, using the
 * lists set here.
 */
#include "download/autoupdate/autoupdate_param.h"

#include "engine/zek/ini_file.h"

#include <cstdio>
#include <memory>

namespace autoupdate {

namespace {

std::string trim_spaces(std::string s) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    const std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// Lookups in a file that did not load report "not found", so callers need no separate check for a
// missing file.
struct ini {
    zek::ini_file file{zek::build::library};
    bool loaded = false;
    explicit ini(const std::string& path) { loaded = file.load_ini(path); }
    bool get(const std::string& section, const std::string& key, std::string& out) const {
        return loaded && file.get_ini_value(section, key, out);
    }
    bool has_section(const std::string& section) const {
        return loaded && file.find_ini_section(section) != nullptr;
    }
};

// Leaves out untouched when the key is absent or has no digits; callers preset their default in
// it.
bool config_get_int(const ini& f, const std::string& section, const std::string& key, int& out) {
    std::string v;
    return f.get(section, key, v) && parse_config_int(v, out);
}

}  // namespace

// Reading stops at the first non-digit, so "12abc" gives 12. Without a digit it returns false and
// out keeps its value.
bool parse_config_int(std::string_view t, int& out) {
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    long long v = 0;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        // Growth stops once v reaches the int maximum, so long input cannot overflow v;
        // "99999999999" stops at 9999999999 and is clamped below to 2147483647. The remaining
        // digits are still consumed.
        if (v < 0x7FFFFFFF) v = v * 10 + (t[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0) return false;
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    out = static_cast<int>(neg ? -v : v);
    return true;
}

// An excluded extension wins over the folder: with the game lists, "scene\a.map" is false and
// "scene\a.txt" is true. Comparison is case-sensitive.
bool autoupdate_param::is_pack_file(std::string_view p) const {
    for (const std::string& ext : pack_exts)
        if (p.size() >= ext.size() && p.compare(p.size() - ext.size(), ext.size(), ext) == 0) return false;
    return !pack_name_of(p).empty();
}

std::string autoupdate_param::pack_name_of(std::string_view p) const {
    // The backslash must follow the folder name directly, so "scene\x" matches "scene" but
    // "scenery\x" and "scene/x" do not.
    for (const std::string& f : pack_folders)
        if (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '\\') return f;
    return {};
}

void set_game_pack_lists(autoupdate_param& p) {
    p.pack_folders = {"addon", "guisource", "magic", "scene", "script", "shape", "skin", "sound", "music"};
    p.pack_exts = {".map"};
}

void read_launcher_config(launcher_config& c) {
    autoupdate_param& p = c.param;
    p.log = true;
    p.path = "http_ftp_update";

    // Built-in addresses: settings with defaults.
    {
        const ini a("init\\autoupdate_address.ini");
        std::string v;
        if (a.get("main", "lan", v) && !v.empty()) p.builtin.lan = v;
        if (a.get("main", "server0", v) && !v.empty()) p.builtin.servers[0] = v;
        if (a.get("main", "server1", v) && !v.empty()) p.builtin.servers[1] = v;
        if (a.get("main", "first", v) && !v.empty()) p.builtin.first = v;
        if (a.get("main", "myip", v) && !v.empty()) p.builtin.myip_host = v;
        int stall = 0;
        // Zero is accepted; a negative value keeps the default.
        if (config_get_int(a, "main", "stall_seconds", stall) && stall >= 0) p.stall_seconds = stall;
    }
    p.ip = p.builtin.lan;

    {
        const ini k("init\\kvmo.ini");
        int v = 0;
        if (config_get_int(k, "Setting", "pack_not_update_file", v)) p.pack_not_update_file = v != 0;
    }

    c.version_name.clear();
    c.target = "0";
    c.mini = "0";
    c.mobile = "0";
    {
        const ini g("init\\vell.ini");
        std::string v;
        if (g.get("main", "version_name", v) && !v.empty()) c.version_name = trim_spaces(v);
        if (g.get("main", "target", v) && !v.empty()) c.target = trim_spaces(v);
        if (g.get("main", "mini", v) && !v.empty()) c.mini = trim_spaces(v);
        if (g.get("main", "mobile", v) && !v.empty()) c.mobile = trim_spaces(v);
    }
    // A value made only of spaces passes the empty test above but trims to nothing, so the
    // defaults are restored here.
    if (c.target.empty()) c.target = "0";
    if (c.mini.empty()) c.mini = "0";
    if (c.mobile.empty()) c.mobile = "0";
    p.mini = c.mini == "1";
    if (c.mobile == "1") {
        p.mobile = true;
        p.path = "http_ftp_mobile";
    }

    c.section = c.target;
    {
        const ini s("init\\autoupdate_server.ini");
        if (s.loaded) {
            // A target without its own section shares "main".
            c.section = s.has_section(c.target) ? c.target : "main";
            std::string v;
            for (int i = 0; i < 10; ++i) {
                // Numbering must have no gaps: with ip0, ip1 and ip3 present, only the first two
                // are taken.
                if (!s.get(c.section, "ip" + std::to_string(i), v)) break;
                p.servers.push_back(v);
            }
            if (s.get(c.section, "CDN", v)) p.cdn = v;
            static const char* const keys[8] = {"html_regist", "html_pay",   "html_forum", "html_web",
                                                "html_gm",     "html_patch", "html_navi",  "html_download"};
            for (int i = 0; i < 8; ++i) {
                if (!s.get(c.section, keys[i], v)) continue;
                c.web[static_cast<size_t>(i)] = v;
                // In the shared section the target is appended to tell targets apart: "reg/" with
                // target "5" becomes "reg/5".
                if (i == 0 && c.section == "main") c.web[0] += c.target;
            }
        }
    }
    if (p.servers.empty()) p.servers.assign(p.builtin.servers.begin(), p.builtin.servers.end());
    set_game_pack_lists(p);

    {
        const ini d("init\\autoupdate_debug.ini");
        int console = 0;
        if (config_get_int(d, c.section, "console", console) && console == 1) {
            c.console = true;
            std::printf("version_name %s target %s cur_section %s\n", c.version_name.c_str(), c.target.c_str(),
                        c.section.c_str());
        }
        std::string v;
        if (d.get(c.section, "debugfile", v)) p.debugfile = v;
    }
}

// The files are read once, on the first call; later calls return the same modifiable record, so
// changes made through the reference are seen by every caller.
launcher_config& load_launcher_config() {
    static launcher_config* config = [] {
        static launcher_config c;
        read_launcher_config(c);
        return &c;
    }();
    return *config;
}

}  // namespace autoupdate
