// The registry value kept in an ini file of the user's config folder.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sstream>
#include <vector>

namespace platform {

namespace {

constexpr const char* kSection = "[SOFTWARE\\vell]";

// A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and HOME is tried next. An empty
// result means no usable folder, which callers must check.
std::string config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/vell";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.config/vell";
    return std::string();
}

bool make_dirs(const std::string& dir) {
    if (dir.empty()) return false;
    std::string cur;
    size_t pos = 0;
    // Creates each level from the top: "/a/b" makes "/a", then "/a/b". Searching from pos + 1
    // skips the leading slash, and the last round takes the whole path because pos is then npos.
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        cur = dir.substr(0, pos);
        if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    // EEXIST is also reported for a plain file, so the final path is checked to be a folder.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_file(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Accepts files with Windows line ends; registry_text_set then writes them back with plain
        // newlines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Index of the value line `name` in our section, -1 when missing; `end` gets
// the line after the section's last line (or -1 when there is no section).
int find_value(const std::vector<std::string>& lines, const std::string& name, int* section_end) {
    int in_section = 0, found = -1;
    *section_end = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = trim(lines[i]);
        if (!t.empty() && t.front() == '[') {
            in_section = t == kSection ? 1 : 0;
            if (in_section) *section_end = static_cast<int>(i) + 1;
            continue;
        }
        if (!in_section) continue;
        // Blank lines do not move the end, so a new value lands before the gap that precedes the
        // next section. With the header at 0, a value at 1 and a blank at 2, the end is 2.
        if (!t.empty()) *section_end = static_cast<int>(i) + 1;
        size_t eq = t.find('=');
        // The first of several equal names wins, but the scan goes on because the section's end is
        // still needed.
        if (eq != std::string::npos && trim(t.substr(0, eq)) == name && found < 0) found = static_cast<int>(i);
    }
    return found;
}

}  // namespace

bool registry_text_has_key(const std::string& text) {
    int end = -1;
    // Only the section end matters here; the empty name is a filler and its result is ignored.
    find_value(split_lines(text), "", &end);
    return end >= 0;
}

bool registry_text_get(const std::string& text, const std::string& name, std::string* value) {
    std::vector<std::string> lines = split_lines(text);
    int end = -1;
    int at = find_value(lines, name, &end);
    if (at < 0) return false;
    // The value keeps its blanks: only the one after "=" belongs to the syntax.
    const std::string& line = lines[static_cast<size_t>(at)];
    // The split is at the first "=", so a value may contain more of them: "a = b=c" gives "b=c".
    std::string v = line.substr(line.find('=') + 1);
    if (!v.empty() && v.front() == ' ') v.erase(0, 1);
    if (value) *value = v;
    return true;
}

// Works on text alone and leaves *out untouched unless it returns 0. The result is 87 for a name
// or value that could not be read back from one line, and 2 when the section is missing.
int registry_text_set(const std::string& text, const std::string& name, const std::string& value, std::string* out) {
    if (name.empty() || name.find_first_of("=[]\r\n") != std::string::npos || trim(name) != name) return 87;
    if (value.find_first_of("\r\n") != std::string::npos) return 87;
    std::vector<std::string> lines = split_lines(text);
    int end = -1;
    int at = find_value(lines, name, &end);
    if (end < 0) return 2;
    std::string line = name + " = " + value;
    // An existing line is replaced where it stands, so the order of the other lines is kept.
    if (at >= 0) lines[static_cast<size_t>(at)] = line;
    else lines.insert(lines.begin() + end, line);
    out->clear();
    for (const std::string& l : lines) *out += l + "\n";
    return 0;
}

std::string registry_file() {
    std::string dir = config_dir();
    return dir.empty() ? std::string() : dir + "/registry.ini";
}

// Returns 0 when the file is writable and has the section, 2 when the file or section is missing,
// and 5 when access fails. Existence is tested first to tell a missing file from a protected one.
int registry_open_key() {
    std::string path = registry_file();
    if (path.empty()) return 2;
    if (access(path.c_str(), F_OK) != 0) return 2;
    if (access(path.c_str(), W_OK) != 0) return 5;
    std::string text;
    if (!read_file(path, &text)) return 5;
    return registry_text_has_key(text) ? 0 : 2;
}

int registry_create_key() {
    std::string path = registry_file();
    if (path.empty() || !make_dirs(config_dir())) return 5;
    std::string text;
    // Calling this again is harmless, as an existing section leaves the file untouched. Otherwise
    // the header is appended and other sections stay as they are.
    if (read_file(path, &text) && registry_text_has_key(text)) return 0;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return 5;
    // Without this newline the header would be glued to an unfinished last line and not be
    // recognised.
    if (!text.empty() && text.back() != '\n') out << "\n";
    out << kSection << "\n";
    return out ? 0 : 5;
}

int registry_set_string(const std::string& name, const std::string& value) {
    std::string path = registry_file();
    if (path.empty()) return 2;
    std::string text, updated;
    // The file and its section must exist already, so registry_create_key has to come first; this
    // function does not create them.
    if (!read_file(path, &text)) return 2;
    int rc = registry_text_set(text, name, value, &updated);
    if (rc != 0) return rc;
    // Written beside the file and renamed, so a failed write never loses the old one.
    std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return 5;
        out << updated;
        // Flushing brings buffered write errors to light before the old file is replaced.
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            return 5;
        }
    }
    // The temporary file is in the same folder, so the rename stays within one file system and
    // swaps the content in one step.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return 5;
    }
    return 0;
}

// False covers a missing file, section or name alike; a value that is present but empty gives
// true.
bool registry_get_string(const std::string& name, std::string* value) {
    std::string path = registry_file();
    std::string text;
    if (path.empty() || !read_file(path, &text)) return false;
    return registry_text_get(text, name, value);
}

}  // namespace platform
