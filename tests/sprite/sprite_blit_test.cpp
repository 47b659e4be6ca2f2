// Every sprite style against a per-pixel reference, on generated and
// hand-coded frames (literals, runs, blended pixels, repeat lines, early
// ends, runs crossing the right edge, side pixels), at positions that clip
// the frame at every edge of the destination.
#include <gtest/gtest.h>

#include <random>

#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/sptdraw.h"
#include "engine/sprite/wsprite.h"
#include "tests/sprite/sprite_support.h"

using namespace sprite_test;
using sprite::SpriteFrameData;

namespace {

// The vectors passed to ref_draw are indexed as Y * DW + X, so the bitmap beside them must have
// exactly this size.
constexpr int DW = 64, DH = 48;

// Styles that look colours up in alt_palette. A test must point that field at a table covering
// each bank in the frame before it draws with one of these.
bool uses_alt(int s) { return s == 5 || s == 8 || s == 9 || s == 12; }
// Styles 3, 6 and 8 leave the destination untouched on a row coded as a repeat; the other styles
// draw the row above again.
bool draws_repeat(int s) { return !(s == 3 || s == 6 || s == 8); }

// Expected colour for one pixel that is not transparent: d is the destination, c the palette
// colour, k the opacity reduced to 0..31. The mixing styles treat 12 or k as a ceiling, so a
// blended pixel weaker than the ceiling keeps its own alpha: in style 3, alpha 20 mixes by 12 but
// alpha 5 mixes by 5. The default branch uses ref_blend32, which moves the destination even at
// alpha 0, so it cannot be swapped for ref_mix.
uint16_t ref_pixel(int style, uint16_t d, uint16_t c, const Pixel& q, int k) {
    const bool blended = q.kind == 2;
    switch (style) {
        case 3:
        case 8:
            return ref_mix(d, c, blended ? std::min<int>(q.alpha, 12) : 12);
        case 6:
        case 9:
            return ref_mix(d, c, blended ? std::min<int>(q.alpha, k) : k);
        case 10:
        case 11:
            return blended ? ref_mix(d, c, q.alpha) : c;
        default:
            return blended ? ref_blend32(d, c, q.alpha) : c;
    }
}

// Alpha-over of source alpha a on a destination that keeps alpha b.
void ref_compose(int a, uint8_t& b8, uint16_t& d, uint16_t s) {
    // Full alpha replaces the colour and stores 31. This differs from a solid pixel, for which
    // ref_draw stores 255 without coming here.
    if (a >= 31) {
        d = s;
        b8 = 31;
        return;
    }
    // This return must come before the division: with a = 0 and b = 0, e is 1024 - 32 * 32 = 0.
    if (a == 0) return;
    // e is the joint coverage in units of 1/1024. For b = 16 and a = 16 it is 1024 - 16 * 16 =
    // 768, and the stored alpha becomes 768 >> 5 = 24. The formula expects b in 0..32.
    const int b = b8, e = 1024 - (32 - b) * (32 - a);
    // The two weights, b * (32 - a) and a * 32, add up to e, so a channel cannot grow past its
    // mask. For a = b = 16 they are 256 and 512, which gives the source two thirds of the result.
    auto ch = [&](int sh, int m) { return ((((d >> sh) & m) * b * (32 - a) + ((s >> sh) & m) * a * 32) / e) << sh; };
    d = uint16_t(ch(11, 31) | ch(5, 63) | ch(0, 31));
    b8 = uint8_t(e >> 5);
}

// Draws a whole frame pixel by pixel with no run handling, so clipping is a plain bounds test on
// each pixel. Passing an alpha vector switches from the style's own mixing to composing on the
// alpha plane; the style then still decides the palette, the rows and the repeat handling.
void ref_draw(int style, std::vector<uint16_t>& dst, std::vector<uint8_t>* alpha, const SpriteFrameData& f, int px,
              int py) {
    // px and py are where the frame's key point lands. Subtracting f.x and f.y gives the
    // destination position of the frame's top-left corner.
    const int dx = px - f.x, dy = py - f.y;
    const uint16_t* pal = uses_alt(style) ? f.alt_palette : f.palette;
    // Opacity 255 gives 31, 100 gives 12 and 7 gives 0.
    const int k = (f.opacity & 255) >> 3;
    int r0 = 0, r1 = f.h;
    // Styles 10 and 11 split the frame between them. An odd height gives the middle row to style
    // 11: of 23 rows, style 10 takes 0..10 and style 11 takes 11..22.
    if (style == 10) r1 = f.h / 2;
    if (style == 11) r0 = f.h / 2;
    for (int j = r0; j < r1; ++j) {
        const uint8_t* l = f.lines[j];
        if (ref_repeat(l)) {
            if (!draws_repeat(style)) continue;
            // Looks back one line and no further, so it counts on the line above being coded in
            // full and on row 0 not being a repeat. In style 11 that line may lie in the upper
            // half, which is not itself drawn.
            l = f.lines[j - 1];
        }
        const auto row = ref_line(l, f.w);
        for (int i = 0; i < f.w; ++i) {
            const int X = dx + i, Y = dy + j;
            const Pixel& q = row[size_t(i)];
            if (X < 0 || Y < 0 || X >= DW || Y >= DH || q.kind == 0) continue;
            // Each bank holds 256 colours, so bank 1, index 5 is entry 261.
            const uint16_t c = pal[q.bank * 256 + q.index];
            uint16_t& d = dst[size_t(Y * DW + X)];
            if (alpha) {
                uint8_t& b = (*alpha)[size_t(Y * DW + X)];
                // Solid pixels mark the plane with 255, outside the 0..32 range that ref_compose
                // accepts. That works because a draw reaches each destination pixel at most once.
                if (q.kind == 1) {
                    d = c;
                    b = 255;
                } else {
                    ref_compose(q.alpha, b, d, c);
                }
            } else {
                d = ref_pixel(style, d, c, q, k);
            }
        }
    }
    // Side pixels come after all the rows because they replace whatever the rows left there, and
    // they land on transparent places too. With an alpha plane they are skipped.
    if (style == 12 && !alpha) {
        for (int i = 0; i < f.side_count; ++i) {
            const auto& r = f.side[i];
            const int X = dx + r.x, Y = dy + r.y;
            if (X < 0 || Y < 0 || X >= DW || Y >= DH) continue;
            const uint16_t c1 = pal[(r.bank1_weight & 7) * 256 + r.index1];
            const uint16_t c2 = pal[(r.bank2 & 7) * 256 + r.index2];
            // The low three bits of bank1_weight are a bank and the upper five a weight of 0..31.
            // Adding 1 makes the blend weight 1..32, so the first colour takes part even at weight
            // 0. The destination's old colour plays no role.
            dst[size_t(Y * DW + X)] = gfx::Blend565(c2, c1, uint32_t((r.bank1_weight >> 3) + 1));
        }
    }
}

// A frame of 10 x 6 coded by hand.
zgpw::GzFrame hand_frame() {
    zgpw::GzFrame f;
    f.present = true;
    f.w = 10;
    f.h = 6;
    f.x = 3;
    f.y = 2;
    // A control byte holds the run length in its upper six bits and the kind in the lower two,
    // which makes 63 the longest run. Kind 3 is a literal: a bank byte, then one index per pixel.
    std::vector<uint8_t> lit63 = {(63 << 2) | 3, 0};
    for (int i = 0; i < 63; ++i) lit63.push_back(uint8_t(i * 7));
    std::vector<uint8_t> line5 = {3 << 2};  // skip 3, then a literal of 63 past w
    line5.insert(line5.end(), lit63.begin(), lit63.end());
    // In the first row, 8 solid and 5 blended pixels make 13 in a width of 10, so just two blended
    // pixels show. In the last row, the skip of 3 leaves room for 7 of the 63 literal pixels. A
    // blitter has to cut such runs at w and not trust the coded length.
    f.raw_lines = {
        {(8 << 2) | 1, 0, 5, 3, 0, (5 << 2) | 2, 17, 9},              // solid 8, empty literal, blended run past w
        {0xFF, 0xFF},                                                 // repeat
        {0x00},                                                       // fully transparent
        {(4 << 2) | 3, 1, 10, 11, 12, 13, 2 << 2, (2 << 2) | 1, 0, 7, 0},  // literal, skip, solid, early end
        {0xFF, 0xFF},                                                 // repeat of an early-ended line
        line5,
    };
    // The entry at x = 200 lies outside the frame. Even with the frame at x = -60 it would land on
    // column 140, past the destination, so it must never be drawn.
    f.side = {{0, 0, 1, 2, 0, 31, 1}, {9, 5, 3, 4, 1, 0, 0}, {4, 3, 5, 6, 1, 15, 1}, {200, 1, 0, 0, 0, 0, 0}};
    return f;
}

struct Fixture {
    sprite::WSpritePak set;
    std::array<uint16_t, 512> alt{};
    Fixture() {
        // The fixed seed gives the same frames on every run, so a reported frame and pixel can be
        // reproduced.
        std::mt19937 rng(77);
        zgpw::GzSprite s;
        s.header.directions = 2;
        s.header.frames = 3;
        s.header.banks = 2;
        s.header.mirror = 1;
        s.palette = random_palette(rng);
        s.frames.push_back(random_frame(rng, 37, 23, 2));
        s.frames.push_back(hand_frame());
        s.frames.push_back(random_frame(rng, 70, 9, 2));
        // The hand-coded frame keeps its own list; the random frames get 12 side pixels each,
        // placed inside their box.
        for (auto& f : s.frames) {
            if (f.side.empty())
                for (int i = 0; i < 12; ++i)
                    f.side.push_back({int16_t(rng() % uint32_t(f.w)), int16_t(rng() % uint32_t(f.h)), uint8_t(rng()),
                                      uint8_t(rng()), uint8_t(rng() % 2), uint8_t(rng() % 32), uint8_t(rng() % 2)});
        }
        // Three frames are coded for direction 0, and the three added here bring the total to 2
        // directions x 3 frames = 6.
        s.frames.resize(6);  // direction 1 is made by mirroring
        const auto bytes = zgpw::write_gz(s);
        const auto side = zgpw::write_side(s);
        // EXPECT is used because a gtest ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_EQ(set.LoadMemory("test.zgp", bytes.data(), bytes.size(), side.data(), side.size()), 0);
        // The 512 entries cover the two banks the frames use. The array belongs to the fixture, so
        // the alt_palette pointers set by the tests stay valid between tests.
        for (auto& c : alt) c = uint16_t(rng());
    }
};

// Loaded once on first use and then shared. Changes that a test makes to a frame record, such as
// opacity and alt_palette, are still there for the next test, so each test has to set the fields
// its styles read.
Fixture& fixture() {
    static Fixture f;
    return f;
}

}  // namespace

TEST(SpriteBlit, EveryStyleMatchesTheReferenceAtEveryClipEdge) {
    Fixture& fx = fixture();
    ASSERT_EQ(fx.set.frame_count(), 6);
    std::mt19937 rng(5);
    // Styles 2 and 7 are absent because they have no blitter, as a later test checks.
    const int styles[] = {0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 12};
    // These become k = 31, 0 and 12. At k = 0, styles 6 and 9 must leave the destination as it
    // was.
    const int opacities[] = {255, 7, 100};
    // Draw positions relative to the frame's box: inside, past each edge and
    // each corner, and fully outside.
    const int px[] = {-60, -20, -4, 0, 10, 30, 55, 60, 63, 64, 100};
    const int py[] = {-30, -10, -2, 0, 12, 40, 46, 47, 48, 70};
    for (int fi = 0; fi < fx.set.frame_count(); ++fi) {
        sprite::WSprite* spr = fx.set.GetFrameSprite(fi);
        SpriteFrameData* f = spr->frame();
        ASSERT_TRUE(f && f->lines) << fi;
        f->alt_palette = fx.alt.data();
        for (int style : styles) {
            const gfx::Blitter blit = spr->GetBlitter(style);
            ASSERT_NE(blit, nullptr) << style;
            for (int op : opacities) {
                f->opacity = op;
                for (int x : px) {
                    for (int y : py) {
                        gfx::WBitmap dst(DW, DH);
                        std::vector<uint16_t> ref(size_t(DW * DH));
                        // One random value goes to both buffers, so a pixel the blitter wrongly
                        // skips or wrongly touches shows up as a difference.
                        for (int j = 0; j < DH; ++j)
                            for (int i = 0; i < DW; ++i) ref[size_t(j * DW + i)] = dst.Row(j)[i] = uint16_t(rng());
                        // Adding the frame's key offset here cancels the subtraction in the draw,
                        // which makes x and y the top-left corner whatever offset the frame has.
                        dst.bmp()->x = x + f->x;
                        dst.bmp()->y = y + f->y;
                        blit(dst.bmp(), f);
                        ref_draw(style, ref, nullptr, *f, x + f->x, y + f->y);
                        for (int j = 0; j < DH; ++j) {
                            // Compares whole rows first and goes pixel by pixel just to report a
                            // mismatch. The loops make 6 * 11 * 3 * 110 = 21780 draws of 3072
                            // pixels each, too many for one assertion per pixel.
                            if (std::equal(ref.begin() + j * DW, ref.begin() + (j + 1) * DW, dst.Row(j))) continue;
                            for (int i = 0; i < DW; ++i)
                                ASSERT_EQ(dst.Row(j)[i], ref[size_t(j * DW + i)])
                                    << "frame " << fi << " style " << style << " opacity " << op << " at " << x << ","
                                    << y << " pixel " << i << "," << j;
                        }
                    }
                }
            }
        }
    }
}

TEST(SpriteBlit, SpanStylesOnAnAlphaPlaneWriteAlphaAndSkipSidePixels) {
    Fixture& fx = fixture();
    std::mt19937 rng(9);
    for (int fi = 0; fi < fx.set.frame_count(); ++fi) {
        SpriteFrameData* f = fx.set.GetFrameSprite(fi)->frame();
        f->alt_palette = fx.alt.data();
        // Styles 5 and 12 read alt_palette, and 12 would add side pixels on a plain bitmap. None
        // of the three uses opacity, so it is not set here.
        for (int style : {0, 5, 12}) {
            for (int x : {-8, 5, 40}) {
                gfx::WAlphaBitmap dst;
                ASSERT_EQ(dst.Create(DW, DH), gfx::kOk);
                dst.alpha()->alpha_plane = 1;
                ASSERT_EQ(dst.alpha()->alpha_record, 1);
                std::vector<uint16_t> ref(size_t(DW * DH));
                std::vector<uint8_t> refa(size_t(DW * DH));
                for (int j = 0; j < DH; ++j)
                    for (int i = 0; i < DW; ++i) {
                        ref[size_t(j * DW + i)] = dst.Row(j)[i] = uint16_t(rng());
                        // Start values run from 0 to 32, the range ref_compose needs; a larger one
                        // would make 32 - b negative.
                        refa[size_t(j * DW + i)] = dst.AlphaRow(j)[i] = uint8_t(rng() % 33);
                    }
                dst.alpha()->x = x + f->x;
                dst.alpha()->y = 3 + f->y;
                // The blitter is the same one used on plain bitmaps and receives the plain bmp()
                // pointer, so it has to notice the alpha plane from the record itself.
                sprite::sprite_blitter(style)(dst.bmp(), f);
                ref_draw(style, ref, &refa, *f, x + f->x, 3 + f->y);
                for (int j = 0; j < DH; ++j)
                    for (int i = 0; i < DW; ++i) {
                        ASSERT_EQ(dst.Row(j)[i], ref[size_t(j * DW + i)]) << fi << " " << style << " " << i << "," << j;
                        ASSERT_EQ(dst.AlphaRow(j)[i], refa[size_t(j * DW + i)]) << fi << " " << style;
                    }
            }
        }
    }
}

TEST(SpriteBlit, HandCodedCases) {
    Fixture& fx = fixture();
    SpriteFrameData* f = fx.set.GetFrameSprite(1)->frame();  // the hand-coded frame
    const uint16_t* pal = f->palette;
    // row and col are destination coordinates, and changed tells whether that pixel should differ
    // from the background 0x1234. The check relies on the seeded palette not drawing that very
    // colour at the tested pixels.
    struct Case {
        const char* what;
        int style, dx, row, col;
        bool changed;
    };
    // dx, dy are the frame's top-left on the destination.
    const Case cases[] = {
        {"left clip: 3 solid pixels from column 0", 0, -5, 0, 2, true},
        {"left clip: solid run ends at column 3", 0, -5, 0, 3, true},  // blended pixels follow
        {"style 3 leaves a repeat row alone", 3, 0, 1, 0, false},
        {"style 0 draws the repeat row", 0, 0, 1, 0, true},
        {"early end leaves the rest", 0, 0, 3, 9, false},
        {"repeat of an early end keeps it", 0, 0, 4, 9, false},
        {"transparent row", 0, 0, 2, 4, false},
    };
    // With dx = -5, the solid run on frame columns 0..7 leaves destination columns 0..2, and the
    // blended pixels on 8 and 9 land on 3 and 4. Row 3 codes 4 + 2 + 2 = 8 columns before it ends,
    // so column 9 keeps the background.
    for (const Case& c : cases) {
        gfx::WBitmap dst(20, 10);
        for (int j = 0; j < 10; ++j)
            for (int i = 0; i < 20; ++i) dst.Row(j)[i] = 0x1234;
        dst.bmp()->x = c.dx + f->x;
        dst.bmp()->y = f->y;
        sprite::sprite_blitter(c.style)(dst.bmp(), f);
        EXPECT_EQ(dst.Row(c.row)[c.col] != 0x1234, c.changed) << c.what;
    }
    // Left clip of 5 on a solid run of 8: columns 0..2 get its colour.
    gfx::WBitmap dst(20, 10);
    dst.bmp()->x = -5 + f->x;
    dst.bmp()->y = f->y;
    sprite::sprite_blitter(0)(dst.bmp(), f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dst.Row(0)[i], pal[5]);
    // Frame column 8 is the first blended pixel, alpha 17 and index 9. The zero passed as
    // destination relies on a new bitmap starting out black.
    EXPECT_EQ(dst.Row(0)[3], ref_blend32(0, pal[9], 17));
}

TEST(SpriteBlit, BlendEdgesOfAlphaZeroAndOpacity) {
    // One blended pixel of alpha 0 and one solid pixel over a known destination.
    zgpw::GzSprite s;
    // Both pixels use index 1, so white over black shows the mixing weight directly.
    s.palette[1] = 0xFFFF;
    zgpw::GzFrame f;
    f.present = true;
    f.w = 2;
    f.h = 1;
    f.raw_lines = {{(1 << 2) | 2, 0, 1, (1 << 2) | 1, 0, 1}};
    s.frames = {f};
    const auto bytes = zgpw::write_gz(s);
    sprite::WSpritePak set;
    ASSERT_EQ(set.LoadMemory("b.zgp", bytes.data(), bytes.size(), nullptr, 0), 0);
    SpriteFrameData* r = set.GetFrameSprite(0)->frame();
    struct Case {
        int style, opacity;
        uint16_t blended, solid;
    };
    const uint16_t d = 0;
    // At opacity 7 even the solid pixel stays unchanged, because k = 7 >> 3 = 0.
    const Case cases[] = {
        {0, 255, ref_blend32(d, 0xFFFF, 0), 0xFFFF},      // alpha 0 still moves 1/32
        {3, 255, d, ref_mix(d, 0xFFFF, 12)},              // alpha 0 leaves it
        {6, 255, d, ref_mix(d, 0xFFFF, 31)},              // opacity 255 mixes by 31/32
        {6, 7, d, d},                                     // k = 0
    };
    for (const Case& c : cases) {
        r->opacity = c.opacity;
        gfx::WBitmap dst(2, 1);
        dst.Row(0)[0] = dst.Row(0)[1] = d;
        sprite::sprite_blitter(c.style)(dst.bmp(), r);
        EXPECT_EQ(dst.Row(0)[0], c.blended) << c.style << " " << c.opacity;
        EXPECT_EQ(dst.Row(0)[1], c.solid) << c.style << " " << c.opacity;
    }
    // Guards the reference itself: if ref_blend32 left black unchanged at alpha 0, the first case
    // could not tell it from ref_mix.
    EXPECT_NE(ref_blend32(d, 0xFFFF, 0), d);
}

TEST(SpriteBlit, LowerHalfRowsUnderTopClip) {
    // 10 rows, each one solid pixel of its own colour.
    zgpw::GzSprite s;
    zgpw::GzFrame f;
    f.present = true;
    f.w = 1;
    f.h = 10;
    for (int j = 0; j < 10; ++j) {
        // The colours run from 0x100 to 0xA00, all different and none zero, so a shifted row and
        // an undrawn row can be told apart.
        s.palette[size_t(j + 1)] = uint16_t(0x100 * (j + 1));
        f.raw_lines.push_back({(1 << 2) | 1, 0, uint8_t(j + 1)});
    }
    s.frames = {f};
    const auto bytes = zgpw::write_gz(s);
    sprite::WSpritePak set;
    ASSERT_EQ(set.LoadMemory("h.zgp", bytes.data(), bytes.size(), nullptr, 0), 0);
    SpriteFrameData* r = set.GetFrameSprite(0)->frame();
    struct Case {
        int style, top_clip, first_row, last_row;
    };
    // Rows are counted in the frame, not on the destination. With 3 rows clipped, style 11 must
    // still start at row 5; halving the 7 visible rows would start it at 3 + 3 = 6. With 7
    // clipped, the clip passes the middle and drawing starts at row 7.
    const Case cases[] = {{11, 3, 5, 9}, {11, 7, 7, 9}, {10, 0, 0, 4}, {10, 2, 2, 4}};
    for (const Case& c : cases) {
        gfx::WBitmap dst(1, 10);
        for (int j = 0; j < 10; ++j) dst.Row(j)[0] = 0;
        dst.bmp()->x = 0;
        dst.bmp()->y = -c.top_clip;
        sprite::sprite_blitter(c.style)(dst.bmp(), r);
        for (int fr = 0; fr < 10; ++fr) {
            const int y = fr - c.top_clip;
            // Rows above the destination have no pixel to compare.
            if (y < 0) continue;
            const bool drawn = fr >= c.first_row && fr <= c.last_row;
            EXPECT_EQ(dst.Row(y)[0], drawn ? s.palette[size_t(fr + 1)] : 0) << c.style << " clip " << c.top_clip << " row " << fr;
        }
    }
}

TEST(SpriteBlit, StylesWithoutBlitterAndTheNameTable) {
    Fixture& fx = fixture();
    sprite::WSprite* spr = fx.set.GetFrameSprite(0);
    // 2 and 7 are gaps inside the range of styles, while -1 and 13 lie just past its ends.
    for (int style : {2, 7, -1, 13}) EXPECT_EQ(spr->GetBlitter(style), nullptr) << style;
    gfx::WCanvas canvas(32, 32);
    canvas.BeginRender();
    EXPECT_EQ(canvas.Draw(spr, 2), gfx::kErrNoBlitter);
    sprite::WSprite blank;
    blank.MakeBlank(4, 4, "blank");
    // A blank sprite has no blitter even for style 0, which works for a loaded frame.
    EXPECT_EQ(canvas.Draw(&blank, 0), gfx::kErrNoBlitter);
    EXPECT_EQ(canvas.Draw(spr, 0), gfx::kOk);  // the frame record fits a draw block
    // Running the queue also releases the frame that Draw pinned; the sprite belongs to the shared
    // fixture.
    canvas.Render();

    // Static because the callback below captures nothing and can therefore reach just variables of
    // static storage. Clearing it first keeps a repeated run in one process from adding to old
    // names.
    static std::vector<std::string> names;
    names.clear();
    sprite::regist_sprite_blitters([](gfx::Blitter, const char* n) { names.push_back(n); });
    const std::vector<std::string> want = {"_sprite_blit_c", "_sprite_blit_rq_c", "_sprite_blit_alternate_c",
                                           "_sprite_trans_c", "_sprite_palette_c", "_sprite_palette_rq_c",
                                           "_sprite_palette_ex_wz_c", "_sprite_user_trans_c",
                                           "_sprite_palette_trans96_c", "_sprite_palette_trans_c", "_draw_mask_rq"};
    // Compares order as well as content, so a moved registration fails here too.
    EXPECT_EQ(names, want);
}

// Row j of a ladder frame holds one run of length first + j after one
// transparent pixel: solid, literal or blended by frame. Drawn whole and cut
// at each of the first columns on either side, every run length from 1 to 63
// meets the wide stores and their tails.
TEST(SpriteBlit, EveryRunLengthMatchesTheReferenceWholeAndClipped) {
    std::mt19937 rng(31);
    zgpw::GzSprite s;
    s.header.directions = 1;
    s.header.frames = 6;
    s.palette = random_palette(rng);
    // Two frames per kind: starting at 1 gives runs of 1..32, starting at 32 gives 32..63, the
    // longest a control byte can hold.
    for (int kind : {1, 3, 2})
        for (int first : {1, 32}) {
            zgpw::GzFrame f;
            f.present = true;
            f.w = 64;
            f.h = 32;
            f.pixels.resize(size_t(f.w * f.h));
            for (int j = 0; j < f.h; ++j) {
                // A literal has no pixel kind of its own. It is stored as kind 1, and what sets it
                // apart from a solid run is the new index drawn for each pixel below.
                const Pixel p{uint8_t(kind == 3 ? 1 : kind), 0, uint8_t(rng()), uint8_t(kind == 2 ? rng() % 32 : 0)};
                for (int i = 1; i <= first + j && i < f.w; ++i) {
                    Pixel& q = f.pixels[size_t(j * f.w + i)];
                    q = p;
                    if (kind == 3) q.index = uint8_t(rng());
                }
            }
            s.frames.push_back(f);
        }
    sprite::WSpritePak set;
    const auto bytes = zgpw::write_gz(s);
    ASSERT_EQ(set.LoadMemory("ladder.zgp", bytes.data(), bytes.size(), nullptr, 0), 0);
    // One bank of 256 is enough because every pixel here is in bank 0.
    std::array<uint16_t, 256> alt = random_palette(rng);
    for (int fi = 0; fi < set.frame_count(); ++fi) {
        sprite::WSprite* spr = set.GetFrameSprite(fi);
        SpriteFrameData* f = spr->frame();
        ASSERT_TRUE(f && f->lines) << fi;
        f->alt_palette = alt.data();
        // Gives k = 25 for styles 6 and 9, so blended alphas fall on both sides of the ceiling.
        f->opacity = 200;
        for (int style : {0, 3, 5, 6, 9, 10}) {
            // The frame is as wide as the destination, so a negative x cuts columns on the left
            // and a positive x cuts them on the right. At -1 just the transparent column is lost,
            // and the run starts exactly at the edge.
            for (int x = -9; x <= 9; ++x) {
                gfx::WBitmap dst(DW, DH);
                std::vector<uint16_t> ref(size_t(DW * DH));
                for (int j = 0; j < DH; ++j)
                    for (int i = 0; i < DW; ++i) ref[size_t(j * DW + i)] = dst.Row(j)[i] = uint16_t(rng());
                dst.bmp()->x = x + f->x;
                dst.bmp()->y = f->y;
                spr->GetBlitter(style)(dst.bmp(), f);
                ref_draw(style, ref, nullptr, *f, x + f->x, f->y);
                for (int j = 0; j < DH; ++j)
                    for (int i = 0; i < DW; ++i)
                        ASSERT_EQ(dst.Row(j)[i], ref[size_t(j * DW + i)])
                            << "frame " << fi << " style " << style << " at " << x << " pixel " << i << "," << j;
            }
        }
    }
}
