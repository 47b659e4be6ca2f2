// Fonts: ids, the registry and its fallbacks, glyph planes, the two glyph
// blitters, the UTF-8 decoder and text drawing on real font files.
//
// Real glyphs come from the Debian font packages (fonts-dejavu-core,
// fonts-wqy-zenhei) read from the system's font folder at test time; tests
// that need them skip when they are absent. Glyph images are never compared
// with stored pictures (rasteriser versions differ): planes are injected.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/blit16.h"
#include "engine/gfx/fontres.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxfont.h"
#include "engine/zek/log.h"
#include "tests/gfx/gfx_support.h"
#include "tests/gfx/renderer_recorder.h"

using namespace gfx;
using gfx_test::px;

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kZenHei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// Game paths the tests' file reader knows; every other path is missing.
std::map<std::string, std::string>& files() {
    static std::map<std::string, std::string> f;
    return f;
}

bool test_reader(const char* path, std::vector<uint8_t>* out) {
    auto it = files().find(path);
    if (it == files().end()) return false;
    std::ifstream in(it->second, std::ios::binary | std::ios::ate);
    if (!in) return false;
    out->resize(size_t(in.tellg()));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(out->data()), std::streamsize(out->size())));
}

bool have(const char* path) { return std::filesystem::exists(path); }

// Each test starts with an empty registry and the test reader.
class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        release_fonts();
        files().clear();
        set_font_file_reader(test_reader);
    }
    void TearDown() override {
        release_fonts();
        set_font_file_reader(nullptr);
    }
    // The default file is DejaVu Sans.
    bool with_default() {
        if (!have(kDejaVu)) return false;
        files()["font/fzy4k.ttf"] = kDejaVu;
        return true;
    }
    gfx_test::RendererRecorder renderer;
};

#define NEED_DEFAULT_FONT() \
    if (!with_default()) GTEST_SKIP() << "fonts-dejavu-core is not installed"

// A glyph record over planes the test owns.
glyph_data glyph_over(const std::vector<uint8_t>& planes, int w, int h, uint16_t color, uint16_t color2 = 0,
                      uint16_t edge_color = 0, int edge = 0) {
    glyph_data g{};
    g.w = w;
    g.h = h;
    g.planes = planes.data();
    g.color = color;
    g.color2 = color2;
    g.edge_color = edge_color;
    g.edge = uint8_t(edge);
    return g;
}

std::vector<uint16_t> pixels(const WBitmap& b) {
    std::vector<uint16_t> v;
    for (int y = 0; y < b.bmp()->h; ++y)
        for (int x = 0; x < b.bmp()->w; ++x) v.push_back(px(b, x, y));
    return v;
}

}  // namespace

// ---- ids ----

TEST(FontId, HashAndIdTable) {
    EXPECT_EQ(hash_string(nullptr), 0);
    EXPECT_EQ(hash_string("ab"), 97 * 31 + 98);
    EXPECT_EQ(hash_string("\xff"), -1);  // bytes are signed
    struct Case {
        const char* name;
        int size, weight, edge;
        int32_t id;
    };
    const Case cases[] = {
        {"a", 1, 0, 0, 97 ^ 1024},
        {"a", 1, 0, 1, int32_t(97u ^ (1024u ^ 0x76543210u))},
        {"a", 1, 0, 2, ~int32_t(97u ^ (1024u ^ 0xECA86420u))},  // the edge itself; negative, so complemented
        {"\x80", 0, 0, 0, 127},                                // -128 is complemented
        {nullptr, 14, 400, 0, 14 * 1024 + 400},
    };
    for (const Case& c : cases) EXPECT_EQ(font_id(c.name, c.size, c.weight, c.edge), c.id) << c.size << "/" << c.edge;
}

TEST(FontId, DistinctFontsNeverShareAnId) {
    const char* f = "font/fzy4k.ttf";
    EXPECT_EQ(font_id(f, 14, 400, 0), font_id(f, 14, 400, 0));
    EXPECT_NE(font_id(f, 13, 400, 0), font_id(f, 14, 400, 0));
    EXPECT_NE(font_id(f, 14, 700, 0), font_id(f, 14, 400, 0));
    for (int e1 = 0; e1 < 8; ++e1)
        for (int e2 = e1 + 1; e2 < 8; ++e2) EXPECT_NE(font_id(f, 14, 400, e1), font_id(f, 14, 400, e2)) << e1 << e2;
    // No id is ever negative, whatever the name.
    for (int i = 0; i < 256; ++i) {
        const char name[] = {char(i), char(0x80 | i), 0};
        EXPECT_GE(font_id(name, 16, 400, i & 3), 0);
    }
}

// ---- glyph planes ----

TEST(GlyphPlanes, CoverageAndEdgeTable) {
    const uint8_t one_full[] = {255};
    const uint8_t one_half[] = {128};
    const uint8_t pair[] = {255, 100};
    const uint8_t mono[] = {0xA0, 0x40};  // 10 pixels: 1010000000 01
    struct Case {
        const char* name;
        const uint8_t* bits;
        int width, rows, pitch;
        bool mono;
        int edge;
        std::vector<uint8_t> coverage, edge_plane;
    };
    const Case cases[] = {
        {"plain copy", pair, 2, 1, 2, false, 0, {255, 100}, {}},
        {"mono expands most significant bit first", mono, 10, 1, 2, true, 0,
         {255, 0, 255, 0, 0, 0, 0, 0, 0, 255}, {}},
        {"full pixel dilates to a 5x5 square", one_full, 1, 1, 1, false, 2,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         std::vector<uint8_t>(25, 255)},
        // Each edge pixel gets one stamp of 128: 127 x 0 / 256 + 128 x 128 / 256.
        {"half pixel stamps 64 around", one_half, 1, 1, 1, false, 1, {0, 0, 0, 0, 128, 0, 0, 0, 0},
         std::vector<uint8_t>(9, 64)},
        // 255 wins over the 100 stamped before it; the right column gets 100 x 100 / 256.
        {"full coverage stays 255", pair, 2, 1, 2, false, 1, {0, 0, 0, 0, 0, 255, 100, 0, 0, 0, 0, 0},
         {255, 255, 255, 39, 255, 255, 255, 39, 255, 255, 255, 39}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphImage img;
        img.width = c.width;
        img.rows = c.rows;
        img.pitch = c.pitch;
        img.mono = c.mono;
        img.top_row = c.bits;
        img.left = 1;
        img.top = 12;
        img.advance = 9;
        GlyphEntry e;
        ASSERT_EQ(build_glyph(img, c.edge, 11, &e), 0);
        EXPECT_EQ(e.w, c.width + 2 * c.edge);
        EXPECT_EQ(e.h, c.rows + 2 * c.edge);
        EXPECT_EQ(e.x, -1);
        EXPECT_EQ(e.y, 1);
        EXPECT_EQ(e.advance, 9);
        const size_t plane = size_t(e.w) * size_t(e.h);
        ASSERT_EQ(size_t(e.size), c.edge ? 2 * plane : plane);
        EXPECT_EQ(std::vector<uint8_t>(e.buffer.get(), e.buffer.get() + plane), c.coverage);
        if (c.edge) {
            EXPECT_EQ(std::vector<uint8_t>(e.buffer.get() + plane, e.buffer.get() + 2 * plane), c.edge_plane);
        }
    }
}

TEST(GlyphPlanes, BottomUpRowsAndEmptyGlyphs) {
    // Rows stored bottom up: the top row is the last one in memory.
    const uint8_t rows[] = {3, 4, 1, 2};
    GlyphImage img;
    img.width = 2;
    img.rows = 2;
    img.pitch = -2;
    img.top_row = rows + 2;
    GlyphEntry e;
    ASSERT_EQ(build_glyph(img, 0, 0, &e), 0);
    EXPECT_EQ(std::vector<uint8_t>(e.buffer.get(), e.buffer.get() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    // A space has no pixels but is still a rendered glyph.
    GlyphImage space;
    space.advance = 5;
    ASSERT_EQ(build_glyph(space, 2, 0, &e), 0);
    EXPECT_NE(e.buffer, nullptr);
    EXPECT_EQ(e.w, 4);
    EXPECT_EQ(e.advance, 5);
    // Rows but no width: the rasteriser may hand over no buffer at all.
    GlyphImage thin;
    thin.rows = 3;
    ASSERT_EQ(build_glyph(thin, 1, 0, &e), 0);
    EXPECT_EQ(e.h, 5);
    EXPECT_EQ(std::vector<uint8_t>(e.buffer.get(), e.buffer.get() + e.size), std::vector<uint8_t>(20, 0));
}

// ---- blitters ----

TEST(GlyphBlit, CoverageLevels) {
    // One row of coverage values over a blue bitmap, drawn in red.
    const std::vector<uint8_t> cov = {0, 6, 7, 128, 254, 255};
    WBitmap target(6, 1);
    target.Create(6, 1, 0x001F);
    glyph_data g = glyph_over(cov, 6, 1, 0xF800);
    _font16_alpha_rq(target.bmp(), &g);
    EXPECT_EQ(px(target, 0, 0), 0x001F);  // nothing covered
    EXPECT_EQ(px(target, 1, 0), 0x001F);  // (6 + 1) >> 3 == 0
    EXPECT_EQ(px(target, 3, 0), 0x780F);  // half way: 15 red, 15 blue
    EXPECT_EQ(px(target, 4, 0), Blend565(0xF800, 0x001F, 1));  // 31 of 32
    EXPECT_EQ(px(target, 5, 0), 0xF800);
    // Every level against the packed 32-level blend.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
    WBitmap wide(256, 1);
    wide.Create(256, 1, 0x5AEB);
    glyph_data ga = glyph_over(all, 256, 1, 0x8C71);
    _font16_alpha_rq(wide.bmp(), &ga);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(px(wide, i, 0), Blend565(0x8C71, 0x5AEB, 32 - ((i + 1) >> 3))) << i;
}

TEST(GlyphBlit, ClippingAtEveryEdge) {
    // A 4x3 glyph with distinct coverage per pixel drawn in white on black.
    std::vector<uint8_t> cov(12);
    for (int i = 0; i < 12; ++i) cov[size_t(i)] = uint8_t(40 + 18 * i);
    WBitmap ref(10, 10);
    ref.Create(10, 10, 0);
    glyph_data g = glyph_over(cov, 4, 3, 0xFFFF);
    ref.bmp()->x = 3;
    ref.bmp()->y = 3;
    _font16_alpha_rq(ref.bmp(), &g);
    struct Case {
        int x, y;  // top-left of the glyph box
    };
    const Case cases[] = {{-3, 0}, {0, -2}, {8, 4}, {4, 8}, {-1, -1}, {-4, 0}, {10, 0}, {0, -3}, {100000, 5}, {-2000000000, 0}};
    for (const Case& c : cases) {
        WBitmap t(10, 10);
        t.Create(10, 10, 0);
        t.bmp()->x = c.x;
        t.bmp()->y = c.y;
        _font16_alpha_rq(t.bmp(), &g);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const int gx = x - c.x, gy = y - c.y;
                const uint16_t want = (gx >= 0 && gx < 4 && gy >= 0 && gy < 3) ? px(ref, gx + 3, gy + 3) : 0;
                ASSERT_EQ(px(t, x, y), want) << c.x << "," << c.y << " at " << x << "," << y;
            }
    }
}

TEST(GlyphBlit, VerticalGradientOverVisibleRows) {
    // Five full rows drawn one row above the target: four rows are visible,
    // the red channel runs 31 -> 1 in steps of 7.5 over them.
    const std::vector<uint8_t> cov(2 * 5, 255);
    WBitmap t(2, 4);
    t.Create(2, 4, 0);
    glyph_data g = glyph_over(cov, 2, 5, 0xF800, 0x0800);
    t.bmp()->y = -1;
    _font16_alpha_rq(t.bmp(), &g);
    const uint16_t want[] = {31 << 11, 23 << 11, 16 << 11, 8 << 11};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(px(t, 1, y), want[y]) << y;
    // No gradient when the second colour is 0 or the colour itself.
    for (uint16_t second : {uint16_t(0), uint16_t(0xF800)}) {
        WBitmap p(2, 4);
        p.Create(2, 4, 0);
        glyph_data gp = glyph_over(cov, 2, 5, 0xF800, second);
        _font16_alpha_rq(p.bmp(), &gp);
        for (int y = 0; y < 4; ++y) EXPECT_EQ(px(p, 0, y), 0xF800);
    }
}

TEST(GlyphBlit, EdgeStyleDrawsEdgeThenGlyph) {
    // Coverage plane then edge plane, 3x1.
    const std::vector<uint8_t> planes = {0, 255, 0, /* edge */ 255, 255, 128};
    WBitmap t(3, 1);
    t.Create(3, 1, 0);
    glyph_data g = glyph_over(planes, 3, 1, 0xFFFF, 0, 0x07E0, 1);
    _font16_edge_rq(t.bmp(), &g);
    EXPECT_EQ(px(t, 0, 0), 0x07E0);
    EXPECT_EQ(px(t, 1, 0), 0xFFFF);
    EXPECT_EQ(px(t, 2, 0), Blend565(0x07E0, 0, 32 - (129 >> 3)));
    // A glyph of a font without an edge has only its coverage plane: the
    // edge style reads nothing beyond it (the sanitizer watches this).
    const std::vector<uint8_t> only(3, 255);
    glyph_data plain = glyph_over(only, 3, 1, 0x1234, 0, 0x07E0, 0);
    _font16_edge_rq(t.bmp(), &plain);
    EXPECT_EQ(px(t, 0, 0), 0x1234);
}

TEST(GlyphBlit, AlphaTargetsKeepTheirPlane) {
    const std::vector<uint8_t> cov = {0, 100, 255, 40};
    WAlphaCanvas t(4, 1);
    for (int x = 0; x < 4; ++x) {
        t.Row(0)[x] = 0x001F;
        t.alpha()->channel[x] = 16;
    }
    glyph_data g = glyph_over(cov, 4, 1, 0xF800);
    _font16_alpha_rq(t.bmp(), &g);
    for (int x = 0; x < 4; ++x) {
        uint16_t p = 0x001F;
        uint8_t a = 16;
        alpha_target_blend(cov[size_t(x)] >> 3, &a, &p, 0xF800);
        EXPECT_EQ(t.Row(0)[x], p) << x;
        EXPECT_EQ(t.alpha()->channel[x], a) << x;
    }
    EXPECT_EQ(t.Row(0)[0], 0x001F);
    EXPECT_EQ(t.Row(0)[2], 0xF800);  // full coverage: the colour, alpha 31
    EXPECT_EQ(t.alpha()->channel[2], 31);
}

// ---- UTF-8 ----

TEST(Utf8, DecodeTable) {
    struct Case {
        const char* text;
        int code, bytes;
    };
    const Case cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE4\xB8\xAD", 0x4E2D, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC3" "A", 0xFFFD, 1},          // no continuation byte
        {"\xE4\xB8" "A", 0xFFFD, 2},      // the third byte is missing
        {"\xF0\x9F\x98", 0xFFFD, 3},      // cut at the terminator
        {"\x80", 0x80, 1},                // a byte that starts nothing stands for itself
        {"\xFF", 0xFF, 1},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        int code = -1;
        EXPECT_EQ(utf8_decode(c.text, &code), c.bytes) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
    }
}

TEST(Utf8, CutSequencesNeverReadPastTheEnd) {
    // Texts in buffers of their exact size, ending in a cut lead byte.
    for (const char* lead : {"\xC3", "\xE4", "\xE4\xB8", "\xF0", "\xF0\x9F", "\xF0\x9F\x98"}) {
        const size_t n = std::strlen(lead) + 1;
        std::unique_ptr<char[]> buf(new char[n]);
        std::memcpy(buf.get(), lead, n);
        int total = 0, code = 0, count = 0;
        for (int k; (k = utf8_decode(buf.get() + total, &code)) > 0; total += k) ++count;
        EXPECT_EQ(size_t(total), n - 1);
        EXPECT_EQ(count, 1);
    }
}

// ---- registry ----

TEST_F(Fonts, InitFontMakesTheThreeDefaultsInOrder) {
    NEED_DEFAULT_FONT();
    int traced = 0;
    static int* seen;
    seen = &traced;
    set_font_trace_hook([](const char* text) { *seen += std::strcmp(text, "init_font 0") == 0; });
    init_font();
    set_font_trace_hook(nullptr);
    EXPECT_EQ(traced, 1);
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"regist_font 1 0 16 16", "regist_font 2 0 13 13",
                                                        "regist_font 3 0 14 14"}));
    EXPECT_EQ(find_font(large_default_font_id())->gl_number, 1);
    EXPECT_EQ(find_font(small_default_font_id())->gl_number, 2);
    EXPECT_EQ(get_default_font()->gl_number, 3);
    EXPECT_GT(get_default_font()->line_height, 0);
    EXPECT_EQ(font_file_count(), 1);  // one read shared by three faces
    // Any id that is not registered answers the default (size 14) font.
    EXPECT_EQ(find_font(12345), get_default_font());
    EXPECT_EQ(find_font(0), get_default_font());
}

TEST_F(Fonts, CreateTwiceRegistersOnce) {
    NEED_DEFAULT_FONT();
    const int a = create_font("font/fzy4k.ttf", 20, 400, 1);
    const int b = create_font("font/fzy4k.ttf", 20, 400, 1);
    const int c = create_font("font/fzy4k.ttf", 20, 400, 2);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"regist_font 1 1 20 20", "regist_font 2 2 20 20"}));
    EXPECT_EQ(find_font(a)->edge, 1);
    EXPECT_EQ(find_font(c)->edge, 2);
    int fonts = 0, glyphs = -1;
    get_font_cache_count(&fonts, &glyphs);
    EXPECT_EQ(fonts, 2);
    EXPECT_EQ(glyphs, 0);
}

TEST_F(Fonts, MissingFileFallsBackToTheDefaultFileUnderItsOwnId) {
    NEED_DEFAULT_FONT();
    testing::internal::CaptureStdout();
    const int id = create_font("font/missing.ttf", 15, 400, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "error! regist_font font/missing.ttf");
    EXPECT_EQ(id, font_id("font/missing.ttf", 15, 400, 0));
    FontRecord* f = find_font(id);
    ASSERT_NE(f->face, nullptr);
    EXPECT_GT(get_text_width(f, "Vell"), 0);
}

TEST_F(Fonts, NoReadableFontDrawsNothingAndSaysSoOnce) {
    gfx_test::AssertLog asserts;
    zek::log_capture errors(zek::log_error());
    testing::internal::CaptureStdout();
    init_font();
    const int id = create_font("font/other.ttf", 12, 400, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(asserts.saw("0"));
    EXPECT_TRUE(renderer.calls.empty());
    FontRecord* f = find_font(id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(find_font(777), f);
    EXPECT_EQ(get_text_width(f, "abc"), 0);
    WBitmap b(8, 8);
    b.Create(8, 8, 0x1234);
    draw_text("abc", f, &b, 0xFFFF, 0, 0);
    EXPECT_EQ(pixels(b), std::vector<uint16_t>(64, 0x1234));
    EXPECT_EQ(errors.lines().size(), 1u);
}

TEST_F(Fonts, LookupCacheNeverAnswersAFreedFont) {
    NEED_DEFAULT_FONT();
    const int id = create_font("font/fzy4k.ttf", 18, 400, 0);
    FontRecord* before = find_font(id);
    ASSERT_NE(before->face, nullptr);
    EXPECT_EQ(find_font(id), before);
    release_fonts();
    // The same id again: the cache was dropped with the fonts, so the
    // lookup does not touch the freed record (the sanitizer watches this).
    FontRecord* after = find_font(id);
    EXPECT_EQ(get_text_width(after, "x"), 0);
    // An id looked up before its font existed resolves to the font once made.
    const int late = font_id("font/fzy4k.ttf", 19, 400, 0);
    find_font(late);
    ASSERT_EQ(create_font("font/fzy4k.ttf", 19, 400, 0), late);
    EXPECT_NE(find_font(late)->face, nullptr);
}

TEST_F(Fonts, TrimClearsFontsFrom1024Glyphs) {
    NEED_DEFAULT_FONT();
    const int full = create_font("font/fzy4k.ttf", 12, 400, 0);
    const int under = create_font("font/fzy4k.ttf", 11, 400, 0);
    for (int i = 0; i < 1024; ++i) find_font(full)->glyphs[i];
    for (int i = 0; i < 1023; ++i) find_font(under)->glyphs[i];
    testing::internal::CaptureStdout();
    trim_font_caches();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "font " + std::to_string(full) + " ClearCache();\n");
    EXPECT_EQ(find_font(full)->glyphs.size(), 0u);
    EXPECT_EQ(find_font(under)->glyphs.size(), 1023u);
    int fonts = 0, glyphs = 0;
    get_font_cache_count(&fonts, &glyphs);
    EXPECT_EQ(fonts, 2);
    EXPECT_EQ(glyphs, 1023);
    // Cleared glyphs render again on their next use.
    EXPECT_GT(get_text_width(find_font(full), "W"), 0);
}

// ---- text on real font files ----

TEST_F(Fonts, DrawTextMixedLatinAndChinese) {
    if (!have(kZenHei)) GTEST_SKIP() << "fonts-wqy-zenhei is not installed";
    files()["font/zenhei.ttc"] = kZenHei;
    const int id = create_font("font/zenhei.ttc", 16, 400, 0);
    ASSERT_NE(id, 0);
    FontRecord* f = find_font(id);
    const char* text = "Vell 中文";
    const int width = get_text_width(f, text);
    int sum = 0;
    for (int code : {int('V'), int('e'), int('l'), int('l'), int(' '), 0x4E2D, 0x6587}) {
        ASSERT_TRUE(f->glyphs.count(code)) << code;
        sum += f->glyphs[code].advance;
    }
    EXPECT_EQ(width, sum);
    EXPECT_GE(f->glyphs[0x4E2D].advance, 14);  // a full-width character
    WBitmap b(width + 8, 24);
    b.Create(width + 8, 24, 0);
    b.bmp()->x = 2;
    b.bmp()->y = 3;
    draw_text(text, f, &b, 0xFFFF, 0, 0);
    // Ink only in the line box; the last glyph drawn leaves the draw position.
    int ink = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < width + 8; ++x)
            if (px(b, x, y)) {
                ++ink;
                EXPECT_GE(x, 2);
                EXPECT_LT(x, 2 + width + 2);
            }
    EXPECT_GT(ink, 50);
    EXPECT_EQ(b.bmp()->x, 2 + width - f->glyphs[0x6587].advance);
    EXPECT_EQ(b.bmp()->y, 3);
    // Ink under the Chinese characters (right of the Latin word and space).
    const int han_x = 2 + width - f->glyphs[0x6587].advance - f->glyphs[0x4E2D].advance;
    int han_ink = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = han_x; x < width + 8; ++x) han_ink += px(b, x, y) != 0;
    EXPECT_GT(han_ink, 30);
}

TEST_F(Fonts, SpaceAdvancesWithoutDrawingAndWideCodePointsDecode) {
    NEED_DEFAULT_FONT();
    FontRecord* f = find_font(create_font("font/fzy4k.ttf", 16, 400, 0));
    WCanvas canvas(200, 40);
    canvas.BeginRender();
    canvas.SetDrawPos(10, 5);
    draw_text("a b\xF0\x9D\x90\x80", f, &canvas, 0xFFFF, 0, 0);  // U+1D400 in four bytes
    ASSERT_EQ(canvas.commands().size(), 3u);  // the space is not queued
    const int serials[] = {'a', 'b', 0x1D400};
    for (size_t i = 0; i < 3; ++i) {
        const DrawCommand& c = canvas.commands()[i];
        EXPECT_EQ(c.type_code, kTypeChar);
        EXPECT_EQ(c.serial, serials[i]);
        EXPECT_EQ(tag_font_number(c.name_tag), f->gl_number);
        EXPECT_EQ(c.style, 0);
    }
    EXPECT_TRUE(f->glyphs.count(' '));
    EXPECT_EQ(canvas.bmp()->x, 10 + f->glyphs['a'].advance + f->glyphs[' '].advance + f->glyphs['b'].advance);
    // The queued glyphs paint what drawing on a bitmap paints.
    canvas.SetDrawPos(0, 0);
    canvas.Render();
    WBitmap direct(200, 40);
    direct.Create(200, 40, 0);
    direct.bmp()->x = 10;
    direct.bmp()->y = 5;
    draw_text("a b\xF0\x9D\x90\x80", f, &direct, 0xFFFF, 0, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) ASSERT_EQ(px(canvas, x, y), px(direct, x, y)) << x << "," << y;
}

TEST_F(Fonts, EdgeFontsWidenGlyphsAndDrawTheEdge) {
    NEED_DEFAULT_FONT();
    FontRecord* plain = find_font(create_font("font/fzy4k.ttf", 16, 400, 0));
    FontRecord* edged = find_font(create_font("font/fzy4k.ttf", 16, 400, 2));
    ASSERT_NE(plain, edged);
    WChar a, b;
    ASSERT_EQ(set_char('H', &a, plain, 0xFFFF, 0, 0), 0);
    ASSERT_EQ(set_char('H', &b, edged, 0xFFFF, 0, 0x07E0), 0);
    EXPECT_EQ(b.GetW(), a.GetW() + 4);
    EXPECT_EQ(b.GetH(), a.GetH() + 4);
    EXPECT_EQ(b.rec.x, a.rec.x);
    EXPECT_EQ(edged->glyphs['H'].size, 2 * b.GetW() * b.GetH());
    WBitmap t(40, 40);
    t.Create(40, 40, 0);
    t.bmp()->x = 10;
    t.bmp()->y = 10;
    draw_text("H", edged, &t, 0xFFFF, 0, 0x07E0);
    int edge_px = 0, glyph_px = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            edge_px += px(t, x, y) == 0x07E0;
            glyph_px += px(t, x, y) == 0xFFFF;
        }
    EXPECT_GT(edge_px, 20);
    EXPECT_GT(glyph_px, 10);
}

TEST(WCharObject, MissingRecordAsserts) {
    gfx_test::AssertLog asserts;
    WChar ch;
    EXPECT_EQ(ch.GetW(), 0);
    EXPECT_EQ(ch.GetBlitter(0), nullptr);
    EXPECT_TRUE(asserts.saw("data!=0"));
    const glyph_data g{};
    ch.data = const_cast<glyph_data*>(&g);
    EXPECT_EQ(ch.GetBlitter(0), &_font16_alpha_rq);
    EXPECT_EQ(ch.GetBlitter(1), &_font16_edge_rq);
    EXPECT_EQ(ch.GetBlitter(2), nullptr);
    EXPECT_TRUE(ch.IsDetachable());
    EXPECT_EQ(ch.type_code, kTypeChar);
}
