/*
 * Turns a font and a character code into a textured quad. draw_glyph searches the font's pages; on
 * a miss it takes a free cell, has the game rasterise the glyph and uploads it, and then queues
 * the quad. Pages are made on demand from the registered font size, and every hit stamps its cell
 * with the frame time. The texture cache works through hooks installed at the first page request
 * and uses those stamps to take back idle cells. All state is static and unlocked, so calls must
 * not overlap.
 */
#include "renderer/glyph.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "renderer/graph.h"
#include "renderer/image.h"
#include "renderer/os.h"
#include "renderer/render.h"

namespace lumrend {

namespace {

std::unordered_map<int, font_entry>& fonts() {
    static std::unordered_map<int, font_entry> f;
    return f;
}
// Pages of all fonts by id. Font ids need to stay below 1000 to keep them apart: the second page
// of font 1 has id 1001.
std::unordered_map<int, glyph_page*>& pages() {
    static std::unordered_map<int, glyph_page*> p;
    return p;
}

render_glyph_fn g_render = nullptr;
free_buffer_fn g_free = nullptr;
int g_uploaded = 0;
// Cells of all living pages, free or taken: a page adds its cells when made and delete_page
// subtracts them.
int g_cells = 0;

// The cache reaches the pages through its hooks.
void hook_into_cache() {
    static bool done = false;
    if (done) return;
    done = true;
    graph::glyph_hooks& h = get_graph().glyphs();
    h.evict = evict_glyphs;
    h.close = close_glyph_pages;
    h.pages = glyph_pages_alive;
    h.cells = glyph_cells_alive;
}

void delete_page(glyph_page* p) {
    g_cells -= static_cast<int>(p->cells.size());
    // The texture goes through destroy_texture and not plain delete, since queued quads may still
    // refer to it.
    destroy_texture(p->tex);
    delete p;
}

}  // namespace

// For a 16 x 16 box the width is 21 / 4 * 4 + 4 = 24 and the height 16 + 4 + 1 = 21, so a page
// holds 21 columns by 24 rows, 504 cells.
void glyph_cell_size(const font_entry& f, int* w, int* h) {
    *w = (f.gw + 2 + 3) / 4 * 4 + 4;
    *h = f.gh + f.gh / 4 + 1;
}

void regist_font(int font, int bold, int width, int height) {
    fonts().try_emplace(font, font_entry{width + bold, height + bold});
}

const font_entry* get_font(int font) {
    auto it = fonts().find(font);
    if (it != fonts().end()) return &it->second;
    print_message("font get_font not find font %d\n", font);
    it = fonts().find(0);
    return it == fonts().end() ? nullptr : &it->second;
}

glyph_page* get_glyph_page(int font, int page_id) {
    hook_into_cache();
    const auto found = pages().find(page_id);
    if (found != pages().end()) return found->second;
    const font_entry* f = get_font(font);
    if (!f || f->gw <= 0 || f->gh <= 0) return nullptr;
    int cw = 0, ch = 0;
    glyph_cell_size(*f, &cw, &ch);
    const int cols = k_glyph_page_size / cw, rows = k_glyph_page_size / ch;
    if (cols <= 0 || rows <= 0) return nullptr;
    window_render_gl* r = current_renderer();
    auto* tex = static_cast<texture_gl*>(r ? r->new_texture() : new texture_gl);
    if (!tex->create_blank(k_glyph_page_size, k_glyph_page_size, 4, 0)) {
        delete tex;
        return nullptr;
    }
    auto* p = new glyph_page;
    p->id = page_id;
    p->font = font;
    // The page keeps a copy of the entry its cells were laid out from. An unregistered font gets
    // font 0's size, and registering it later does not change pages it already has.
    p->entry = *f;
    p->tex = tex;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) p->cells.push_back({{x * cw, y * ch, x * cw + cw, y * ch + ch}, 0});
    // A stack of the cells in row-major order: the last cell comes first.
    for (int i = 0; i < static_cast<int>(p->cells.size()); ++i) p->free_cells.push_back(i);
    g_cells += static_cast<int>(p->cells.size());
    p->last_use = frame_time();
    pages()[page_id] = p;
    return p;
}

// Walks the font's pages in the order alloc_glyph fills them and stops at the first with a free
// cell. A full page without the code leads to the next, which is made if missing and has free
// cells, so the loop ends. If eviction opened a cell on an earlier page, a glyph on a later one
// counts as a miss and is uploaded again.
glyph_hit find_glyph(int font, int code) {
    for (int k = 0;; ++k) {
        glyph_page* p = get_glyph_page(font, font + 1000 * k);
        if (!p) return {};
        const auto it = p->glyphs.find(code);
        if (it != p->glyphs.end()) {
            glyph_slot& cell = p->cells[static_cast<size_t>(it->second)];
            p->last_use = cell.last_use = frame_time();
            return {p, &cell};
        }
        if (!p->free_cells.empty()) return {};
    }
}

// Call only after find_glyph has missed: that search covered the page chosen here, so the code
// cannot already own a cell on it. The returned pointer stays valid while the page lives, because
// cells never grows after the page is made.
glyph_hit alloc_glyph(int font, int code) {
    for (int k = 0;; ++k) {
        glyph_page* p = get_glyph_page(font, font + 1000 * k);
        if (!p) return {};
        if (p->free_cells.empty()) continue;
        const int i = p->free_cells.back();
        p->free_cells.pop_back();
        p->glyphs[code] = i;
        glyph_slot& cell = p->cells[static_cast<size_t>(i)];
        p->last_use = cell.last_use = frame_time();
        return {p, &cell};
    }
}

void set_glyph_callbacks(render_glyph_fn render, free_buffer_fn free_fn) {
    g_render = render;
    g_free = free_fn;
}

int draw_glyph(int font, int code, const objStruct* glyph, bool outline, uint32_t colour) {
    if (!glyph) return -1;
    glyph_hit hit = find_glyph(font, code);
    if (!hit.cell) {
        hit = alloc_glyph(font, code);
        if (!hit.cell) return -1;
        ++g_uploaded;
        imageStruct img{};
        if (g_render) g_render(glyph, outline, &img);
        // A glyph larger than its cell is cut to it: the rest would land in
        // the neighbouring cells.
        const int cw = hit.cell->rect.width(), ch = hit.cell->rect.height();
        const int w = std::min(img.width, cw), h = std::min(img.height, ch);
        if (img.data && w > 0 && h > 0) {
            // Rows start 4-byte aligned in the copy the texture reads.
            const int padded = (w + 3) / 4 * 4;
            image_buffer* copy = row_copy(img.data, w, h, img.width, 1, padded);
            if (copy) {
                copy->format_type = 4;
                hit.page->tex->update_rect(hit.cell->rect.x1, hit.cell->rect.y1, *copy, nullptr);
                delete copy;
            }
        }
        if (g_free && img.data) g_free(img.data);
    }
    window_render_gl* r = current_renderer();
    if (!r) return -1;
    const int cw = hit.cell->rect.width(), ch = hit.cell->rect.height();
    // The quad takes the size the game asks for, limited to the cell so that it shows no
    // neighbouring glyph.
    r->glyph_quad(glyph->x, glyph->y, std::min(glyph->w, cw), std::min(glyph->h, ch), hit.cell->rect.x1,
                  hit.cell->rect.y1, hit.page->tex, colour);
    return 0;
}

int glyphs_uploaded() { return g_uploaded; }
void reset_glyphs_uploaded() { g_uploaded = 0; }
int glyph_pages_alive() { return static_cast<int>(pages().size()); }
int glyph_cells_alive() { return g_cells; }

// Only cells are taken back here; the pages and their textures stay until close_glyph_pages.
void evict_glyphs(uint32_t now, int idle_seconds) {
    for (auto& [id, p] : pages()) {
        for (auto it = p->glyphs.begin(); it != p->glyphs.end();) {
            const glyph_slot& cell = p->cells[static_cast<size_t>(it->second)];
            if (static_cast<int64_t>((now - cell.last_use) / 1000) > idle_seconds) {
                // Pushed on top of the stack, so this cell is the next one its page hands out.
                p->free_cells.push_back(it->second);
                it = p->glyphs.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void close_glyph_pages() {
    for (auto& [id, p] : pages()) delete_page(p);
    pages().clear();
}

void reset_fonts() { fonts().clear(); }

}  // namespace lumrend
