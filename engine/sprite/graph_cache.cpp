/*
 * Loads pictures and sprites by path and shares them by reference count. A key is made from folder
 * and path; a hit adds a reference, a miss loads the file, and for some types a missing file gives
 * a placeholder that is refilled in place once its download ends. Entries live in map_, objects
 * pushed out of their key while still in use move to orphans_, and render_ only points at bitmaps
 * by number. Each reference taken must be given back through release_graph, and the last one
 * deletes the object.
 */
#include "engine/sprite/graph_cache.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/sprite/sprite_hooks.h"
#include "engine/sprite/wsprite.h"

namespace sprite {
namespace {

gfx::WObject* make_sprite() { return new WSprite; }
// The static cast relies on s coming from make_sprite, so a factory must replace make and
// make_blank together.
void blank_sprite(gfx::WObject* s, int w, int h, const char* name) { static_cast<WSprite*>(s)->MakeBlank(w, h, name); }
// The entry under a zgp key may by now be a registered bitmap.
bool reload_sprite(gfx::WObject* s, const char* path) {
    auto* sprite = dynamic_cast<WSprite*>(s);
    return sprite && sprite->Reload(path);
}

graph_sprite_factory g_sprite_factory{&make_sprite, &blank_sprite, &reload_sprite};

// Gives a placeholder bitmap its file name.
struct BitmapNamer : gfx::WBitmap {
    // The member pointer is named through the derived struct but has the type of the class that
    // declares the function, so it can be applied to a plain WBitmap without a cast.
    static void set(gfx::WBitmap* bitmap, const char* path) { (bitmap->*(&BitmapNamer::SetLoadedPath))(path); }
};

// Printing a null pointer with %s is undefined, and folder may be null.
const char* or_empty(const char* s) { return s ? s : ""; }

}  // namespace

void set_graph_sprite_factory(const graph_sprite_factory& factory) { g_sprite_factory = factory; }
graph_sprite_factory default_graph_sprite_factory() { return {&make_sprite, &blank_sprite, &reload_sprite}; }

// Looks at the last three characters only, in any case, without asking for a dot: "A.TGA" is a
// tga, while "a.jpeg" ends in "peg" and has no type. The length test keeps n - 3 from wrapping
// below zero.
int get_graph_type(const char* path) {
    if (!path) return kGraphNone;
    const size_t n = std::strlen(path);
    if (n <= 2) return kGraphNone;
    char ext[4];
    // tolower is undefined for negative values, which a plain char can give for non-ASCII bytes.
    for (int i = 0; i < 3; ++i) ext[i] = char(std::tolower(static_cast<unsigned char>(path[n - 3 + size_t(i)])));
    ext[3] = 0;
    static const struct {
        const char* ext;
        int type;
    } table[] = {{"bmp", kGraphBmp}, {"zgp", kGraphZgp}, {"jpg", kGraphJpg}, {"tga", kGraphTga}, {"png", kGraphPng}};
    for (const auto& t : table)
        if (std::strcmp(ext, t.ext) == 0) return t.type;
    return kGraphNone;
}

// Makes one spelling of a path: folder "scene" and "a\b.jpg" give "scene/a/b.jpg". Letter case is
// kept, so names that differ in case are separate entries. On false, out is left alone.
bool graph_key(const char* path, const char* folder, std::string* out) {
    std::string key;
    if (folder) {
        key = folder;
        key += '/';
    }
    key += path;
    if (key.size() > kGraphKeyMax) return false;
    for (char& c : key)
        if (c == '\\') c = '/';
    *out = std::move(key);
    return true;
}

GraphCache::GraphCache() : self_(std::make_shared<GraphCache*>(this)) {}

GraphCache::~GraphCache() {
    // Goes first: download callbacks hold only a weak pointer to self_, so one that arrives from
    // now on finds it expired and does nothing.
    self_.reset();
    Clear();
}

// Deletes the owned objects whatever their counts, so pointers still held outside become invalid.
// Render numbers start again at 1.
void GraphCache::Clear() {
    map_.clear();
    orphans_.clear();
    render_.clear();
    next_render_ = 1;
}

// Lends the pointer without adding a reference, so the caller must not release it.
gfx::WObject* GraphCache::Find(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second.object.get();
}

int GraphCache::ref_count(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? 0 : it->second.refs;
}

// Reads a file without touching the cache: the object returned has no entry and belongs to the
// caller. Null stands for an unknown type, a path that is too long or a failed load.
gfx::WObject* GraphCache::load_graph(const char* path, const char* folder) {
    if (!path || !*path) return nullptr;
    const int type = get_graph_type(path);
    if (type == kGraphNone) {
        std::printf("error! load_graph file %s type %d \n", path, type);
        return nullptr;
    }
    std::string full;
    if (folder) {
        full = folder;
        full += '/';
    }
    full += path;
    if (full.size() > kGraphKeyMax) return nullptr;

    std::unique_ptr<gfx::WObject> object;
    switch (type) {
        case kGraphBmp:
        case kGraphJpg:
            object = std::make_unique<gfx::WBitmap>();
            break;
        case kGraphTga:
        case kGraphPng:
            object = std::make_unique<gfx::WAlphaBitmap>();
            break;
        case kGraphZgp:
            if (g_sprite_factory.make) object.reset(g_sprite_factory.make());
            break;
    }
    // On failure the unique_ptr deletes the half-loaded object.
    if (!object || object->Load(full.c_str()) != gfx::kOk) return nullptr;
    return object.release();
}

// Takes ownership of object with one reference, the caller's. An object already under the key
// would be deleted here, so callers first make sure the key is free.
gfx::WObject* GraphCache::Insert(std::string key, gfx::WObject* object) {
    // Has to come before the key is moved into the map; release_graph later finds the entry by
    // this name.
    object->name = key;
    Entry& e = map_[std::move(key)];
    e.object.reset(object);
    e.refs = 1;
    return object;
}

// Each call that returns an object adds one reference: two calls for the same path need two
// releases. A miss tries the file first and the placeholder last.
gfx::WObject* GraphCache::get_graph(const char* path, const char* folder) {
    if (!path || !*path) return nullptr;
    std::string key;
    if (!graph_key(path, folder, &key)) return nullptr;
    auto it = map_.find(key);
    if (it != map_.end()) {
        ++it->second.refs;
        return it->second.object.get();
    }
    if (gfx::WObject* loaded = load_graph(path, folder)) return Insert(std::move(key), loaded);
    return Placeholder(get_graph_type(path), path, folder, key);
}

// Needs the picture's size from a hook, since there is no file to read it from. Only zgp and jpg
// have one; other types end in null, as do those whose size is unknown.
gfx::WObject* GraphCache::Placeholder(int type, const char* path, const char* folder, const std::string& key) {
    const resource_hooks& h = hooks();
    const std::string default_name = std::string("default_") + path;
    std::weak_ptr<GraphCache*> weak = self_;
    if (type == kGraphZgp) {
        const zgp_info* info = h.find_zgp_info ? h.find_zgp_info(key.c_str()) : nullptr;
        if (!info || !g_sprite_factory.make || !g_sprite_factory.make_blank) {
            std::printf("zpgfile %s path %s not load and info\n", path, or_empty(folder));
            return nullptr;
        }
        gfx::WObject* sprite = g_sprite_factory.make();
        if (!sprite) return nullptr;
        g_sprite_factory.make_blank(sprite, info->width, info->height, default_name.c_str());
        std::printf("download zpgfile %s path %s %dx%d\n", path, or_empty(folder), int(info->width),
                    int(info->height));
        Insert(key, sprite);
        // The entry is inserted before the download is posted, so a hook that answers at once
        // already finds it. The callback locks the weak pointer because the cache may be gone by
        // then.
        if (h.post_resource_download)
            h.post_resource_download(key.c_str(), [weak](int result, const char* done) {
                if (auto cache = weak.lock()) (*cache)->OnZgpDownloaded(done, result);
            });
        return sprite;
    }
    if (type == kGraphJpg) {
        const jpg_info* info = h.find_jpg_info ? h.find_jpg_info(key.c_str()) : nullptr;
        if (!info) {
            std::printf("jpgfile %s path %s not load and info\n", path, or_empty(folder));
            return nullptr;
        }
        auto bitmap = std::make_unique<gfx::WBitmap>();
        // Only the low 16 bits of fill are used, as the bitmap is filled with a 16-bit colour.
        if (bitmap->Create(info->width, info->height, uint16_t(info->fill & 0xFFFF)) != gfx::kOk) return nullptr;
        BitmapNamer::set(bitmap.get(), default_name.c_str());
        std::printf("download jpgfile %s path %s %dx%d\n", path, or_empty(folder), int(info->width),
                    int(info->height));
        gfx::WObject* answer = Insert(key, bitmap.release());
        if (h.post_resource_download)
            h.post_resource_download(key.c_str(), [weak](int result, const char* done) {
                if (auto cache = weak.lock()) (*cache)->OnJpgDownloaded(done, result);
            });
        return answer;
    }
    return nullptr;
}

// Shares entries with get_graph called with folder "scene", but a missing file gives null here,
// with no placeholder and no download.
gfx::WObject* GraphCache::get_scene_graph(const char* name) {
    if (!name || !*name) return nullptr;
    std::string key;
    if (!graph_key(name, "scene", &key)) return nullptr;
    auto it = map_.find(key);
    if (it != map_.end()) {
        ++it->second.refs;
        return it->second.object.get();
    }
    gfx::WObject* loaded = load_graph(name, "scene");
    return loaded ? Insert(std::move(key), loaded) : nullptr;
}

// Removes the numbers that point at object. Called just before it is deleted, since render_bitmap
// would otherwise hand out a dangling pointer.
void GraphCache::Destroyed(gfx::WObject* object) {
    for (auto it = render_.begin(); it != render_.end();) {
        if (it->second == object)
            it = render_.erase(it);
        else
            ++it;
    }
}

// A matching name isn't enough, because the key may have passed to another object; the address is
// compared as well. Orphans are looked up by address alone.
bool GraphCache::Owns(const gfx::WObject* object) const {
    if (!object->name.empty()) {
        auto it = map_.find(object->name);
        if (it != map_.end() && it->second.object.get() == object) return true;
    }
    return orphans_.count(const_cast<gfx::WObject*>(object)) != 0;
}

// Gives back one reference. The object is looked for under its name, then among the orphans, which
// keep their old name after losing the key. One found in neither is reported and left undeleted.
void GraphCache::release_graph(gfx::WObject* object) {
    if (!object || object->name.empty()) return;
    auto it = map_.find(object->name);
    if (it != map_.end() && it->second.object.get() == object) {
        if (--it->second.refs <= 0) {
            Destroyed(object);
            map_.erase(it);
        }
        return;
    }
    auto orphan = orphans_.find(object);
    if (orphan != orphans_.end()) {
        if (--orphan->second.refs <= 0) {
            Destroyed(object);
            orphans_.erase(orphan);
        }
        return;
    }
    std::printf("release_graph not find %s %p\n", object->name.c_str(), static_cast<void*>(object));
}

// On true the cache owns bitmap; on false the caller still does. Registering the same bitmap again
// under its name adds no reference.
bool GraphCache::register_render_graph(gfx::WBitmap* bitmap, const char* name) {
    if (!bitmap || !name) return false;
    std::string key;
    if (!graph_key(name, "_render", &key)) return false;
    auto it = map_.find(key);
    if (it != map_.end() && it->second.object.get() == bitmap) return true;  // already there, references kept
    // A drawable the cache already owns under another key cannot take a
    // second entry: both would free it.
    if (Owns(bitmap)) return false;
    if (it != map_.end()) {
        // The old entry loses the one reference that registering gave it. With 3 references it
        // moves to orphans_ with 2, so its holders can still release it; with 1 it is deleted when
        // old goes out of scope.
        Entry old = std::move(it->second);
        map_.erase(it);
        if (--old.refs > 0) {
            gfx::WObject* held = old.object.get();
            orphans_.emplace(held, std::move(old));
        } else {
            Destroyed(old.object.get());
        }
    }
    Insert(std::move(key), bitmap);
    return true;
}

// Number 7 is stored as "_render/7.jpg", so get_graph can find it as well. A number is used up
// even when registering fails, and 0 means failure.
int GraphCache::add_render_bitmap(gfx::WBitmap* bitmap) {
    if (!bitmap) return 0;
    const int number = next_render_++;
    char name[32];
    std::snprintf(name, sizeof name, "%d.jpg", number);
    if (!register_render_graph(bitmap, name)) return 0;
    render_[number] = bitmap;
    return number;
}

void GraphCache::release_render_bitmaps() {
    // Takes the list out first, because release_graph can reach Destroyed, which erases from
    // render_ and would upset a loop running over it.
    auto list = std::move(render_);
    render_.clear();
    for (auto& [number, bitmap] : list)
        if (!bitmap->name.empty()) release_graph(bitmap);
}

gfx::WBitmap* GraphCache::render_bitmap(int number) const {
    const auto it = render_.find(number);
    return it == render_.end() ? nullptr : it->second;
}

bool GraphCache::release_render_bitmap(int number) {
    const auto it = render_.find(number);
    if (it == render_.end()) return false;
    gfx::WBitmap* bitmap = it->second;
    // Erased before the release, as Destroyed might otherwise remove this entry first and leave
    // the iterator invalid.
    render_.erase(it);
    if (!bitmap->name.empty()) release_graph(bitmap);
    // True means the number was known. The bitmap itself lives on while others hold references.
    return true;
}

// Refills the placeholder in place, so pointers handed out earlier show the real picture. A failed
// download keeps the placeholder, and an entry released in the meantime is not found and is
// ignored. The hook is told only after a successful reload.
void GraphCache::OnZgpDownloaded(const char* key, int result) {
    if (result <= 0 || !key) return;
    gfx::WObject* object = Find(key);
    if (!object || !g_sprite_factory.reload) return;
    if (g_sprite_factory.reload(object, key) && hooks().on_graph_loaded) hooks().on_graph_loaded(key);
}

void GraphCache::OnJpgDownloaded(const char* key, int result) {
    if (result <= 0 || !key) return;
    // The cast gives null both for a missing entry and for an object that is no bitmap.
    auto* bitmap = dynamic_cast<gfx::WBitmap*>(Find(key));
    if (!bitmap) return;
    if (gfx::WBitmap::Reload(bitmap, key) && hooks().on_graph_loaded) hooks().on_graph_loaded(key);
}

// Built on first use and destroyed at program exit. The free functions below all work on this one
// instance.
GraphCache& graph_cache() {
    static GraphCache cache;
    return cache;
}

gfx::WObject* load_graph(const char* path, const char* folder) { return graph_cache().load_graph(path, folder); }
gfx::WObject* get_graph(const char* path, const char* folder) { return graph_cache().get_graph(path, folder); }
gfx::WObject* get_scene_graph(const char* name) { return graph_cache().get_scene_graph(name); }
void release_graph(gfx::WObject* object) { graph_cache().release_graph(object); }
bool register_render_graph(gfx::WBitmap* bitmap, const char* name) {
    return graph_cache().register_render_graph(bitmap, name);
}
int add_render_bitmap(gfx::WBitmap* bitmap) { return graph_cache().add_render_bitmap(bitmap); }
void release_render_bitmaps() { graph_cache().release_render_bitmaps(); }
gfx::WBitmap* render_bitmap(int number) { return graph_cache().render_bitmap(number); }
bool release_render_bitmap(int number) { return graph_cache().release_render_bitmap(number); }

}  // namespace sprite
