// Both caches and the palette projects over the real sprite sets and frames.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sprite/graph_cache.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/wpalproject.h"
#include "engine/sprite/wsprite.h"
#include "sprite_stand_ins.h"
#include "sprite_support.h"

namespace {

using namespace sprite_test;

// Builds a GZ set in memory for the test's file table. The generator starts from a fixed seed, so
// the same arguments give the same pixels on each run. Palette entry i is colour0 + i, which lets
// a test tell from entry 0 which file was loaded.
std::vector<uint8_t> gz_file(int dirs, int frames, int w, int h, int banks, uint16_t colour0) {
    std::mt19937 rng(7);
    zgpw::GzSprite s;
    s.header.directions = uint16_t(dirs);
    s.header.frames = uint16_t(frames);
    s.header.width = int16_t(w);
    s.header.height = int16_t(h);
    s.header.key_x = int16_t(w / 2);
    s.header.key_y = int16_t(h - 2);
    s.header.banks = uint8_t(banks);
    s.header.delays.assign(size_t(frames), 1);
    for (int i = 0; i < 256; ++i) s.palette[size_t(i)] = uint16_t(colour0 + i);
    for (int i = 0; i < dirs * frames; ++i) s.frames.push_back(random_frame(rng, w, h, banks));
    return zgpw::write_gz(s);
}

TEST(RealSets, SpriteCacheLoadsCharacterSets) {
    Environment env(true);
    Files::all()["shape/char/0000/walk.zgp"] = gz_file(2, 3, 20, 30, 2, 100);
    // Only set 0000 exists as a file at first; 0042 has just a table entry of 24 by 36. Width 20
    // therefore means the fallback set was loaded, not a blank one made from the table.
    Tables::zgp()["shape/char/0042/walk.zgp"] = {2, 3, 24, 36, 12, 34, {0, 0, 0, 0}};
    sprite::SpriteCache cache;

    sprite::WSpriteCharNode* n = cache.GetSpriteNode(true, "shape/char/0042/walk.zgp", false);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->Char(), nullptr);
    EXPECT_EQ(n->Char()->frame_count(), 6) << "the fallback set meanwhile";
    EXPECT_EQ(n->width(), 20);

    // The file has to be in place before the completion is reported, because the new set is read
    // from it. The node stays the same object, so a holder of n sees the new set through Char().
    Files::all()["shape/char/0042/walk.zgp"] = gz_file(2, 3, 24, 36, 2, 900);
    Downloads::complete("shape/char/0042/walk.zgp", 1);
    ASSERT_NE(n->Char(), nullptr);
    EXPECT_EQ(n->width(), 24);
    EXPECT_EQ(n->Char()->palette()[0], 900);
    EXPECT_EQ(Events::count("sprite:shape/char/0042/walk.zgp"), 1);

    // Drawn recently: the set's own last use keeps it.
    sprite::SpriteNodeRef ref;
    ref.Assign(n);
    ref.Release();
    Clock::now() = 600000;
    cache.Update();
    // The last use at 700000 sets the limit: 880000 is exactly 180000 later and the node stays,
    // 880001 is one past that and the node goes. After the last Update n may no longer be used.
    n->Char()->last_use = 700000;
    Clock::now() = 880000;
    cache.Update();
    EXPECT_EQ(cache.Find("shape/char/0042/walk.zgp"), n);
    Clock::now() = 880001;
    cache.Update();
    EXPECT_EQ(cache.Find("shape/char/0042/walk.zgp"), nullptr);
}

TEST(RealSets, PlaceholderSetIsBlankOfTheTableSize) {
    Environment env(true);
    Tables::zgp()["m/x.zgp"] = {4, 2, 48, 40, 24, 38, {0, 0, 0, 0}};
    sprite::SpriteCache cache;
    sprite::WSpriteCharNode* n = cache.GetSpriteNode(false, "m/x.zgp", false);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->Char(), nullptr);
    EXPECT_TRUE(n->IsDefault());
    // With 4 directions of 2 frames, frame 1 and direction 3 are the last of each, so the
    // placeholder must cover the full range.
    sprite::WSprite* frame = n->Char()->GetSprite(1, 3);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetW(), 48);
    EXPECT_EQ(frame->GetH(), 40);
}

TEST(RealSets, GraphCacheZgpPlaceholderBecomesFrameZero) {
    Environment env(true);
    Tables::zgp()["icons/a.zgp"] = {1, 1, 64, 32, 0, 0, {0, 0, 0, 0}};
    sprite::GraphCache cache;
    auto* s = dynamic_cast<sprite::WSprite*>(cache.get_graph("a.zgp", "icons"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetW(), 64);
    EXPECT_EQ(s->GetH(), 32);
    EXPECT_EQ(s->file_name, "default_a.zgp");
    Files::all()["icons/a.zgp"] = gz_file(1, 1, 18, 14, 1, 5);
    // The placeholder is changed in place: s stays valid and goes from 64 by 32 to 18 by 14, so a
    // holder needs no new lookup.
    Downloads::complete("icons/a.zgp", 1);
    EXPECT_EQ(s->GetW(), 18);
    EXPECT_EQ(s->GetH(), 14);
    EXPECT_EQ(Events::count("graph:icons/a.zgp"), 1);
    cache.release_graph(s);
    EXPECT_EQ(cache.entry_count(), 0u);
}

// A zgp completion whose key now names a bitmap (a registration took the key
// while the download ran) leaves the bitmap alone.
TEST(RealSets, ZgpCompletionForAKeyABitmapTookIsIgnored) {
    Environment env(true);
    Tables::zgp()["_render/b.zgp"] = {1, 1, 16, 16, 0, 0, {0, 0, 0, 0}};
    sprite::GraphCache cache;
    ASSERT_NE(dynamic_cast<sprite::WSprite*>(cache.get_graph("b.zgp", "_render")), nullptr);
    auto* bitmap = new gfx::WBitmap(3, 3);
    // The bitmap takes over the key the pending download will report on. The registration must
    // come after the request and before the completion, or the test would not reach this case.
    ASSERT_TRUE(cache.register_render_graph(bitmap, "b.zgp"));
    Files::all()["_render/b.zgp"] = gz_file(1, 1, 18, 14, 1, 5);
    Downloads::complete("_render/b.zgp", 1);
    EXPECT_EQ(cache.Find("_render/b.zgp"), bitmap);
    EXPECT_EQ(bitmap->GetW(), 3);
    EXPECT_EQ(Events::count("graph:"), 0);
    cache.release_graph(bitmap);
    EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(RealSets, PaletteProjectOverASetsBanks) {
    Environment env(false);
    Files::all()["f/body.zgp"] = gz_file(1, 1, 8, 8, 3, 0x0841);
    sprite::WSpriteChar set;
    ASSERT_EQ(set.Load("f/body.zgp"), 0);
    // Two parts: part 0 turned black, part 1 kept by a dodge with black.
    std::vector<uint8_t> pp = {0x10, 0x27, 2, 0, 1, 0};
    // Each value is written as 16 bits, low byte first: -100 becomes 0x9C 0xFF.
    for (int16_t v : {0, 0, -100, 0, 0, 0, 0, 0, 0}) pp.insert(pp.end(), {uint8_t(v), uint8_t(v >> 8)});
    pp.insert(pp.end(), {1, 0});
    for (int16_t v : {0, 0, 0, 0, 0, 0, 0, 255, 0}) pp.insert(pp.end(), {uint8_t(v), uint8_t(v >> 8)});
    Files::all()["f/pal.pp"] = pp;
    sprite::WPalProject project;
    ASSERT_TRUE(sprite::ApplyPalProject(set, project, "f/pal.pp"));
    std::vector<uint16_t> dest(7 * 256);
    ASSERT_TRUE(project.MakePalette(std::vector<int>{0, 0}, dest));
    // The set's own entry 3 is 0x0841 + 3 = 0x0844, so a zero here cannot be a plain copy.
    EXPECT_EQ(dest[3], 0);
    EXPECT_EQ(dest[256 + 3], set.palette()[256 + 3]);
    EXPECT_FALSE(sprite::ApplyPalProject(set, project, "f/none.pp"));
}

}  // namespace
