/*
 * Caches character sprite sets by path and evicts those left unused. A lookup goes through a hash
 * index kept beside the map; a miss builds a node from the file, a size-table placeholder or the
 * fallback folder, loads its set, stores it and may queue a download. A finished download swaps
 * the set inside the existing node, so pointers to the node stay valid. References only count
 * users: dropping the last one deletes nothing, and Update later erases nodes that have been idle
 * long enough.
 */
#include "engine/sprite/sptcache.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/sprite/wsprite.h"

namespace sprite {
namespace {

constexpr const char* kSource = "sprite/sptcache.cpp";
constexpr char kCharPrefix[] = "shape/char/";

static_assert(kZgpHeaderBytes == size_t(kHeaderBytes));

// A character set (or its blank placeholder) as the cache holds it.
class CharSetEntry final : public CachedSpriteSet {
public:
    explicit CharSetEntry(std::unique_ptr<WSpriteChar> set) : set_(std::move(set)) {}
    int Load(const char* path) override { return set_->Load(path); }
    uint32_t LastUse() const override { return set_->last_use; }
    void AssertNotInBlit() const override { set_->AssertNotInBlit(); }
    const uint8_t* Header() const override { return set_->header.raw; }
    WSpriteChar* Char() const override { return set_.get(); }

private:
    std::unique_ptr<WSpriteChar> set_;
};

std::unique_ptr<CachedSpriteSet> make_char_set() {
    return std::make_unique<CharSetEntry>(std::make_unique<WSpriteChar>());
}

std::unique_ptr<CachedSpriteSet> make_default_char_set(const uint8_t* header, const char* name) {
    return std::make_unique<CharSetEntry>(std::make_unique<WSpriteCharDefault>(header, name));
}

// A null make_set makes loading answer -1; a null make_default_set leaves a placeholder without a
// set.
sprite_set_factory g_factory{&make_char_set, &make_default_char_set};

int rd_u16(const uint8_t* p) { return p[0] | (p[1] << 8); }
int rd_s16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }
// Stores the low 16 bits, low byte first, so negative key points survive: -3 becomes FD FF and
// rd_s16 gives -3 back.
void wr_16(uint8_t* p, int v) {
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t((v >> 8) & 0xFF);
}

// Builds the same byte layout that the node accessors read, so a placeholder answers for its size
// and key point like a loaded file.
void header_from_info(const zgp_info& info, uint8_t* h) {
    wr_16(h + 0, info.directions);
    wr_16(h + 2, info.frames);
    wr_16(h + 4, info.width);
    wr_16(h + 6, info.height);
    wr_16(h + 8, info.key_x);
    wr_16(h + 10, info.key_y);
    std::memcpy(h + 12, info.extra, 4);
}

}  // namespace

void set_sprite_set_factory(const sprite_set_factory& factory) { g_factory = factory; }
sprite_set_factory default_sprite_set_factory() { return {&make_char_set, &make_default_char_set}; }

// Maps "shape/char/0101/a.zgp" to "shape/char/0000/a.zgp". The folder must have one to four
// characters without blanks and something must follow it. On false, out is left untouched.
bool sprite_fallback_path(const char* path, std::string* out) {
    const size_t prefix = sizeof kCharPrefix - 1;
    if (!path || std::strncmp(path, kCharPrefix, prefix) != 0) return false;
    const char* folder = path + prefix;
    size_t n = 0;
    while (folder[n] && folder[n] != '/' && folder[n] != ' ' && folder[n] != '\t' && n < 5) ++n;
    if (n == 0 || n > 4 || folder[n] != '/') return false;
    const char* rest = folder + n + 1;
    if (!*rest) return false;
    std::string fallback = std::string(kCharPrefix) + "0000/" + rest;
    if (fallback.size() > kFallbackPathMax) return false;
    *out = std::move(fallback);
    return true;
}

// Nodes ------------------------------------------------------------------

WSpriteCharNode::WSpriteCharNode(SpriteCache* cache) : cache_(cache) {
    if (cache_) {
        ++cache_->live_;
        ++cache_->created_;
    }
}

WSpriteCharNode::~WSpriteCharNode() {
    // The set goes first, while the node still counts as live.
    set.reset();
    if (cache_) --cache_->live_;
}

int WSpriteCharNode::directions() const { return rd_u16(header + 0); }
int WSpriteCharNode::frames() const { return rd_u16(header + 2); }
int WSpriteCharNode::width() const { return rd_s16(header + 4); }
int WSpriteCharNode::height() const { return rd_s16(header + 6); }
int WSpriteCharNode::key_x() const { return rd_s16(header + 8); }
int WSpriteCharNode::key_y() const { return rd_s16(header + 10); }

int WSpriteCharNode::Load() { return LoadSet(); }

// Always reads the file called name; Replace uses it because a placeholder's Load would make a
// blank set instead. A set that failed to load is kept with its error, so later calls return that
// error without reading again.
int WSpriteCharNode::LoadSet() {
    if (set) return load_result;
    if (!g_factory.make_set || !(set = g_factory.make_set())) {
        load_result = -1;
        return load_result;
    }
    load_result = set->Load(name.c_str());
    if (load_result != 0) {
        char text[320];
        std::snprintf(text, sizeof text, "%s load error %d", name.c_str(), load_result);
        trace_line(kSource, 294, text);
    }
    return load_result;
}

WSpriteCharNodeDefault::WSpriteCharNodeDefault(SpriteCache* cache, const uint8_t* h, const std::string& n)
    : WSpriteCharNode(cache) {
    std::memcpy(header, h, kZgpHeaderBytes);
    name = n;
}

int WSpriteCharNodeDefault::Load() {
    // An existing set is kept: CreateNode may already have put the fallback's pictures into this
    // placeholder, and a blank one must not hide them.
    if (!set && g_factory.make_default_set) set = g_factory.make_default_set(header, name.c_str());
    return 0;
}

// References -------------------------------------------------------------

SpriteNodeRef& SpriteNodeRef::operator=(SpriteNodeRef&& other) noexcept {
    if (this != &other) {
        Release();
        // The count moves along with the pointer, so it is neither raised nor lowered here.
        node_ = other.node_;
        other.node_ = nullptr;
    }
    return *this;
}

void SpriteNodeRef::Assign(WSpriteCharNode* node) {
    // Assigning the node already held lets its count touch 0 and rise again, which is harmless
    // because Release never deletes.
    Release();
    node_ = node;
    if (node_) ++node_->use_count;
}

void SpriteNodeRef::Release() {
    if (!node_) return;
    WSpriteCharNode* node = node_;
    node_ = nullptr;
    if (node->use_count > 0) --node->use_count;
    // The last user is gone, so a properly loaded set must not be in the middle of a blit.
    if (node->use_count == 0 && node->set && node->load_result == 0) node->set->AssertNotInBlit();
}

// The cache --------------------------------------------------------------

SpriteCache::SpriteCache() : self_(std::make_shared<SpriteCache*>(this)) {}

SpriteCache::~SpriteCache() {
    // Dropped first, so a download completion that arrives later finds its weak pointer expired.
    // The nodes then go while the cache still exists, since their destructors lower its live
    // count.
    self_.reset();
    Clear();
    retired_.clear();
}

// Nodes still referenced move to retired_ so that their holders keep a valid pointer; the rest are
// destroyed. The index goes first because its slots point at map keys and nodes.
void SpriteCache::Clear() {
    index_.clear();
    for (auto& entry : map_)
        if (entry.second && entry.second->use_count > 0) retired_.push_back(std::move(entry.second));
    map_.clear();
}

WSpriteCharNode* SpriteCache::Find(std::string_view path) const {
    if (index_.empty()) return nullptr;
    const size_t mask = index_.size() - 1;
    const size_t hash = zek::string_hash{}(path);
    // Linear probing that stops at the first empty slot. The table is kept at most half full, so
    // there is one to stop at, and its size is a power of two, so the mask can wrap the position.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = index_[i];
        if (!slot.key) return nullptr;
        if (slot.hash == hash && *slot.key == path) return slot.node;
    }
}

// The node is already in the map.
void SpriteCache::IndexInsert(size_t hash, const std::string* key, WSpriteCharNode* node) {
    // The new node already counts in map_, so a rebuild enters it too and nothing more is
    // inserted. With 64 slots the 33rd node triggers growth to 128; an empty index is built here
    // as well.
    if (2 * map_.size() > index_.size()) {
        RebuildIndex();
        return;
    }
    const size_t mask = index_.size() - 1;
    size_t i = hash & mask;
    while (index_[i].key) i = (i + 1) & mask;
    index_[i] = Slot{hash, key, node};
}

void SpriteCache::RebuildIndex() {
    size_t size = 64;
    while (2 * map_.size() > size) size *= 2;
    index_.assign(size, Slot{0, nullptr, nullptr});
    const size_t mask = size - 1;
    for (const auto& [k, n] : map_) {
        const size_t hash = zek::string_hash{}(k);
        size_t i = hash & mask;
        while (index_[i].key) i = (i + 1) & mask;
        index_[i] = Slot{hash, &k, n.get()};
    }
}

// Reads only the header; the pictures come later through LoadSet. A missing file is reported on
// request unless bad-file tracking is on, an empty one fails silently, and a damaged one is
// reported regardless of report_missing.
bool SpriteCache::LoadPak(WSpriteCharNode* node, const char* path, bool report_missing) {
    node->name = path;
    std::vector<uint8_t> bytes;
    if (!read_game_file(path, &bytes)) {
        if (!bad_file_tracking_on() && report_missing) gfx::assert_report("f.IsValue()", kSource, 230, path, "-1");
        return false;
    }
    if (bytes.empty()) return false;
    const bool magic_ok = bytes.size() >= 6 && bytes[0] == 'G' && (bytes[1] == 'Z' || bytes[1] == 'P');
    const size_t header_len = bytes.size() >= 6 ? size_t(rd_u16(bytes.data() + 4)) : 0;
    // The file states its own header length. A length of 12 needs at least 18 bytes in the file
    // and leaves the rest of the node's header zero; anything beyond the node's header size is
    // ignored.
    const size_t copy = header_len < kZgpHeaderBytes ? header_len : kZgpHeaderBytes;
    if (!magic_ok || bytes.size() < 6 + copy) {
        gfx::assert_report("0", kSource, 237, path, "0");
        report_unreadable(path);
        return false;
    }
    std::memset(node->header, 0, kZgpHeaderBytes);
    std::memcpy(node->header, bytes.data() + 6, copy);
    return true;
}

// Tries the file itself, then a placeholder if the size table knows the path, then the fallback
// path, and returns null if all fail. download_path is filled only when a placeholder is made.
std::unique_ptr<WSpriteCharNode> SpriteCache::CreateNode(const char* path, bool report_missing, bool use_fallback,
                                                         std::string* download_path) {
    auto node = std::make_unique<WSpriteCharNode>(this);
    if (LoadPak(node.get(), path, report_missing)) return node;
    node.reset();

    std::string fallback;
    const bool has_fallback = use_fallback && sprite_fallback_path(path, &fallback);
    const std::string default_name = std::string("default_") + path;
    const zgp_info* info = hooks().find_zgp_info && default_name.size() <= kDefaultNameMax
                               ? hooks().find_zgp_info(path)
                               : nullptr;
    if (info) {
        uint8_t h[kZgpHeaderBytes];
        header_from_info(*info, h);
        auto placeholder = std::make_unique<WSpriteCharNodeDefault>(this, h, default_name);
        // Shows the fallback's pictures until the download ends. If they cannot be loaded the node
        // has no set yet, and its Load makes a blank one. No notification, as the node is not in
        // the map.
        if (has_fallback) Replace(fallback.c_str(), placeholder.get(), false);
        *download_path = path;
        return placeholder;
    }
    // Passing false for use_fallback ends the recursion after one step.
    if (has_fallback) return CreateNode(fallback.c_str(), report_missing, false, download_path);
    if (report_missing) gfx::assert_report("0", kSource, 210, path, "0");
    return nullptr;
}

// Returns a node owned by the cache without adding a reference; a caller that keeps it needs a
// SpriteNodeRef, or Update may erase it. A node whose set failed to load is cached too, so the
// failure is not repeated on each request.
WSpriteCharNode* SpriteCache::GetSpriteNode(bool use_fallback, const char* path, bool report_missing) {
    if (!path) return nullptr;
    if (WSpriteCharNode* found = Find(path)) {
        // A hit only notes the current round and does not read the clock; Update turns the mark
        // into a time.
        found->handed_round = round_;
        return found;
    }
    // The file to fetch: the requested one, or the fallback when only the
    // fallback is known to the size table.
    std::string download_path;
    std::unique_ptr<WSpriteCharNode> node = CreateNode(path, report_missing, use_fallback, &download_path);
    if (!node) return nullptr;
    node->Load();
    node->handed_out = now_ms();
    node->handed_round = round_;
    auto [it, inserted] = map_.try_emplace(path, std::move(node));
    WSpriteCharNode* answer = it->second.get();
    if (inserted) IndexInsert(zek::string_hash{}(it->first), &it->first, answer);
    // Posted once the placeholder is in the map, so that a completion handed
    // back at once still finds it.
    if (!download_path.empty() && hooks().post_resource_download) {
        // The handler holds a weak pointer because the download may outlive the cache.
        std::weak_ptr<SpriteCache*> weak = self_;
        hooks().post_resource_download(download_path.c_str(), [weak](int result, const char* done) {
            if (auto cache = weak.lock()) (*cache)->OnDownloadFinished(done, result);
        });
    }
    return answer;
}

// Loads the file into the same node and takes over its header. The old set is held aside until the
// load succeeds, and on failure both set and name are put back, so the placeholder stays visible.
bool SpriteCache::Replace(const char* path, WSpriteCharNode* node, bool notify) {
    std::unique_ptr<CachedSpriteSet> old_set = std::move(node->set);
    std::string old_name = std::move(node->name);
    node->name = path;
    node->set.reset();
    if (node->LoadSet() != 0) {
        node->set = std::move(old_set);
        node->name = std::move(old_name);
        return false;
    }
    old_set.reset();
    std::memcpy(node->header, node->set->Header(), kZgpHeaderBytes);
    if (notify && hooks().on_sprite_loaded) hooks().on_sprite_loaded(path);
    return true;
}

void SpriteCache::OnDownloadFinished(const char* path, int result) {
    if (result <= 0 || !path) return;
    WSpriteCharNode* node = Find(path);
    // A placeholder evicted in the meantime is not found, and an ordinary node is left as it is.
    if (node && node->IsDefault()) Replace(path, node, true);
}

void SpriteCache::Update() {
    const uint32_t now = now_ms();
    const size_t before = map_.size();
    for (auto it = map_.begin(); it != map_.end();) {
        WSpriteCharNode& node = *it->second;
        if (node.handed_round == round_) node.handed_out = now;
        const uint32_t last_draw = node.set ? node.set->LastUse() : 0;
        // Both the last draw and the last hand-out must be older than the limit. Unsigned
        // subtraction survives the tick wrapping: from 0xFFFFFF9C to 100 is 200 ms.
        const bool idle = node.use_count == 0 && uint32_t(now - last_draw) > kSpriteIdleMs &&
                          uint32_t(now - node.handed_out) > kSpriteIdleMs;
        if (idle)
            it = map_.erase(it);
        else
            ++it;
    }
    // Erased nodes leave slots pointing at freed keys, so the index must be rebuilt before the
    // next Find. The loop only erases, so comparing sizes is enough to detect it.
    if (map_.size() != before) RebuildIndex();
    ++round_;
}

SpriteCache& sprite_cache() {
    // Built on the first call, so the order of static initialisation across files does not matter.
    static SpriteCache cache;
    return cache;
}

WSpriteCharNode* GetSpriteNode(bool use_fallback, const char* path, bool report_missing) {
    return sprite_cache().GetSpriteNode(use_fallback, path, report_missing);
}

void SpriteCacheUpdate() { sprite_cache().Update(); }

}  // namespace sprite
