// Map files, their tables and the decoding of one block.
#include "game/map/mapdata.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "engine/gfx/gxfilex.h"
#include "game/misc/logs.h"
#include "platform/jpeg.h"

namespace game::map {
namespace {

std::mutex& hooks_lock() {
    static std::mutex m;
    return m;
}
map_hooks& hooks() {
    static map_hooks h;
    return h;
}

// Builds the value from little-endian bytes whatever the host's byte order: 01 02 00 00 gives 1 +
// 2 * 256 = 513. A failed read leaves *out as it was.
bool read_i32(map_source& f, int64_t offset, int32_t* out) {
    uint8_t b[4];
    if (!f.read_at(offset, b, 4)) return false;
    *out = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

// The in-range test for a region [offset, offset + count) of a file.
bool fits(int64_t offset, int64_t count, int64_t size) {
    // Subtracting instead of adding keeps large values from overflowing. An empty region at the
    // very end (offset == size, count 0) still fits.
    return offset >= 0 && count >= 0 && offset <= size && count <= size - offset;
}

// Only logs; the caller still has to return map_read::damaged. The two numbers are whatever helps
// to explain that refusal.
void refuse(const std::string& name, const char* why, int64_t a, int64_t b) {
    log_printf("c++", "map %s refused: %s (%lld, %lld)", name.c_str(), why, (long long)a, (long long)b);
}

}  // namespace

// Returns the hooks that were installed before, so a caller can put them back later.
map_hooks set_map_hooks(const map_hooks& h) {
    std::lock_guard<std::mutex> hold(hooks_lock());
    map_hooks old = hooks();
    hooks() = h;
    return old;
}

std::string map_file_name(int map_id) {
    char name[64];
    // Pads the id to four digits: 7 gives scene/0007.map, while 12345 keeps all five.
    std::snprintf(name, sizeof name, "%s/%04d.map", "scene", map_id);
    return name;
}

// Reads just the 12-byte header and keeps no tables. *width and *height are written only on
// success.
bool get_map_size(int map_id, int* width, int* height) {
    auto f = open_pack_file(map_file_name(map_id), true);
    int32_t magic = 0, w = 0, h = 0;
    if (!f || !read_i32(*f, 0, &magic) || !read_i32(*f, 4, &w) || !read_i32(*f, 8, &h)) return false;
    if (uint32_t(magic) != kMapMagic) return false;
    *width = w;
    *height = h;
    return true;
}

// mapdata_normal

// A mask may hang over its block's edges (one mask serves every block it
// crosses) and even over the map's, but by no more than its own size; its
// place in block coordinates then always fits an int, as does its far edge.
bool mapdata_normal::mask_fits_block(const mask_record& r, int64_t block) const {
    // Blocks are numbered row by row: with 4 columns, block 5 is column 1, row 1.
    const int64_t column = block % columns(), row = block / columns();
    const int64_t right = int64_t(columns()) * kBlockW, bottom = int64_t(rows()) * kBlockH;
    if (r.x < -int64_t(r.w) || r.x > right || r.y < -int64_t(r.h) || r.y > bottom) return false;
    // Moves the mask from map to block coordinates, as decode_block does later in int: in column
    // 1, row 1 a mask at (700, 500) lands at (60, 20).
    const int64_t bx = int64_t(r.x) - column * kBlockW, by = int64_t(r.y) - row * kBlockH;
    const auto in_int = [](int64_t v) {
        return v > std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    };
    return in_int(bx) && in_int(by) && in_int(bx + r.w) && in_int(by + r.h);
}

// Reads the header, the block offsets, a reserved word, the mask count, the mask offsets, then the
// mask and block records they point to. Masks come before blocks because each block's mask list is
// checked against masks_. Counts are tested against the file size before a table is resized, so a
// damaged count cannot ask for a huge allocation. A refusal leaves the tables half filled; open
// clears them.
map_read mapdata_normal::read_tables(map_source& f, int map_id, const std::string& name) {
    clear();
    map_id_ = map_id;
    file_name_ = name;
    const int64_t size = f.size();
    int32_t magic = 0, w = 0, h = 0;
    if (!read_i32(f, 0, &magic)) {
        refuse(name, "shorter than its header", size, 12);
        return map_read::damaged;
    }
    if (uint32_t(magic) != kMapMagic) return map_read::wrong_magic;
    if (!read_i32(f, 4, &w) || !read_i32(f, 8, &h)) {
        refuse(name, "shorter than its header", size, 12);
        return map_read::damaged;
    }
    if (w <= 0 || h <= 0 || w > kMaxMapSide || h > kMaxMapSide) {
        refuse(name, "bad map size", w, h);
        return map_read::damaged;
    }
    width_ = w;
    height_ = h;
    const int64_t n = int64_t(columns()) * rows();
    // The 8 extra bytes are the reserved word and the mask count. With 4 blocks the offsets start
    // at 12, the reserved word is at 28, the mask count at 32 and the mask offsets begin at 36.
    if (!fits(12, 4 * n + 8, size)) {
        refuse(name, "block table past the end", n, size);
        return map_read::damaged;
    }
    block_offsets_.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) read_i32(f, 12 + 4 * i, &block_offsets_[size_t(i)]);
    int32_t reserved = 0, m = 0;
    read_i32(f, 12 + 4 * n, &reserved);
    read_i32(f, 16 + 4 * n, &m);
    reserved_ = reserved;
    if (m < 0 || !fits(20 + 4 * n, 4 * int64_t(m), size)) {
        refuse(name, "mask table past the end", m, size);
        return map_read::damaged;
    }
    mask_offsets_.resize(size_t(m));
    masks_.resize(size_t(m));
    for (int32_t i = 0; i < m; ++i) {
        read_i32(f, 20 + 4 * n + 4 * int64_t(i), &mask_offsets_[size_t(i)]);
        const int64_t off = mask_offsets_[size_t(i)];
        int32_t v[5];
        // A mask record starts with five 32-bit values: x, y, width, height and the size of the
        // compressed data that follows them.
        if (!fits(off, 20, size)) {
            refuse(name, "mask record past the end", i, off);
            return map_read::damaged;
        }
        for (int k = 0; k < 5; ++k) read_i32(f, off + 4 * k, &v[k]);
        mask_record& r = masks_[size_t(i)];
        r.x = v[0];
        r.y = v[1];
        r.w = v[2];
        r.h = v[3];
        if (r.w < 0 || r.h < 0 || r.w > sprite::WMask::kMaxMaskSide || r.h > sprite::WMask::kMaxMaskSide) {
            refuse(name, "bad mask size", r.w, r.h);
            return map_read::damaged;
        }
        // LZO1X gives at most about 255 bytes for one byte of input: a mask
        // claiming more than that cannot be decompressed from its data.
        const int64_t expected = int64_t((r.w + 3) / 4) * r.h;
        // Coverage packs four pixels into a byte with rows rounded up, so a 10 x 8 mask needs 3 *
        // 8 = 24 bytes. The bound is deliberately loose: 100 bytes of data may claim up to 100 *
        // 512 + 4096 = 55296. A negative data size skips this test and is refused by the next one.
        if (v[4] >= 0 && expected > int64_t(v[4]) * 512 + 4096) {
            refuse(name, "mask larger than its data can hold", expected, v[4]);
            return map_read::damaged;
        }
        if (!fits(off + 20, v[4], size)) {
            refuse(name, "mask data past the end", i, v[4]);
            return map_read::damaged;
        }
        // The data stays compressed here; decode_block unpacks it for each block that lists the
        // mask.
        r.data.resize(size_t(v[4]));
        if (!f.read_at(off + 20, r.data.data(), r.data.size())) return map_read::damaged;
    }
    blocks_.resize(size_t(n));
    for (int64_t b = 0; b < n; ++b) {
        block_record& rec = blocks_[size_t(b)];
        const int64_t off = block_offsets_[size_t(b)];
        int32_t count = 0;
        if (!fits(off, 4, size) || !read_i32(f, off, &count)) {
            refuse(name, "block record past the end", b, off);
            return map_read::damaged;
        }
        if (count < 0 || !fits(off + 4, 4 * int64_t(count), size)) {
            refuse(name, "block mask list past the end", b, count);
            return map_read::damaged;
        }
        rec.mask_count = count;
        rec.mask_indexes.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            int32_t idx = 0;
            read_i32(f, off + 4 + 4 * int64_t(i), &idx);
            if (idx < 0 || idx >= m) {
                refuse(name, "mask index outside the mask table", b, idx);
                return map_read::damaged;
            }
            // The test needs the block number because the same mask gets a different position in
            // each block it crosses.
            if (!mask_fits_block(masks_[size_t(idx)], b)) {
                refuse(name, "mask outside the map", b, idx);
                return map_read::damaged;
            }
            rec.mask_indexes[size_t(i)] = idx;
        }
        int64_t at = off + 4 + 4 * int64_t(count);  // tag of chunk 1
        int32_t sizes[3] = {0, 0, 0};
        int64_t data_at[3] = {0, 0, 0};
        // Each chunk is a 4-byte tag, which is skipped unchecked, a 4-byte size and the data. For
        // a record at 1000 with two masks the first tag is at 1012 and its data at 1020; if that
        // is 500 bytes long, the next tag is at 1520.
        for (int c = 0; c < 3; ++c) {
            if (!fits(at, 8, size) || !read_i32(f, at + 4, &sizes[c]) || sizes[c] < 0) {
                refuse(name, "bad block chunk", b, c + 1);
                return map_read::damaged;
            }
            data_at[c] = at + 8;
            // The third chunk is never read: only its size field must be there.
            if (c < 2 && !fits(data_at[c], sizes[c], size)) {
                refuse(name, "block chunk past the end", b, c + 1);
                return map_read::damaged;
            }
            at = data_at[c] + sizes[c];
        }
        // Only sizes and file offsets are kept; read_picture and read_cells fetch the bytes when a
        // block is decoded.
        rec.picture_size = sizes[0];
        rec.picture_offset = data_at[0];
        rec.cell_size = sizes[1];
        rec.cell_offset = data_at[1];
        rec.third_size = sizes[2];
        rec.third_offset = data_at[2];
    }
    return map_read::ok;
}

// Returns true only when all tables were read. *error is set only for a file that was found but
// refused; a missing file or a lack of memory leaves it alone, so callers must preset it.
bool mapdata_normal::open(int map_id, int* error) {
    const std::string name = map_file_name(map_id);
    map_id_ = map_id;
    file_name_ = name;
    map_read result = map_read::damaged;
    bool found = false;
    try {
        if (auto f = open_pack_file(name, true)) {
            found = true;
            result = read_tables(*f, map_id, name);
        }
    } catch (const std::bad_alloc&) {
        gfx::report_read_error(true, name.c_str());
        assert_report(name.c_str(), "0", __FILE__, __LINE__, "0");
        clear();
        return false;
    }
    if (found && result == map_read::ok) return true;
    if (error && found) *error = result == map_read::wrong_magic ? kErrMagic : kErrDamaged;
    // A refused map keeps its id and name but no tables: nothing is drawn.
    const std::string keep = name;
    clear();
    map_id_ = map_id;
    file_name_ = keep;
    // clear() does not touch the size, so it is zeroed here to go with the empty tables.
    width_ = height_ = 0;
    map_hooks h;
    {
        // Copies the hooks so that they are called without the lock; a hook that calls
        // set_map_hooks would otherwise deadlock.
        std::lock_guard<std::mutex> hold(hooks_lock());
        h = hooks();
    }
    if (h.micro_client && h.micro_client()) {
        if (h.post_mapdata_download) h.post_mapdata_download(map_id);
    } else {
        assert_report(name.c_str(), "0", __FILE__, __LINE__, "0");
        gfx::report_read_error(false, name.c_str());
    }
    return false;
}

// Sets up a map that has a size but no file: the name and tables stay empty, so read_picture and
// read_cells return nothing. Sizes are clamped, not refused; a width of -5 becomes 0.
bool mapdata_normal::open_size(int map_id, int width, int height) {
    clear();
    map_id_ = map_id;
    width_ = std::clamp(width, 0, kMaxMapSide);
    height_ = std::clamp(height, 0, kMaxMapSide);
    return true;
}

// Drops the name and the tables but keeps the id, the size and the reserved word; callers reset
// those themselves. Pointers from get_mask and get_block_masks are invalid afterwards.
void mapdata_normal::clear() {
    file_name_.clear();
    masks_.clear();
    blocks_.clear();
    block_offsets_.clear();
    mask_offsets_.clear();
}

std::vector<uint8_t> mapdata_normal::read_chunk(int64_t offset, int size, const char*, bool shared_pack) {
    if (file_name_.empty()) {
        assert_report("", "0", __FILE__, __LINE__, "_filename != \"\"");
        assert_report("", "0", __FILE__, __LINE__, "0");
        return {};
    }
    // Opens the file anew for each chunk, so the main thread and the loader never share a source
    // or its read position.
    auto f = open_pack_file(file_name_, shared_pack);
    if (!f) {
        assert_report(file_name_.c_str(), "0", __FILE__, __LINE__, "0");
        return {};
    }
    std::vector<uint8_t> out(static_cast<size_t>(size));
    // A failed read gives an empty vector, just as a chunk of size 0 does; callers cannot tell the
    // two apart.
    if (!f->read_at(offset, out.data(), out.size())) return {};
    return out;
}

std::vector<uint8_t> mapdata_normal::read_picture(int block, int* size, bool shared_pack) {
    if (block < 0 || block >= int(blocks_.size())) return {};
    const block_record& r = blocks_[size_t(block)];
    // The size is the one in the block record and is set even if the read below fails; for a block
    // out of range it is not written.
    if (size) *size = r.picture_size;
    return read_chunk(r.picture_offset, r.picture_size, "picture", shared_pack);
}

std::vector<uint8_t> mapdata_normal::read_cells(int block, int* size, bool shared_pack) {
    if (block < 0 || block >= int(blocks_.size())) return {};
    const block_record& r = blocks_[size_t(block)];
    if (size) *size = r.cell_size;
    return read_chunk(r.cell_offset, r.cell_size, "cells", shared_pack);
}

// The returned array belongs to the block record, not to the caller. A block without masks and a
// block out of range both give null and a count of 0.
const int* mapdata_normal::get_block_masks(int block, int* count) const {
    if (block < 0 || block >= int(blocks_.size())) {
        if (count) *count = 0;
        return nullptr;
    }
    const block_record& r = blocks_[size_t(block)];
    if (count) *count = r.mask_count;
    return r.mask_indexes.empty() ? nullptr : r.mask_indexes.data();
}

const mask_record* mapdata_normal::get_mask(int index) const {
    return index >= 0 && index < int(masks_.size()) ? &masks_[size_t(index)] : nullptr;
}

int mapdata_normal::get_block_mask_count(int block) const {
    return block >= 0 && block < int(blocks_.size()) ? blocks_[size_t(block)].mask_count : 0;
}

// mapblock

mapblock::mapblock() {
    Create(kBlockW, kBlockH, 0);
    // A block can enter the cache undecoded, when its map data is still pending, and a cell chunk
    // can be short; in both cases the cells not filled read as 0.
    std::memset(cells, 0, sizeof cells);
}

mapblock::~mapblock() { clear_masks(); }

void mapblock::clear_masks() { masks.clear(); }

namespace {

// Decodes a picture into the block's 640 x 480 bitmap; a picture of another
// size fills the part they share and leaves the rest black.
int decode_picture(mapblock* block, const std::vector<uint8_t>& jpeg) {
    // The probe tells the picture's size before anything is written: an exact match decodes
    // straight into the block, any other size goes through a temporary bitmap.
    platform::JpegDecoder probe;
    if (!probe.open(jpeg.data(), jpeg.size())) return gfx::kErrFile;
    if (probe.width() == kBlockW && probe.height() == kBlockH)
        return gfx::WBitmap::LoadJpeg(block, jpeg.data(), jpeg.size());
    gfx::WBitmap tmp;
    const int r = gfx::WBitmap::LoadJpeg(&tmp, jpeg.data(), jpeg.size());
    if (r != gfx::kOk) return r;
    // An 800 x 400 picture gives w = 640 and h = 400: its right 160 columns are cut off and the
    // block's last 80 rows become black.
    const int w = std::min(tmp.GetW(), kBlockW), h = std::min(tmp.GetH(), kBlockH);
    for (int y = 0; y < kBlockH; ++y) {
        uint16_t* d = block->Row(y);
        if (y < h) {
            std::memcpy(d, tmp.Row(y), size_t(w) * 2);
            std::fill(d + w, d + kBlockW, uint16_t(0));
        } else {
            std::fill(d, d + kBlockW, uint16_t(0));
        }
    }
    return gfx::kOk;
}

// Fills the masks, then the picture, then the cells. Returns 0 when done, 1 for an index outside
// the map, -1 for a bad mask count and -2 for a missing or undecodable picture; load_block reports
// only the negative ones. After -2 the masks are already in place. Missing cells are not an error.
int decode_block(mapblock* block, mapdata_base* data, int index, bool shared_pack) {
    const int columns = data->columns(), rows = data->rows();
    if (index < 0 || index >= columns * rows) return 1;
    block->clear_masks();
    int n = data->get_block_mask_count(index);
    if (n > kMaxBlockMasks || n < 0) return -1;
    if (n > 0) {
        const int row = index / columns, column = index % columns;
        const int* indexes = data->get_block_masks(index, &n);
        block->masks.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            const mask_record* rec = indexes ? data->get_mask(indexes[i]) : nullptr;
            mapblock::cover& c = block->masks[size_t(i)];
            // Created before the record is looked up, so each cover owns a mask object even when
            // its record is missing.
            c.mask = std::make_unique<sprite::WMask>();
            if (!rec) continue;
            const size_t expected = size_t((rec->w + 3) / 4) * size_t(rec->h);
            // Zeroed first, so bytes that a failed or short decompression does not write stay 0.
            c.coverage.assign(expected, 0);
            // LZO must be initialised before use. A function-local static does this once, even if
            // the main thread and the loader arrive together.
            static const int lzo_ready = lzo_init();
            (void)lzo_ready;
            // Goes in as the buffer's capacity, which the safe decompressor does not exceed, and
            // comes back as the number of bytes written.
            lzo_uint out_len = expected;
            const int lr = rec->data.empty() || expected == 0
                               ? LZO_E_INPUT_OVERRUN
                               : lzo1x_decompress_safe(rec->data.data(), lzo_uint(rec->data.size()),
                                                       c.coverage.data(), &out_len, nullptr);
            // A bad mask is reported but does not fail the block; it is still set below with
            // whatever coverage was written.
            if ((lr != LZO_E_OK || out_len != expected) && expected != 0)
                assert_report("decompress mask error!", "0", __FILE__, __LINE__, "result == size");
            // The position becomes relative to this block and may be negative: in column 1, row 1
            // a mask at (600, 500) is set at (-40, 20). The coverage buffer stays in the same
            // cover as the mask.
            c.mask->Set(*block, rec->x - column * kBlockW, rec->y - row * kBlockH, rec->w, rec->h,
                        c.coverage.empty() ? nullptr : c.coverage.data());
            // The renderer keys mask textures on the map id (carried in the
            // name tag as a number) and the serial id.
            c.mask->name_tag = reinterpret_cast<const char*>(intptr_t(data->map_id()));
            // Block 12, mask 3 gives 120003; serials differ between blocks as long as a block has
            // at most 10000 masks.
            c.mask->serial = index * 10000 + i;
        }
    }
    int size1 = 0;
    const std::vector<uint8_t> jpeg = data->read_picture(index, &size1, shared_pack);
    if (jpeg.empty()) return -2;
    const int jr = decode_picture(block, jpeg);
    if (jr != 0) {
        const std::string code = std::to_string(jr);
        assert_report("地图jpge Error", code.c_str(), __FILE__, __LINE__, "jpeg_result==0");
        return -2;
    }
    int size2 = 0;
    const std::vector<uint8_t> cells = data->read_cells(index, &size2, shared_pack);
    // A longer chunk is cut at kCellBytes; a shorter one leaves the remaining cells unchanged.
    if (!cells.empty()) std::memcpy(block->cells, cells.data(), std::min<size_t>(cells.size(), kCellBytes));
    return 0;
}

}  // namespace

// Runs on the main thread or the loader thread. Lack of memory is caught here because an exception
// leaving a thread's function would end the program. load_block_request ignores the result, so a
// failed block can still be cached with whatever it holds.
int load_block(mapblock* block, mapdata_base* data, int index, bool shared_pack) {
    int r;
    try {
        r = decode_block(block, data, index, shared_pack);
    } catch (const std::bad_alloc&) {
        gfx::report_read_error(true, data->file_name().c_str());
        assert_report("", "0", __FILE__, __LINE__, "0");
        return -2;
    }
    if (r < 0) {
        assert_report(data->file_name().c_str(), "0", __FILE__, __LINE__, "0");
        gfx::report_read_error(false, data->file_name().c_str());
    }
    return r;
}

}  // namespace game::map
