#pragma once
// The ini reader shared by all four programs.
//
// Syntax (stricter than common readers):
//   [name]            section header: '[' first and ']' last on the line
//   key = value ; c   the key and "=" are separate words; the value starts
//                     one character after "=" and runs to ';' or the line end
// Lines shorter than 3 bytes are ignored; lines before the first header
// belong to section "main"; an empty value makes the whole file unreadable.
// Names, keys and values are byte strings compared exactly.
#include "engine/zek/build.h"

#include <string>
#include <string_view>
#include <vector>

namespace zek {

struct ini_entry {
    std::string key;
    std::string value;
    std::string comment;  // kept, never used
};

struct ini_section {
    std::string name;
    std::vector<ini_entry> entries;
};

class ini_file {
public:
    // The library build reads text whose CR LF line ends were turned into LF
    // before anything else; the game build strips one CR at the end of a
    // line after the length test. Both are handled here from the raw bytes.
    explicit ini_file(build kind = build::library);

    // Reads the file at path; false when it does not open or a line has an
    // empty value.
    bool load_ini(const std::string& path);
    // Same rules over bytes already in memory.
    bool load_text(std::string_view text);

    const ini_section* find_ini_section(std::string_view name) const;
    static const ini_entry* find_ini_value(const ini_section& section, std::string_view key);
    bool get_ini_value(std::string_view section, std::string_view key, std::string& out) const;

    const std::vector<ini_section>& sections() const { return sections_; }
    const std::string& path() const { return path_; }

private:
    enum class body_end { eof, header, failed };
    body_end read_body(std::string_view& text, ini_section& current, std::string& header);

    ini_rules rules_;
    std::string path_;
    std::vector<ini_section> sections_;
};

// One-shot lookup: loads path, finds section/key and copies the value into
// out (at most size - 1 bytes, always terminated; the game build pads the
// rest of out with NUL bytes). False, with out untouched, when the file does
// not open, fails to parse, lacks the section or key, or size < 1.
bool read_ini(const char* path, const char* section, const char* key, char* out, int size, build kind = build::library);

}  // namespace zek
