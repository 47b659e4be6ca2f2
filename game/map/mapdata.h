#pragma once
// Map files ("scene/%04d.map"): a "0.1M" header with the map's size, one
// record per 640 x 480 block (its mask indexes, a JPEG picture, a table of
// 20 x 20 pixel cells and a third chunk that is kept but not used) and the
// cover masks, 2-bit coverage compressed with LZO1X. mapdata_normal reads
// the tables and all masks at open; pictures and cells are read each time a
// block is decoded into a mapblock.
//
// Every number of a file is checked against the file before use: a map
// whose tables point outside it, hold negative sizes or name masks it does
// not have is refused.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/gxbitmap.h"
#include "engine/sprite/gxmask.h"
#include "game/map/map_file.h"

namespace game::map {

inline constexpr uint32_t kMapMagic = 0x4D312E30;  // "0.1M"
inline constexpr int kBlockW = 640;
inline constexpr int kBlockH = 480;
inline constexpr int kCellColumns = 32;
inline constexpr int kCellRows = 24;
inline constexpr int kCellBytes = kCellColumns * kCellRows;  // 768
inline constexpr int kMaxBlockMasks = 100000;
// Error of mapdata_base::open for a wrong magic, and (our addition) for a
// file whose tables do not fit it.
inline constexpr int kErrMagic = 1001;
inline constexpr int kErrDamaged = 1002;
// Largest map side accepted, in pixels.
inline constexpr int kMaxMapSide = kBlockW * 1024;

struct mask_record {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> data;  // compressed coverage
};

struct block_record {
    int mask_count = 0;
    std::vector<int> mask_indexes;
    int picture_size = 0;
    int64_t picture_offset = 0;
    int cell_size = 0;
    int64_t cell_offset = 0;
    int third_size = 0;
    int64_t third_offset = 0;
};

// Result of a table read (what open does once the file is found).
enum class map_read { ok, wrong_magic, damaged };

class mapdata_base {
public:
    virtual ~mapdata_base() = default;
    virtual bool open(int map_id, int* error) = 0;
    virtual bool open_size(int map_id, int width, int height) = 0;
    virtual void clear() = 0;
    virtual std::vector<uint8_t> read_picture(int block, int* size, bool shared_pack) = 0;
    virtual std::vector<uint8_t> read_cells(int block, int* size, bool shared_pack) = 0;
    virtual const int* get_block_masks(int block, int* count) const = 0;
    virtual const mask_record* get_mask(int index) const = 0;
    virtual int get_block_mask_count(int block) const = 0;
    virtual int get_block_count() const = 0;
    virtual int get_width() const = 0;
    virtual int get_height() const = 0;

    int map_id() const { return map_id_; }
    const std::string& file_name() const { return file_name_; }
    int columns() const { return (width_ + kBlockW - 1) / kBlockW; }
    int rows() const { return (height_ + kBlockH - 1) / kBlockH; }

    // -1 while only the size is known, 0 once the file has been read.
    std::atomic<int> pending{0};

protected:
    int map_id_ = 0;
    int width_ = 0, height_ = 0;
    std::string file_name_;
};

class mapdata_normal final : public mapdata_base {
public:
    mapdata_normal() = default;
    ~mapdata_normal() override { clear(); }

    bool open(int map_id, int* error) override;
    bool open_size(int map_id, int width, int height) override;
    void clear() override;
    std::vector<uint8_t> read_picture(int block, int* size, bool shared_pack) override;
    std::vector<uint8_t> read_cells(int block, int* size, bool shared_pack) override;
    const int* get_block_masks(int block, int* count) const override;
    const mask_record* get_mask(int index) const override;
    int get_block_mask_count(int block) const override;
    int get_block_count() const override { return (width_ / kBlockW * height_) / kBlockH; }
    int get_width() const override { return width_; }
    int get_height() const override { return height_; }

    // Reads the tables from a file's bytes source (the body of open).
    map_read read_tables(map_source& file, int map_id, const std::string& name);
    int block_count() const { return int(blocks_.size()); }
    int mask_count() const { return int(masks_.size()); }
    int reserved() const { return reserved_; }

private:
    std::vector<uint8_t> read_chunk(int64_t offset, int size, const char* what, bool shared_pack);
    bool mask_fits_block(const mask_record& mask, int64_t block) const;

    int reserved_ = 0;
    std::vector<int32_t> block_offsets_;
    std::vector<int32_t> mask_offsets_;
    std::vector<mask_record> masks_;
    std::vector<block_record> blocks_;
};

// One decoded block: a 640 x 480 bitmap, its cover masks and its cells.
class mapblock : public gfx::WBitmap {
public:
    struct cover {
        std::unique_ptr<sprite::WMask> mask;
        std::vector<uint8_t> coverage;  // owned by the block, read by the mask
    };

    mapblock();
    ~mapblock() override;
    void clear_masks();

    std::vector<cover> masks;
    uint8_t cells[kCellBytes];
    int map_id = -1;
    int block_index = -1;
    std::atomic<int64_t> last_use{0};
};

// "scene/%04d.map"
std::string map_file_name(int map_id);
bool get_map_size(int map_id, int* width, int* height);
// 0 done; 1 index outside the map; -1 too many masks; -2 no picture or a
// picture that does not decode.
int load_block(mapblock* block, mapdata_base* data, int index, bool shared_pack);

// Hooks of the game shell: micro-client mode and its map download.
struct map_hooks {
    bool (*micro_client)() = nullptr;
    void (*post_mapdata_download)(int map_id) = nullptr;
};
map_hooks set_map_hooks(const map_hooks& hooks);

}  // namespace game::map
