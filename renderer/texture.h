#pragma once
// Textures of eight fixed formats, the reference block that lets a holder
// notice that a texture died, and atlas pages of shelves and slots.
#include <cstdint>
#include <string>
#include <vector>

namespace lumrend {

class image_buffer;

struct texture_format {
    int bits;
    unsigned internal_format;  // also the pixel format
    const char* suffix;        // program suffix, or null
    bool nearest;
};
constexpr int k_format_count = 8;
const texture_format& format_info(int type);
// 1 -> 2, 2 -> 3, 3 -> 1, 4 -> 0; -1 for other sizes.
int format_for_bytes(int bytes_per_pixel);

struct texture_ref {
    int holders = 0;
    bool alive = true;
    void take() { ++holders; }
    // Drops one hold; frees a dead block when it was the last holder.
    static void drop(texture_ref* r);
};

struct int_rect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
};

class texture {
public:
    texture();
    virtual ~texture();
    virtual bool create_blank(int width, int height, int type, int fill) = 0;
    virtual bool update_rect(int x, int y, const image_buffer& image, const int_rect* rect) = 0;

    texture(const texture&) = delete;
    texture& operator=(const texture&) = delete;

    texture_ref* ref = nullptr;
    uint32_t serial = 0;
    int width = 0;   // allocated size
    int height = 0;
    uint32_t last_use = 0;
    std::string name;
    int atlas_group = 0;
    int format_type = 0;
};

class texture_gl final : public texture {
public:
    ~texture_gl() override;
    bool init_data(const void* data, int type, int w, int h, int image_w, int image_h);
    bool create_blank(int width, int height, int type, int fill) override;
    bool update_rect(int x, int y, const image_buffer& image, const int_rect* rect) override;

    unsigned gl_texture = 0;
    unsigned gl_texture2 = 0;
    int image_width = 0;
    int image_height = 0;
};

// Live texture objects (the second figure of "tex:%d/%d").
int textures_alive();
// The largest size init_data has seen (starts at 512 x 512).
void largest_texture_size(int* w, int* h);
void reset_largest_texture_size();

// Makes `t` from the image: paletted images expand to RGBA, 1-byte images
// without a palette make nothing, others use their type or the type of
// their bytes per pixel.
bool upload_image(const image_buffer& image, texture_gl& t);

// Atlas groups: (name prefix, short name, enabled).
struct atlas_group {
    std::string prefix;
    std::string short_name;
    bool enabled = false;
};
void register_atlas_group(const char* prefix, const char* short_name, bool enabled);
// Index of the first group whose prefix starts `name`; 0 when none.
int atlas_group_of(const char* name);
const atlas_group* find_atlas_group(int index);
void clear_atlas_groups();

struct atlas_page;

struct atlas_slot {
    texture_ref* ref = nullptr;
    atlas_page* page = nullptr;
    int_rect rect;   // the placed image
    bool freed = false;
    uint32_t last_use = 0;
    std::string name;
    int_rect cell;   // what the shelf gave it
    ~atlas_slot();
};

struct atlas_shelf {
    int left = 0, top = 0, cursor = 0, bottom = 0;
    std::vector<atlas_slot*> slots;
};

struct atlas_page {
    texture_gl* tex = nullptr;
    std::vector<atlas_shelf> shelves;
    int slot_count = 0;
    int freed_count = 0;
    int group = 0;
    ~atlas_page();
};

// Pages and slots alive ("mul:%d/%d").
int atlas_pages_alive();
int atlas_slots_alive();

// The first page of the group and type with room for w x h.
atlas_page* find_atlas_page(std::vector<atlas_page*>& pages, int group, int type, int w, int h);
// A new page sized for w x h (1024 when either exceeds 512, else 512),
// cleared, in the given format; null when the texture cannot be made.
atlas_page* new_atlas_page(int group, int type, int w, int h);
// A slot for an image of w x h; null when the page is full.
atlas_slot* alloc_atlas_slot(atlas_page& page, int w, int h);
// Marks a slot freed (its cell can be reused).
void free_atlas_slot(atlas_slot& slot);
// Merges runs of freed slots and gives back a freed tail of each shelf.
void compact_atlas_page(atlas_page& page);

}  // namespace lumrend
