#pragma once
// Path, file and string helpers shared by the game's builds of the pack
// library and of the update engine. Paths are byte strings with '/' as the
// separator ('\' is accepted where noted); failures come back as results.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Creates every missing folder on the way to a file ('\' counts as '/').
// 0 on success (also when the path has no folder part), -1 when a folder
// cannot be made (a part exists as a file, no rights, an empty part).
int make_parent_dirs(const std::string& file_path);
// The same for a folder path: its last part is made too.
int make_dir_chain(const std::string& folder_path);

// The current folder followed by "/"; empty when it cannot be read.
std::string current_dir_slash();

// Copies source to destination (parents made, destination truncated).
bool file_copy(const std::string& destination, const std::string& source);

// Replaces every occurrence of from with to, left to right; inserted text is
// never searched again. An empty from changes nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// Sets text to the whole content of an open file (read from its start).
// False when the file's length cannot be found or the read comes up short
// (text then holds what was read).
bool read_file_to_string(std::string& text, std::FILE* file);

// Lowers every byte with the C library's tolower.
void to_lower(std::string& text);

struct rect_i {
    std::int32_t left, top, width, height;
};
struct point_i {
    std::int32_t x, y;
};
// left <= x < left + width and top <= y < top + height.
bool rect_contains(const rect_i& rect, const point_i& point);
