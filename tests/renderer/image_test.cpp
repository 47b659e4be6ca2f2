// Image buffers: the game bitmap conversions, the decoder table and the PNG
// decoder over every colour type and depth the game's files use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "renderer/image.h"
#include "renderer/texture.h"
#include "tests/renderer/png_writer.h"
#include "tests/renderer/renderer_fixture.h"

using namespace lumrend;
using lumrend_test::png_spec;
using lumrend_test::write_png;

namespace {

// Gives null when the decoder refuses the file, so a caller's ASSERT_TRUE covers both outcomes; a
// half-filled buffer is freed on that path by its unique_ptr.
std::unique_ptr<image_buffer> decode(const std::string& file) {
    auto img = std::make_unique<image_buffer>();
    if (!decode_png(img.get(), reinterpret_cast<const uint8_t*>(file.data()), file.size(), "t.png")) return nullptr;
    return img;
}

// Copies the whole pixel block as one run. The expected lists below hold no filler between rows,
// so they also check that converted images are tightly packed.
std::vector<uint8_t> bytes_of(const image_buffer& img) { return {img.pixels, img.pixels + img.byte_size()}; }

// The rows are raw file bytes, so for depths under 8 the caller packs several indices into each
// byte. The palette is filled to the full 1 << depth entries, with entry i = (10i, 10i + 1, 10i +
// 2); at depth 8 the values wrap from i = 26 on. Tests rely on this formula to recognise an entry
// by its colour.
png_spec palette_spec(int w, int h, int depth, std::vector<std::vector<uint8_t>> rows) {
    png_spec s;
    s.width = w;
    s.height = h;
    s.color_type = PNG_COLOR_TYPE_PALETTE;
    s.bit_depth = depth;
    s.rows = std::move(rows);
    for (int i = 0; i < (1 << depth); ++i)
        s.palette.push_back({uint8_t(i * 10), uint8_t(i * 10 + 1), uint8_t(i * 10 + 2)});
    return s;
}

}  // namespace

// Each channel is shifted up and its own low bits fill the gap: r5 = 1 gives 1 << 3 | 1 = 9, and
// g6 = 1 gives 1 << 2 | 1 = 5. Filling with the high bits instead would give 8 and 4, and would
// turn 0x8410 into 0x848284, so those two cases tell the methods apart.
TEST(Conversions, Rgb565WidensByRepeatingTheLowBits) {
    struct Case {
        uint16_t c;
        uint32_t rgb;
    } cases[] = {
        {0xF81F, 0xFF00FF},
        {0xFFFF, 0xFFFFFF},
        {0x0000, 0x000000},
        {0x0821, 0x090509},  // r5 = 1, g6 = 1, b5 = 1: the low bits repeat
        {0x39E7, 0x3F3F3F},  // r5 = 7, g6 = 15, b5 = 7
        {0x8410, 0x808080},  // r5 = 16: nothing low to repeat
    };
    for (const auto& c : cases) EXPECT_EQ(widen565(c.c), c.rgb) << std::hex << c.c;
}

TEST(Conversions, BitmapRowsFollowThePitch) {
    // 3 x 2 pixels in rows of 4 (pitch 8 bytes); the fourth pixel of each
    // row must never be read.
    const uint16_t px[8] = {0xF800, 0x07E0, 0x001F, 0x1234, 0xFFFF, 0xF81F, 0x0000, 0x4321};
    // The pitch counts bytes while px counts 16-bit pixels, so row 1 starts at px[4].
    const bmpStruct bmp{0, 0, 3, 2, 8, px, nullptr};
    // The converters hand back new buffers that the caller owns. The key is compared as a widened
    // 24-bit colour: pixel 0xF81F becomes 0xFF00FF and matches.
    std::unique_ptr<image_buffer> rgb(rgb565_to_rgb(bmp)), rgba(rgb565_to_rgba(bmp)),
        keyed(rgb565_to_keyed_rgba(bmp, 0xFF00FF)), none(rgb565_to_keyed_rgba(bmp, 0));
    ASSERT_TRUE(rgb && rgba && keyed && none);
    // Despite its name, this field holds bytes per pixel.
    EXPECT_EQ(rgb->m_bits_pixel, 3);
    EXPECT_EQ(bytes_of(*rgb), (std::vector<uint8_t>{0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF,  //
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0, 0}));
    EXPECT_EQ(bytes_of(*rgba), (std::vector<uint8_t>{0xFF, 0, 0, 255, 0, 0xFF, 0, 255, 0, 0, 0xFF, 255,  //
                                                     0xFF, 0xFF, 0xFF, 255, 0xFF, 0, 0xFF, 255, 0, 0, 0, 255}));
    // The key leaves its pixel all zero; every other pixel is opaque.
    EXPECT_EQ(bytes_of(*keyed), (std::vector<uint8_t>{0xFF, 0, 0, 255, 0, 0xFF, 0, 255, 0, 0, 0xFF, 255,  //
                                                      0xFF, 0xFF, 0xFF, 255, 0, 0, 0, 0, 0, 0, 0, 255}));
    // Key 0 is not "black": a black pixel stays opaque.
    EXPECT_EQ(none->row(1)[8 + 3], 255);
    // Three pixels need 6 bytes, so a pitch of 4 would make rows overlap; the converter returns
    // null instead of reading them.
    const bmpStruct narrow{0, 0, 3, 2, 4, px, nullptr};  // pitch shorter than a row
    EXPECT_EQ(rgb565_to_rgb(narrow), nullptr);
    const bmpStruct empty{0, 0, 0, 2, 8, px, nullptr};
    EXPECT_EQ(rgb565_to_rgba(empty), nullptr);
}

TEST(Conversions, AlphaPlaneScalesAndSaturates) {
    // 0..32 scale: 32 is opaque, v is 8v; values above 32 (bad data) must
    // saturate, not wrap (40 * 8 = 320 would show as 64).
    const uint8_t plane[2 * 4] = {0, 1, 16, 99, 31, 32, 40, 255};  // rows 4 bytes apart (pitch 8)
    // The colours are irrelevant here, but the pitch of 8 still matters: the plane has one byte
    // per 16-bit pixel, so its rows are 8 / 2 = 4 bytes apart. The 99 is row 0's filler and must
    // not appear in the result.
    const uint16_t px[8] = {};
    const bmpStruct bmp{0, 0, 3, 2, 8, px, plane};
    std::unique_ptr<image_buffer> a(alpha_plane(bmp));
    ASSERT_TRUE(a);
    EXPECT_EQ(bytes_of(*a), (std::vector<uint8_t>{0, 8, 128, 248, 255, 255}));
    // Just past the top of the scale: 33 * 8 = 264 would wrap to 8, nearly transparent, if it were
    // not clamped.
    EXPECT_EQ(alpha32_to_255(33), 255);
    EXPECT_EQ(alpha32_to_255(255), 255);
}

TEST(Conversions, RgbPlusAlphaAndPaletteAndRowCopy) {
    const uint16_t px[2] = {0xF800, 0x001F};
    const uint8_t plane[2] = {16, 32};
    const bmpStruct bmp{0, 0, 2, 1, 4, px, plane};
    std::unique_ptr<image_buffer> rgb(rgb565_to_rgb(bmp)), a(alpha_plane(bmp));
    std::unique_ptr<image_buffer> both(rgb_plus_alpha(*rgb, *a));
    ASSERT_TRUE(both);
    EXPECT_EQ(bytes_of(*both), (std::vector<uint8_t>{0xFF, 0, 0, 128, 0, 0, 0xFF, 255}));
    // The first argument must have three bytes per pixel; a one-byte alpha plane in its place is
    // refused with null.
    EXPECT_EQ(rgb_plus_alpha(*a, *a), nullptr);

    const uint8_t glyph[3 * 2] = {1, 2, 9, 3, 4, 9};  // 2 wide, pitch 3
    // The source's third byte in each row, 9, is skipped, and the copy's rows are filled with
    // zeros up to 4 bytes.
    std::unique_ptr<image_buffer> copy(row_copy(glyph, 2, 2, 3, 1, 4));
    ASSERT_TRUE(copy);
    EXPECT_EQ(bytes_of(*copy), (std::vector<uint8_t>{1, 2, 0, 0, 3, 4, 0, 0}));

    // Compared with a starting count, not zero, because the buffers made above are still alive.
    const int alive = image_buffers_alive();
    { image_buffer extra; EXPECT_EQ(image_buffers_alive(), alive + 1); }
    EXPECT_EQ(image_buffers_alive(), alive);
}

TEST(DecodePng, ColourTypesBecomeOneThreeOrFourBytes) {
    struct Case {
        const char* name;
        png_spec spec;
        int bpp;
        std::vector<uint8_t> pixels;
    };
    png_spec gray{2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {{0x10, 0xF0}}, {}, {}};
    png_spec gray1{3, 1, PNG_COLOR_TYPE_GRAY, 1, false, {{0xA0}}, {}, {}};  // 1, 0, 1
    png_spec gray_alpha{1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {{0x40, 0x80}}, {}, {}};
    png_spec rgb{2, 1, PNG_COLOR_TYPE_RGB, 8, false, {{1, 2, 3, 4, 5, 6}}, {}, {}};
    // Of each pair the second byte is the one expected to survive: 0x34, 0x12 comes out as 0x12.
    png_spec rgba16{1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, {{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}}, {}, {}};
    Case cases[] = {
        {"gray", gray, 3, {0x10, 0x10, 0x10, 0xF0, 0xF0, 0xF0}},
        {"1-bit gray", gray1, 3, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {"gray with alpha", gray_alpha, 4, {0x40, 0x40, 0x40, 0x80}},
        {"rgb", rgb, 3, {1, 2, 3, 4, 5, 6}},
        {"16-bit rgba", rgba16, 4, {0x12, 0x56, 0x9A, 0xDE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = decode(write_png(c.spec));
        ASSERT_TRUE(img);
        EXPECT_EQ(img->m_bits_pixel, c.bpp);
        EXPECT_EQ(img->bits_per_channel, 8);
        // Only palette images keep a table; these types are expanded to direct colour.
        EXPECT_EQ(img->palette, nullptr);
        EXPECT_EQ(bytes_of(*img), c.pixels);
    }
}

TEST(DecodePng, PackedPaletteRowsStartOnTheirOwnByte) {
    // 4-bit indices, 3 pixels wide: each row is 2 bytes, the last nibble unused.
    auto img = decode(write_png(palette_spec(3, 2, 4, {{0x12, 0x30}, {0x45, 0x60}})));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->m_bits_pixel, 1);
    // The table has 256 entries even though a 4-bit file defines 16, so any one-byte index stays
    // inside it.
    EXPECT_EQ(img->palette_count, 256);
    EXPECT_EQ(bytes_of(*img), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(img->palette[5 * 3 + 1], 51);
    EXPECT_EQ(img->transparency_count, 0);
    // 2-bit: four pixels in a byte, the first in the top bits.
    auto two = decode(write_png(palette_spec(5, 1, 2, {{0x1B, 0x80}})));
    // 0x1B is 00 01 10 11, giving 0, 1, 2, 3; the fifth pixel is the top two bits of 0x80, giving
    // 2.
    ASSERT_TRUE(two);
    EXPECT_EQ(bytes_of(*two), (std::vector<uint8_t>{0, 1, 2, 3, 2}));
}

TEST(DecodePng, TransparencyTableGivesAlphaBelowItsLength) {
    struct Case {
        std::vector<uint8_t> trns;
        std::vector<uint8_t> alpha;  // of indices 0..4
    } cases[] = {
        {{7, 8, 9}, {7, 8, 9, 255, 255}},
        {{0}, {0, 255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        // Five indices against tables of three and one entries, so each case covers indices on
        // both sides of the table's end.
        png_spec s = palette_spec(5, 1, 8, {{0, 1, 2, 3, 4}});
        s.trns = c.trns;
        auto img = decode(write_png(s));
        ASSERT_TRUE(img);
        EXPECT_EQ(img->transparency_count, int(c.trns.size()));
        std::unique_ptr<image_buffer> rgba(palette_to_rgba(*img));
        ASSERT_TRUE(rgba);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(rgba->pixels[i * 4 + 3], c.alpha[size_t(i)]) << i;
            // Red is 10i by palette_spec's formula, which shows that the colour was looked up with
            // the same index as the alpha.
            EXPECT_EQ(rgba->pixels[i * 4], uint8_t(i * 10));
        }
    }
}

TEST(DecodePng, InterlacedEqualsPlain) {
    // 9 x 7 is not a multiple of the 8 x 8 interlace pattern, so the passes end in partial blocks.
    png_spec s{9, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {}};
    for (int y = 0; y < 7; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < 9; ++x)
            for (int k = 0; k < 4; ++k) row.push_back(uint8_t(x * 29 + y * 7 + k * 61));
        s.rows.push_back(row);
    }
    auto plain = decode(write_png(s));
    s.interlaced = true;
    auto laced = decode(write_png(s));
    ASSERT_TRUE(plain && laced);
    EXPECT_EQ(bytes_of(*plain), bytes_of(*laced));
}

TEST(DecodePng, DamagedFilesFailCleanly) {
    png_spec s{4, 4, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
    for (int y = 0; y < 4; ++y) s.rows.push_back(std::vector<uint8_t>(12, uint8_t(y)));
    const std::string good = write_png(s);
    std::string bad_crc = good;
    // The signature takes bytes 0 to 7, the chunk's length and type 8 to 15, its fields 16 to 28
    // and its CRC 29 to 32. This flips bits of the stored CRC and leaves the fields intact.
    bad_crc[30] ^= 0x55;  // inside IHDR
    std::string huge = good;
    // IHDR width 0x7FFFFFFF with a matching CRC would be needed to pass
    // libpng's check; a wrong one is refused as damage already.
    huge[16] = 0x7F;
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"7 bytes", good.substr(0, 7)},
        {"signature only", good.substr(0, 8)},
        {"cut in the image data", good.substr(0, good.size() - 20)},
        {"damaged header", bad_crc},
        {"oversized header", huge},
        {"not a png", std::string(64, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        image_buffer img;
        EXPECT_FALSE(decode_png(&img, reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), "x.png"));
        // A failed decode must leave no pixels behind, even if it had begun to fill the buffer.
        EXPECT_EQ(img.pixels, nullptr);
    }
    // The undamaged file decodes, so the refusals above come from the damage and not from the base
    // image.
    EXPECT_TRUE(decode(good));
}

class ImageFiles : public lumrend_test::PackTest {};

TEST_F(ImageFiles, DecoderByExactExtension) {
    register_image_decoders();
    png_spec s{1, 1, PNG_COLOR_TYPE_RGB, 8, false, {{9, 8, 7}}, {}, {}};
    // b.PNG holds the same valid bytes as a.png, so only its extension can make it fail.
    // broken.png has a correct signature followed by junk, so a decoder is found and then fails,
    // which gives a different message.
    files_ = {{"ui/a.png", write_png(s)}, {"ui/b.PNG", write_png(s)}, {"light.jpg", "jpeg"},
              {"ui/broken.png", "\x89PNG\r\n\x1a\n broken"}};
    write_res_pack();
    lumrend_test::Messages m;
    std::unique_ptr<image_buffer> a(load_image_file("ui/a.png"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "ui/a.png");
    EXPECT_EQ(a->atlas_group, 0);
    EXPECT_EQ(bytes_of(*a), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(m.text, "");
    EXPECT_EQ(load_image_file("ui/b.PNG"), nullptr);
    EXPECT_TRUE(m.saw("create_image_file_buffer ui/b.PNG no func..."));
    EXPECT_EQ(load_image_file("light.jpg"), nullptr);
    EXPECT_TRUE(m.saw("create_image_file_buffer light.jpg no func..."));
    EXPECT_EQ(load_image_file("ui/broken.png"), nullptr);
    EXPECT_TRUE(m.saw("create_image_file_buffer ui/broken.png failed..."));
    // Messages accumulate, so the earlier failures must be cleared before checking that nothing is
    // printed.
    m.text.clear();
    EXPECT_EQ(load_image_file("ui/missing.png"), nullptr);
    EXPECT_EQ(m.text, "");  // a missing file is silent
}
