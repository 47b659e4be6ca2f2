/*
 * Serialises maps and obstacle grids held in memory into their binary formats, and makes the
 * compressed masks, JPEGs and test pictures that go into them. The map writer reserves two offset
 * tables, then appends the mask and block records and fills in each table slot as its record
 * begins. Masks are compressed during that pass, while block chunks are copied as they are, so
 * pictures must be encoded beforehand. Integers are stored little-endian, byte by byte. The only
 * state kept between calls is the LZO start-up and a counter for temporary file names.
 */
#include "tools/map/map_writer.h"

#include <lzo/lzo1x.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/jpeg.h"

namespace maptool {
namespace {

// The wide parameter takes both sizes and signed coordinates; only the low 32 bits are kept, so -1
// becomes four FF bytes.
void put32(std::vector<uint8_t>& out, int64_t v) {
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(u >> (8 * i)));
}
// Overwrites bytes that already exist: at + 4 must not pass the end of the vector.
void set32(std::vector<uint8_t>& out, size_t at, int64_t v) {
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(u >> (8 * i));
}
void put_chunk(std::vector<uint8_t>& out, const char tag[4], const std::vector<uint8_t>& data) {
    out.insert(out.end(), tag, tag + 4);
    put32(out, int64_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

// Rounds up, so a partly covered block counts in full: 640 gives 1 column, 641 gives 2.
int columns_of(int width) { return (width + 639) / 640; }
int rows_of(int height) { return (height + 479) / 480; }

std::vector<uint8_t> lzo_compress(const std::vector<uint8_t>& data) {
    // LZO must be initialised before use; the static makes that happen once, on the first call.
    static const int ready = lzo_init();
    (void)ready;
    // LZO1X-1 does not check the output size, so the buffer must hold the worst case for data that
    // won't shrink: 768 bytes reserve 883.
    std::vector<uint8_t> out(data.size() + data.size() / 16 + 64 + 3);
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint out_len = out.size();
    lzo1x_1_compress(data.data(), lzo_uint(data.size()), out.data(), &out_len, work.data());
    out.resize(out_len);
    return out;
}

std::vector<uint8_t> encode_jpeg(int width, int height, const std::vector<uint8_t>& rgb, int quality) {
    static std::atomic<int> counter{0};
    // The encoder writes to a path, so the picture takes a detour through a temporary file.
    // Process id and counter keep parallel calls and processes apart.
    const auto path = std::filesystem::temp_directory_path() /
                      ("mapwriter_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".jpg");
    std::vector<uint8_t> out;
    // If encoding fails, the result stays empty, which is the caller's only sign of it.
    if (platform::jpeg_write_rgb24(path.c_str(), width, height, rgb.data(), quality)) {
        std::ifstream f(path, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return out;
}

std::vector<uint8_t> block_rgb(int column, int row, int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            const bool check = ((x / 20) + (y / 20)) & 1;
            // Channel values wrap at 256: a lit checker cell in column 4 gives 270, stored as 14.
            p[0] = uint8_t(40 + column * 50 + (check ? 30 : 0));
            p[1] = uint8_t(40 + row * 50 + (check ? 30 : 0));
            p[2] = uint8_t((x + y) / 8);
        }
    return rgb;
}

std::vector<uint8_t> write_map(const map_source_data& map) {
    const size_t n = map.blocks.size(), m = map.masks.size();
    std::vector<uint8_t> out{'0', '.', '1', 'M'};
    put32(out, map.width);
    put32(out, map.height);
    const size_t block_table = out.size();
    // Zeroed slots, filled in below. The table starts at byte 12; with 2 blocks the mask count
    // lands at 24 and the mask table at 28.
    out.resize(out.size() + 4 * n);
    put32(out, map.reserved);
    put32(out, int64_t(m));
    const size_t mask_table = out.size();
    out.resize(out.size() + 4 * m);
    for (size_t i = 0; i < m; ++i) {
        const mask_source& s = map.masks[i];
        // Taken before the record's first byte is appended, so the slot holds the record's offset
        // from the start of the file.
        set32(out, mask_table + 4 * i, int64_t(out.size()));
        const std::vector<uint8_t> data = s.raw_data.empty() ? lzo_compress(s.coverage) : s.raw_data;
        put32(out, s.x);
        put32(out, s.y);
        put32(out, s.w);
        put32(out, s.h);
        put32(out, int64_t(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    for (size_t b = 0; b < n; ++b) {
        const block_source& s = map.blocks[b];
        set32(out, block_table + 4 * b, int64_t(out.size()));
        // The mask indexes follow their count and are not checked against the mask list.
        put32(out, int64_t(s.masks.size()));
        for (int idx : s.masks) put32(out, idx);
        put_chunk(out, "JPEG", s.jpeg);
        put_chunk(out, "CELL", s.cells);
        put_chunk(out, "MISC", s.third);
    }
    return out;
}

std::vector<uint8_t> write_blk(int w, int h, const std::vector<uint8_t>& blocked) {
    std::vector<uint8_t> out{'0', '.', '1', 'B'};
    put32(out, w);
    put32(out, h);
    const int64_t cells = int64_t(w) * h;
    for (int64_t k = 0; k < cells / 2; ++k) {
        uint8_t byte = 0;
        // The first cell of a pair goes into the high nibble, the second into the low one: blocked
        // then open gives 0x10, both blocked 0x11.
        if (blocked[size_t(2 * k)]) byte |= 0x10;
        if (blocked[size_t(2 * k + 1)]) byte |= 0x01;
        out.push_back(byte);
    }
    return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::path p(path);
    std::error_code ec;
    // An error here is not reported directly: without the folder the open below fails and the
    // function returns false.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

}  // namespace maptool
