// Loading zgp files written by the writer: round trips of GZ and GP sets in
// every direction with mirroring and side pixels, the single-frame loader,
// frame byte sizes, and the checks that turn damaged files into result codes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "engine/sprite/wsprite.h"
#include "engine/sprite/zgp.h"
#include "tests/sprite/sprite_support.h"

using namespace sprite_test;
using sprite::SpriteFrameData;
using sprite::WSprite;
using sprite::WSpritePak;

namespace {

// 8 directions x 3 frames; directions 0, 2 and 5 present.
zgpw::GzSprite eight_directions(std::mt19937& rng, uint8_t mirror) {
    zgpw::GzSprite s;
    s.header.directions = 8;
    s.header.frames = 3;
    s.header.banks = 3;
    s.header.mirror = mirror;
    s.header.width = 100;
    s.header.height = 120;
    s.header.delays = {2, -1, 5};
    s.palette = random_palette(rng);
    // All 24 slots exist from the start, indexed direction * 3 + frame. Only nine are filled
    // below; the rest stay default-made and count as absent, which is what gives the loader
    // something to mirror or leave empty.
    s.frames.resize(24);
    for (int d : {0, 2, 5})
        for (int f = 0; f < 3; ++f) {
            // Widths run from 20 to 69 and heights from 5 to 34, so every side pixel below lands
            // inside its frame. The order in which the two size arguments draw from rng is left to
            // the compiler, so tests must compare against the returned set and not against fixed
            // sizes for a seed.
            auto fr = random_frame(rng, 20 + int(rng() % 50), 5 + int(rng() % 30), 3);
            for (int i = 0; i < 6; ++i)
                fr.side.push_back({int16_t(rng() % uint32_t(fr.w)), int16_t(rng() % uint32_t(fr.h)), uint8_t(rng()),
                                   uint8_t(rng()), uint8_t(rng() % 3), uint8_t(rng() % 32), uint8_t(rng() % 3)});
            s.frames[size_t(d * 3 + f)] = fr;
        }
    return s;
}

// Reverses each row and keeps the row order: with w = 5, column 0 of the result comes from column
// 4. This is the reference the loader's mirrored frames are held against, so it works on decoded
// pixels and shares nothing with the line encoding.
std::vector<Pixel> mirrored(const std::vector<Pixel>& px, int w, int h) {
    std::vector<Pixel> out(px.size());
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) out[size_t(j * w + i)] = px[size_t(j * w + (w - 1 - i))];
    return out;
}

}  // namespace

// The written set itself is the expected value. Each of the 24 loaded frames falls into one of
// three groups: stored, made by mirroring its partner direction, or empty. With mirror 0 the
// middle group vanishes and five directions must be empty.
TEST(ZgpLoad, GzRoundTripInEveryDirectionWithMirroringAndSidePixels) {
    std::mt19937 rng(1);
    for (uint8_t mirror : {uint8_t(1), uint8_t(0)}) {
        const auto s = eight_directions(rng, mirror);
        const auto bytes = zgpw::write_gz(s);
        const auto side = zgpw::write_side(s);
        WSpritePak set;
        ASSERT_EQ(set.LoadMemory("m.zgp", bytes.data(), bytes.size(), side.data(), side.size()), 0);
        ASSERT_EQ(set.frame_count(), 24);
        EXPECT_EQ(set.header.width, 100);
        // The 16 header bytes start at offset 6 of the file, and the set must keep them unchanged
        // in raw.
        EXPECT_EQ(std::memcmp(set.header.raw, bytes.data() + 6, 16), 0);
        for (int d = 0; d < 8; ++d) {
            for (int f = 0; f < 3; ++f) {
                const int i = d * 3 + f;
                WSprite* spr = set.GetFrameSprite(i);
                const SpriteFrameData* r = spr->frame();
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(spr->serial, i);
                EXPECT_STREQ(spr->name_tag, "m.zgp");
                const bool present = d == 0 || d == 2 || d == 5;
                const int partner = sprite::mirror_partner(d);
                // Only directions 1, 3 and 7 are expected to be made from a stored partner.
                // Directions 4 and 6 stay empty even when the mirror flag is set.
                const bool made = mirror == 1 && !present && (d == 1 || d == 3 || d == 7);
                SCOPED_TRACE(testing::Message() << "mirror " << int(mirror) << " direction " << d << " frame " << f);
                if (present || made) {
                    const auto& src = s.frames[size_t((present ? d : partner) * 3 + f)];
                    ASSERT_NE(r->lines, nullptr);
                    EXPECT_EQ(r->w, src.w);
                    EXPECT_EQ(r->h, src.h);
                    // The key point is flipped as an edge, not as a pixel column, so there is no -
                    // 1 here: x = 0 in a frame 20 wide becomes 20. Side pixels below are columns
                    // and do need it.
                    EXPECT_EQ(r->x, present ? src.x : src.w - src.x);
                    EXPECT_EQ(r->y, src.y);
                    EXPECT_EQ(r->palette_id, set.palette_id());
                    EXPECT_EQ(spr->mirrored, present ? 0 : 1);
                    const auto want = present ? src.pixels : mirrored(src.pixels, src.w, src.h);
                    EXPECT_TRUE(ref_frame(*r) == want);
                    // Must stop the test on a mismatch, since the loop below indexes src.side by
                    // the loaded count.
                    ASSERT_EQ(r->side_count, int(src.side.size()));
                    for (int k = 0; k < r->side_count; ++k) {
                        const auto& w = src.side[size_t(k)];
                        // A pixel column flips to w - x - 1, so column 0 of a frame 20 wide
                        // becomes 19 and stays inside the frame.
                        EXPECT_EQ(r->side[k].x, present ? w.x : src.w - w.x - 1);
                        EXPECT_EQ(r->side[k].y, w.y);
                        EXPECT_EQ(r->side[k].index1, w.index1);
                        // The loaded byte packs the bank into the low three bits and the weight
                        // into the upper five: bank 2 with weight 31 gives 2 | 248 = 250.
                        EXPECT_EQ(r->side[k].bank1_weight, (w.bank1 & 7) | (w.weight << 3));
                    }
                } else {
                    // An empty frame still has frame data, with null lines and zero size. Null
                    // lines, not a null frame, are what mark it as absent.
                    EXPECT_EQ(r->lines, nullptr);
                    EXPECT_EQ(r->w, 0);
                    EXPECT_EQ(r->h, 0);
                    EXPECT_EQ(spr->GetBlitter(0), nullptr);
                }
            }
        }
    }
}

// A frame's byte size is not stored as such but follows from the offsets, so it is checked against
// the length of the blob the writer encodes, first with absent frames between the present ones and
// then for a lone frame with no next offset.
TEST(ZgpLoad, FrameByteSizesAndTheSingleOffset) {
    std::mt19937 rng(2);
    const auto s = eight_directions(rng, 1);
    const auto bytes = zgpw::write_gz(s);
    WSpritePak set;
    ASSERT_EQ(set.LoadMemory("b.zgp", bytes.data(), bytes.size(), nullptr, 0), 0);
    for (int i = 0; i < 24; ++i) {
        if (!s.frames[size_t(i)].present) continue;
        EXPECT_EQ(set.GetFrameSprite(i)->frame_bytes, int(zgpw::encode_blob(s.frames[size_t(i)], true).size())) << i;
        EXPECT_EQ(set.GetFrameSprite(i)->frame()->side_count, 0);  // no side file
    }
    // One frame: one offset of 4, the blob right after the table.
    zgpw::GzSprite one;
    one.frames = {random_frame(rng, 9, 4, 1)};
    const auto b1 = zgpw::write_gz(one);
    // Six bytes before the header, 16 of header and 512 of palette put the table at 534 when there
    // are no delay bytes.
    const size_t table = 6 + 16 + 512;
    // Blob offsets count from the start of the table, so the first blob after a one-entry table of
    // four bytes has offset 4.
    EXPECT_EQ(b1[table], 4);
    const size_t blob = zgpw::encode_blob(one.frames[0], true).size();
    EXPECT_EQ(b1.size(), 534 + 4 + blob);
    WSpritePak s1;
    ASSERT_EQ(s1.LoadMemory("o.zgp", b1.data(), b1.size(), nullptr, 0), 0);
    // With no next offset to subtract, the last blob's size is whatever the file holds after
    // palette, delays and table.
    EXPECT_EQ(s1.GetFrameSprite(0)->frame_bytes, int(b1.size() - 534 - s1.header.delay_length - 4));
}

TEST(ZgpLoad, SingleFrameLoaderTakesFrameZero) {
    std::mt19937 rng(3);
    auto s = eight_directions(rng, 1);
    // Frame 1 of direction 0 absent: frame 0 then reaches to the next present blob.
    s.frames[1].present = false;
    // The first pass writes frame 1 and the second leaves it out. The line at the end of the body
    // clears the flag for the second pass, and the file is written anew each time, so frame 0's
    // end is found once from its neighbour and once from a later blob.
    for (const bool absent_next : {false, true}) {
        if (!absent_next) s.frames[1].present = true;
        const auto bytes = zgpw::write_gz(s);
        WSprite spr;
        ASSERT_EQ(spr.LoadMemory("one.zgp", bytes.data(), bytes.size()), 0);
        ASSERT_NE(spr.frame(), nullptr);
        EXPECT_TRUE(ref_frame(*spr.frame()) == s.frames[0].pixels);
        EXPECT_EQ(spr.frame()->banks, 3);
        EXPECT_EQ(spr.frame()->palette[256 * 2 + 7], s.palette[7]);  // palette copied to every bank
        EXPECT_EQ(spr.file_name, "one.zgp");
        s.frames[1].present = false;
    }
    // A lone frame has no second offset to read at all, so its blob must be taken to the end of
    // the file.
    zgpw::GzSprite one;
    one.frames = {random_frame(rng, 9, 4, 1)};
    const auto b1 = zgpw::write_gz(one);
    WSprite spr;
    ASSERT_EQ(spr.LoadMemory("o.zgp", b1.data(), b1.size()), 0);
    EXPECT_TRUE(ref_frame(*spr.frame()) == one.frames[0].pixels);
}

TEST(ZgpLoad, GpRoundTripAndMirror) {
    zgpw::GpSprite s;
    s.header.directions = 2;
    s.header.frames = 1;
    s.header.mirror = 1;
    zgpw::GpFrame f;
    f.present = true;
    f.w = 5;
    f.h = 3;
    f.x = 1;
    f.y = 2;
    // Red sits in the lowest byte, then green, blue and alpha. Red, green and alpha change with
    // every pixel, so a swapped column or row shows up; alpha runs from 0 to 252 in steps of 18.
    for (int i = 0; i < 15; ++i) f.rgba.push_back(uint32_t(i * 17) | uint32_t(255 - i * 9) << 8 | 0x40u << 16 | uint32_t(i * 18) << 24);
    // Direction 1 is left absent so that the loader has to mirror it from direction 0; frame index
    // 1 below is that made frame.
    s.frames = {f, zgpw::GpFrame{}};
    const auto bytes = zgpw::write_gp(s);
    WSpritePak set;
    ASSERT_EQ(set.LoadMemory("p.zgp", bytes.data(), bytes.size(), nullptr, 0), 0);
    EXPECT_EQ(set.palette(), nullptr);
    for (int fi = 0; fi < 2; ++fi) {
        WSprite* spr = set.GetFrameSprite(fi);
        ASSERT_TRUE(spr->picture.IsValid()) << fi;
        const gfx::AlphaData* a = spr->picture.alpha();
        EXPECT_EQ(a->w, 5);
        EXPECT_EQ(a->h, 3);
        EXPECT_EQ(a->x, fi == 0 ? 1 : 5 - 1);
        EXPECT_EQ(spr->frame()->x, a->x);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 5; ++i) {
                const uint32_t c = f.rgba[size_t(j * 5 + (fi == 0 ? i : 4 - i))];
                EXPECT_EQ(spr->picture.Row(j)[i], gfx::rgb565(c & 255, (c >> 8) & 255, (c >> 16) & 255));
                // Eight-bit alpha is scaled to 0..32 and rounded up, so only 0 stays fully clear:
                // 18 gives 25 >> 3 = 3 and 252 gives 259 >> 3 = 32.
                EXPECT_EQ(spr->picture.AlphaRow(j)[i], ((c >> 24) + 7) >> 3);
            }
        // Starts at a value other than 0 so that the check below proves the call wrote it.
        int style = 5;
        EXPECT_EQ(spr->GetDrawable(&style), &spr->picture);
        EXPECT_EQ(style, 0);
    }
    // A picture whose decoded size differs from its entry is reported and keeps the decoded size.
    auto bad = bytes;
    // Offset 22 is the first entry right after the 6 + 16 leading bytes, as there are no delays.
    // The entry now says 7 while the picture still decodes to 5; the load goes on with result 0
    // and only asserts.
    bad[22] = 7;  // entry 0 width
    gfx_test::AssertLog log;
    ASSERT_EQ(set.LoadMemory("p.zgp", bad.data(), bad.size(), nullptr, 0), 0);
    EXPECT_TRUE(log.saw("pngdata->w == png.w"));
    EXPECT_EQ(set.GetFrameSprite(0)->picture.alpha()->w, 5);
}

namespace {

// A valid two-direction file with one hand-made frame whose bytes the cases damage.
struct Damage {
    const char* what;
    // Meant for the set loader in one test and for the single-frame loader in another; the two can
    // answer differently for the same bytes.
    int expected;  // result code
    // Gets a fresh copy of the file and may change its length as well as its bytes.
    std::function<void(std::vector<uint8_t>&)> edit;
};

std::vector<uint8_t> base_file() {
    zgpw::GzSprite s;
    // One direction of two identical frames, so the table has two entries and damage can be aimed
    // at either frame. The kTable, kBlob0 and kLines0 offsets depend on this layout and on there
    // being no delay bytes.
    s.header.directions = 1;
    s.header.frames = 2;
    s.header.banks = 2;
    zgpw::GzFrame f;
    f.present = true;
    f.w = 4;
    f.h = 3;
    f.raw_lines = {{(4 << 2) | 1, 1, 3}, {0xFF, 0xFF}, {(2 << 2) | 3, 0, 1, 2, 0}};
    s.frames = {f, f};
    return zgpw::write_gz(s);
}

constexpr size_t kTable = 534;
// Skips the two four-byte offsets of the table, giving 542.
constexpr size_t kBlob0 = kTable + 8;
constexpr size_t kLines0 = kBlob0 + 16 + 12;  // first line of frame 0

}  // namespace

TEST(ZgpLoad, DamagedFilesGiveResultCodes) {
    const int rFLE = gfx::kErrSpriteFile;
    // Positions written as 6 + n are header fields: frames at 2, banks at 12, delay length at 14.
    // In the table, + 4 is frame 1's offset, so 0xF0, 0xFF there means 65520. In a blob, bytes 12
    // to 15 are the height: 0x40 in byte 13 turns 3 into 16387, and 0x80 in byte 15 makes it
    // negative.
    const Damage cases[] = {
        {"valid", 0, [](auto&) {}},
        {"empty", -100, [](auto& b) { b.clear(); }},
        {"bad magic", -100, [](auto& b) { b[1] = 'X'; }},
        {"header length 15", rFLE, [](auto& b) { b[4] = 15; }},
        {"zero banks", rFLE, [](auto& b) { b[6 + 12] = 0; }},
        {"zero frames", rFLE, [](auto& b) { b[6 + 2] = 0; }},
        {"delays past the end", rFLE, [](auto& b) { b[6 + 14] = 0xFF; b[6 + 15] = 0xFF; }},
        {"solid bank beyond the banks", rFLE, [](auto& b) { b[kLines0 + 1] = 2; }},
        {"literal bank beyond the banks", rFLE, [](auto& b) { b[kLines0 + 3 + 2 + 1] = 5; }},
        {"repeat line at line 0", rFLE, [](auto& b) { b[kLines0] = 0xFF; b[kLines0 + 1] = 0xFF; }},
        {"blob offset past the end", rFLE, [](auto& b) { b[kTable + 4] = 0xF0; b[kTable + 5] = 0xFF; }},
        {"blob offset inside the table", rFLE, [](auto& b) { b[kTable] = 2; }},
        {"line offset past the end", rFLE, [](auto& b) { b[kBlob0 + 16 + 4] = 0xFF; b[kBlob0 + 16 + 5] = 0x7F; }},
        {"line offset inside the frame's head", rFLE, [](auto& b) { b[kBlob0 + 16 + 4] = 16; }},
        {"negative height", rFLE, [](auto& b) { b[kBlob0 + 15] = 0x80; }},
        {"height beyond the blob", rFLE, [](auto& b) { b[kBlob0 + 13] = 0x40; }},
        {"frame corner far from the key point", rFLE, [](auto& b) { b[kBlob0 + 3] = 0x40; }},
        {"directions x frames beyond the file", rFLE, [](auto& b) { std::fill(b.begin() + 6, b.begin() + 10, 0xFF); }},
        {"literal running off the file", rFLE, [](auto& b) { b.resize(b.size() - 2); b.back() = (60 << 2) | 3; }},
    };
    for (const Damage& c : cases) {
        auto b = base_file();
        c.edit(b);
        WSpritePak set;
        EXPECT_EQ(set.LoadMemory("d.zgp", b.data(), b.size(), nullptr, 0), c.expected) << c.what;
        // A refused file must leave no usable set behind, so validity has to agree with the result
        // code.
        EXPECT_EQ(set.IsValid(), c.expected == 0) << c.what;
        WSprite one;
        const int single = one.LoadMemory("d.zgp", b.data(), b.size());
        if (c.expected != 0) {
            // The single loader reads only frame 0 and an empty file is missing to it.
            if (b.empty()) {
                // The set loader answers -100 for the same empty input.
                EXPECT_EQ(single, -1) << c.what;
            }
        } else {
            EXPECT_EQ(single, 0) << c.what;
        }
    }
    // A repeat line right after a repeat line.
    zgpw::GzSprite s;
    zgpw::GzFrame f;
    f.present = true;
    f.w = 2;
    f.h = 3;
    f.raw_lines = {{(2 << 2) | 1, 0, 1}, {0xFF, 0xFF}, {0xFF, 0xFF}};
    s.frames = {f};
    const auto b = zgpw::write_gz(s);
    WSpritePak set;
    EXPECT_EQ(set.LoadMemory("r.zgp", b.data(), b.size(), nullptr, 0), rFLE);
}

TEST(ZgpLoad, EveryTruncationFailsCleanly) {
    std::mt19937 rng(4);
    const auto s = eight_directions(rng, 1);
    const auto bytes = zgpw::write_gz(s);
    const auto side = zgpw::write_side(s);
    gfx_test::AssertLog log;
    // Tries each length up to 64 and then widens the step with the length, so after 640 comes 651.
    // That keeps the early structures densely covered without loading the set once per byte.
    for (size_t n = 0; n < bytes.size(); n += 1 + n / 64) {
        WSpritePak set;
        const int rc = set.LoadMemory("t.zgp", bytes.data(), n, side.data(), side.size());
        EXPECT_NE(rc, 0) << n;
        WSprite one;
        // The result is left unchecked because a cut behind frame 0 may still leave this loader
        // all it needs.
        one.LoadMemory("t.zgp", bytes.data(), n);
    }
    // A truncated side file: the frames read before the damage keep theirs.
    for (size_t n = 0; n < side.size(); n += 7) {
        WSpritePak set;
        EXPECT_EQ(set.LoadMemory("t.zgp", bytes.data(), bytes.size(), side.data(), n), 0) << n;
    }
}

TEST(ZgpLoad, SideFileWithZeroPreambleIsIgnored) {
    std::mt19937 rng(6);
    const auto s = eight_directions(rng, 0);
    const auto bytes = zgpw::write_gz(s);
    auto side = zgpw::write_side(s);
    side[0] = 0;
    WSpritePak set;
    ASSERT_EQ(set.LoadMemory("z.zgp", bytes.data(), bytes.size(), side.data(), side.size()), 0);
    // Absent frames are included, which works because they too have frame data.
    for (int i = 0; i < set.frame_count(); ++i) EXPECT_EQ(set.GetFrameSprite(i)->frame()->side_count, 0);
}

TEST(ZgpLoad, BlendedBankIsCheckedLikeTheOthers) {
    // Line 0 of frame 0 becomes a blended run of 4; banks is 2.
    const struct {
        uint8_t bank;
        int expected;
    } cases[] = {{0, 0}, {1, 0}, {2, gfx::kErrSpriteFile}, {7, gfx::kErrSpriteFile}};
    for (const auto& c : cases) {
        auto b = base_file();
        b[kLines0] = (4 << 2) | 2;
        // A blended run keeps its bank in the top three bits, beside a five-bit value: bank 2
        // gives 73 and bank 7 gives 233.
        b[kLines0 + 1] = uint8_t((c.bank << 5) | 9);
        WSpritePak set;
        EXPECT_EQ(set.LoadMemory("b.zgp", b.data(), b.size(), nullptr, 0), c.expected) << int(c.bank);
        WSprite one;
        EXPECT_EQ(one.LoadMemory("b.zgp", b.data(), b.size()), c.expected) << int(c.bank);
    }
}

TEST(ZgpLoad, SingleLoaderRefusesDamageToFrameZero) {
    const int rFLE = gfx::kErrSpriteFile;
    // All of this damage lies in what is read to reach and decode frame 0, so here each result is
    // checked. The cuts leave 537 bytes, which ends inside frame 0's own offset, and 552, which
    // ends inside its 16-byte head.
    const Damage cases[] = {
        {"header length 17", rFLE, [](auto& b) { b[4] = 17; }},
        {"zero banks", rFLE, [](auto& b) { b[6 + 12] = 0; }},
        {"eight banks", rFLE, [](auto& b) { b[6 + 12] = 8; }},
        {"zero frames", rFLE, [](auto& b) { b[6 + 2] = 0; }},
        {"delays past the end", rFLE, [](auto& b) { b[6 + 14] = 0xFF; b[6 + 15] = 0xFF; }},
        {"solid bank beyond the banks", rFLE, [](auto& b) { b[kLines0 + 1] = 2; }},
        {"repeat line at line 0", rFLE, [](auto& b) { b[kLines0] = 0xFF; b[kLines0 + 1] = 0xFF; }},
        {"frame 0 offset past the end", rFLE, [](auto& b) { b[kTable] = 0xF0; b[kTable + 1] = 0xFF; }},
        {"line offset past the end", rFLE, [](auto& b) { b[kBlob0 + 16 + 4] = 0xFF; b[kBlob0 + 16 + 5] = 0x7F; }},
        {"line offset inside the frame's head", rFLE, [](auto& b) { b[kBlob0 + 16 + 4] = 16; }},
        {"negative height", rFLE, [](auto& b) { b[kBlob0 + 15] = 0x80; }},
        {"height beyond the blob", rFLE, [](auto& b) { b[kBlob0 + 13] = 0x40; }},
        {"cut inside the table", rFLE, [](auto& b) { b.resize(kTable + 3); }},
        {"cut inside the blob head", rFLE, [](auto& b) { b.resize(kBlob0 + 10); }},
    };
    for (const Damage& c : cases) {
        auto b = base_file();
        c.edit(b);
        WSprite one;
        EXPECT_EQ(one.LoadMemory("d.zgp", b.data(), b.size()), c.expected) << c.what;
    }
}

TEST(ZgpLoad, SingleLoaderTakesTheRestWhenFrameOneLiesBeforeFrameZero) {
    auto b = base_file();
    WSprite good;
    ASSERT_EQ(good.LoadMemory("g.zgp", b.data(), b.size()), 0);
    const auto want = ref_frame(*good.frame());
    // Frame 1's offset points before frame 0: "offset 1 - offset 0" would be
    // negative, so frame 0 reaches to the end of the file.
    b[kTable + 4] = 4;
    b[kTable + 5] = b[kTable + 6] = b[kTable + 7] = 0;
    WSprite one;
    ASSERT_EQ(one.LoadMemory("n.zgp", b.data(), b.size()), 0);
    EXPECT_TRUE(ref_frame(*one.frame()) == want);
    // The set loader cannot place frame 1 inside its own offset table.
    WSpritePak set;
    EXPECT_EQ(set.LoadMemory("n.zgp", b.data(), b.size(), nullptr, 0), gfx::kErrSpriteFile);
}

TEST(ZgpLoad, MirroredLinesThatEndEarlyOrRunPastTheEdge) {
    zgpw::GzSprite s;
    s.header.directions = 2;
    s.header.frames = 1;
    s.header.mirror = 1;
    zgpw::GzFrame f;
    f.present = true;
    f.w = 5;
    f.h = 4;
    f.raw_lines = {
        {(4 << 2) | 3, 0, 10, 11, 12, 13, (4 << 2) | 3, 0, 20, 21, 22, 23},  // second literal cut at the edge
        {(1 << 2) | 1, 0, 7, 0},                                             // one pixel, then the end op
        {0xFF, 0xFF},                                                        // repeat of the early end
        {2 << 2, (2 << 2) | 2, 9, 5, 0},                                     // gap, blended pair, end
    };
    s.frames = {f, zgpw::GzFrame{}};
    const auto bytes = zgpw::write_gz(s);
    WSpritePak set;
    ASSERT_EQ(set.LoadMemory("e.zgp", bytes.data(), bytes.size(), nullptr, 0), 0);
    const SpriteFrameData* src = set.GetFrameSprite(0)->frame();
    const SpriteFrameData* mir = set.GetFrameSprite(1)->frame();
    ASSERT_NE(mir, nullptr);
    ASSERT_NE(mir->lines, nullptr);
    EXPECT_EQ(set.GetFrameSprite(1)->mirrored, 1);
    const auto px = ref_frame(*src);
    // Row 0 has one column left after the first literal of four, so only index 20 of the second
    // fits. Positions 5 and 6 are the first two pixels of row 1: the lone solid pixel and the
    // empty space after the end op.
    ASSERT_EQ(px[4].index, 20);  // the cut literal keeps its first pixel
    ASSERT_EQ(px[5].index, 7);
    ASSERT_EQ(px[6].kind, 0);
    EXPECT_EQ(mir->w, 5);
    EXPECT_EQ(mir->h, 4);
    // Pixels missing at the end of a stored line must become a leading gap. Row 0 turns into 20,
    // 13, 12, 11, 10; row 1 into four empty pixels and then 7; row 3, with its blended pair in
    // columns 2 and 3, has it in columns 1 and 2.
    EXPECT_TRUE(ref_frame(*mir) == mirrored(px, 5, 4));
}

TEST(ZgpLoad, SideRecordWithABankBeyondTheBanksDropsTheRest) {
    // Byte 6 and 7 of a record carry the banks; the second present frame's
    // first record starts after the preamble, frame 0's 6 records and two counts.
    const size_t rec1 = 6 + 2 + 6 * 8 + 2;
    for (const size_t at : {rec1 + 6, rec1 + 7}) {
        // Seeding inside the loop gives both passes the same set, so they differ only in the
        // damaged byte.
        std::mt19937 rng(7);
        const auto s = eight_directions(rng, 0);
        const auto bytes = zgpw::write_gz(s);
        auto side = zgpw::write_side(s);
        // Puts bank 5 into the low three bits, beyond the set's three banks, and keeps the upper
        // bits as written.
        side[at] = uint8_t((side[at] & ~7) | 5);
        gfx_test::AssertLog log;
        WSpritePak set;
        ASSERT_EQ(set.LoadMemory("s.zgp", bytes.data(), bytes.size(), side.data(), side.size()), 0) << at;
        EXPECT_TRUE(log.saw("side file")) << at;
        EXPECT_EQ(set.GetFrameSprite(0)->frame()->side_count, 6) << at;
        // These are the other present frames: the rest of direction 0, then directions 2 and 5.
        // Even intact records after the bad one are dropped, while the load itself succeeds.
        for (int i : {1, 2, 6, 7, 8, 15, 16, 17}) EXPECT_EQ(set.GetFrameSprite(i)->frame()->side_count, 0) << i;
    }
}

TEST(ZgpLoad, FrameWithoutWidthMirrorsIntoEmptyLines) {
    // Mirrored lines of a frame of width 0 hold no pixels; the last one starts
    // at the very end of the mirrored blob, and a stored line may do the same.
    // Frame 1 puts a repeat line after an empty one: the mirror must not turn
    // the empty line into a second repeat.
    zgpw::GzSprite s;
    s.header.directions = 2;
    s.header.frames = 3;
    s.header.mirror = 1;
    zgpw::GzFrame f;
    f.present = true;
    f.w = 0;
    f.h = 3;
    f.raw_lines = {{0}, {0}, {0}};
    zgpw::GzFrame repeat = f;
    repeat.raw_lines = {{0}, {0xFF, 0xFF}, {0}};
    zgpw::GzFrame bare = f;  // stored lines of no bytes at all: the last starts at the file's end
    bare.raw_lines = {{}, {}, {}};
    // The three absent frames form direction 1, so frame i + 3 is made from frame i.
    s.frames = {f, repeat, bare, zgpw::GzFrame{}, zgpw::GzFrame{}, zgpw::GzFrame{}};
    const auto bytes = zgpw::write_gz(s);
    WSpritePak set;
    ASSERT_EQ(set.LoadMemory("w0.zgp", bytes.data(), bytes.size(), nullptr, 0), 0);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        WSprite* spr = set.GetFrameSprite(i);
        ASSERT_NE(spr, nullptr);
        const SpriteFrameData* fr = spr->frame();
        ASSERT_NE(fr, nullptr);
        // Lines must be set even though there are no pixels; null lines would mean an absent
        // frame.
        ASSERT_NE(fr->lines, nullptr);
        EXPECT_EQ(spr->mirrored, i >= 3 ? 1 : 0);
        EXPECT_EQ(fr->w, 0);
        EXPECT_EQ(fr->h, 3);
        EXPECT_TRUE(ref_frame(*fr).empty());
        EXPECT_FALSE(spr->HitTest(0, 0, false));
    }
}
