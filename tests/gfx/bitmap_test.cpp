// Bitmaps, views and the BMP, TGA, PNG and JPEG readers, on files the tests
// write themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <cstring>
#include <functional>

#include <zlib.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxcanvas.h"
#include "platform/jpeg.h"
#include "tests/gfx/gfx_support.h"
#include "tests/gfx/image_writers.h"
#include "tests/support/scratch.h"

using namespace gfx;
using gfx_test::Bytes;
using gfx_test::px;

namespace {

// Takes 0xRRGGBB. The red shift has no mask, so the value must fit in 24 bits; 0xFF0000 gives
// 0xF800.
uint16_t from888(uint32_t rgb) { return rgb565(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF); }
// A different colour for neighbouring pixels, so swapped rows or columns show: (0, 0) is 0x102030,
// (1, 0) is 0x204060, (0, 1) is 0x152A3F. The mask keeps the sum within the 24 bits from888 needs,
// which the 100 pixel wide picture below would otherwise exceed.
uint32_t colour_at(int x, int y) { return uint32_t(0x102030 * (x + 1) + 0x050A0F * y) & 0xFFFFFF; }

}  // namespace

// ---- BMP ----

TEST(Bmp, TwentyFourBitRowsArePadded) {
    const Bytes file = gfx_test::make_bmp(3, 4, 24, colour_at);
    // 54 is the 14-byte file header plus the 40-byte info header.
    ASSERT_EQ(file.size(), 54u + 12u * 4u);  // 9 bytes of pixels padded to 12
    WBitmap b;
    ASSERT_EQ(b.LoadMemory("x.bmp", file.data(), file.size()), 0);
    ASSERT_EQ(b.GetW(), 3);
    ASSERT_EQ(b.GetH(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(px(b, x, y), from888(colour_at(x, y))) << x << "," << y;
}

TEST(Bmp, EightBitPaletteWithZeroCountHas256Entries) {
    std::vector<uint32_t> pal(256);
    for (int i = 0; i < 256; ++i) pal[size_t(i)] = uint32_t(i * 0x010203) & 0xFFFFFF;
    // The last argument is the entry count written to the header, and 0 stands for the full 256.
    // The indices run from 200 to 222, so a reader that took the zero literally would find no
    // entry for them.
    const Bytes file = gfx_test::make_bmp(3, 3, 8, [](int x, int y) { return uint32_t(200 + x + 10 * y); }, pal, 0);
    WBitmap b;
    ASSERT_EQ(b.LoadMemory("x.bmp", file.data(), file.size()), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(px(b, x, y), from888(pal[size_t(200 + x + 10 * y)]));
}

TEST(Bmp, EightBitIndexPastTheEntriesIsBlack) {
    const std::vector<uint32_t> pal = {0xFFFFFF, 0xFF0000};
    // Pixel 0 uses index 1, the last of the two entries; pixel 1 uses index 7, which has no entry
    // and must come out as 0 instead of reading past the palette.
    const Bytes file = gfx_test::make_bmp(2, 1, 8, [](int x, int) { return uint32_t(x == 0 ? 1 : 7); }, pal, 2);
    WBitmap b;
    ASSERT_EQ(b.LoadMemory("x.bmp", file.data(), file.size()), 0);
    EXPECT_EQ(px(b, 0, 0), 0xF800);
    EXPECT_EQ(px(b, 1, 0), 0);
}

TEST(Bmp, SixteenBitValuesAreCopied) {
    // 16-bit values go through without conversion, so the expected pixel is the number written:
    // (2, 1) is 0x1234 + 0x2222 + 7 = 0x345D.
    const Bytes file = gfx_test::make_bmp(3, 2, 16, [](int x, int y) { return uint32_t(0x1234 + x * 0x1111 + y * 7); });
    WBitmap b;
    ASSERT_EQ(b.LoadMemory("x.bmp", file.data(), file.size()), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(px(b, x, y), uint16_t(0x1234 + x * 0x1111 + y * 7));
}

TEST(Bmp, IntoAnExistingBitmapCopiesTheTopLeft) {
    const Bytes file = gfx_test::make_bmp(100, 50, 24, colour_at);
    WBitmap b(60, 80);
    // The fill marks pixels the load does not touch. The picture is 100 x 50 and the bitmap 60 x
    // 80, so 60 x 50 pixels are copied, the bitmap keeps its size, and row 50 is the first that
    // still holds 0x5A5A.
    b.Create(60, 80, 0x5A5A);
    ASSERT_EQ(b.LoadMemory("x.bmp", file.data(), file.size()), 0);
    EXPECT_EQ(b.GetW(), 60);
    EXPECT_EQ(b.GetH(), 80);
    EXPECT_EQ(px(b, 0, 0), from888(colour_at(0, 0)));
    EXPECT_EQ(px(b, 59, 49), from888(colour_at(59, 49)));
    EXPECT_EQ(px(b, 0, 50), 0x5A5A);
}

TEST(Bmp, RejectsWhatItCannotRead) {
    const Bytes good = gfx_test::make_bmp(4, 4, 24, colour_at);
    Bytes depth32 = good;
    // The patches below go to fixed places in the BMP headers: bits per pixel at 28, width at 18,
    // height at 22, offset of the pixel data at 10.
    gfx_test::put16(depth32, 28, 32);
    Bytes cut = good;
    // Rows of four 24-bit pixels are 12 bytes and need no padding, so the missing byte belongs to
    // a pixel.
    cut.resize(good.size() - 1);
    Bytes huge = good;  // 30000 x 30000 promised by a 102-byte file
    gfx_test::put32(huge, 18, 30000);
    gfx_test::put32(huge, 22, 30000);
    Bytes far_offset = good;
    // Near the top of the 32-bit range on purpose: adding the 48 pixel bytes in 32 bits would wrap
    // to 0x20 and look like a place inside the file.
    gfx_test::put32(far_offset, 10, 0xFFFFFFF0u);
    Bytes negative = good;
    // In the BMP format a negative height means rows stored top-down. This reader answers kErrFile
    // for it.
    gfx_test::put32(negative, 22, uint32_t(-4));
    const Bytes not_image = {'G', 'I', 'F', '8'};
    struct Case {
        const char* name;
        const Bytes* bytes;
        int want;
    } cases[] = {
        {"32-bit", &depth32, kErrType},
        {"cut by one byte", &cut, kErrFile},
        {"size beyond the data", &huge, kErrFile},
        {"offset beyond the data", &far_offset, kErrFile},
        {"negative height", &negative, kErrFile},
        {"not an image", &not_image, kErrFile},
    };
    for (const auto& c : cases) {
        // A new bitmap for each case, so IsValid tells whether this failed load left a picture
        // behind.
        WBitmap b;
        EXPECT_EQ(b.LoadMemory("x.bmp", c.bytes->data(), c.bytes->size()), c.want) << c.name;
        EXPECT_FALSE(b.IsValid()) << c.name;
    }
    WBitmap b;
    // One byte is less than the two-byte signature, so even the test for the file kind has to
    // check the size first.
    EXPECT_EQ(b.LoadMemory("x.bmp", good.data(), 1), kErrFile);
}

// ---- TGA ----

namespace {

// The four numbers of a pixel are in file order: blue, green, red, alpha. {0, 0, 255, 255} is
// opaque red.
Bytes bgra(std::initializer_list<std::array<int, 4>> px4) {
    Bytes b;
    for (const auto& p : px4)
        for (int v : p) b.push_back(uint8_t(v));
    return b;
}

}  // namespace

TEST(Tga, MatteIsTakenOutOfSemiTransparentEdges) {
    // First pixel transparent white: the matte. Rows bottom-up.
    const Bytes data = bgra({{255, 255, 255, 0}, {200, 200, 200, 128}, {10, 20, 30, 255}, {1, 2, 3, 64}});
    // Arguments are type, width, height, bits per pixel and descriptor byte. Descriptor 0 means
    // bottom-up, so the first two pixels of the data land in row 1.
    const Bytes file = gfx_test::make_tga(2, 2, 2, 32, 0, data);
    WAlphaBitmap b;
    ASSERT_EQ(b.LoadMemory("a.tga", file.data(), file.size()), 0);
    // Bottom row: (0,1) and (1,1); top row: (0,0) and (1,0).
    EXPECT_EQ(px(b, 0, 1), 0);
    // Alpha is stored on a scale of 0 to 32, not 0 to 255: the file's 0, 64, 128 and 255 become 0,
    // 8, 16 and 32.
    EXPECT_EQ(b.AlphaRow(1)[0], 0);
    EXPECT_EQ(px(b, 1, 1), rgb565(73, 73, 73));  // 200 - (128 * 255) / 256, clamped to 0..128
    EXPECT_EQ(b.AlphaRow(1)[1], 16);
    // At alpha 255 the matte's share is (0 * 255) / 256 = 0, so the colour is unchanged apart from
    // the byte order: blue 10, green 20, red 30.
    EXPECT_EQ(px(b, 0, 0), rgb565(30, 20, 10));
    EXPECT_EQ(b.AlphaRow(0)[0], 32);
    EXPECT_EQ(px(b, 1, 0), 0);  // 1 - (192 * 255) / 256 clamps to 0
    EXPECT_EQ(b.AlphaRow(0)[1], 8);
}

TEST(Tga, OpaqueFirstPixelMeansBlackMatte) {
    const Bytes data = bgra({{50, 60, 70, 255}, {200, 100, 40, 128}});
    const Bytes file = gfx_test::make_tga(2, 2, 1, 32, 0x20, data);
    WAlphaBitmap b;
    ASSERT_EQ(b.LoadMemory("a.tga", file.data(), file.size()), 0);
    // Red and green stay 40 and 100 because nothing is subtracted. Had the first pixel been taken
    // as the matte, red would be 40 - (128 * 70) / 256 = 5. Blue 200 is cut to 128 because a
    // colour may not exceed its alpha.
    EXPECT_EQ(px(b, 1, 0), rgb565(40, 100, 128));  // clamped to A = 128
}

TEST(Tga, TwentyFourBitKeyColour) {
    // The first pixel is the key. The last one differs from it by one in red and stays opaque,
    // although 254 and 255 share their top five bits; the comparison must therefore use the 24-bit
    // values, before the reduction to 565.
    const Bytes data = {255, 0, 255, 1, 2, 3, 255, 0, 255, 255, 0, 254};
    const Bytes file = gfx_test::make_tga(2, 4, 1, 24, 0x20, data);  // top-down
    WAlphaBitmap b;
    ASSERT_EQ(b.LoadMemory("k.tga", file.data(), file.size()), 0);
    const uint8_t want_a[4] = {0, 32, 0, 32};
    const uint16_t want_c[4] = {0, rgb565(3, 2, 1), 0, rgb565(254, 0, 255)};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(b.AlphaRow(0)[x], want_a[x]) << x;
        EXPECT_EQ(px(b, x, 0), want_c[x]) << x;
    }
}

TEST(Tga, RunLengthRunsAcrossRowsAndStopsAtThePictureEnd) {
    // 3 x 2, top-down: a run of 4 red crosses the first row end, then two
    // literal pixels.
    Bytes rle = {0x83, 0, 0, 255, 255, 0x01, 0, 255, 0, 255, 255, 0, 0, 255};
    // In a packet header the top bit marks a run and the low seven bits hold the count less one:
    // 0x83 is a run of 4, 0x01 is two literal pixels. A reader that restarted its packets at each
    // row would go wrong after the third pixel.
    const Bytes file = gfx_test::make_tga(10, 3, 2, 32, 0x20, rle);
    WAlphaBitmap b;
    ASSERT_EQ(b.LoadMemory("r.tga", file.data(), file.size()), 0);
    const uint16_t want[6] = {0xF800, 0xF800, 0xF800, 0xF800, 0x07E0, 0x001F};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(px(b, i % 3, i / 3), want[i]) << i;

    // One run of 128 pixels for a 2 x 2 picture: cut at the last pixel.
    const Bytes over = gfx_test::make_tga(10, 2, 2, 32, 0, Bytes{0xFF, 9, 9, 9, 255});
    // A run longer than the picture counts as success: 4 of the 128 pixels are used and the rest
    // dropped, with no write past the buffer.
    WAlphaBitmap c;
    EXPECT_EQ(c.LoadMemory("r.tga", over.data(), over.size()), 0);
    EXPECT_EQ(px(c, 1, 1), rgb565(9, 9, 9));

    // 24-bit run-length (any type but 2): key is the first pixel after the header byte.
    const Bytes rle24 = gfx_test::make_tga(9, 2, 1, 24, 0, Bytes{0x00, 7, 7, 7, 0x80, 1, 1, 1});
    // The key is 7, 7, 7, found after the packet header 0x00. Taking it from the header byte
    // itself would give 0, 7, 7, and the first pixel would no longer match.
    WAlphaBitmap d;
    ASSERT_EQ(d.LoadMemory("r.tga", rle24.data(), rle24.size()), 0);
    EXPECT_EQ(d.AlphaRow(0)[0], 0);
    EXPECT_EQ(d.AlphaRow(0)[1], 32);
}

TEST(Tga, FailuresAndKinds) {
    const Bytes raw = bgra({{1, 2, 3, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}});
    Bytes cut = gfx_test::make_tga(2, 2, 2, 32, 0, raw);  // 4 pixels promised, 3 given
    // 0x7F announces 128 literal pixels, but the data holds one.
    Bytes rle_cut = gfx_test::make_tga(10, 200, 1, 32, 0, Bytes{0x7F, 1, 2, 3, 255});
    // 65535 x 65535 x 4 is about 17 billion bytes, more than 32 bits can hold, so the size must be
    // computed wider before it is compared with the data.
    Bytes huge = gfx_test::make_tga(2, 65535, 65535, 32, 0, raw);
    Bytes sixteen = gfx_test::make_tga(2, 1, 1, 16, 0, Bytes{0, 0});
    Bytes attr = gfx_test::make_tga(2, 1, 1, 32, 0x40, Bytes{1, 2, 3, 4});  // bits 6-7 set
    Bytes header_only = gfx_test::make_tga(2, 1, 1, 32, 0, Bytes{});
    // A TGA header is 18 bytes, so 10 end in the middle of it.
    header_only.resize(10);
    struct Case {
        const char* name;
        const Bytes* b;
        int want;
    } cases[] = {
        {"raw data short", &cut, kErrFile},
        {"run-length data short", &rle_cut, kErrFile},
        {"size beyond the data", &huge, kErrFile},
        {"16-bit", &sixteen, kErrType},
        {"interleaved 32-bit", &attr, kErrType},
        {"no header", &header_only, kErrFile},
    };
    for (const auto& c : cases) {
        WAlphaBitmap b;
        EXPECT_EQ(b.LoadTga(c.b->data(), c.b->size()), c.want) << c.name;
    }
    // The id field is skipped.
    const Bytes with_id = gfx_test::make_tga(2, 1, 1, 32, 0, bgra({{0, 0, 255, 255}}), 3);  // id bytes zero
    // The three id bytes lie between the header and the pixels. Read as pixel data they would give
    // black with alpha 0 instead of the red expected here.
    WAlphaBitmap b;
    ASSERT_EQ(b.LoadTga(with_id.data(), with_id.size()), 0);
    EXPECT_EQ(px(b, 0, 0), 0xF800);
}

TEST(AlphaLoad, ExtensionsIgnoreCase) {
    const Bytes tga = gfx_test::make_tga(2, 1, 1, 32, 0, bgra({{0, 0, 255, 255}}));
    const Bytes png = gfx_test::make_png(1, 1, PNG_COLOR_TYPE_RGB, 8, Bytes{0, 0, 255});
    struct Case {
        const char* name;
        const Bytes* b;
        bool loads;
    } cases[] = {
        {"a.tga", &tga, true}, {"A.TGA", &tga, true}, {"dir/x.Tga", &tga, true}, {"a.png", &png, true},
        {"B.PNG", &png, true}, {"a.bmp", &tga, false}, {"tga", &tga, false}, {"", &png, false},
    };
    for (const auto& c : cases) {
        WAlphaBitmap b;
        // The extension picks the reader. A name with neither extension still answers 0 and leaves
        // the bitmap without a picture, so 0 alone does not prove a load; callers have to ask
        // IsValid as well. "tga" without a dot is no extension.
        EXPECT_EQ(b.LoadMemory(c.name, c.b->data(), c.b->size()), 0) << c.name;
        EXPECT_EQ(b.IsValid(), c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(b.GetW(), 1) << c.name;
        }
    }
}

// ---- PNG ----

TEST(Png, ColourKindsBecomeColourAndAlpha) {
    const std::vector<png_color> pal = {{255, 0, 0}, {0, 0, 255}};
    // Unlike the TGA reader, this one leaves colour independent of alpha: green at alpha 128 stays
    // 0x07E0, and the palette's red keeps 0xF800 at alpha 0. Kinds without alpha get 32
    // throughout. The grey byte 0x80 holds two 1-bit pixels, white then black, and 16-bit samples
    // keep their high byte, so 0x8000 becomes 0x80.
    struct Case {
        const char* name;
        Bytes file;
        uint16_t c0, c1;
        uint8_t a0, a1;
    } cases[] = {
        {"rgba", gfx_test::make_png(2, 1, PNG_COLOR_TYPE_RGBA, 8, Bytes{255, 0, 0, 255, 0, 255, 0, 128}), 0xF800,
         0x07E0, 32, 16},
        {"rgb", gfx_test::make_png(2, 1, PNG_COLOR_TYPE_RGB, 8, Bytes{255, 255, 255, 8, 4, 8}), 0xFFFF,
         rgb565(8, 4, 8), 32, 32},
        {"palette with tRNS", gfx_test::make_png(2, 1, PNG_COLOR_TYPE_PALETTE, 8, Bytes{0, 1}, pal, Bytes{0, 255}),
         0xF800, 0x001F, 0, 32},
        {"1-bit grey", gfx_test::make_png(2, 1, PNG_COLOR_TYPE_GRAY, 1, Bytes{0x80}), 0xFFFF, 0, 32, 32},
        {"16-bit grey alpha", gfx_test::make_png(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, Bytes{0x80, 0, 0xFF, 0xFF, 0, 0, 0, 0}),
         rgb565(0x80, 0x80, 0x80), 0, 32, 0},
    };
    for (const auto& c : cases) {
        // Stops before the reader is handed an empty file, which would look like a reader error.
        ASSERT_FALSE(c.file.empty()) << c.name;
        WAlphaBitmap b;
        ASSERT_EQ(b.LoadPngMemory(c.file.data(), c.file.size()), 0) << c.name;
        EXPECT_EQ(b.alpha()->alpha_plane, 1) << c.name;
        EXPECT_EQ(px(b, 0, 0), c.c0) << c.name;
        EXPECT_EQ(px(b, 1, 0), c.c1) << c.name;
        EXPECT_EQ(b.AlphaRow(0)[0], c.a0) << c.name;
        EXPECT_EQ(b.AlphaRow(0)[1], c.a1) << c.name;
    }
}

TEST(Png, BrokenDataFails) {
    const Bytes good = gfx_test::make_png(4, 4, PNG_COLOR_TYPE_RGB, 8, Bytes(48, 0x40));
    Bytes cut = good;
    // A PNG ends in a 12-byte IEND chunk. Ten bytes less leave the pixel data whole, so this
    // checks that a missing end is an error in itself.
    cut.resize(good.size() - 10);
    Bytes bad_sig = good;
    bad_sig[1] ^= 1;
    for (const Bytes* b : {static_cast<const Bytes*>(&cut), static_cast<const Bytes*>(&bad_sig)}) {
        WAlphaBitmap a;
        EXPECT_EQ(a.LoadPngMemory(b->data(), b->size()), -1);
    }
    WAlphaBitmap a;
    // The PNG signature is 8 bytes long; with 7 it cannot be compared in full.
    EXPECT_EQ(a.LoadPngMemory(good.data(), 7), -1);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The largest single allocation while watching (AddressSanitizer builds).
std::atomic<bool> g_watch_allocations{false};
// Atomic because the hook runs on whichever thread allocates.
std::atomic<size_t> g_largest_allocation{0};
// Raises the recorded maximum to n without a lock. When another thread gets in first, the failed
// exchange reloads cur, and the loop ends once the stored value is at least n. The hook runs
// inside the allocator, so it must not allocate.
void on_malloc(const volatile void*, size_t n) {
    if (!g_watch_allocations) return;
    size_t cur = g_largest_allocation;
    while (n > cur && !g_largest_allocation.compare_exchange_weak(cur, n)) {
    }
}
// The install call takes a pair of hooks; frees do not matter to a maximum.
void on_free(const volatile void*) {}
#endif

// 119 bytes: a 1 x 1 picture followed by a text chunk whose length field
// claims 0x73737373 bytes.
Bytes png_with_huge_text_chunk() {
    // PNG numbers are stored with the high byte first.
    auto be32 = [](Bytes& b, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    };
    Bytes f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Type and data are kept together because the chunk's checksum covers both, but not the length
    // in front of them.
    Bytes ihdr = {'I', 'H', 'D', 'R'};
    be32(ihdr, 1);
    be32(ihdr, 1);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    // The length counts the data alone: 4 + 4 + 5 = 13, without the four letters of the type.
    be32(f, 13);
    f.insert(f.end(), ihdr.begin(), ihdr.end());
    be32(f, uint32_t(crc32(0, ihdr.data(), uInt(ihdr.size()))));
    // About 1.9 GB, yet below the 2^31 - 1 the format allows, so comparing it with the bytes at
    // hand is what exposes it.
    be32(f, 0x73737373);
    f.insert(f.end(), {'t', 'E', 'X', 't'});
    // The signature and the first chunk take 33 bytes, the second chunk's length and type 8 more.
    // The remaining 78 are filler, all the text there is.
    f.resize(119, 's');
    return f;
}

}  // namespace

TEST(Png, ChunkLengthBeyondTheFileAllocatesNothingForIt) {
    const Bytes file = png_with_huge_text_chunk();
    ASSERT_EQ(file.size(), 119u);
#if defined(__SANITIZE_ADDRESS__)
    // Static, so a repeated run of the test in one process does not install the hooks again.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    ASSERT_TRUE(hooked);
    // Cleared before watching starts, so a value from an earlier run cannot count.
    g_largest_allocation = 0;
    g_watch_allocations = true;
#endif
    WAlphaBitmap b;
    EXPECT_EQ(b.LoadPngMemory(file.data(), file.size()), -1);
#if defined(__SANITIZE_ADDRESS__)
    // Watching ends before the result is checked, so the bound of 1 MiB applies to the load. In
    // builds without the sanitizer, the test checks the answer -1 alone.
    g_watch_allocations = false;
    EXPECT_LT(g_largest_allocation.load(), size_t(1) << 20);
#endif
}

TEST(Png, FrameInfoBiggerThanThePictureLeavesTheRestEmpty) {
    const Bytes file = gfx_test::make_png(2, 2, PNG_COLOR_TYPE_RGB, 8, Bytes(12, 0xFF));
    WAlphaBitmap b;
    // Width, height, x, y and byte count come from the caller, not from the PNG. The bitmap gets
    // the 4 x 3 asked for; the 2 x 2 picture fills its top left, and pixel (3, 2) stays 0 with
    // alpha 0.
    const WAlphaBitmap::FrameInfo info{4, 3, 7, -2, file.size()};
    ASSERT_TRUE(b.LoadPng(info, file.data()));
    EXPECT_EQ(b.alpha()->x, 7);
    EXPECT_EQ(b.alpha()->y, -2);
    EXPECT_EQ(px(b, 1, 1), 0xFFFF);
    EXPECT_EQ(b.AlphaRow(1)[1], 32);
    EXPECT_EQ(px(b, 3, 2), 0);
    EXPECT_EQ(b.AlphaRow(2)[3], 0);
    // This form answers true or false, not 0 or an error code. A byte count 20 short ends the data
    // before the picture is complete, although the memory behind it continues.
    EXPECT_FALSE(b.LoadPng(WAlphaBitmap::FrameInfo{2, 2, 0, 0, file.size() - 20}, file.data()));
}

// ---- JPEG ----

namespace {

// Writes the picture to a file in dir and reads it back. JPEG is lossy, so the tests compare one
// decoding with another, not with these source pixels. A second call with the same dir replaces
// the file.
Bytes jpeg_file(int w, int h, const std::vector<uint8_t>& rgb_top_down, vell_test::ScratchDir& dir) {
    const auto path = dir / "p.jpg";
    EXPECT_TRUE(platform::jpeg_write_rgb24(path.c_str(), w, h, rgb_top_down.data(), 90));
    return vell_test::read_bytes(path);
}

// Red grows to the right, green downwards and blue along the diagonal, so mirrored or swapped axes
// show. Blue wraps past 255 in larger pictures: at (63, 47) it is 330 - 256 = 74.
std::vector<uint8_t> gradient(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = uint8_t((x + y) * 3);
        }
    return rgb;
}

}  // namespace

TEST(Jpeg, Rgb565IsTheTruncatedRgb24) {
    vell_test::ScratchDir dir;
    // Neither side is a multiple of 8, so the last JPEG blocks of the rows and columns are partly
    // outside the picture.
    const int w = 37, h = 23;
    const Bytes file = jpeg_file(w, h, gradient(w, h), dir);
    platform::JpegDecoder dec;
    ASSERT_TRUE(dec.open(file.data(), file.size()));
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // The reference comes from the platform's decoder, with rows of 37 * 3 = 111 bytes and no
    // padding.
    ASSERT_TRUE(dec.read_rgb24(rgb.data(), size_t(w) * 3));
    WBitmap b;
    ASSERT_EQ(b.LoadMemory("not-a-jpg-name.bmp", file.data(), file.size()), 0);  // FF D8 decides
    ASSERT_EQ(b.GetW(), w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = rgb.data() + (size_t(y) * w + size_t(x)) * 3;
            ASSERT_EQ(px(b, x, y), rgb565(p[0], p[1], p[2])) << x << "," << y;
        }
}

TEST(Jpeg, ReusesTheBufferOfTheSameSize) {
    vell_test::ScratchDir dir;
    const Bytes file = jpeg_file(16, 8, gradient(16, 8), dir);
    WBitmap b(16, 8);
    const uint16_t* before = b.bmp()->pixels;
    ASSERT_EQ(WBitmap::LoadJpeg(&b, file.data(), file.size()), 0);
    // Same size, same memory: the pixel pointer must not change.
    EXPECT_EQ(b.bmp()->pixels, before);
    WBitmap c(5, 5);
    ASSERT_EQ(WBitmap::LoadJpeg(&c, file.data(), file.size()), 0);
    // With another size the bitmap takes that of the picture, where a BMP loaded into an existing
    // bitmap is clipped to it.
    EXPECT_EQ(c.GetW(), 16);
    EXPECT_EQ(c.GetH(), 8);
}

TEST(Jpeg, BrokenDataAnswersFile) {
    gfx_test::AssertLog log;
    vell_test::ScratchDir dir;
    Bytes file = jpeg_file(16, 16, gradient(16, 16), dir);
    const Bytes starts_like_jpeg = {0xFF, 0xD8, 0x00, 0x11, 0x22};
    Bytes cut = file;
    // 40 bytes keep the start marker but end before any picture data.
    cut.resize(40);
    for (const Bytes* b : {&starts_like_jpeg, static_cast<const Bytes*>(&cut)}) {
        // Emptied for each case, or the entries of the first would satisfy the checks of the
        // second.
        gfx_test::AssertLog::entries().clear();
        WBitmap bm;
        EXPECT_EQ(bm.LoadMemory("x.jpg", b->data(), b->size()), kErrFile);
        // The header check of the decoder, then the reader's own.
        EXPECT_TRUE(log.saw("IJL_OK == jerr"));
        EXPECT_TRUE(log.saw("0"));
    }
}

TEST(Jpeg, ScreenshotIsWrittenUprightAndSplashComesBackAsBgr) {
    vell_test::ScratchDir dir;
    // Source rows bottom-up: the first row given is the bottom of the picture.
    const int w = 5, h = 16;
    std::vector<uint8_t> bottom_up(size_t(w) * h * 3);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint8_t* p = bottom_up.data() + (size_t(j) * w + size_t(i)) * 3;
            // Rows 0 to 7 come first in the buffer and are the lower half of the picture. Green
            // stays 0 from the vector's construction.
            const bool bottom_half = j < h / 2;
            p[0] = bottom_half ? 0 : 255;  // top of the picture red
            p[2] = bottom_half ? 255 : 0;  // bottom blue
        }
    const auto path = (dir / "shot.jpg").string();
    ASSERT_TRUE(SaveJpeg(w, h, bottom_up.data(), path.c_str()));
    JpegDib dib;
    ASSERT_TRUE(LoadJpegDIB(path.c_str(), &dib));
    EXPECT_EQ(dib.width, w);
    EXPECT_EQ(dib.height, h);
    EXPECT_EQ(dib.stride, 16);  // 15 bytes padded to 4
    // The loaded rows run top-down, the reverse of what SaveJpeg takes, so row 0 must be red.
    const uint8_t* top = dib.bgr.data();
    const uint8_t* bottom = dib.bgr.data() + size_t(h - 1) * size_t(dib.stride);
    // Loose limits, because the compression changes the values a little.
    EXPECT_GT(top[2], 200);  // R of the top row
    EXPECT_LT(top[0], 60);
    EXPECT_GT(bottom[0], 200);  // B of the bottom row
    EXPECT_LT(bottom[2], 60);
    EXPECT_FALSE(LoadJpegDIB((dir / "missing.jpg").c_str(), &dib));
    // The directory does not exist, and the writer does not create it.
    EXPECT_FALSE(SaveJpeg(w, h, bottom_up.data(), (dir / "no/such/dir.jpg").c_str()));
}

// ---- bitmaps and views ----

TEST(Bitmap, CreateRecord) {
    WBitmap b(3, 2);
    const BitmapData* d = b.bmp();
    // 3 pixels take 6 bytes, padded to a multiple of 4. The 4 pixels further down need exactly 8
    // and get no padding.
    EXPECT_EQ(d->pitch, 8);
    EXPECT_EQ(d->opacity, 255);  // starts fully opaque
    EXPECT_EQ(b.type_code, kTypeBitmap);
    EXPECT_EQ(b.Create(4, 1, 0x1234), 0);
    EXPECT_EQ(b.bmp()->pitch, 8);
    EXPECT_EQ(b.Row(0)[3], 0x1234);
    // A failed Create does not keep the old picture: the 4 x 1 bitmap is invalid afterwards.
    EXPECT_EQ(b.Create(-1, 5, 0), kErrCreate);
    EXPECT_FALSE(b.IsValid());
    // The pixel count is 2^40, which is 0 when cut to 32 bits; an unchecked product would pass as
    // a tiny buffer.
    EXPECT_EQ(b.Create(1 << 20, 1 << 20, 0), kErrCreate);
}

// A record made by Create starts fully opaque; Create on a bitmap that has
// a record keeps the record, and with it the opacity its owner set.
TEST(Bitmap, OpacityStartsFullAndSurvivesARecreate) {
    struct Case {
        const char* kind;
        std::function<std::unique_ptr<WBitmap>()> make;
        std::function<int(WBitmap&)> recreate;
        std::function<int32_t(const WBitmap&)> opacity;
        std::function<void(WBitmap&, int32_t)> set;
    };
    // The casts in a row rely on that row's own make having built the type, so functions must not
    // be mixed between rows.
    const Case cases[] = {
        {"bitmap", [] { return std::make_unique<WBitmap>(5, 3); },
         [](WBitmap& b) { return b.Create(7, 2, 0); }, [](const WBitmap& b) { return b.bmp()->opacity; },
         [](WBitmap& b, int32_t o) { b.bmp()->opacity = o; }},
        {"alpha bitmap",
         [] {
             auto a = std::make_unique<WAlphaBitmap>();
             EXPECT_EQ(a->Create(5, 3), 0);
             return std::unique_ptr<WBitmap>(std::move(a));
         },
         [](WBitmap& b) { return static_cast<WAlphaBitmap&>(b).Create(7, 2); },
         [](const WBitmap& b) { return static_cast<const WAlphaBitmap&>(b).alpha()->opacity; },
         [](WBitmap& b, int32_t o) { static_cast<WAlphaBitmap&>(b).alpha()->opacity = o; }},
        {"alpha canvas", [] { return std::unique_ptr<WBitmap>(std::make_unique<WAlphaCanvas>(5, 3)); },
         [](WBitmap& b) { return static_cast<WAlphaCanvas&>(b).CreateAlpha(7, 2); },
         [](const WBitmap& b) { return static_cast<const WAlphaCanvas&>(b).alpha()->opacity; },
         [](WBitmap& b, int32_t o) { static_cast<WAlphaCanvas&>(b).alpha()->opacity = o; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto b = c.make();
        EXPECT_EQ(c.opacity(*b), 255);
        // 77 differs from the starting 255, so a recreate that resets the record cannot go
        // unnoticed. The new size, 7 x 2 instead of 5 x 3, makes Create do real work.
        c.set(*b, 77);
        ASSERT_EQ(c.recreate(*b), 0);
        EXPECT_EQ(c.opacity(*b), 77);
    }
}

TEST(Bitmap, SubBitmapClipsAndKeepsThePlace) {
    WBitmap src(100, 100);
    // The value names its source pixel: x in the low byte, y in the high one.
    gfx_test::paint(src, [](int x, int y) { return x + 256 * y; });
    // ox and oy hold how far the view was cut at the left and top, as zero or a negative number.
    // At x = -5 and width 20, 15 columns remain and ox is -5; cutting at the right or bottom, as
    // at (90, 95), leaves them 0.
    struct Case {
        int x, y, w, h;
        int vw, vh, ox, oy;
        int first_x, first_y;  // source pixel at view (0, 0); -1: empty
    } cases[] = {
        {-5, 10, 20, 20, 15, 20, -5, 0, 0, 10},
        {90, 95, 20, 20, 10, 5, 0, 0, 90, 95},
        {100, 0, 5, 5, 0, 0, 0, 0, -1, -1},
        {-30, 0, 20, 5, 0, 0, 0, 0, -1, -1},
        {10, -3, 5, 5, 5, 2, 0, -3, 10, 0},
    };
    for (const auto& c : cases) {
        WBitmap view;
        src.SubBitmap(&view, c.x, c.y, c.w, c.h);
        // A view with nothing in it is still valid: it has a record of size 0 x 0 and no pixels.
        ASSERT_TRUE(view.IsValid());
        EXPECT_EQ(view.GetW(), c.vw);
        EXPECT_EQ(view.GetH(), c.vh);
        // The view owns no pixels but points into src, so src has to outlive it.
        EXPECT_EQ(view.bmp()->owned_pixels, nullptr);
        if (c.first_x < 0) {
            EXPECT_EQ(view.bmp()->pixels, nullptr);
            continue;
        }
        EXPECT_EQ(view.bmp()->x, c.ox);
        EXPECT_EQ(view.bmp()->y, c.oy);
        EXPECT_EQ(px(view, 0, 0), c.first_x + 256 * c.first_y);
    }
}

TEST(Bitmap, CopyRectOutsideStaysBlack) {
    WBitmap src(4, 4);
    // Starts at 1 so that no source pixel is 0 and a black result can only mean outside.
    gfx_test::paint(src, [](int x, int y) { return 1 + x + 10 * y; });
    // Covers columns -1 to 1 and rows 2 to 4. The copy keeps the 3 x 3 asked for, where SubBitmap
    // would shrink. Its pixel (1, 0) is source (0, 2) = 1 + 20 = 21, and (2, 1) is source (1, 3) =
    // 32. The caller owns the result.
    std::unique_ptr<WBitmap> copy(src.CopyRect(-1, 2, 3, 3));
    ASSERT_EQ(copy->GetW(), 3);
    EXPECT_EQ(px(*copy, 0, 0), 0);
    EXPECT_EQ(px(*copy, 1, 0), 21);
    EXPECT_EQ(px(*copy, 2, 1), 32);
    EXPECT_EQ(px(*copy, 1, 2), 0);
    src.Row(2)[0] = 999;  // a copy, not a view
    EXPECT_EQ(px(*copy, 1, 0), 21);
}

TEST(Bitmap, HitTests) {
    WBitmap b(3, 2);
    b.Row(1)[2] = kColorKey;
    // The record's place is added to the tested point: (-1, -1) reaches pixel (0, 0), (1, 0)
    // reaches the key at (2, 1), and (2, 0) reaches column 3, outside. A true last argument
    // accepts any pixel inside the rectangle, whatever its colour.
    b.bmp()->x = 1;
    b.bmp()->y = 1;
    EXPECT_TRUE(b.HitTest(-1, -1, false));
    EXPECT_FALSE(b.HitTest(1, 0, false));  // the key
    EXPECT_TRUE(b.HitTest(1, 0, true));
    EXPECT_FALSE(b.HitTest(2, 0, true));
    EXPECT_FALSE(b.HitTest(-2, 0, true));
    WAlphaBitmap a;
    a.Create(2, 1);
    // For alpha bitmaps the plane decides instead of the key: 0 is a miss, and even a faint 3 is a
    // hit.
    a.AlphaRow(0)[1] = 3;
    EXPECT_FALSE(a.HitTest(0, 0, false));
    EXPECT_TRUE(a.HitTest(0, 0, true));
    EXPECT_TRUE(a.HitTest(1, 0, false));
    EXPECT_FALSE(a.HitTest(2, 0, true));
}

TEST(AlphaBitmap, ViewsCopiesAndMirrors) {
    WAlphaBitmap src;
    src.Create(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            src.Row(y)[x] = uint16_t(x + 10 * y);
            src.AlphaRow(y)[x] = uint8_t(x + 4 * y);
        }
    // The 10 x 10 asked for is clipped to the 3 x 2 that remain from (1, 1). View pixel (2, 1) is
    // source (3, 2), with alpha 3 + 4 * 2 = 11.
    std::unique_ptr<WAlphaBitmap> view(src.NewView(1, 1, 10, 10));
    EXPECT_EQ(view->GetW(), 3);
    EXPECT_EQ(view->GetH(), 2);
    EXPECT_EQ(px(*view, 0, 0), 11);
    EXPECT_EQ(view->AlphaRow(1)[2], 3 + 8);
    std::unique_ptr<WAlphaBitmap> empty(src.NewView(4, 0, 2, 2));
    EXPECT_EQ(empty->GetW(), 0);
    EXPECT_EQ(empty->alpha()->pixels, nullptr);

    // Columns 2 to 4 and rows -1 to 1: row 0 of the copy and its last column lie outside the
    // source and stay 0 in the alpha plane.
    std::unique_ptr<WAlphaBitmap> rect(src.CopyRect(2, -1, 3, 3));
    EXPECT_EQ(px(*rect, 0, 1), 2);
    EXPECT_EQ(rect->AlphaRow(2)[1], 3 + 4);
    EXPECT_EQ(rect->AlphaRow(0)[0], 0);
    EXPECT_EQ(rect->AlphaRow(1)[2], 0);

    src.alpha()->x = 5;
    // The copy takes the record's place along with its colour and alpha.
    std::unique_ptr<WAlphaBitmap> copy(WAlphaBitmap::CopyFromRecord(*src.alpha()));
    EXPECT_EQ(copy->alpha()->x, 5);
    EXPECT_EQ(px(*copy, 3, 2), 23);
    EXPECT_EQ(copy->AlphaRow(2)[3], 11);

    WAlphaBitmap mirror;
    // Columns are reversed and rows kept, in both planes: mirror (0, 1) is source (3, 1) = 13. The
    // expected x of 3 equals the width 4 less the 1 passed in, while y stays 2.
    ASSERT_EQ(mirror.CreateMirrored(4, 3, 1, 2, *src.alpha()), 0);
    EXPECT_EQ(mirror.alpha()->x, 3);
    EXPECT_EQ(mirror.alpha()->y, 2);
    EXPECT_EQ(px(mirror, 0, 1), 13);
    EXPECT_EQ(mirror.AlphaRow(1)[3], 4);
}

// A view that starts before the picture: the colour rows and the alpha plane
// both start at the clipped corner, and the view keeps how far it was cut.
TEST(AlphaBitmap, ViewsClipTheColourAndThePlaneAlike) {
    WAlphaBitmap src;
    src.Create(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            src.Row(y)[x] = uint16_t(x + 10 * y);
            src.AlphaRow(y)[x] = uint8_t(x + 4 * y);
        }
    // Traced for the first row: columns -1 to 1 and rows 1 to 5 are asked for, columns 0 to 1 and
    // rows 1 to 2 exist, so the view is 2 x 2, begins at source (0, 1) and records a cut of -1 in
    // x.
    struct Case {
        int x, y, w, h;
        int vw, vh, ox, oy;
        int first_x, first_y;  // source pixel at view (0, 0); -1: empty
    } cases[] = {
        {-1, 1, 3, 5, 2, 2, -1, 0, 0, 1},
        {2, -2, 5, 4, 2, 2, 0, -2, 2, 0},
        {-2, -1, 3, 3, 1, 2, -2, -1, 0, 0},
        {-5, 0, 2, 2, 0, 0, 0, 0, -1, -1},
        {0, 3, 2, 2, 0, 0, 0, 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        std::unique_ptr<WAlphaBitmap> view(src.NewView(c.x, c.y, c.w, c.h));
        ASSERT_TRUE(view->IsValid());
        EXPECT_EQ(view->GetW(), c.vw);
        EXPECT_EQ(view->GetH(), c.vh);
        if (c.first_x < 0) {
            EXPECT_EQ(view->alpha()->pixels, nullptr);
            EXPECT_EQ(view->alpha()->channel, nullptr);
            continue;
        }
        EXPECT_EQ(view->alpha()->x, c.ox);
        EXPECT_EQ(view->alpha()->y, c.oy);
        // Neither plane is owned, so both die with src and not with the view.
        EXPECT_EQ(view->alpha()->owned_pixels, nullptr);
        EXPECT_EQ(view->alpha()->owned_channel, nullptr);
        for (int j = 0; j < c.vh; ++j)
            for (int i = 0; i < c.vw; ++i) {
                // Colour and alpha are checked at every pixel, since a wrong start or pitch in one
                // plane would leave the other looking right.
                EXPECT_EQ(px(*view, i, j), (c.first_x + i) + 10 * (c.first_y + j));
                EXPECT_EQ(view->AlphaRow(j)[i], (c.first_x + i) + 4 * (c.first_y + j));
            }
    }
}

// ---- loading through the game data ----

namespace {
// The reader is a plain function without a context pointer, so its files sit in one shared map,
// built at first use. Entries stay until they are overwritten.
std::map<std::string, Bytes>& files() {
    static std::map<std::string, Bytes> f;
    return f;
}
// Paths must match the key exactly. False means the file does not exist, which Load turns into
// kErrNotFound.
bool fake_reader(const char* path, std::vector<uint8_t>* out) {
    auto it = files().find(path);
    if (it == files().end()) return false;
    *out = it->second;
    return true;
}
}  // namespace

TEST(Bitmap, LoadAndReloadThroughTheDataReader) {
    gfx_test::AssertLog log;
    // The reader is set for the whole process, which is why it is cleared at the end of the test.
    set_data_file_reader(fake_reader);
    files()["ui/a.bmp"] = gfx_test::make_bmp(2, 2, 24, colour_at);
    files()["ui/b.bmp"] = gfx_test::make_bmp(3, 1, 24, colour_at);
    files()["ui/bad.bmp"] = Bytes{'B', 'M', 1, 2};
    WBitmap b;
    ASSERT_EQ(b.Load("ui/a.bmp"), 0);
    EXPECT_STREQ(b.name_tag, "ui/a.bmp");
    EXPECT_EQ(b.serial, 0);
    EXPECT_EQ(b.Load("ui/missing.bmp"), kErrNotFound);
    EXPECT_TRUE(log.saw("0"));

    // Reload replaces the picture, size included: the 2 x 2 bitmap becomes 3 x 1.
    EXPECT_TRUE(WBitmap::Reload(&b, "ui/b.bmp"));
    EXPECT_EQ(b.GetW(), 3);
    // Four bytes with the right signature but no full header, so the failure comes after the file
    // was found and read.
    EXPECT_FALSE(WBitmap::Reload(&b, "ui/bad.bmp"));
    EXPECT_EQ(b.GetW(), 3);  // the old picture is back
    EXPECT_EQ(px(b, 2, 0), from888(colour_at(2, 0)));
    set_data_file_reader(nullptr);
}

TEST(Jpeg, DecodesFromSeveralThreadsAtOnce) {
    // The block loader decodes while the main thread does: every result must
    // equal the one decoded alone.
    vell_test::ScratchDir dir;
    const Bytes file = jpeg_file(64, 48, gradient(64, 48), dir);
    WBitmap alone;
    ASSERT_EQ(WBitmap::LoadJpeg(&alone, file.data(), file.size()), 0);
    // Sized before the threads start: they hold references to the elements, and a growing vector
    // would move them.
    std::vector<std::unique_ptr<WBitmap>> out(4);
    std::vector<std::thread> threads;
    for (auto& b : out) {
        // Made before its thread exists. Each thread writes to its own bitmap; the JPEG bytes are
        // shared and just read.
        b = std::make_unique<WBitmap>();
        threads.emplace_back([&b, &file] {
            // The first pass allocates the 64 x 48 pixels, the other nine decode into the same
            // buffer. Return values are not looked at here; a failed decode shows in the
            // comparison.
            for (int i = 0; i < 10; ++i) WBitmap::LoadJpeg(b.get(), file.data(), file.size());
        });
    }
    // All threads must have ended before their bitmaps are read.
    for (auto& t : threads) t.join();
    for (const auto& b : out)
        for (int y = 0; y < 48; ++y) ASSERT_EQ(std::memcmp(b->Row(y), alone.Row(y), 64 * 2), 0) << y;
}
