#pragma once
// The resource cache: every texture and decoded image the renderer made,
// stamped with the frame time of its last use, freed once idle (textures
// after 10 s, decoded image files after 60 s), and dropped all at once when
// the GL device goes down.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "renderer/texture.h"

namespace lumrend {

class image_buffer;

// The platform clock in milliseconds at the last frame end; every last-use
// stamp of the caches is this value.
uint32_t frame_time();
void set_frame_time(uint32_t ms);
// Milliseconds between the last two frame ends.
uint32_t frame_delta();
void set_frame_delta(uint32_t ms);

class graph {
public:
    graph(int image_idle_seconds = 60, int texture_idle_seconds = 10);
    ~graph();
    graph(const graph&) = delete;
    graph& operator=(const graph&) = delete;

    // A hit stamps the texture.
    texture_gl* get_named_texture(const std::string& key);
    // Stamps it, stores it under the key (a texture stored there before is
    // deleted) and names it after the key.
    void put_named_texture(texture_gl* t, const std::string& key);
    texture_gl* get_dynamic_texture(int id);
    void put_dynamic_texture(int id, texture_gl* t);
    // Deletes the dynamic texture of the id; nothing for an unknown id.
    void release_dynamic(int id);
    // The decoded file, loaded on a miss; a failed load is tried again on
    // the next request.
    image_buffer* get_image(const std::string& name);
    // A texture of the decoded file, stored under the file name.
    texture_gl* load_texture_file(const std::string& name);

    // Atlas pages and their slots by image name (used by draw_atlas).
    atlas_slot* find_slot(const std::string& name);
    void put_slot(const std::string& name, atlas_slot* slot);
    std::vector<atlas_page*>& pages() { return m_pages; }
    // Stamps a slot and its page's texture.
    void stamp_slot(atlas_slot& slot);

    void evict_idle();
    // Deletes every texture, glyph page and atlas page (GL objects);
    // decoded images stay.
    void close_texture();
    // Frees every decoded image.
    void close_resource();

    // "img:%d tex:%d/%d dtex:%d mul:%d/%d font:%d/%d " into buf (cut to size).
    int stats(char* buf, int size) const;

    size_t named_count() const { return m_named.size(); }
    size_t dynamic_count() const { return m_dynamic.size(); }
    size_t image_count() const { return m_images.size(); }

    // Glyph pages (kept by the glyph code): counts for the statistics and
    // hooks for eviction and teardown.
    struct glyph_hooks {
        void (*evict)(uint32_t now, int idle_seconds) = nullptr;
        void (*close)() = nullptr;
        int (*pages)() = nullptr;
        int (*cells)() = nullptr;
    };
    glyph_hooks& glyphs() { return m_glyphs; }

private:
    bool idle(uint32_t last_use, int limit) const;
    void destroy_page(atlas_page* p);

    int m_image_idle;
    int m_texture_idle;
    std::unordered_map<std::string, image_buffer*> m_images;
    std::unordered_map<std::string, texture_gl*> m_named;
    std::unordered_map<int, texture_gl*> m_dynamic;
    std::vector<atlas_page*> m_pages;
    std::unordered_map<std::string, atlas_slot*> m_slots;
    glyph_hooks m_glyphs;
};

// The one cache, built on first use.
graph& get_graph();

}  // namespace lumrend
