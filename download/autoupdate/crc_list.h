#pragma once
// CRC lists: text lines of "path crc size" (blank-separated, CR LF or LF),
// the path relative to the program folder with backslashes as separators.
// Paths come from the update server, so every reader refuses names that
// would leave the installation.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace autoupdate {

struct crc_entry {
    std::string path;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
};

// Keyed by the path, compared byte for byte.
using crc_map = std::unordered_map<std::string, crc_entry>;

// True for a relative path that stays inside the installation: not empty, no
// NUL or control byte, no leading separator, no drive letter or other ':',
// and no ".." level (either separator).
bool is_safe_path(std::string_view path);

// One line (without its line end; a trailing CR is ignored): the path, then
// two unsigned 32-bit decimals. Extra fields after the size are ignored.
bool parse_crc_line(std::string_view line, crc_entry& out);

enum class line_fault { unreadable, unsafe_path };

// Every line of the text: readable lines with a safe path go into the map (a
// later line replaces an earlier one of the same path) when keep is empty or
// gives true; other lines are handed to on_bad. Gives the entries stored.
std::size_t read_crc_list(std::string_view text, crc_map& map,
                          const std::function<void(std::string_view line, line_fault)>& on_bad,
                          const std::function<bool(const crc_entry&)>& keep = {});

// The line the engine writes for an entry: "path crc size\r\n".
std::string crc_line(const crc_entry& e);

}  // namespace autoupdate
