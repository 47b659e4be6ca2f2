// Glyph pages: cell layout, registration, pages filling and opening the
// next, padded uploads of odd widths, eviction and reuse of cells, glyphs
// larger than their cell.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "renderer/glyph.h"
#include "renderer/graph.h"
#include "tests/renderer/renderer_fixture.h"

using namespace lumrend;
using lumrend_test::GlTest;
using lumrend_test::Messages;
using lumrend_test::Picture;

namespace {

// The game's side: a coverage plane per glyph, full where (x + y) is even;
// an oversized plane (width set) is 77 everywhere.
struct GameGlyphs {
    static inline std::vector<void*> freed;
    static inline int width = 0, height = 0;
    static int render(const objStruct* g, bool, imageStruct* out) {
        out->width = width ? width : g->w;
        out->height = height ? height : g->h;
        out->pitch = out->width;
        out->bytes_per_pixel = 1;
        out->data = new uint8_t[size_t(out->width) * size_t(out->height)];
        for (int y = 0; y < out->height; ++y)
            for (int x = 0; x < out->width; ++x)
                out->data[y * out->width + x] = width ? 77 : (x + y) % 2 == 0 ? 255 : 0;
        return 0;
    }
    static int free_fn(void* p) {
        freed.push_back(p);
        delete[] static_cast<uint8_t*>(p);
        return 0;
    }
};

class GlyphTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        reset_fonts();
        reset_glyphs_uploaded();
        GameGlyphs::freed.clear();
        GameGlyphs::width = GameGlyphs::height = 0;
        set_glyph_callbacks(GameGlyphs::render, GameGlyphs::free_fn);
        set_frame_time(0);
    }
    void TearDown() override {
        GlTest::TearDown();
        set_glyph_callbacks(nullptr, nullptr);
        reset_fonts();
        set_frame_time(0);
    }
    int draw(int font, int code, int x = 0, int y = 0, int w = 12, int h = 12) {
        objStruct g{x, y, w, h};
        return draw_glyph(font, code, &g, false, 0xFFFFFF);
    }
};

}  // namespace

TEST(GlyphLayout, CellSizesFromTheFontBox) {
    struct Case {
        int size, bold, cw, ch, cols, rows;
    } cases[] = {{12, 0, 20, 16, 25, 32}, {14, 1, 24, 19, 21, 26}, {13, 0, 20, 17, 25, 30}};
    for (const auto& c : cases) {
        int w = 0, h = 0;
        glyph_cell_size(font_entry{c.size + c.bold, c.size + c.bold}, &w, &h);
        EXPECT_EQ(w, c.cw) << c.size;
        EXPECT_EQ(h, c.ch) << c.size;
        EXPECT_EQ(512 / w, c.cols);
        EXPECT_EQ(512 / h, c.rows);
    }
}

TEST(GlyphLayout, FontsRegisterOnceAndFallBackToFontZero) {
    reset_fonts();
    regist_font(3, 1, 14, 14);
    regist_font(3, 0, 20, 20);  // ignored
    EXPECT_EQ(get_font(3)->gw, 15);
    Messages m;
    EXPECT_EQ(get_font(9), nullptr);
    EXPECT_EQ(m.text, "font get_font not find font 9\n");
    regist_font(0, 0, 12, 12);
    EXPECT_EQ(get_font(9)->gw, 12);
    reset_fonts();
}

TEST_F(GlyphTest, PagesFillThenTheNextOpensAndCellsComeBackWhenIdle) {
    start_device();
    regist_font(5, 0, 12, 12);  // 800 cells a page
    for (int code = 0; code < 800; ++code) ASSERT_EQ(draw(5, code), 0);
    EXPECT_EQ(glyph_pages_alive(), 1);
    glyph_page* first = get_glyph_page(5, 5);
    EXPECT_TRUE(first->free_cells.empty());
    // The stack gives the last cell of the page first.
    EXPECT_EQ(first->glyphs[0], 799);
    ASSERT_EQ(draw(5, 800), 0);
    EXPECT_EQ(glyph_pages_alive(), 2);
    EXPECT_EQ(get_glyph_page(5, 1005)->glyphs.count(800), 1u);
    EXPECT_EQ(glyphs_uploaded(), 801);
    EXPECT_EQ(GameGlyphs::freed.size(), 801u);
    // Drawn again: cache hits only.
    ASSERT_EQ(draw(5, 10), 0);
    EXPECT_EQ(glyphs_uploaded(), 801);
    char buf[128];
    get_graph().stats(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("font:2/1600 "), std::string::npos) << buf;

    // Everything but glyph 10 idles 11 seconds: their cells go back.
    set_frame_time(5000);
    ASSERT_EQ(draw(5, 10), 0);
    set_frame_time(11500);
    get_graph().evict_idle();
    EXPECT_EQ(first->glyphs.size(), 1u);
    EXPECT_EQ(first->free_cells.size(), 799u);
    EXPECT_TRUE(get_glyph_page(5, 1005)->glyphs.empty());
    // A glyph evicted from the second page is found on neither: with a free
    // cell on the first page the search stops there, and it is uploaded again.
    ASSERT_EQ(draw(5, 800), 0);
    EXPECT_EQ(first->glyphs.count(800), 1u);
    EXPECT_EQ(glyphs_uploaded(), 802);
}

TEST_F(GlyphTest, OddWidthsArePaddedAndOversizedGlyphsCutToTheirCell) {
    r_ = start_device();
    regist_font(1, 0, 14, 14);  // cells 20 x 18
    r_->begin_frame();
    ASSERT_EQ(draw(1, 'A', 10, 10, 13, 9), 0);  // 13 wide: a 16-wide padded copy
    GameGlyphs::width = 40;  // the game hands over more than the cell holds
    GameGlyphs::height = 30;
    ASSERT_EQ(draw(1, 'B', 60, 10, 40, 30), 0);
    r_->end_frame();
    EXPECT_EQ(r_->draw_calls(), 1);  // one page, one texture
    const Picture p = read_back();
    int wrong = 0;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x)
            if (p.at(10 + x, 10 + y) != ((x + y) % 2 == 0 ? 0xFFFFFFu : 0u)) ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(p.at(23, 10), 0u);  // the quad is the glyph's size
    // 'B' took the cell left of 'A's (the stack gives cells from the end of
    // the page); the quad is the cell's size.
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 20; ++x)
            if (p.at(60 + x, 10 + y) != 0x4D4D4Du) ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(p.at(80, 10), 0u);
    EXPECT_EQ(p.at(60, 28), 0u);
    r_->begin_frame();
    GameGlyphs::width = GameGlyphs::height = 0;
    ASSERT_EQ(draw(1, 'A', 100, 100, 13, 9), 0);
    r_->end_frame();
    // 'A's cell kept its own pixels: nothing of 'B' spilled into it.
    const Picture again = read_back();
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x)
            if (again.at(100 + x, 100 + y) != ((x + y) % 2 == 0 ? 0xFFFFFFu : 0u)) ++wrong;
    EXPECT_EQ(wrong, 0);
}

TEST_F(GlyphTest, UnknownFontWithoutFontZeroDrawsNothing) {
    start_device();
    Messages m;
    EXPECT_EQ(draw(42, 'x'), -1);
    EXPECT_TRUE(m.saw("font get_font not find font 42\n"));
    EXPECT_EQ(glyph_pages_alive(), 0);
}
