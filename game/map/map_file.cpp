/*
 * Gives the map code its files as sources with a size and range-checked reads, backed by the pack
 * library, a byte vector or a stdio stream. open_pack_file hands the path to the installed opener
 * if there is one and otherwise opens a pack source. One lock guards the installed opener; a
 * second one serialises the library calls that pack sources make.
 */
#include "game/map/map_file.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/gfx/gxfilex.h"
#include "engine/zek/file/file.h"

namespace game::map {
namespace {

std::mutex& opener_lock() {
    static std::mutex m;
    return m;
}
file_opener& installed() {
    static file_opener o;
    return o;
}
// The pack library's registry belongs to the main thread; the loader's reads
// go through it one at a time.
std::mutex& pack_lock() {
    static std::mutex m;
    return m;
}

class pack_source final : public map_source {
public:
    pack_source() = default;
    // The source may be destroyed on the loader thread, so closing takes the pack lock as well.
    ~pack_source() override {
        std::lock_guard<std::mutex> hold(pack_lock());
        gfx::close_file(handle_);
    }
    bool open(const std::string& path) {
        std::lock_guard<std::mutex> hold(pack_lock());
        if (gfx::open_data_file(handle_, path.c_str(), false) != 0 || !handle_.file) return false;
        if (handle_.file->seek(0, SEEK_END) != 0) return false;
        size_ = handle_.file->tell();
        return size_ >= 0 && handle_.file->seek(0, SEEK_SET) == 0;
    }
    int64_t size() const override { return size_; }
    bool read_at(int64_t offset, void* dst, size_t count) override {
        // The count is compared with size_ - offset, after offset is known to lie within the file,
        // so no sum can overflow: with size 100 and offset 90 a count of 10 passes and 11 fails.
        if (offset < 0 || offset > size_ || int64_t(count) > size_ - offset) return false;
        if (count == 0) return true;
        std::lock_guard<std::mutex> hold(pack_lock());
        if (handle_.file->seek(int32_t(offset), SEEK_SET) != 0) return false;
        return handle_.file->read(dst, uint32_t(count)) == count;
    }

private:
    gfx::GameFile handle_;
    int64_t size_ = 0;
};

class memory_source_impl final : public map_source {
public:
    explicit memory_source_impl(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
    int64_t size() const override { return int64_t(bytes_.size()); }
    bool read_at(int64_t offset, void* dst, size_t count) override {
        if (offset < 0 || offset > size() || int64_t(count) > size() - offset) return false;
        // An empty vector may have a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (count) std::memcpy(dst, bytes_.data() + offset, count);
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
};

class stdio_source final : public map_source {
public:
    explicit stdio_source(std::FILE* f) : f_(f) {
        // A failed seek leaves the size 0 and a failed ftell makes it -1; read_at then refuses a
        // read of one byte or more.
        if (std::fseek(f_, 0, SEEK_END) == 0) size_ = std::ftell(f_);
    }
    ~stdio_source() override { std::fclose(f_); }
    int64_t size() const override { return size_; }
    bool read_at(int64_t offset, void* dst, size_t count) override {
        if (offset < 0 || offset > size_ || int64_t(count) > size_ - offset) return false;
        if (count == 0) return true;
        return std::fseek(f_, long(offset), SEEK_SET) == 0 && std::fread(dst, 1, count, f_) == count;
    }

private:
    std::FILE* f_;
    int64_t size_ = 0;
};

}  // namespace

void set_file_opener(file_opener opener) {
    std::lock_guard<std::mutex> hold(opener_lock());
    installed() = std::move(opener);
}

std::unique_ptr<map_source> open_pack_file(const std::string& path, bool shared_pack) {
    file_opener o;
    {
        // Copies the opener and releases the lock before calling it, so a slow open holds up no
        // other thread and the opener may itself call set_file_opener.
        std::lock_guard<std::mutex> hold(opener_lock());
        o = installed();
    }
    if (o) return o(path, shared_pack);
    auto s = std::make_unique<pack_source>();
    if (!s->open(path)) return nullptr;
    return s;
}

std::unique_ptr<map_source> memory_source(std::vector<uint8_t> bytes) {
    return std::make_unique<memory_source_impl>(std::move(bytes));
}

file_opener folder_opener(std::string root) {
    return [root = std::move(root)](const std::string& path, bool) -> std::unique_ptr<map_source> {
        std::FILE* f = std::fopen((root + "/" + path).c_str(), "rb");
        if (!f) return nullptr;
        return std::make_unique<stdio_source>(f);
    };
}

}  // namespace game::map
