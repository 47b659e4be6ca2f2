#pragma once
// Glyph pages: each glyph the game rasterised lives in a cell of a 512 x 512
// alpha texture shared by all glyphs of its font, so a line of text is quads
// of one texture. Idle cells are reused; a full page opens the next one.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/gfx/glrecords.h"
#include "renderer/texture.h"

namespace lumrend {

struct font_entry {
    int gw = 0;  // glyph box: width + bold
    int gh = 0;
};

struct glyph_slot {
    int_rect rect;
    uint32_t last_use = 0;
};

struct glyph_page {
    int id = 0;  // font + 1000 * k for the font's k-th page
    int font = 0;
    font_entry entry;
    texture_gl* tex = nullptr;
    std::vector<glyph_slot> cells;
    std::vector<int> free_cells;  // a stack of cell indices
    std::unordered_map<int, int> glyphs;  // code -> cell index
    uint32_t last_use = 0;
};

constexpr int k_glyph_page_size = 512;
constexpr int k_outline_bit = 0x10000000;

// Cell size of a font's pages: width gw + 2 rounded up to 4, plus 4;
// height gh + gh / 4 + 1.
void glyph_cell_size(const font_entry& f, int* w, int* h);

// Registers a font once; later calls for the same id change nothing.
void regist_font(int font, int bold, int width, int height);
// The font's entry, or font 0's with a message, or null.
const font_entry* get_font(int font);
// The page under the id, made when missing; null for an unknown font or
// when its texture cannot be made.
glyph_page* get_glyph_page(int font, int page_id);

struct glyph_hit {
    glyph_page* page = nullptr;
    glyph_slot* cell = nullptr;
};
glyph_hit find_glyph(int font, int code);
glyph_hit alloc_glyph(int font, int code);

// The game's glyph callbacks (set once at start-up).
void set_glyph_callbacks(render_glyph_fn render, free_buffer_fn free_fn);
// One glyph: uploaded into its cell on a miss, then queued as a glyph quad.
// -1 when nothing could be drawn.
int draw_glyph(int font, int code, const objStruct* glyph, bool outline, uint32_t colour);

// Glyphs uploaded since the counter was last zeroed (the "font" create count).
int glyphs_uploaded();
void reset_glyphs_uploaded();
int glyph_pages_alive();
int glyph_cells_alive();
// Idle cells go back to their page's free stack.
void evict_glyphs(uint32_t now, int idle_seconds);
// Every page with its texture and cells.
void close_glyph_pages();
// Forgets the registered fonts too (tests only: fonts live for the process).
void reset_fonts();

}  // namespace lumrend
