#pragma once
// Writers of the map formats, for tests, fuzz seeds and the sample game:
// ".map" (header, block table, mask table, mask records with LZO1X data,
// block records with a JPEG, a cell table and a third chunk) and ".blk"
// (obstacle cells, two a byte).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace maptool {

struct mask_source {
    int x = 0, y = 0, w = 0, h = 0;     // map pixels
    std::vector<uint8_t> coverage;      // h rows of (w + 3) / 4 bytes, 2 bits a pixel
    // Used in place of the compressed coverage when not empty (bad data).
    std::vector<uint8_t> raw_data;
};

struct block_source {
    std::vector<uint8_t> jpeg;              // the picture chunk
    std::vector<uint8_t> cells;             // the cell chunk (768 bytes normally)
    std::vector<uint8_t> third;             // the third chunk
    std::vector<int> masks;                 // indexes into the mask list
};

struct map_source_data {
    int width = 0, height = 0;
    int reserved = 0;
    std::vector<block_source> blocks;   // ceil(w / 640) x ceil(h / 480), row-major
    std::vector<mask_source> masks;
};

int columns_of(int width);
int rows_of(int height);

std::vector<uint8_t> lzo_compress(const std::vector<uint8_t>& data);
// Baseline JPEG of width x height RGB bytes (through the platform's encoder).
std::vector<uint8_t> encode_jpeg(int width, int height, const std::vector<uint8_t>& rgb, int quality = 90);
// The test picture of block (column, row): a gradient with a checker of
// 20-pixel cells, different in every block.
std::vector<uint8_t> block_rgb(int column, int row, int width = 640, int height = 480);

// Coverage of a w x h mask: value(x, y) in 0..3 per pixel.
template <class F>
std::vector<uint8_t> make_coverage(int w, int h, F value) {
    const int stride = (w + 3) / 4;
    std::vector<uint8_t> out(size_t(stride) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[size_t(y) * stride + size_t(x / 4)] |= uint8_t((value(x, y) & 3) << (2 * (x & 3)));
    return out;
}

// Fills blocks: each gets its picture, its cells (cell_mark(block, cell)
// bit 0) and the masks whose rectangles reach into it.
template <class Cells>
void fill_blocks(map_source_data& map, Cells cell_mark) {
    const int cols = columns_of(map.width), rows = rows_of(map.height);
    map.blocks.assign(size_t(cols) * size_t(rows), {});
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            block_source& b = map.blocks[size_t(r * cols + c)];
            b.jpeg = encode_jpeg(640, 480, block_rgb(c, r));
            b.cells.resize(768);
            for (int k = 0; k < 768; ++k) b.cells[size_t(k)] = uint8_t(cell_mark(r * cols + c, k));
            b.third = {1, 2, 3};
            for (int m = 0; m < int(map.masks.size()); ++m) {
                const mask_source& s = map.masks[size_t(m)];
                if (s.x < (c + 1) * 640 && s.x + s.w > c * 640 && s.y < (r + 1) * 480 && s.y + s.h > r * 480)
                    b.masks.push_back(m);
            }
        }
}

std::vector<uint8_t> write_map(const map_source_data& map);

// blocked: w x h, row-major, non-zero = blocked.
std::vector<uint8_t> write_blk(int w, int h, const std::vector<uint8_t>& blocked);

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace maptool
