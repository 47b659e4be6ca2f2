#pragma once
// The graph cache: still pictures shared by path with reference counts. The
// class follows from the extension: BMP and JPEG give WBitmap, TGA and PNG
// WAlphaBitmap, zgp a single-frame sprite. In a micro client a missing JPEG
// or zgp picture is answered by a placeholder of the right size while it is
// downloaded, and reloaded in place when it arrives. Scripts register their
// snapshot bitmaps under "_render/" names.
#include "engine/zek/string_map.h"
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/gfx/gxbitmap.h"

namespace sprite {

enum graph_type : int {
    kGraphNone = -1,
    kGraphBmp = 0,
    kGraphZgp = 1,
    kGraphJpg = 2,
    kGraphTga = 3,
    kGraphPng = 4,
};

constexpr size_t kGraphKeyMax = 259;  // folder + "/" + path, or a name

// By the last three characters, without regard to case; kGraphNone for any
// other extension or a path of two characters or fewer.
int get_graph_type(const char* path);

// The single-frame sprite of zgp pictures: by default WSprite; tests put
// stand-ins in.
struct graph_sprite_factory {
    gfx::WObject* (*make)() = nullptr;  // an empty sprite
    void (*make_blank)(gfx::WObject* sprite, int w, int h, const char* name) = nullptr;
    bool (*reload)(gfx::WObject* sprite, const char* path) = nullptr;
};
void set_graph_sprite_factory(const graph_sprite_factory& factory);
graph_sprite_factory default_graph_sprite_factory();

class GraphCache {
public:
    GraphCache();
    ~GraphCache();
    GraphCache(const GraphCache&) = delete;
    GraphCache& operator=(const GraphCache&) = delete;

    // A new drawable, not cached; null on failure.
    gfx::WObject* load_graph(const char* path, const char* folder);
    // Cached load (one more reference); placeholders for downloadable files.
    gfx::WObject* get_graph(const char* path, const char* folder);
    gfx::WObject* get_scene_graph(const char* name);
    // One reference less; the drawable is destroyed with its last one.
    void release_graph(gfx::WObject* object);

    // Enters the bitmap under "_render/<name>" with one reference (the cache
    // owns it from now on). An entry of another drawable already there is
    // released. False for a bitmap the cache already holds under another key.
    bool register_render_graph(gfx::WBitmap* bitmap, const char* name);
    // Registers a snapshot under "<n>.jpg" of a new number n (from 1).
    int add_render_bitmap(gfx::WBitmap* bitmap);
    void release_render_bitmaps();
    // The snapshot registered under the number, or null.
    gfx::WBitmap* render_bitmap(int number) const;
    // Releases the snapshot and forgets the number; false when it is not there.
    bool release_render_bitmap(int number);

    // Download completions of placeholders.
    void OnZgpDownloaded(const char* key, int result);
    void OnJpgDownloaded(const char* key, int result);

    // Drops every entry (shutdown and tests).
    void Clear();

    size_t entry_count() const { return map_.size(); }
    gfx::WObject* Find(std::string_view key) const;
    int ref_count(std::string_view key) const;
    size_t render_count() const { return render_.size(); }

private:
    struct Entry {
        std::unique_ptr<gfx::WObject> object;
        int refs = 0;
    };

    gfx::WObject* Insert(std::string key, gfx::WObject* object);
    gfx::WObject* Placeholder(int type, const char* path, const char* folder, const std::string& key);
    void Destroyed(gfx::WObject* object);
    bool Owns(const gfx::WObject* object) const;

    zek::string_map<Entry> map_;
    // Drawables whose key another registration took while they were held.
    std::unordered_map<gfx::WObject*, Entry> orphans_;
    std::unordered_map<int, gfx::WBitmap*> render_;
    int next_render_ = 1;
    std::shared_ptr<GraphCache*> self_;
};

// The key of a get: "folder/path" (or the path alone) with "\" turned into
// "/"; false when longer than kGraphKeyMax.
bool graph_key(const char* path, const char* folder, std::string* out);

// The process's cache and its entry points.
GraphCache& graph_cache();
gfx::WObject* load_graph(const char* path, const char* folder);
gfx::WObject* get_graph(const char* path, const char* folder);
gfx::WObject* get_scene_graph(const char* name);
void release_graph(gfx::WObject* object);
bool register_render_graph(gfx::WBitmap* bitmap, const char* name);
int add_render_bitmap(gfx::WBitmap* bitmap);
void release_render_bitmaps();
gfx::WBitmap* render_bitmap(int number);
bool release_render_bitmap(int number);

}  // namespace sprite
