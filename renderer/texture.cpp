/*
 * Creates and fills OpenGL textures and packs small images into shared atlas pages. upload_image
 * picks a row of k_formats for an image and hands its pixels to init_data; create_blank reaches
 * init_data with a buffer of its own. For an atlas, find_atlas_page looks for room, new_atlas_page
 * makes a page when there is none, and alloc_atlas_slot then cuts a cell from it, whose pixels
 * update_rect can write. The counters, the largest size and the group list are shared by the whole
 * process, and the GL calls need a current context.
 */
#include "renderer/texture.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "renderer/image.h"
#include "renderer/os.h"

namespace lumrend {

namespace {

// Indexed by the format type. Rows 0 to 3 filter linearly and rows 4 to 7 use nearest filtering,
// so two types can share a pixel layout and differ only in filter and suffix. The row order is
// fixed by format_for_bytes and by upload_image, which use the indices as plain numbers.
const texture_format k_formats[k_format_count] = {
    {32, GL_RGBA, nullptr, false},
    {24, GL_RGB, nullptr, false},
    {8, GL_ALPHA, nullptr, false},
    {16, GL_LUMINANCE_ALPHA, nullptr, false},
    {8, GL_ALPHA, "a8", true},
    {16, GL_LUMINANCE_ALPHA, "outline", true},
    {32, GL_RGBA, "zgp", true},
    {32, GL_RGBA, nullptr, true},
};

std::atomic<uint32_t> g_serial{0};
// Counts GL names held in gl_texture, not texture objects: a texture_gl without storage adds
// nothing, and gl_texture2 is left out.
std::atomic<int> g_textures{0};
int g_largest_w = 512;
int g_largest_h = 512;
int g_pages = 0;
int g_slots = 0;

std::vector<atlas_group>& groups() {
    static std::vector<atlas_group> g;
    return g;
}

// Rows of 1- and 3-byte texels are rarely a multiple of 4 bytes long; the
// unpack alignment follows the row so every row is read from its own start.
int alignment_for(size_t row_bytes) { return row_bytes % 4 == 0 ? 4 : 1; }

}  // namespace

// An unknown type falls back to row 0, so the reference is valid for any int.
const texture_format& format_info(int type) {
    return k_formats[(type >= 0 && type < k_format_count) ? type : 0];
}

int format_for_bytes(int bytes_per_pixel) {
    switch (bytes_per_pixel) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 1;
    case 4: return 0;
    default: return -1;
    }
}

// While the owner lives, a block with no holders stays, because the owner still points to it and
// deletes it in its own destructor. Once the owner is gone, the last drop frees it.
void texture_ref::drop(texture_ref* r) {
    if (!r) return;
    if (--r->holders <= 0 && !r->alive) delete r;
}

texture::texture() : ref(new texture_ref), serial(++g_serial) {}

// With holders left, the block outlives the texture and only turns dead, so they can still read
// `alive`; the last drop then deletes it. Without holders nobody else would free it.
texture::~texture() {
    if (ref->holders > 0)
        ref->alive = false;
    else
        delete ref;
}

texture_gl::~texture_gl() {
    if (gl_texture) {
        glDeleteTextures(1, &gl_texture);
        --g_textures;
    }
    if (gl_texture2) glDeleteTextures(1, &gl_texture2);
}

int textures_alive() { return g_textures.load(); }

void largest_texture_size(int* w, int* h) {
    *w = g_largest_w;
    *h = g_largest_h;
}
void reset_largest_texture_size() { g_largest_w = g_largest_h = 512; }

bool texture_gl::init_data(const void* data, int type, int w, int h, int image_w, int image_h) {
    if (type < 0 || type >= k_format_count || w <= 0 || h <= 0) return false;
    // Each side grows on its own: 1024 x 256 followed by 300 x 2048 records 1024 x 2048, a size no
    // single texture had. The message appears only when a record grows.
    if (w > g_largest_w || h > g_largest_h) {
        g_largest_w = std::max(g_largest_w, w);
        g_largest_h = std::max(g_largest_h, h);
        print_message("%s bigtexture width %d height %d\n", "texture_gl::init_data", w, h);
    }
    const texture_format& f = k_formats[type];
    // A second call replaces the storage under a new GL name, so a copy of the old gl_texture
    // value is no longer valid afterwards. The count drops here and rises again once the new name
    // exists.
    if (gl_texture) {
        glDeleteTextures(1, &gl_texture);
        --g_textures;
        gl_texture = 0;
    }
    glGenTextures(1, &gl_texture);
    if (!gl_texture) return false;
    ++g_textures;
    glBindTexture(GL_TEXTURE_2D, gl_texture);
    const GLint filter = f.nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // For example, 5 texels of 24 bits make a 15-byte row, which needs alignment 1; with 4, GL
    // would look for the second row at byte 16. The default of 4 is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_for(static_cast<size_t>(w) * f.bits / 8));
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.internal_format), w, h, 0, f.internal_format,
                 GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    width = w;
    height = h;
    image_width = image_w;
    image_height = image_h;
    format_type = type;
    return true;
}

bool texture_gl::create_blank(int w, int h, int type, int fill) {
    if (type < 0 || type >= k_format_count || w <= 0 || h <= 0) return false;
    const size_t n = static_cast<size_t>(w) * h * k_formats[type].bits / 8;
    auto* buffer = static_cast<uint8_t*>(std::malloc(n));
    if (!buffer) return false;
    if (fill == 0)
        std::memset(buffer, 0, n);
    else if (fill == -1)
        std::memset(buffer, 0xFF, n);
    const bool ok = init_data(buffer, type, w, h, w, h);
    std::free(buffer);
    return ok;
}

bool texture_gl::update_rect(int x, int y, const image_buffer& image, const int_rect* rect) {
    const texture_format& f = k_formats[format_type];
    // No conversion happens here: the image must have the texture's bytes per pixel, or nothing is
    // written.
    if (image.m_bits_pixel != f.bits / 8) {
        log_message("c++", "%s (img->m_bits_pixel)%d != %d(info->bits/8) ", image.name.c_str(), image.m_bits_pixel,
                    f.bits / 8);
        return false;
    }
    const int_rect r = rect ? *rect : int_rect{0, 0, image.width, image.height};
    // The rectangle must lie in the image and its target in the texture.
    if (r.x1 < 0 || r.y1 < 0 || r.x2 > image.width || r.y2 > image.height || r.width() <= 0 || r.height() <= 0 ||
        x < 0 || y < 0 || x + r.width() > width || y + r.height() > height || !image.pixels || !gl_texture)
        return false;
    const int bpp = image.m_bits_pixel;
    glBindTexture(GL_TEXTURE_2D, gl_texture);
    // Rows are image rows: a rectangle narrower than the image steps over
    // the rest of each row.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, image.width);
    // The alignment follows the full image row, not the rectangle, since that is the distance GL
    // steps. For a 100-wide, 4-byte image and a rectangle starting at (10, 2), reading begins at
    // byte (10 + 2 * 100) * 4 = 840.
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_for(static_cast<size_t>(image.width) * bpp));
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, r.width(), r.height(), f.internal_format, GL_UNSIGNED_BYTE,
                    image.pixels + (static_cast<size_t>(r.x1) + static_cast<size_t>(r.y1) * image.width) * bpp);
    // Row length is global GL state; left set, it would make init_data's next upload step by this
    // image's width.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

bool upload_image(const image_buffer& image, texture_gl& t) {
    t.atlas_group = image.atlas_group;
    bool ok = false;
    // The expanded copy has 4 bytes per pixel and so takes type 0, whatever type the image names.
    // It is needed only until init_data has passed it to GL.
    if (image.m_bits_pixel == 1 && image.palette) {
        image_buffer* rgba = palette_to_rgba(image);
        if (!rgba) return false;
        ok = t.init_data(rgba->pixels, 0, rgba->width, rgba->height, rgba->width, rgba->height);
        delete rgba;
        t.format_type = 0;
        return ok;
    }
    // Checked before the lookup below, because format_for_bytes would turn one byte per pixel into
    // type 2 and accept the image.
    if (image.m_bits_pixel == 1 && image.format_type < 0) return false;
    const int type = image.format_type >= 0 ? image.format_type : format_for_bytes(image.m_bits_pixel);
    if (type < 0 || !image.pixels) return false;
    // A type named by the image must agree with its real pixel size, or GL would read past the
    // rows or misplace them.
    if (format_info(type).bits / 8 != image.m_bits_pixel) return false;
    ok = t.init_data(image.pixels, type, image.width, image.height, image.width, image.height);
    t.format_type = type;
    return ok;
}

// The first registration of a prefix wins and repeats are ignored. Registration order sets the
// indices and also the match order, so a longer prefix must come before a shorter one that starts
// it.
void register_atlas_group(const char* prefix, const char* short_name, bool enabled) {
    for (const atlas_group& g : groups())
        if (g.prefix == prefix) return;
    groups().push_back({prefix, short_name, enabled});
}

// The result 0 also stands for the first group, so it does not tell a match from a miss.
int atlas_group_of(const char* name) {
    if (!name) return 0;
    const std::vector<atlas_group>& g = groups();
    for (size_t i = 0; i < g.size(); ++i)
        if (std::strncmp(name, g[i].prefix.c_str(), g[i].prefix.size()) == 0) return static_cast<int>(i);
    return 0;
}

// The pointer goes into the vector: registering another group or clearing the list can make it
// invalid.
const atlas_group* find_atlas_group(int index) {
    const std::vector<atlas_group>& g = groups();
    return (index >= 0 && static_cast<size_t>(index) < g.size()) ? &g[static_cast<size_t>(index)] : nullptr;
}

void clear_atlas_groups() { groups().clear(); }

// Works like the texture destructor for the reference block, but leaves the page's slot_count and
// freed_count alone; compact_atlas_page adjusts those itself.
atlas_slot::~atlas_slot() {
    if (ref) {
        if (ref->holders > 0)
            ref->alive = false;
        else
            delete ref;
    }
    --g_slots;
}

atlas_page::~atlas_page() {
    for (atlas_shelf& s : shelves)
        for (atlas_slot* slot : s.slots) delete slot;
    delete tex;
    --g_pages;
}

int atlas_pages_alive() { return g_pages; }
int atlas_slots_alive() { return g_slots; }

namespace {

// Must accept just what alloc_atlas_slot can place on a shelf, or find_atlas_page would return a
// page where the allocation fails.
bool shelf_has_room(const atlas_shelf& s, int page_w, int w, int h) {
    if (s.bottom - s.top < h) return false;
    if (s.cursor + w <= page_w) return true;
    for (const atlas_slot* slot : s.slots)
        if (slot->freed && slot->cell.width() >= w) return true;
    return false;
}

atlas_slot* new_slot(atlas_page& page, const int_rect& cell, int w, int h) {
    auto* slot = new atlas_slot;
    ++g_slots;
    slot->ref = new texture_ref;
    slot->page = &page;
    slot->cell = cell;
    slot->rect = {cell.x1, cell.y1, cell.x1 + w, cell.y1 + h};
    ++page.slot_count;
    return slot;
}

}  // namespace

atlas_page* find_atlas_page(std::vector<atlas_page*>& pages, int group, int type, int w, int h) {
    for (atlas_page* p : pages) {
        if (p->group != group || !p->tex || p->tex->format_type != type || p->tex->width < w) continue;
        const int page_w = p->tex->width, page_h = p->tex->height;
        // Shelves are stacked from the top without gaps, so the last bottom marks where free
        // height begins.
        const int last_bottom = p->shelves.empty() ? 0 : p->shelves.back().bottom;
        if (page_h - last_bottom >= h) return p;
        for (const atlas_shelf& s : p->shelves)
            if (shelf_has_room(s, page_w, w, h)) return p;
    }
    return nullptr;
}

atlas_page* new_atlas_page(int group, int type, int w, int h) {
    // A 600 x 100 image gets a 1024 page, and one 1100 wide gets null. Pages are square, so one
    // long side is enough to choose the larger size.
    const int side = (w > 512 || h > 512) ? 1024 : 512;
    if (w > side || h > side) return nullptr;
    auto* tex = new texture_gl;
    tex->name = "mul";
    if (!tex->create_blank(side, side, type, 0)) {
        delete tex;
        return nullptr;
    }
    auto* page = new atlas_page;
    ++g_pages;
    page->tex = tex;
    page->group = group;
    return page;
}

atlas_slot* alloc_atlas_slot(atlas_page& page, int w, int h) {
    if (!page.tex || w <= 0 || h <= 0) return nullptr;
    const int page_w = page.tex->width, page_h = page.tex->height;
    // First fit, with shelf height set by the image that opened it. On an empty 512 page, 100 x 40
    // opens rows 0 to 40; 60 x 30 then takes x 100 to 160 there, and 50 x 50 opens rows 40 to 90.
    for (atlas_shelf& s : page.shelves) {
        if (s.bottom - s.top < h) continue;
        for (atlas_slot* slot : s.slots) {
            // A reused cell keeps its full width and only rect shrinks to the new image, so the
            // cells of a shelf still join edge to edge for compaction.
            if (slot->freed && slot->cell.width() >= w) {
                slot->freed = false;
                --page.freed_count;
                slot->rect = {slot->cell.x1, slot->cell.y1, slot->cell.x1 + w, slot->cell.y1 + h};
                return slot;
            }
        }
        if (s.cursor + w <= page_w) {
            atlas_slot* slot = new_slot(page, {s.cursor, s.top, s.cursor + w, s.bottom}, w, h);
            s.slots.push_back(slot);
            s.cursor += w;
            return slot;
        }
    }
    const int last_bottom = page.shelves.empty() ? 0 : page.shelves.back().bottom;
    if (page_h - last_bottom < h || w > page_w) return nullptr;
    atlas_shelf shelf;
    shelf.left = 0;
    shelf.top = last_bottom;
    shelf.bottom = last_bottom + h;
    atlas_slot* slot = new_slot(page, {0, shelf.top, w, shelf.bottom}, w, h);
    shelf.slots.push_back(slot);
    shelf.cursor = w;
    page.shelves.push_back(std::move(shelf));
    return slot;
}

void free_atlas_slot(atlas_slot& slot) {
    // Freeing twice must not count twice, since freed_count has to match the flags. The slot stays
    // in its shelf, where alloc_atlas_slot can find it.
    if (slot.freed) return;
    slot.freed = true;
    if (slot.page) ++slot.page->freed_count;
}

// Deletes slots, so pointers to freed slots must not be kept across this call. Slots in use do not
// move. Freed cells 0 to 30 and 30 to 70 before a used one become a single cell 0 to 70.
void compact_atlas_page(atlas_page& page) {
    for (atlas_shelf& s : page.shelves) {
        std::vector<atlas_slot*> kept;
        for (size_t i = 0; i < s.slots.size(); ++i) {
            atlas_slot* slot = s.slots[i];
            if (!slot->freed) {
                kept.push_back(slot);
                continue;
            }
            if (i + 1 < s.slots.size() && s.slots[i + 1]->freed) {
                // The next freed slot takes over this one's left edge.
                s.slots[i + 1]->cell.x1 = slot->cell.x1;
                delete slot;
                --page.slot_count;
                --page.freed_count;
                continue;
            }
            // Earlier freed neighbours have already merged into this last slot, so its left edge
            // is where the whole freed tail begins. The shelf keeps its height even when it ends
            // up empty.
            if (i + 1 == s.slots.size()) {
                s.cursor = slot->cell.x1;
                delete slot;
                --page.slot_count;
                --page.freed_count;
                continue;
            }
            kept.push_back(slot);
        }
        s.slots = std::move(kept);
    }
}

}  // namespace lumrend
