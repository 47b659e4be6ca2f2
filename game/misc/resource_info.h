#pragma once
// Registries of the micro-client: resources it may not have yet, read from
// three text files of the program folder.
//   "init/shape.ini"    pairs of numbers: figure shape number -> the shape drawn
//   "init/jpg_info.ini" lines "path width height": sizes of JPEG pictures
//   "init/zgp_info.ini" lines "path directions frames width height key_x key_y"
// Keys keep the case and separators of the file; a lookup turns the asked
// path's backslashes into "/" and compares exactly. Loaded once on the main
// thread; records stay valid for the rest of the run. Lookups share one
// scratch text and are not re-entrant.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct jpg_info {
    int32_t width;
    int32_t height;
    int32_t fill;  // always -1 (its low 16 bits are the placeholder's RGB565 colour)
};

// The first twelve bytes of a zgp header, then four bytes left zero.
struct zgp_info {
    uint16_t directions;
    uint16_t frames;
    uint16_t width;
    uint16_t height;
    int16_t key_x;
    int16_t key_y;
    uint8_t rest[4];
};
static_assert(sizeof(zgp_info) == 16);

using shape_table = std::unordered_map<int32_t, int32_t>;
using jpg_table = std::unordered_map<std::string, jpg_info>;
using zgp_table = std::unordered_map<std::string, zgp_info>;

// The readers of the three texts (the loaders below give them the files);
// entries are added to what the table holds. Each returns the pairs or lines taken.
int parse_shape_text(std::string_view text, shape_table& table);
int parse_jpg_text(std::string_view text, jpg_table& table);
int parse_zgp_text(std::string_view text, zgp_table& table);

// Reads "init/shape.ini" (missing: no pairs), then maps 0 to 0 in every case.
void load_shape_ini();
int32_t substitute_shape_id(int32_t id);
// Read "init/jpg_info.ini" / "init/zgp_info.ini"; false when it cannot be
// opened. Print "init_jpg_info %d\n" / "init_zgp_info %d\n" with the count.
bool init_jpg_info();
bool init_zgp_info();

const jpg_info* find_jpg_info(const char* path);
// find_jpg_info of "folder/path"; null when that text would not fit 127 characters.
const jpg_info* get_jpg_info(const char* folder, const char* path);
const zgp_info* find_zgp_info(const char* path);

// "default_<name>" in one shared 256-byte buffer that the next call
// overwrites; null for a name of 248 characters or more.
const char* default_resource_name(const char* name);

// Empties the three tables (tests).
void reset_resource_registries();
