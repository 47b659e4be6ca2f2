// Sprite sets and single sprites: animation by delays, frame look-ups,
// hit tests, level palettes, conversion to a picture, reloading, the
// placeholder set and drawing through a canvas.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>

#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/sptdraw.h"
#include "engine/sprite/wsprite.h"
#include "tests/sprite/sprite_support.h"

using namespace sprite_test;
using sprite::anim_pair;
using sprite::WSprite;
using sprite::WSpriteAni;
using sprite::WSpriteChar;

namespace {

// Frames are stored direction by direction, so a frame's serial is direction * frames + frame. The
// seed depends on the two counts alone, which makes equal calls give equal bytes. delays may be
// shorter than frames; a test below depends on that.
std::vector<uint8_t> simple_set(int directions, int frames, std::vector<int8_t> delays, int w = 6, int h = 4) {
    std::mt19937 rng(uint32_t(directions * 100 + frames));
    zgpw::GzSprite s;
    s.header.directions = uint16_t(directions);
    s.header.frames = uint16_t(frames);
    s.header.delays = std::move(delays);
    s.palette = random_palette(rng);
    for (int i = 0; i < directions * frames; ++i) s.frames.push_back(random_frame(rng, w, h, 1));
    return zgpw::write_gz(s);
}

// A template, so that the different set classes share it. A failed ASSERT returns from this helper
// but not from the test that called it, which goes on with the set as it is.
template <class Set>
void load(Set& set, const std::vector<uint8_t>& b) {
    ASSERT_EQ(set.LoadMemory("set.zgp", b.data(), b.size(), nullptr, 0), 0);
}

}  // namespace

TEST(SpriteSet, AnimateFollowsTheDelays) {
    WSpriteAni set;
    load(set, simple_set(1, 2, {2, 1}));
    anim_pair pair;
    std::vector<int> seen;
    // Each update adds 1 to the elapsed time. Frame 0 has delay 2, so the first update stays and
    // the second moves to frame 1; its delay of 1 is reached by the next update, which returns to
    // 0. The cycle is therefore 3 updates long, the same as the total time.
    for (int i = 0; i < 8; ++i) seen.push_back(set.Animate(pair, 0)->serial);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(set.GetTotalTime(), 3);

    // A short delay block: the frames past it take delay 1; a negative delay
    // advances on every update.
    WSpriteAni short_set;
    load(short_set, simple_set(1, 3, {-4}));
    anim_pair p2;
    seen.clear();
    for (int i = 0; i < 6; ++i) seen.push_back(short_set.Animate(p2, 0)->serial);
    // Frame 0 is left at once because of its negative delay, and frames 1 and 2 last one update
    // each, so the first call already returns frame 1.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1, 2, 0}));
}

TEST(SpriteSet, AnimateWithABadCurrentFrame) {
    WSpriteAni set;
    load(set, simple_set(1, 4, {1, 1, 1, 1}));
    gfx_test::AssertLog log;
    anim_pair due{5, 0.0f};  // elapsed reaches the delay 1: 6 wraps to 0
    EXPECT_EQ(set.Animate(due, 0)->serial, 0);
    EXPECT_EQ(due.current, 0);
    EXPECT_TRUE(log.entries().empty());
    // At half rate an update adds 0.5, which is below the delay of 1. The index 5 is then used as
    // it stands instead of being wrapped by an advance.
    sprite::set_frame_rate_scale(0.5f);
    anim_pair early{5, 0.0f};
    EXPECT_EQ(set.Animate(early, 0)->serial, 0);
    // The bad index is reported and the first frame returned, but the pair is not repaired.
    EXPECT_EQ(early.current, 5);
    EXPECT_TRUE(log.saw("pair.current>=0 && pair.current<GetFrame()"));
    // The scale is global, so leaving it at 0.5 would slow the animation in later tests.
    sprite::set_frame_rate_scale(1.0f);
}

TEST(SpriteSet, CharactersByDirection) {
    WSpriteChar one;
    load(one, simple_set(4, 1, {}));
    anim_pair pair;
    // With one frame per direction, the direction alone picks the sprite and the pair does not
    // move.
    EXPECT_EQ(one.Animate(pair, 2)->serial, 2);
    EXPECT_EQ(pair.current, 0);

    WSpriteChar set;
    load(set, simple_set(3, 2, {1, 1}));
    // The arguments are frame, then direction: 2 * 2 + 1 = 5.
    EXPECT_EQ(set.GetSprite(1, 2)->serial, 5);
    anim_pair p;
    // The delay of 1 is reached at once, so the pair moves to frame 1, and 1 * 2 + 1 = 3.
    EXPECT_EQ(set.Animate(p, 1)->serial, 3);
    gfx_test::AssertLog log;
    // Direction 3 gives index 3 * 2 + 0 = 6, one past the last sprite, so the lookup reports it
    // and falls back to sprite 0.
    EXPECT_EQ(set.GetSprite(0, 3)->serial, 0);
    EXPECT_TRUE(log.saw("0"));
    // Cleared between checks so that an earlier entry cannot satisfy the next one.
    log.entries().clear();
    // The pair stood on frame 1 after the call above, so this update wraps it to frame 0 and the
    // result is serial 0.
    EXPECT_EQ(set.Animate(p, 7)->serial, 0);  // a direction outside the set takes direction 0
    EXPECT_FALSE(log.entries().empty());
    log.entries().clear();
    EXPECT_EQ(set.GetFrameSprite(6)->serial, 0);
    EXPECT_TRUE(log.saw("0"));
    sprite::WSpritePak empty;
    // An empty set has no first sprite to fall back on, so callers can get null here.
    EXPECT_EQ(empty.GetFrameSprite(0), nullptr);
    EXPECT_TRUE(log.saw("IsValid()"));
}

TEST(SpriteSet, HitTests) {
    // Line: skip 2, solid 3, blended 2, end; the frame box is w x h.
    auto frame = [](int w, int h) {
        zgpw::GzSprite s;
        zgpw::GzFrame f;
        f.present = true;
        f.w = w;
        f.h = h;
        f.x = 1;
        f.y = 0;
        // Row 0 has columns 0..1 skipped, 2..4 solid, 5..6 blended and nothing from 7 on. Every
        // other row has one solid pixel in column 0 and then ends.
        for (int j = 0; j < h; ++j)
            f.raw_lines.push_back(j == 0 ? std::vector<uint8_t>{(2 << 2), (3 << 2) | 1, 0, 1, (2 << 2) | 2, 9, 2, 0}
                                         : std::vector<uint8_t>{(1 << 2) | 1, 0, 1, 0});
        s.frames = {f};
        return zgpw::write_gz(s);
    };
    struct Case {
        int w, h, x, y;
        bool rect_only, hit;
    };
    // x, y relative to the key point: frame column = x + 1.
    const Case cases[] = {
        {320, 320, 0, 0, false, false},  // skip
        {320, 320, 1, 0, false, true},   // solid
        {320, 320, 5, 0, false, true},   // blended
        {320, 320, 6, 0, false, false},  // after the early end
        {320, 320, 6, 0, true, false},   // 320 x 320 always takes the pixel test
        {320, 200, 6, 0, true, true},    // rectangle only
        {320, 200, -1, 5, false, true},  // column 0 starts with a solid run
        {320, 200, 319, 0, true, false}, // outside the box
        {320, 200, 0, -1, true, false},
    };
    // With the key point at column 1, x = 5 reads column 6, the last blended pixel, and x = 6
    // reads column 7, past the end code. x = 319 gives column 320, the first one outside the box,
    // where even the rectangle test must miss.
    for (const Case& c : cases) {
        const auto b = frame(c.w, c.h);
        WSprite spr;
        ASSERT_EQ(spr.LoadMemory("h.zgp", b.data(), b.size()), 0);
        EXPECT_EQ(spr.HitTest(c.x, c.y, c.rect_only), c.hit) << c.w << "x" << c.h << " " << c.x << "," << c.y;
    }
}

TEST(SpriteSet, LevelPalettes) {
    zgpw::GzSprite s;
    s.header.banks = 2;
    s.palette[0] = 0xFFFF;
    s.palette[1] = uint16_t((12 << 11) | (24 << 5) | 6);
    // The generator is made on the heap to get an object that can be passed by reference; the
    // temporary pointer keeps it alive until the end of the statement.
    s.frames = {random_frame(*std::make_unique<std::mt19937>(1), 3, 3, 2)};
    const auto b = zgpw::write_gz(s);
    sprite::WSpritePak set;
    load(set, b);
    // The levels must be worked out from the palette as loaded: the loop below expects the
    // original colour in all seven output banks, including bank 1, in spite of this change.
    set.bank(1)[1] = 0x1111;  // recoloured bank
    std::vector<uint16_t> dest(7 * 256, 0xABCD);
    int id = 0;
    // Level 8 is the neutral one and copies the colours unchanged.
    set.MakeLevelPalette(8, dest.data(), &id);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(dest[size_t(256 * k + 1)], s.palette[1]) << k;
    EXPECT_GT(id, set.palette_id());
    struct Case {
        int level;
        uint16_t white, c1;
    };
    // Level 0 scales by 4/12, taking the channels 12, 24 and 6 to 4, 8 and 2. Levels above 8
    // brighten, and white stays 0xFFFF there because its channels are already at their maximum.
    const Case cases[] = {
        {0, uint16_t((31 * 4 / 12) << 11 | (63 * 4 / 12) << 5 | (31 * 4 / 12)), uint16_t((4 << 11) | (8 << 5) | 2)},
        {15, 0xFFFF, uint16_t((22 << 11) | (45 << 5) | 11)},
        {9, 0xFFFF, uint16_t((13 << 11) | (27 << 5) | 6)},
    };
    for (const Case& c : cases) {
        set.MakeLevelPalette(c.level, dest.data(), &id);
        for (int k = 0; k < 7; ++k) {
            EXPECT_EQ(dest[size_t(256 * k)], c.white) << c.level;
            EXPECT_EQ(dest[size_t(256 * k + 1)], c.c1) << c.level;
        }
    }
    gfx_test::AssertLog log;
    // A marker value, so that an untouched buffer can be recognised after the rejected level 16.
    std::fill(dest.begin(), dest.end(), 0x5555);
    set.MakeLevelPalette(16, dest.data(), &id);
    EXPECT_TRUE(log.saw("level>=0 && level<16"));
    EXPECT_EQ(dest[0], 0x5555);

    zgpw::GpSprite gp;
    zgpw::GpFrame f;
    f.present = true;
    f.w = f.h = 1;
    f.rgba = {0xFF0000FFu};
    gp.frames = {f};
    const auto gb = zgpw::write_gp(gp);
    sprite::WSpritePak pics;
    load(pics, gb);
    // The level is valid this time, but a set of RGBA pictures has no palette to scale, so the
    // marker from above must still be in place.
    pics.MakeLevelPalette(3, dest.data(), &id);
    EXPECT_EQ(dest[0], 0x5555);
}

TEST(SpriteSet, ToAlphaBitmap) {
    std::mt19937 rng(8);
    zgpw::GzSprite s;
    s.palette = random_palette(rng);
    s.frames = {random_frame(rng, 17, 9, 1)};
    const auto b = zgpw::write_gz(s);
    WSprite spr;
    ASSERT_EQ(spr.LoadMemory("a.zgp", b.data(), b.size()), 0);
    // The caller owns the returned picture, so it goes straight into a unique_ptr.
    std::unique_ptr<gfx::WAlphaBitmap> pic(spr.ToAlphaBitmap());
    ASSERT_NE(pic->alpha(), nullptr);
    EXPECT_EQ(pic->alpha()->x, 0);
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 17; ++i) {
            const Pixel& q = s.frames[0].pixels[size_t(j * 17 + i)];
            // In this picture solid is 32 and blended pixels keep their 0..31. Drawing onto an
            // alpha plane marks solid pixels with 255 instead, so the two scales must not be mixed
            // up.
            EXPECT_EQ(pic->AlphaRow(j)[i], q.kind == 0 ? 0 : q.kind == 1 ? 32 : q.alpha);
            EXPECT_EQ(pic->Row(j)[i], q.kind == 0 ? 0 : s.palette[q.index]);
        }
    WSprite blank;
    blank.MakeBlank(5, 4, "b");
    std::unique_ptr<gfx::WAlphaBitmap> bp(blank.ToAlphaBitmap());
    ASSERT_NE(bp->alpha(), nullptr);
    EXPECT_EQ(bp->alpha()->w, 5);
    // A blank sprite still converts, to a fully transparent picture of its own size.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(bp->AlphaRow(j)[i], 0);
}

TEST(SpriteSet, ReloadKeepsThePlaceholderOnFailure) {
    // Static because the reader below captures nothing; changing this vector later changes what
    // the same path returns.
    static std::vector<uint8_t> file;
    gfx::set_data_file_reader([](const char* path, std::vector<uint8_t>* out) {
        if (std::string(path) != "p/good.zgp") return false;
        *out = file;
        return true;
    });
    file = simple_set(1, 1, {}, 9, 7);
    WSprite spr;
    spr.MakeBlank(40, 30, "p/good.zgp");
    gfx_test::AssertLog log;
    // A failed reload must leave the sprite as it was, so the 40 x 30 placeholder stays usable for
    // layout until the real file arrives.
    EXPECT_FALSE(spr.Reload("p/missing.zgp"));
    EXPECT_EQ(spr.GetW(), 40);
    EXPECT_EQ(spr.GetH(), 30);
    EXPECT_TRUE(spr.Reload("p/good.zgp"));
    EXPECT_EQ(spr.GetW(), 9);
    EXPECT_NE(spr.frame()->lines, nullptr);

    sprite::WSpritePak set;
    // A file that cannot be read gives -1, while one that is read but starts with an unknown
    // signature gives -100 below.
    EXPECT_EQ(set.Load("p/missing.zgp"), -1);
    EXPECT_EQ(set.Load("p/good.zgp"), 0);
    file = {'G', 'Q', 0, 0};
    EXPECT_EQ(set.Load("p/good.zgp"), -100);
    // The reader is global and must not stay installed for later tests.
    gfx::set_data_file_reader(nullptr);
}

TEST(SpriteSet, PlaceholderSet) {
    // The fields are 16-bit little-endian values: 2 directions, 3 frames, width 50 and height 60.
    uint8_t header[16] = {2, 0, 3, 0, 50, 0, 60, 0, 25, 0, 55, 0, 4, 1, 0, 0};
    sprite::WSpriteCharDefault def(header, "x.zgp");
    EXPECT_EQ(def.header.banks, 0);
    EXPECT_EQ(def.header.width, 50);
    WSprite* s = def.GetSprite(1, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetW(), 50);
    EXPECT_EQ(s->GetH(), 60);
    EXPECT_EQ(s->GetBlitter(0), nullptr);
    anim_pair p{2, 0.5f};
    // The pair stands on frame 2, yet the sprite is the one found for frame 1. With 0.5 elapsed,
    // an update would normally reach the delay of 1 and wrap to 0, but a placeholder leaves the
    // pair alone.
    EXPECT_EQ(def.Animate(p, 1), s);
    EXPECT_EQ(p.current, 2);
    EXPECT_EQ(def.delays(), (std::vector<int8_t>{1, 1, 1}));
}

TEST(SpriteSet, CanvasDrawMatchesDirectDrawAndPinsTheFrame) {
    std::mt19937 rng(12);
    zgpw::GzSprite s;
    s.palette = random_palette(rng);
    s.frames = {random_frame(rng, 30, 20, 1)};
    const auto b = zgpw::write_gz(s);
    sprite::WSpritePak set;
    load(set, b);
    WSprite* spr = set.GetFrameSprite(0);
    gfx::WCanvas canvas(64, 48);
    gfx::WBitmap direct(64, 48);
    canvas.BeginRender();
    canvas.SetDrawPos(20, 15);
    ASSERT_EQ(canvas.Draw(spr, 0), gfx::kOk);
    // Draw just queues the sprite. Until Render has run, the queue refers to the frame, and this
    // count tells the set that it must not be changed or released.
    EXPECT_EQ(spr->m_inBlit, 1);
    gfx_test::AssertLog log;
    set.AssertNotInBlit();
    EXPECT_TRUE(log.saw("!m_inBlit"));
    canvas.Clear(0);  // runs first: commands run from the last queued
    canvas.Render();
    EXPECT_EQ(spr->m_inBlit, 0);
    // Zero matches the queued Clear(0), which runs before the sprite although it was queued after
    // it.
    for (int j = 0; j < 48; ++j)
        for (int i = 0; i < 64; ++i) direct.Row(j)[i] = 0;
    direct.bmp()->x = 20;
    direct.bmp()->y = 15;
    // The direct call puts the draw position into the bitmap record, as SetDrawPos does for the
    // canvas, so both paths should give the same pixels.
    sprite::sprite_blitter(0)(direct.bmp(), spr->frame());
    for (int j = 0; j < 48; ++j)
        for (int i = 0; i < 64; ++i) ASSERT_EQ(canvas.Row(j)[i], direct.Row(j)[i]) << i << "," << j;
}

TEST(SpriteSet, NegativeAndHugeIndicesAreReported) {
    // 3 directions x 2 frames, delays 1: only the whole index is checked.
    WSpriteChar set;
    load(set, simple_set(3, 2, {1, 1}));
    // Each lookup is wrapped in a std::function because every lambda has its own type. The index
    // is direction * 2 + frame: direction -1 with frame 1 gives -1, and INT32_MAX in both places
    // does not fit in 32 bits, so the sum has to be formed in a wider type before it is checked.
    const struct {
        const char* what;
        std::function<WSprite*()> get;
        int serial;
    } cases[] = {
        {"frame -1", [&] { return set.GetFrameSprite(-1); }, 0},
        {"frame int min", [&] { return set.GetFrameSprite(INT32_MIN); }, 0},
        {"frame -1 of direction 0", [&] { return set.GetSprite(-1, 0); }, 0},
        {"direction -1", [&] { return set.GetSprite(1, -1); }, 0},
        {"index past 32 bits", [&] { return set.GetSprite(INT32_MAX, INT32_MAX); }, 0},
        {"animate direction -1 runs direction 0", [&] {
             // A new pair starts on frame 0, and the bad direction is replaced by 0 without
             // stopping the animation, so the result is frame 1 of direction 0.
             anim_pair p;
             return set.Animate(p, -1);  // the delay of 1 is reached at once
         }, 1},
        {"animate direction int min", [&] {
             anim_pair p;
             return set.Animate(p, INT32_MIN);
         }, 1},
    };
    for (const auto& c : cases) {
        // A new log for each case, so a report from one lookup cannot count for the next.
        gfx_test::AssertLog log;
        WSprite* s = c.get();
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_EQ(s->serial, c.serial) << c.what;
        EXPECT_FALSE(log.entries().empty()) << c.what;
    }
}
