/*
 * Owns the decoded images, the named and dynamic textures and the atlas pages, and decides when
 * each goes. Lookups and puts stamp an entry with the frame time, which stands still within a
 * frame, and evict_idle drops entries whose stamp is too old. close_texture empties what depends
 * on the GL context, while close_resource drops the decoded images. Textures put here belong to
 * the cache: callers borrow the pointers and must not delete them.
 */
#include "renderer/graph.h"

#include <cstdio>

#include "renderer/image.h"
#include "renderer/os.h"
#include "renderer/render.h"

namespace lumrend {

namespace {
uint32_t g_frame_time = 0;
uint32_t g_frame_delta = 0;
}  // namespace

uint32_t frame_time() { return g_frame_time; }
void set_frame_time(uint32_t ms) { g_frame_time = ms; }
uint32_t frame_delta() { return g_frame_delta; }
void set_frame_delta(uint32_t ms) { g_frame_delta = ms; }

graph& get_graph() {
    // Built at the first call and destroyed at process exit, which may come after the renderer is
    // gone.
    static graph g;
    return g;
}

graph::graph(int image_idle_seconds, int texture_idle_seconds)
    : m_image_idle(image_idle_seconds), m_texture_idle(texture_idle_seconds) {}

graph::~graph() {
    for (auto& [name, img] : m_images) delete img;
    // Textures of a cache that outlives the renderer have no context left:
    // only their records go.
    for (auto& [key, t] : m_named) destroy_texture(t);
    for (auto& [id, t] : m_dynamic) destroy_texture(t);
    for (atlas_page* p : m_pages) destroy_page(p);
}

// Whole seconds are compared: with a limit of 60, an age of 60999 ms counts as 60 and stays, 61000
// ms goes. The unsigned difference also holds across a wrap of the clock.
bool graph::idle(uint32_t last_use, int limit) const {
    return static_cast<int64_t>((g_frame_time - last_use) / 1000) > limit;
}

texture_gl* graph::get_named_texture(const std::string& key) {
    const auto it = m_named.find(key);
    if (it == m_named.end()) return nullptr;
    it->second->last_use = g_frame_time;
    return it->second;
}

// Takes ownership of t. A different texture under the same key is destroyed and replaced; putting
// the same pointer again only renews its stamp, as destroying it would leave the map with a dead
// entry.
void graph::put_named_texture(texture_gl* t, const std::string& key) {
    if (!t) return;
    t->last_use = g_frame_time;
    t->name = key;
    auto [it, fresh] = m_named.try_emplace(key, t);
    if (!fresh && it->second != t) {
        destroy_texture(it->second);
        it->second = t;
    }
}

texture_gl* graph::get_dynamic_texture(int id) {
    const auto it = m_dynamic.find(id);
    if (it == m_dynamic.end()) return nullptr;
    it->second->last_use = g_frame_time;
    return it->second;
}

void graph::put_dynamic_texture(int id, texture_gl* t) {
    if (!t) return;
    t->last_use = g_frame_time;
    t->name = std::to_string(id);
    auto [it, fresh] = m_dynamic.try_emplace(id, t);
    if (!fresh && it->second != t) {
        destroy_texture(it->second);
        it->second = t;
    }
}

void graph::release_dynamic(int id) {
    const auto it = m_dynamic.find(id);
    if (it == m_dynamic.end()) return;
    destroy_texture(it->second);
    m_dynamic.erase(it);
}

image_buffer* graph::get_image(const std::string& name) {
    const auto it = m_images.find(name);
    if (it != m_images.end()) {
        it->second->last_use = g_frame_time;
        return it->second;
    }
    // A failed load is not remembered, so each further call tries the file again.
    image_buffer* img = load_image_file(name.c_str());
    if (!img) return nullptr;
    img->last_use = g_frame_time;
    m_images[name] = img;
    return img;
}

texture_gl* graph::load_texture_file(const std::string& name) {
    // The decoded image stays in m_images, so a texture lost to close_texture can be rebuilt
    // without reading the file until the image itself goes idle.
    image_buffer* img = get_image(name);
    if (!img) return nullptr;
    auto* t = new texture_gl;
    if (!upload_image(*img, *t)) {
        delete t;
        return nullptr;
    }
    put_named_texture(t, name);
    return t;
}

atlas_slot* graph::find_slot(const std::string& name) {
    const auto it = m_slots.find(name);
    return it == m_slots.end() ? nullptr : it->second;
}

// The map holds plain pointers: erasing or clearing its entries frees no slot.
void graph::put_slot(const std::string& name, atlas_slot* slot) {
    slot->name = name;
    m_slots[name] = slot;
    stamp_slot(*slot);
}

void graph::stamp_slot(atlas_slot& slot) {
    slot.last_use = g_frame_time;
    // The page's texture is stamped along with the slot, because evict_idle judges a page by its
    // texture alone. One slot in use thus keeps the whole page.
    if (slot.page && slot.page->tex) slot.page->tex->last_use = g_frame_time;
}

void graph::destroy_page(atlas_page* p) {
    // The page's texture may still be queued: it goes through the renderer.
    texture_gl* t = p->tex;
    // Detached before the delete, so nothing that runs with it can reach the texture a second
    // time.
    p->tex = nullptr;
    destroy_texture(t);
    delete p;
}

// Images have their own time limit; all else shares the texture limit. Slots are handled before
// pages because a slot's page is still read here and the last loop destroys pages.
void graph::evict_idle() {
    for (auto it = m_images.begin(); it != m_images.end();) {
        if (idle(it->second->last_use, m_image_idle)) {
            delete it->second;
            it = m_images.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_named.begin(); it != m_named.end();) {
        if (idle(it->second->last_use, m_texture_idle)) {
            destroy_texture(it->second);
            it = m_named.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_dynamic.begin(); it != m_dynamic.end();) {
        if (idle(it->second->last_use, m_texture_idle)) {
            destroy_texture(it->second);
            it = m_dynamic.erase(it);
        } else {
            ++it;
        }
    }
    if (m_glyphs.evict) m_glyphs.evict(g_frame_time, m_texture_idle);
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        atlas_slot* slot = it->second;
        if (!idle(slot->last_use, m_texture_idle)) {
            ++it;
            continue;
        }
        // Erasing first moves the iterator on before the slot is freed. The slot's page is read
        // afterwards, so free_atlas_slot must leave the record itself alive.
        it = m_slots.erase(it);
        free_atlas_slot(*slot);
        atlas_page* page = slot->page;
        // Compacts after at least 10 freed slots, and only if slot_count is below twice that
        // number: 10 freed with a count of 19 compacts, with 20 it does not.
        if (page && page->freed_count > 9 && page->slot_count < 2 * page->freed_count) compact_atlas_page(*page);
    }
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        atlas_page* p = *it;
        if (p->tex && !idle(p->tex->last_use, m_texture_idle)) {
            ++it;
            continue;
        }
        // Entries that point into the page must leave the map before it is destroyed, or find_slot
        // would return dangling pointers. A page without a texture comes here at once, whatever
        // its age.
        for (auto s = m_slots.begin(); s != m_slots.end();) {
            if (s->second->page == p)
                s = m_slots.erase(s);
            else
                ++s;
        }
        destroy_page(p);
        it = m_pages.erase(it);
    }
}

// The decoded images survive this, so file textures can be made again. The slots are cleared
// before their pages go, for the same reason as in evict_idle.
void graph::close_texture() {
    log_message("c++", "graph::close_texture()");
    for (auto& [key, t] : m_named) destroy_texture(t);
    m_named.clear();
    for (auto& [id, t] : m_dynamic) destroy_texture(t);
    m_dynamic.clear();
    if (m_glyphs.close) m_glyphs.close();
    m_slots.clear();
    for (atlas_page* p : m_pages) destroy_page(p);
    m_pages.clear();
}

void graph::close_resource() {
    log_message("c++", "close_resource ");
    for (auto& [name, img] : m_images) delete img;
    m_images.clear();
}

// Pairs such as tex show entries in this cache against all textures alive. As with snprintf, the
// result is the full length of the text and can exceed what fitted into buf.
int graph::stats(char* buf, int size) const {
    if (!buf || size <= 0) return 0;
    return std::snprintf(buf, static_cast<size_t>(size), "img:%d tex:%d/%d dtex:%d mul:%d/%d font:%d/%d ",
                         image_buffers_alive(), static_cast<int>(m_named.size()), textures_alive(),
                         static_cast<int>(m_dynamic.size()), atlas_pages_alive(), atlas_slots_alive(),
                         m_glyphs.pages ? m_glyphs.pages() : 0, m_glyphs.cells ? m_glyphs.cells() : 0);
}

}  // namespace lumrend
