#pragma once
// The sprite cache: every animated sprite set the world and the widgets show,
// shared by zgp path. A node owns the loaded set, keeps the file's 16-byte
// header and counts its users; a set nobody holds is dropped after three
// minutes without being drawn. In a micro client a missing file is answered
// by a placeholder node of the right size while it is downloaded.
#include "engine/zek/string_map.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sprite {

class WSpriteChar;

constexpr size_t kZgpHeaderBytes = 16;
constexpr uint32_t kSpriteIdleMs = 180000;
constexpr size_t kFallbackPathMax = 127;  // the fallback path's 128-byte buffer
constexpr size_t kDefaultNameMax = 255;   // "default_" + path in 256 bytes

// What the cache needs of a sprite set (the character set and its blank
// placeholder).
class CachedSpriteSet {
public:
    virtual ~CachedSpriteSet() = default;
    // Loads the set from a file; 0 on success, else the loader's result.
    virtual int Load(const char* path) = 0;
    // Tick of the last draw of one of its frames; 0 when never drawn.
    virtual uint32_t LastUse() const = 0;
    // Reports each frame that a queued draw still pins.
    virtual void AssertNotInBlit() const = 0;
    // The set's 16-byte zgp header.
    virtual const uint8_t* Header() const = 0;
    // The character set itself (null for stand-ins).
    virtual WSpriteChar* Char() const { return nullptr; }
};

// Makers of the sets the nodes own: by default WSpriteChar and
// WSpriteCharDefault; tests put stand-ins in.
struct sprite_set_factory {
    std::unique_ptr<CachedSpriteSet> (*make_set)() = nullptr;
    std::unique_ptr<CachedSpriteSet> (*make_default_set)(const uint8_t* header, const char* name) = nullptr;
};
void set_sprite_set_factory(const sprite_set_factory& factory);
sprite_set_factory default_sprite_set_factory();

class SpriteCache;

class WSpriteCharNode {
public:
    explicit WSpriteCharNode(SpriteCache* cache);
    WSpriteCharNode(const WSpriteCharNode&) = delete;
    WSpriteCharNode& operator=(const WSpriteCharNode&) = delete;
    virtual ~WSpriteCharNode();
    virtual int Load();
    virtual bool IsDefault() const { return false; }

    // Header fields (little-endian in the 16 bytes).
    int directions() const;
    int frames() const;
    int width() const;
    int height() const;
    int key_x() const;
    int key_y() const;
    // The loaded character set, or null.
    WSpriteChar* Char() const { return set ? set->Char() : nullptr; }

    std::string name;
    std::unique_ptr<CachedSpriteSet> set;
    int32_t load_result = 0;
    uint8_t header[kZgpHeaderBytes] = {};
    int32_t use_count = 0;
    // Hand-outs count as use: GetSpriteNode marks the node with the cache's
    // current round, and the next Update turns the mark into its own tick
    // (never earlier than the hand-out), so no clock is read per request.
    uint32_t handed_out = 0;      // tick of the last hand-out, as stamped by Update
    uint32_t handed_round = 0;    // round of the last hand-out

protected:
    int LoadSet();  // the real loader, also for a placeholder
    SpriteCache* cache_;
    friend class SpriteCache;
};

class WSpriteCharNodeDefault : public WSpriteCharNode {
public:
    WSpriteCharNodeDefault(SpriteCache* cache, const uint8_t* header, const std::string& name);
    int Load() override;
    bool IsDefault() const override { return true; }
};

// A user's counted reference to a node.
class SpriteNodeRef {
public:
    SpriteNodeRef() = default;
    ~SpriteNodeRef() { Release(); }
    SpriteNodeRef(const SpriteNodeRef&) = delete;
    SpriteNodeRef& operator=(const SpriteNodeRef&) = delete;
    SpriteNodeRef(SpriteNodeRef&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    SpriteNodeRef& operator=(SpriteNodeRef&& other) noexcept;

    void Assign(WSpriteCharNode* node);
    void Release();
    WSpriteCharNode* get() const { return node_; }
    WSpriteCharNode* operator->() const { return node_; }
    explicit operator bool() const { return node_ != nullptr; }

private:
    WSpriteCharNode* node_ = nullptr;
};

class SpriteCache {
public:
    SpriteCache();
    ~SpriteCache();
    SpriteCache(const SpriteCache&) = delete;
    SpriteCache& operator=(const SpriteCache&) = delete;

    // The node of a zgp path, loading it on the first request; null when the
    // file is missing and neither downloadable nor replaceable. The answer
    // counts as used now; callers take a reference with SpriteNodeRef.
    WSpriteCharNode* GetSpriteNode(bool use_fallback, const char* path, bool report_missing);
    // Drops every node nobody holds whose set was not drawn for more than
    // kSpriteIdleMs and that was not handed out in that time.
    void Update();
    // Reads the file's header into the node; false when missing or damaged.
    bool LoadPak(WSpriteCharNode* node, const char* path, bool report_missing);
    // A download of a placeholder's file ended.
    void OnDownloadFinished(const char* path, int result);
    // Forgets every node. Nodes still held (a widget released after the
    // cache at exit) leave the lookup but live on until the cache goes.
    void Clear();

    WSpriteCharNode* Find(std::string_view path) const;
    size_t entry_count() const { return map_.size(); }
    int live_nodes() const { return live_; }
    int created_nodes() const { return created_; }

private:
    friend class WSpriteCharNode;

    std::unique_ptr<WSpriteCharNode> CreateNode(const char* path, bool report_missing, bool use_fallback,
                                                std::string* download_path);
    bool Replace(const char* path, WSpriteCharNode* node, bool notify);

    // The map owns the nodes; lookups go through a flat open-addressed index
    // of (hash, key, node), so a hit touches one slot and the key's bytes.
    struct Slot {
        size_t hash;
        const std::string* key;  // the map's key; null: empty slot
        WSpriteCharNode* node;
    };
    void IndexInsert(size_t hash, const std::string* key, WSpriteCharNode* node);
    void RebuildIndex();

    zek::string_map<std::unique_ptr<WSpriteCharNode>> map_;
    std::vector<Slot> index_;  // size a power of two, at most half full
    std::vector<std::unique_ptr<WSpriteCharNode>> retired_;  // cleared while held
    std::shared_ptr<SpriteCache*> self_;  // lets late download completions see a destroyed cache
    int live_ = 0;
    int created_ = 0;
    uint32_t round_ = 1;  // advanced by each Update
};

// The fallback of a character file: "shape/char/XXXX/rest" (a folder of one
// to four characters) gives "shape/char/0000/rest"; false when none.
bool sprite_fallback_path(const char* path, std::string* out);

// The process's cache.
SpriteCache& sprite_cache();
WSpriteCharNode* GetSpriteNode(bool use_fallback, const char* path, bool report_missing);
void SpriteCacheUpdate();

}  // namespace sprite
