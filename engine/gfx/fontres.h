#pragma once
// The font registry: fonts by id (made from file name, pixel size, weight
// and edge width), the three default fonts, the one-entry lookup cache and
// the glyph cache housekeeping. Main thread only.
#include <cstdint>

#include "engine/gfx/gxfont.h"

namespace gfx {

extern const char kDefaultFontFile[];  // "font/fzy4k.ttf"

// h = h x 31 + each byte taken as signed (a null text hashes to 0).
int32_t hash_string(const char* text);
// Never negative; equal inputs give equal ids. The edge width itself is
// mixed in, so fonts that differ only in their edge never share an id.
int32_t font_id(const char* file, int size, int weight, int edge);

// Trace hook of init_font (memory checkpoint and trace line with the text).
using FontTraceHook = void (*)(const char* text);
void set_font_trace_hook(FontTraceHook hook);

// Creates the default fonts: size 16, 13 and 14 of kDefaultFontFile.
void init_font();
// The font's id (0 when neither the file nor the default file gives a face).
int create_font(const char* file, int size, int weight, int edge);
// The registered font, or the default font for any other id. With no
// default font either, a font that draws nothing and measures 0.
FontRecord* find_font(int id);
FontRecord* get_default_font();
int default_font_id();        // size 14
int large_default_font_id();  // size 16
int small_default_font_id();  // size 13

// Clears the glyph cache of every font holding 1024 glyphs or more.
void trim_font_caches();
void get_font_cache_count(int* fonts, int* glyphs);
// Frees every font, face and file; the registry starts over.
void release_fonts();

}  // namespace gfx
