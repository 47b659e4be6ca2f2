// Map files read back: header, tables, block pixels, cells and masks; every
// number of a damaged file is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/jpeg.h"
#include "tests/game/map/map_fixture.h"

using namespace game::map;

namespace {

int32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}
void put32(std::vector<uint8_t>& b, size_t at, int64_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

class MapFile : public ::testing::Test {
protected:
    void SetUp() override {
        src = map_fixture::small_map();
        bytes = maptool::write_map(src);
    }
    map_fixture::opener_reset reset;
    maptool::map_source_data src;
    std::vector<uint8_t> bytes;
};

}  // namespace

TEST_F(MapFile, ReadsBackBlocksCellsAndMasks) {
    map_fixture::serve_map(bytes);
    mapdata_normal d;
    int error = 0;
    ASSERT_TRUE(d.open(1001, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(d.file_name(), "scene/1001.map");
    EXPECT_EQ(d.get_width(), 1000);
    EXPECT_EQ(d.get_height(), 500);
    EXPECT_EQ(d.columns(), 2);
    EXPECT_EQ(d.rows(), 2);
    EXPECT_EQ(d.block_count(), 4);
    EXPECT_EQ(d.get_block_count(), 1);  // (1000 / 640 x 500) / 480
    EXPECT_EQ(d.mask_count(), 3);
    EXPECT_EQ(d.reserved(), 12345);
    int w = 0, h = 0;
    ASSERT_TRUE(get_map_size(1001, &w, &h));
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 500);

    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        mapblock block;
        ASSERT_EQ(load_block(&block, &d, b, true), 0);
        // Pixels: the same as libjpeg-turbo's own decode of the chunk.
        platform::JpegDecoder dec;
        const auto& jpeg = src.blocks[size_t(b)].jpeg;
        ASSERT_TRUE(dec.open(jpeg.data(), jpeg.size()));
        std::vector<uint16_t> want(640 * 480);
        ASSERT_TRUE(dec.read_rgb565(want.data(), 640 * 2));
        ASSERT_EQ(block.GetW(), 640);
        ASSERT_EQ(block.GetH(), 480);
        for (int y = 0; y < 480; ++y) ASSERT_EQ(std::memcmp(block.Row(y), &want[size_t(y) * 640], 1280), 0) << y;
        // Cells.
        for (int k = 0; k < 768; ++k) ASSERT_EQ(block.cells[k], src.blocks[size_t(b)].cells[size_t(k)]);
        // Masks: one per list entry, moved into block coordinates.
        const auto& list = src.blocks[size_t(b)].masks;
        ASSERT_EQ(block.masks.size(), list.size());
        const int col = b % 2, row = b / 2;
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& ms = src.masks[size_t(list[i])];
            const sprite::MaskData* m = block.masks[i].mask->mask();
            EXPECT_EQ(m->mask_x, ms.x - col * 640);
            EXPECT_EQ(m->mask_y, ms.y - row * 480);
            EXPECT_EQ(m->w, ms.w);
            EXPECT_EQ(m->h, ms.h);
            EXPECT_EQ(block.masks[i].coverage, ms.coverage);
            EXPECT_EQ(block.masks[i].mask->serial, b * 10000 + int(i));
            EXPECT_EQ(reinterpret_cast<intptr_t>(block.masks[i].mask->name_tag), 1001);
        }
    }
    // Mask 1 (x 700, y 500) in block 3 sits at (60, 20); mask 0 is in all four.
    mapblock b3;
    ASSERT_EQ(load_block(&b3, &d, 3, false), 0);
    ASSERT_EQ(b3.masks.size(), 2u);
    EXPECT_EQ(b3.masks[1].mask->mask()->mask_x, 60);
    EXPECT_EQ(b3.masks[1].mask->mask()->mask_y, 20);
    EXPECT_EQ(b3.masks[0].mask->mask()->mask_x, -40);
    EXPECT_EQ(b3.masks[0].mask->mask()->mask_y, -80);
    // Cover: mask 0 row 80 (even) occludes, row 81 does not; block 3 sees
    // them at block rows 0 and 1.
    EXPECT_TRUE(b3.masks[0].mask->Covered(0, 10));
    EXPECT_FALSE(b3.masks[0].mask->Covered(1, 10));
    mapblock outside;
    EXPECT_EQ(load_block(&outside, &d, 4, true), 1);
    EXPECT_EQ(load_block(&outside, &d, -1, true), 1);
}

TEST_F(MapFile, WrongMagicAndMissingFile) {
    std::vector<uint8_t> wrong = bytes;
    wrong[3] = 'X';
    map_fixture::serve_map(wrong);
    mapdata_normal d;
    int error = 0;
    EXPECT_FALSE(d.open(7, &error));
    EXPECT_EQ(error, kErrMagic);
    int w = -1, h = -1;
    EXPECT_FALSE(get_map_size(7, &w, &h));
    EXPECT_EQ(w, -1);
    set_file_opener([](const std::string&, bool) { return std::unique_ptr<map_source>(); });
    error = 0;
    EXPECT_FALSE(d.open(7, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(d.get_width(), 0);
}

// Every number of the tables is checked against the file.
TEST_F(MapFile, DamagedTablesAreRefused) {
    const size_t n = 4, block_table = 12, mask_count_at = 16 + 4 * n, mask_table = 20 + 4 * n;
    const size_t block0 = size_t(get32(bytes, block_table)), mask0 = size_t(get32(bytes, mask_table));
    const size_t block0_n = size_t(get32(bytes, block0));
    const size_t chunk1 = block0 + 4 + 4 * block0_n;  // its tag
    const size_t size1 = size_t(get32(bytes, chunk1 + 4));
    const size_t chunk2 = chunk1 + 8 + size1;
    struct row {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<row> table = {
        {"cut inside the header", [](auto& b) { b.resize(9); }},
        {"cut inside the block table", [](auto& b) { b.resize(20); }},
        {"zero width", [](auto& b) { put32(b, 4, 0); }},
        {"negative height", [](auto& b) { put32(b, 8, -480); }},
        {"huge size", [](auto& b) { put32(b, 4, 0x7fffffff); }},
        {"block offset past the end", [&](auto& b) { put32(b, block_table + 4, int64_t(b.size())); }},
        {"negative block offset", [&](auto& b) { put32(b, block_table, -8); }},
        {"negative mask count", [&](auto& b) { put32(b, mask_count_at, -1); }},
        {"mask count beyond the file", [&](auto& b) { put32(b, mask_count_at, 1 << 28); }},
        {"mask offset past the end", [&](auto& b) { put32(b, mask_table, int64_t(b.size()) - 8); }},
        {"negative mask size", [&](auto& b) { put32(b, mask0 + 8, -3); }},
        {"mask too wide", [&](auto& b) { put32(b, mask0 + 8, 40000); }},
        {"negative compressed size", [&](auto& b) { put32(b, mask0 + 16, -1); }},
        {"compressed size past the end", [&](auto& b) { put32(b, mask0 + 16, int64_t(b.size())); }},
        {"mask index outside the table", [&](auto& b) { put32(b, block0 + 4, 3); }},
        {"negative mask index", [&](auto& b) { put32(b, block0 + 4, -1); }},
        {"block mask list past the end", [&](auto& b) { put32(b, block0, 1 << 29); }},
        {"negative block mask count", [&](auto& b) { put32(b, block0, -2); }},
        // Mask 0 (101 x 97) is listed by all four blocks of the 1280 x 960 grid.
        {"mask at the lowest int", [&](auto& b) { put32(b, mask0, INT32_MIN); }},
        {"mask row at the lowest int", [&](auto& b) { put32(b, mask0 + 4, INT32_MIN); }},
        {"mask whose far edge passes the int range", [&](auto& b) { put32(b, mask0, INT32_MAX - 50); }},
        {"mask left of the map by more than its width", [&](auto& b) { put32(b, mask0, -102); }},
        {"mask past the map's last row", [&](auto& b) { put32(b, mask0 + 4, 961); }},
        {"negative picture size", [&](auto& b) { put32(b, chunk1 + 4, -5); }},
        {"picture past the end", [&](auto& b) { put32(b, chunk1 + 4, int64_t(b.size())); }},
        {"negative cell size", [&](auto& b) { put32(b, chunk2 + 4, -768); }},
        {"last block cut short", [](auto& b) { b.resize(b.size() - 10); }},
    };
    for (const row& t : table) {
        SCOPED_TRACE(t.what);
        std::vector<uint8_t> bad = bytes;
        t.damage(bad);
        map_fixture::serve_map(bad);
        mapdata_normal d;
        int error = 0;
        EXPECT_FALSE(d.open(1001, &error));
        EXPECT_EQ(error, kErrDamaged);
        EXPECT_EQ(d.block_count(), 0);
        EXPECT_EQ(d.get_width(), 0);
        mapblock block;
        EXPECT_EQ(load_block(&block, &d, 0, true), 1);  // nothing to decode
    }
}

// Masks that hang over a block's edge or the map's (by no more than their
// own size) are read and placed in each block they touch.
TEST_F(MapFile, MasksOverBlockAndMapEdgesStayLegal) {
    maptool::map_source_data m = src;
    m.masks[1].x = -30, m.masks[1].y = -20;    // wholly left of and above the map, touching it
    m.masks[2].x = 1278, m.masks[2].y = 955;   // over the grid's far corner
    maptool::fill_blocks(m, [](int, int) { return 0; });
    m.blocks[0].masks.push_back(1);            // listed by hand: it lies just outside
    map_fixture::serve_map(maptool::write_map(m));
    mapdata_normal d;
    int error = 0;
    ASSERT_TRUE(d.open(1003, &error));
    mapblock b0, b3;
    ASSERT_EQ(load_block(&b0, &d, 0, true), 0);
    ASSERT_EQ(load_block(&b3, &d, 3, true), 0);
    ASSERT_EQ(b0.masks.size(), 2u);
    EXPECT_EQ(b0.masks[1].mask->mask()->mask_x, -30);
    EXPECT_EQ(b0.masks[1].mask->mask()->mask_y, -20);
    ASSERT_EQ(b3.masks.size(), 2u);
    EXPECT_EQ(b3.masks[0].mask->mask()->mask_x, -40) << "mask 0 crosses into block 3";
    EXPECT_EQ(b3.masks[1].mask->mask()->mask_x, 1278 - 640);
    EXPECT_EQ(b3.masks[1].mask->mask()->mask_y, 955 - 480);
}

// What a block decode does with odd content: a smaller picture, a picture
// that is no JPEG, mask data that decompresses short, a long cell chunk,
// a third chunk of any size.
TEST_F(MapFile, OddBlockContent) {
    maptool::map_source_data m = src;
    m.blocks[0].jpeg = maptool::encode_jpeg(100, 60, maptool::block_rgb(0, 0, 100, 60));
    m.blocks[1].jpeg = {1, 2, 3, 4, 5};
    m.blocks[2].cells.assign(2000, 0x41);
    m.blocks[3].third.assign(100000, 9);
    m.masks[2].raw_data = {0x11, 0, 0};  // an LZO end marker: no bytes at all
    map_fixture::serve_map(maptool::write_map(m));
    mapdata_normal d;
    int error = 0;
    ASSERT_TRUE(d.open(1002, &error));
    mapblock b0;
    ASSERT_EQ(load_block(&b0, &d, 0, true), 0);
    EXPECT_EQ(b0.GetW(), 640);  // still a whole block; the rest is black
    EXPECT_NE(b0.Row(10)[10], 0);
    EXPECT_EQ(b0.Row(100)[10], 0);
    EXPECT_EQ(b0.Row(10)[200], 0);
    // Mask 2 decompressed to nothing: reported, still installed.
    ASSERT_EQ(b0.masks.size(), 2u);
    EXPECT_EQ(b0.masks[1].mask->mask()->w, 5);
    mapblock b1;
    EXPECT_EQ(load_block(&b1, &d, 1, true), -2);
    mapblock b2;
    ASSERT_EQ(load_block(&b2, &d, 2, true), 0);
    EXPECT_EQ(b2.cells[767], 0x41);
    mapblock b3;
    EXPECT_EQ(load_block(&b3, &d, 3, true), 0);
}

TEST_F(MapFile, MaskCountLimit) {
    maptool::map_source_data m = src;
    m.masks = {{0, 0, 1, 1, {3}, {}}};
    m.blocks[0].masks.assign(100001, 0);
    m.blocks[1].masks.assign(100000, 0);
    m.blocks[2].masks.clear();
    m.blocks[3].masks.clear();
    map_fixture::serve_map(maptool::write_map(m));
    mapdata_normal d;
    int error = 0;
    ASSERT_TRUE(d.open(1003, &error));
    mapblock b;
    EXPECT_EQ(load_block(&b, &d, 0, true), -1);
    EXPECT_TRUE(b.masks.empty());
    EXPECT_EQ(load_block(&b, &d, 1, true), 0);
    EXPECT_EQ(b.masks.size(), 100000u);
    EXPECT_EQ(b.masks[99999].mask->serial, 10000 + 99999);
    mapblock none;
    EXPECT_EQ(load_block(&none, &d, 2, true), 0);
    EXPECT_TRUE(none.masks.empty());
}
