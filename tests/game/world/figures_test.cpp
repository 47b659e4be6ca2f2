// Figures: action sets of stacked part layers made from zgp and palette
// project files, drawn and hit-tested on the software canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "engine/sprite/sptcache.h"
#include "engine/sprite/wpalproject.h"
#include "engine/sprite/wsprite.h"
#include "game/misc/frame_rates.h"
#include "game/world/waction.h"
#include "game/world/world_view.h"
#include "tests/game/world/figure_fixture.h"
#include "tests/sprite/sprite_stand_ins.h"

namespace {

using namespace game::world;
using figure_test::gz_file;
using figure_test::gz_spec;
using figure_test::open_canvas;
using figure_test::palette_colour;
using sprite_test::Events;
using sprite_test::Files;

// Body folder that most figures here use; the files put below start with the same text, since
// set_action looks for its sprite at this folder plus the action's file name.
constexpr const char* kShape = "shape/char/0120";

// Each test first writes its files, then builds a figure that loads them by path, then checks its
// state or the pixels of a rendered canvas. The figures are locals of the test body, so they are
// gone before TearDown empties the sprite cache.
class Figures : public ::testing::Test {
protected:
    // The frame rates and the quiet mode are global, so a test that changes them would otherwise
    // affect the next one. MismatchedLayerDroppedAndReportedOnce, for one, ends with quiet mode
    // on.
    void SetUp() override {
        saved_[0] = org_fps, saved_[1] = cur_fps, saved_[2] = render_fps;
        org_fps = 30, cur_fps = 30, render_fps = 60;  // one logic frame per drawn frame
        set_quiet_resource_mode(false);
    }
    void TearDown() override {
        // Tests reuse the same paths with different contents; a sprite left in the cache would be
        // served in place of the next test's file.
        sprite::sprite_cache().Clear();
        // Empty hooks replace those a test installed, such as the ones that write to g_covers.
        set_world_view_hooks({});
        org_fps = saved_[0], cur_fps = saved_[1], render_fps = saved_[2];
    }
    // Replaces whatever was stored at the path. It has to run before the set_action, set_weapon or
    // similar call that looks the file up.
    static void put(const std::string& path, const gz_spec& s) { Files::all()[path] = gz_file(s); }
    // A square of side 2 * half in one colour, whatever the direction or frame. The colour must
    // not be 0, because gz_file takes 0 to mean the index-dependent palette.
    static gz_spec solid(int half, std::uint16_t colour, int dirs = 8, int frames = 2) {
        gz_spec s;
        s.half = half, s.colour = colour, s.dirs = dirs, s.frames = frames;
        return s;
    }
    // A figure at rest on the body of kShape.
    static std::unique_ptr<wplayer_action> figure(int shadow = 1) {
        auto a = std::make_unique<wplayer_action>();
        a->shadow_flag = shadow;
        a->set_action("stand.zgp", kShape);
        return a;
    }
    // The closing bar ends the expression, so an assert whose text merely begins with expr is not
    // counted.
    static int asserts(const std::string& expr) { return Events::count("assert:" + expr + "|"); }

    // With false, files can be loaded at once; FiguresLoading builds its own environment with true
    // to get the delayed case. As a member it exists before SetUp and outlives TearDown's cache
    // clearing.
    sprite_test::Environment env_{false};
    int saved_[3] = {};
};

// Each layer a solid square, the ones in front smaller: walking out from the
// anchor along its row meets the layers in draw order, front first.
TEST_F(Figures, LayerOrderFrontFirst) {
    struct layer_file {
        const char* path;
        int half;
        std::uint16_t colour;
    };
    // The half sizes decide what a probe sees: a square of half h covers offsets -h to h - 1, so
    // each layer sticks out by a ring past the one in front of it. On foot the halves run 2, 4, 6,
    // 8, 10 from weapon to shadow; mounted, around the anchor, 2, 6, 8, 10, 14.
    const layer_file files[] = {
        {"shape/char/0120/stand.zgp", 6, 0x1111},       {"shape/shadow.zgp", 10, 0x2222},
        {"shape/shadow_horse.zgp", 14, 0x2323},         {"shape/char/0120/03/stand.zgp", 2, 0x3333},
        {"shape/char/40007/stand.zgp", 10, 0x4444},     {"shape/char/40007/astand.zgp", 6, 0x5555},
        {"shape/char/0120/rstand.zgp", 8, 0x6666},      {"shape/effect/40007/stand.zgp", 2, 0x7777},
        {"shape/char/50002/stand.zgp", 8, 0x8888},      {"shape/char/50002/astand.zgp", 4, 0x9999},
    };
    // Shadows get one direction and one frame. The treasures, found by "/5" in the path, get three
    // frames per direction against the body's two, which also shows that they need not match the
    // body's frame count as a weapon must.
    for (const auto& f : files) put(f.path, f.path == std::string("shape/shadow.zgp") || f.path == std::string("shape/shadow_horse.zgp")
                                                 ? solid(f.half, f.colour, 1, 1)
                                                 : std::string(f.path).find("/5") != std::string::npos ? solid(f.half, f.colour, 8, 3)
                                                                                                         : solid(f.half, f.colour));
    auto a = figure();
    // The number picks the file: weapon 3 is folder 03 below the body, treasure 2 is char/50002
    // and mount 7 is char/40007.
    a->set_weapon(3);
    a->set_fabao(2);
    struct probe {
        int dx, dy;
        std::uint16_t colour;
    };
    {
        open_canvas c(64, 64);
        // draw only queues commands; pixels can be read after render has run the queue.
        a->draw(&c.canvas, 32, 32);
        c.render();
        // weapon, treasure 2, body, treasure, shadow
        for (const probe& p : {probe{0, 0, 0x3333}, {3, 0, 0x9999}, {5, 0, 0x1111}, {7, 0, 0x8888}, {9, 0, 0x2222}, {11, 0, 0}})
            EXPECT_EQ(c.at(32 + p.dx, 32 + p.dy), p.colour) << "unmounted, " << p.dx;
    }
    a->set_horse(7, 0);
    // The index passed is 3, but the layer ends up with 7, the mount's number, and so loads
    // shape/effect/40007.
    a->set_part_index(layer_mount_effect, 3);  // 1..9: the mount's own effect
    ASSERT_TRUE(a->mounted());
    EXPECT_EQ(a->layer(layer_weapon)->index, 0) << "no weapon while riding";
    EXPECT_EQ(a->layer(layer_mount_effect)->index, 7);
    {
        // The taller canvas leaves room for the treasures: 33 up plus half 8 reaches row 60 - 41 =
        // 19. They end well above the mount and its shadow, so the probes at -33 meet nothing
        // else.
        open_canvas c(64, 96);
        a->draw(&c.canvas, 32, 60);
        c.render();
        // effect, head, rider, mount, horse shadow; the treasures ride 33 higher
        for (const probe& p : {probe{0, 0, 0x7777}, {3, 0, 0x5555}, {7, 0, 0x6666}, {9, 0, 0x4444}, {13, 0, 0x2323},
                               {0, -33, 0x9999}, {5, -33, 0x8888}})
            EXPECT_EQ(c.at(32 + p.dx, 60 + p.dy), p.colour) << "mounted, " << p.dx << "," << p.dy;
    }
    // Mount 0 means dismount. The weapon layer read 0 while riding, so the 3 expected here must
    // have been remembered elsewhere.
    a->set_horse(0, 0);
    EXPECT_FALSE(a->mounted());
    EXPECT_EQ(a->layer(layer_weapon)->index, 3) << "dismounting brings the weapon back";
    EXPECT_EQ(a->layer(layer_shadow)->index, -1);
}

TEST_F(Figures, RiderOffsetAndRiderFolder) {
    put("shape/char/0120/stand.zgp", solid(4, 0x1111));
    put("shape/char/40007/stand.zgp", solid(2, 0x4444));
    put("shape/char/0120/rstand.zgp", solid(3, 0x6666));
    auto a = std::make_unique<wplayer_action>();
    a->set_action("stand.zgp", "shape/char/0125");  // rider pictures come from 0120
    put("shape/char/0125/stand.zgp", solid(4, 0x1111));
    // The first call ran before this folder had a file; repeating it after the put lets the lookup
    // find the body.
    a->set_action("stand.zgp", "shape/char/0125");
    // The second argument moves the rider down by 10 pixels while the mount stays at the anchor.
    a->set_horse(7, 10);
    EXPECT_EQ(a->sprite_path(layer_rider), "shape/char/0120/rstand.zgp");
    open_canvas c(64, 64);
    a->draw(&c.canvas, 20, 20);
    c.render();
    EXPECT_EQ(c.at(20, 20), 0x4444);
    EXPECT_EQ(c.at(20, 30), 0x6666) << "the rider is drawn lower by the offset";
    // Hit points are relative to the anchor. The rider, half 3 and 10 lower, covers rows 7 to 12,
    // so 12 is its last row; 5 falls in the gap below the mount, which covers -2 to 1.
    EXPECT_TRUE(a->hit_test({0, 12}, 0)) << "the rider is hit where it is drawn";
    EXPECT_FALSE(a->hit_test({0, 5}, 0));

    // The last digit turns to 0 for 0125 and 0107. 0099 and 1000 lie just outside the three-digit
    // numbers and come back unchanged, as does x12, which has too few digits.
    for (auto [in, out] : {std::pair<const char*, const char*>{"shape/char/0125", "shape/char/0120"},
                           {"shape/char/0099", "shape/char/0099"}, {"shape/char/1000", "shape/char/1000"},
                           {"shape/char/1001", "shape/char/1001"}, {"x12", "x12"}, {"ab0107", "ab0100"}})
        EXPECT_EQ(waction::rider_path(in), out) << in;
}

// Palettes are made from the layer's project with the layer's variants; a
// layer without one draws in its own colours.
TEST_F(Figures, PaletteProjectPerLayer) {
    gz_spec body;
    body.half = 4;
    put("shape/char/0120/stand.zgp", body);
    put("shape/char/0120/03/stand.zgp", [] {
        gz_spec w;
        w.half = 2;
        return w;
    }());
    zgpw::PpVariant keep, turn;
    turn.hue = 120;
    turn.brightness = 30;
    // The inner list holds the variants of palette bank 0. The body's variant 1 is the altered
    // one; in the weapon's project the altered one is variant 0, so a weapon that wrongly stayed
    // at 0 would show a different colour.
    Files::all()["shape/char/0120/pal.pp"] = figure_test::pp_file({{keep, turn}});
    Files::all()["shape/char/0120/03/pal.pp"] = figure_test::pp_file({{turn, keep, keep}});
    auto a = figure(0);
    a->set_weapon(3);
    // The top byte of the first colour word is the variant for bank 0: 0x01000000 picks 1, and
    // 0x02000000 on the weapon picks 2.
    a->set_color_project(layer_body, 7, 0x01000000, 0);  // body variant 1
    a->set_color_project(layer_weapon, 7, 0x02000000, 0);

    // Works out the wanted colour without the figure: it applies the project to the same cached
    // sprite, makes a palette of 7 banks of 256 colours with the variant set for bank 0 and the
    // rest 0, and reads the entry from the first bank.
    const auto expected = [](const char* sprite_path, const char* pp_path, int variant, int index) {
        sprite::WSpriteCharNode* n = sprite::GetSpriteNode(false, sprite_path, false);
        sprite::WPalProject p;
        EXPECT_TRUE(sprite::ApplyPalProject(*n->Char(), p, pp_path));
        std::vector<std::uint16_t> pal(7 * 256);
        const int v[7] = {variant};
        p.MakePalette(v, pal);
        return pal[size_t(index)];
    };
    open_canvas c(40, 40);
    a->draw(&c.canvas, 20, 20);
    c.render();
    const int index = 1;  // direction 0, frame 0
    // Column 17 is offset -3, inside the body (half 4) but outside the weapon (half 2), so it
    // shows the body alone; the centre shows the weapon.
    EXPECT_EQ(c.at(17, 20), expected("shape/char/0120/stand.zgp", "shape/char/0120/pal.pp", 1, index));
    EXPECT_NE(c.at(17, 20), palette_colour(index));
    EXPECT_EQ(c.at(20, 20), expected("shape/char/0120/03/stand.zgp", "shape/char/0120/03/pal.pp", 2, index));
    EXPECT_TRUE(a->layer(layer_body)->palette_made);
    const int id = a->layer(layer_body)->palette_id;
    EXPECT_GT(id, 0);

    // A variant past the project's list falls back to 0 and keeps its colours.
    a->set_color_project(layer_body, 7, 0x09000000, 0);
    // The top byte asks for variant 9 while the project lists two, so the stored variant is
    // already 0 before anything is drawn.
    EXPECT_EQ(a->layer(layer_body)->variants[0], 0);
    EXPECT_NE(a->layer(layer_body)->palette_id, id) << "a new palette gets a new id";
    open_canvas d(40, 40);
    a->draw(&d.canvas, 20, 20);
    d.render();
    EXPECT_EQ(d.at(17, 20), expected("shape/char/0120/stand.zgp", "shape/char/0120/pal.pp", 0, index));

    // Colour mode outside 0..7 is reported.
    a->set_color_project(layer_body, 9, 0, 0);
    EXPECT_EQ(asserts("pal_flag>=0 && pal_flag <=7"), 1);
}

// Directions: every written direction shows its own frames; the absent ones
// of a mirrored set show their partner turned left to right.
TEST_F(Figures, DirectionsAndMirroredDirections) {
    gz_spec s;
    s.half = 4;
    s.left_only = true;
    s.mirror = true;
    s.absent = {1, 3, 7};
    put("shape/char/0120/stand.zgp", s);
    auto a = figure(0);
    // Turns the figure, draws it on a fresh canvas and returns the lit pixels with their colour.
    // Testing for non-zero works because palette_colour is non-zero for the indices used here, 1
    // to 57.
    const auto lit = [&](int dir) {
        a->set_dir(dir, false);
        open_canvas c(40, 40);
        a->draw(&c.canvas, 20, 20);
        c.render();
        std::set<std::pair<int, int>> px;
        std::uint16_t colour = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (c.at(x, y)) px.insert({x, y}), colour = c.at(x, y);
        return std::make_pair(px, colour);
    };
    // Only the entries for 1, 3 and 7 are used, as the other directions have frames of their own.
    // Direction 7, for example, borrows from 5: palette index 1 + 8 * 5 = 41, lit in columns 20 to
    // 23 instead of 16 to 19.
    const int partner[8] = {1, 0, 3, 2, 4, 5, 6, 5};
    for (int d = 0; d < 8; ++d) {
        const auto [px, colour] = lit(d);
        EXPECT_EQ(a->direction, d);
        EXPECT_EQ(a->start_frame, d * 2);
        // Half of an 8 x 8 frame is opaque, 4 columns by 8 rows.
        ASSERT_EQ(px.size(), 32u) << d;
        const bool mirrored = d == 1 || d == 3 || d == 7;
        const int src = mirrored ? partner[d] : d;
        EXPECT_EQ(colour, palette_colour(1 + 8 * src)) << d;
        for (auto [x, y] : px) {
            EXPECT_EQ(mirrored ? x >= 20 : x < 20, true) << "direction " << d << " at " << x;
            EXPECT_TRUE(y >= 16 && y < 24);
        }
    }
    // Hit tests follow the visible (mirrored) pixels.
    a->set_dir(1, false);
    // Mode 0 tests the pixel itself, mode 1 just the frame's rectangle. Direction 1 is mirrored,
    // so its opaque half is the right one; the rectangle spans -4 to 3, which leaves 9 outside in
    // either mode.
    EXPECT_TRUE(a->hit_test({2, 0}, 0));
    EXPECT_FALSE(a->hit_test({-2, 0}, 0)) << "transparent half";
    EXPECT_TRUE(a->hit_test({-2, 0}, 1)) << "inside the rectangle";
    EXPECT_FALSE(a->hit_test({9, 0}, 1));
}

TEST_F(Figures, TurningRules) {
    gz_spec s;
    s.frames = 3;
    put("shape/char/0120/stand.zgp", s);
    auto a = figure(0);
    a->set_dir(2, false);
    // set_frame takes a position within the direction, whereas current_frame counts through the
    // whole set.
    a->set_frame(2);
    a->set_dir(5, false);
    EXPECT_EQ(a->current_frame, 5 * 3 + 2) << "the position within the direction stays";
    EXPECT_EQ(a->position(), 2);
    // A direction of -1 means no change. It is not reported either: the assert count is still 1
    // after the call with 8.
    a->set_dir(-1, false);
    EXPECT_EQ(a->direction, 5);
    a->set_dir(8, false);
    EXPECT_EQ(asserts("_dir >= 0 && _dir < 8"), 1);
    EXPECT_EQ(a->direction, 0);

    put("shape/char/0121/stand.zgp", [] {
        gz_spec f;
        f.dirs = 4;
        return f;
    }());
    auto b = std::make_unique<waction>();
    b->set_action("stand.zgp", "shape/char/0121");
    // 6 modulo 4 directions gives 2.
    b->set_dir(6, false);
    EXPECT_EQ(b->direction, 2) << "taken modulo the directions of the set";
    EXPECT_EQ(b->get_direction_count(), 4);

    // The value is clamped to 0..255, and the answer is the draw mode that suits it: 1 when fully
    // opaque, 6 for anything less. So 300 becomes 255 with mode 1, and -5 becomes 0 with mode 6.
    for (auto [in, mode, out] : {std::tuple{300, 1, 255}, {-5, 6, 0}, {255, 1, 255}, {128, 6, 128}}) {
        EXPECT_EQ(a->set_alpha(in), mode);
        EXPECT_EQ(a->alpha, out);
    }
}

TEST_F(Figures, DirectionFunctions) {
    const double deg = 3.14159265358979 / 180.0;
    // The 32 sectors count down as the angle grows and wrap from 0 to 31. Steps of 45 degrees are
    // not all four sectors wide: 45 to 90 goes from 0 to 29, three sectors, and 180 to -135 goes
    // from 21 to 16, five.
    for (auto [angle, sector] : {std::pair{0, 4}, {45, 0}, {90, 29}, {135, 25}, {180, 21}, {-135, 16}, {-90, 12}, {-45, 8}}) {
        const int a = int(std::lround(1000 * std::sin(angle * deg))), b = int(std::lround(1000 * std::cos(angle * deg)));
        EXPECT_EQ(direction_sector(a, b), sector) << angle;
    }
    // Each direction owns four neighbouring sectors, with direction 0 taking 31, 0, 1 and 2 across
    // the wrap. Going round, numbers 0 to 3 alternate with 4 to 7.
    const int table[32] = {0, 0, 0, 4, 4, 4, 4, 1, 1, 1, 1, 5, 5, 5, 5, 2, 2, 2, 2, 6, 6, 6, 6, 3, 3, 3, 3, 7, 7, 7, 7, 0};
    for (int s = 0; s < 32; ++s) EXPECT_EQ(sector_to_direction(s), table[s]) << s;
}

// Playing: delays times speed in logic frames, hold, wrap and reverse.
TEST_F(Figures, AdvanceOnFakeClock) {
    gz_spec s;
    s.frames = 3;
    s.delays = {1, 2, 1};
    put("shape/char/0120/stand.zgp", s);
    auto a = figure(0);
    std::string trace;
    // Each step adds two digits to the trace: what advance answered, then the position after the
    // call.
    const auto step = [&](bool hold) {
        const bool r = a->advance(hold);
        trace += std::to_string(r) + std::to_string(a->position()) + " ";
    };
    for (int i = 0; i < 9; ++i) step(false);
    // Frame 0 lasts one call, frame 1 two and frame 2 one, so a round takes four calls; the answer
    // is true on the call that wraps back to 0.
    EXPECT_EQ(trace, "01 01 02 10 01 01 02 10 01 ");
    a->set_frame(0);
    // The time already spent on a frame is kept apart from the frame number, so both are reset to
    // start a clean run.
    a->elapsed = 0;
    trace.clear();
    for (int i = 0; i < 6; ++i) step(true);
    EXPECT_EQ(trace, "01 01 02 12 12 12 ") << "hold stays on the last frame and keeps answering true";
    a->set_frame(2);
    a->elapsed = 0;
    a->reverse = 1;
    trace.clear();
    for (int i = 0; i < 4; ++i) step(false);
    EXPECT_EQ(trace, "01 01 00 12 ") << "backwards, wrapping to the last frame";
    a->reverse = 0;
    // Two calls are swallowed without finishing a round. The check at the end needs exactly three
    // calls to reach the next frame, so no skip may be left by then.
    a->skip = 2;
    EXPECT_FALSE(a->advance(false));
    EXPECT_FALSE(a->advance(false));
    a->speed = 3;
    a->set_frame(0);
    a->elapsed = 0;
    trace.clear();
    // Reading the position does not move the animation; it stays at 0 until advance is called.
    for (int i = 0; i < 4; ++i) trace += std::to_string(a->position());
    EXPECT_EQ(trace, "0000");
    for (int i = 0; i < 3; ++i) a->advance(false);
    EXPECT_EQ(a->position(), 1) << "three logic frames for a delay of 1 at speed 3";
}

// Frame numbers that scripts or files get wrong are refused in one place.
TEST_F(Figures, BadFrameNumbersAndCounts) {
    gz_spec s;
    s.frames = 2;
    s.delays = {-3, 1};
    put("shape/char/0120/stand.zgp", s);
    auto a = figure(0);
    // Valid positions are 0 and 1. The values just below and just above are tried along with far
    // ones, and current_frame must stay within the 8 * 2 frames of the set.
    for (int f : {-1, -100000, 2, 1 << 30}) {
        a->set_dir(3, true);
        a->set_frame(f);
        EXPECT_GE(a->current_frame, 0) << f;
        EXPECT_LT(a->current_frame, 16) << f;
        open_canvas c(32, 32);
        a->draw(&c.canvas, 16, 16);  // must not read past the set
        // The frame is thrown away unrendered, because this loop is about the lookup in draw and
        // not the pixels.
        c.canvas.DropFrame();
    }
    a->set_dir(0, true);
    a->set_frame(0);
    a->elapsed = 0;
    EXPECT_FALSE(a->advance(false)) << "a negative delay counts as none";
    EXPECT_EQ(a->position(), 1);
    // In C++ -7 % 3 is -1, which would index before the first frame; adding 3 wraps it to 2.
    a->frame_counter = -7;  // the treasures animate by a counter that runs backwards in reverse
    put("shape/char/50001/astand.zgp", [] {
        gz_spec t;
        t.frames = 3;
        return t;
    }());
    a->set_fabao(1);
    open_canvas c(32, 32);
    a->draw(&c.canvas, 16, 16);
    c.render();
    EXPECT_EQ(c.at(16, 16), palette_colour(1 + 2)) << "counter -7 mod 3 = frame 2 of the second treasure";

    // Layers and modes a script names outside the table change nothing.
    a->set_part_index(9, 1);
    a->set_part_index(-1, 1);
    a->set_color_project(12, 7, 0, 0);
    // A layer number outside the table gives null, so a caller with an unchecked number must test
    // the result.
    EXPECT_EQ(a->layer(9), nullptr);

    // A header without frames is no set at all.
    Files::all()["shape/char/0122/stand.zgp"] = gz_file([] {
        gz_spec z;
        z.frames = 0;
        z.dirs = 1;
        return z;
    }());
    auto b = std::make_unique<waction>();
    b->set_action("stand.zgp", "shape/char/0122");
    EXPECT_FALSE(b->is_loaded());
    EXPECT_EQ(b->get_direction_count(), 1);
}

TEST_F(Figures, MismatchedLayerDroppedAndReportedOnce) {
    put("shape/char/0120/stand.zgp", gz_spec{});
    put("shape/char/0120/05/stand.zgp", [] {
        gz_spec w;
        w.frames = 3;
        return w;
    }());
    // The totals over all directions are compared: the body has 8 * 2 = 16 frames, the weapon 8 *
    // 3 = 24.
    auto a = figure(0);
    a->set_weapon(5);
    EXPECT_FALSE(a->layer(layer_weapon)->sprite) << "dropped";
    auto b = figure(0);
    b->set_weapon(5);
    // Two figures hit the same mismatch, yet the message, which names both files and their totals,
    // is counted once.
    EXPECT_EQ(Events::count("assert:0|角色shape/char/0120/stand.zgp,帧数16, 武器:shape/char/0120/05/stand.zgp,帧数24不一致"), 1);
    set_quiet_resource_mode(true);
    EXPECT_EQ(Events::count("assert:0|"), 1);
}

TEST_F(Figures, SetActionRules) {
    put("shape/char/0120/stand.zgp", gz_spec{});
    put("shape/char/0120/walk.zgp", [] {
        gz_spec w;
        w.frames = 4;
        return w;
    }());
    waction a;
    a.set_action(nullptr, kShape);
    EXPECT_TRUE(a.shape_path.empty()) << "no name given nor stored: nothing happens";
    a.set_action("walk.zgp", kShape);
    // The expected value is an integer division, so four frames give 0.
    EXPECT_EQ(a.frame_ratio, 4 / 8);
    a.set_dir(3, false);
    a.set_action("stand.zgp", kShape);
    EXPECT_EQ(a.direction, 3);
    // The start is worked out again for the new set: direction 3 with two frames each begins at 6,
    // where the walk set began at 12.
    EXPECT_EQ(a.start_frame, 6);
    EXPECT_EQ(a.get_frame_size(), (point{8, 8}));
    EXPECT_EQ(a.get_key_point(), (point{4, 4}));
    const gfx::Rect r = a.get_frame_rect();
    EXPECT_EQ(r.w, 8);
    a.hidden = 1;
    // A hidden figure gives a rectangle of width 0, though its sprite is still loaded.
    EXPECT_EQ(a.get_frame_rect().w, 0);
}

// Covers: the map's masks are asked for the body, weapon and shadow frames at
// the map position; the covered hero draws with styles 8 and 3.
struct cover_call {
    // Not owned; it is read while the figure that supplied it is still alive.
    gfx::WObject* frame;
    int x, y;
};
// Global so that the hook, a lambda without captures, can reach it. Calls pile up, so it is
// cleared before each draw_covers that is checked.
std::vector<cover_call> g_covers;

TEST_F(Figures, CoversAndCoveredHero) {
    put("shape/char/0120/stand.zgp", solid(4, 0x1111));
    put("shape/char/0120/02/stand.zgp", solid(2, 0x2222));
    put("shape/shadow.zgp", solid(6, 0x3333, 1, 1));
    put("shape/char/40001/stand.zgp", solid(5, 0x4444));
    put("shape/char/40001/astand.zgp", solid(5, 0x4545));
    put("shape/char/0120/rstand.zgp", solid(5, 0x4646));
    put("shape/shadow_horse.zgp", solid(7, 0x3434, 1, 1));
    Files::all()["shape/char/0120/pal.pp"] = figure_test::pp_file({{zgpw::PpVariant{}}});
    world_view_hooks h;
    h.draw_cover_masks = [](gfx::WCanvas*, gfx::WObject* f, int x, int y) { g_covers.push_back({f, x, y}); };
    // A non-zero origin shows that the masks get the position unshifted: subtracting it would turn
    // (300, 200) into (200, 150).
    h.view_origin = [] { return point{100, 50}; };
    set_world_view_hooks(h);
    g_covers.clear();
    auto a = figure(1);
    a->set_weapon(2);
    open_canvas c(64, 64);
    a->draw_covers(&c.canvas, 300, 200);
    ASSERT_EQ(g_covers.size(), 3u);
    // The half sizes 4, 2 and 6 differ so that the widths 8, 4 and 12 tell body, weapon and shadow
    // apart in call order.
    EXPECT_EQ(g_covers[0].frame->GetW(), 8);
    EXPECT_EQ(g_covers[1].frame->GetW(), 4);
    EXPECT_EQ(g_covers[2].frame->GetW(), 12);
    for (const auto& cc : g_covers) EXPECT_EQ(std::pair(cc.x, cc.y), std::pair(300, 200));

    a->set_horse(1, 7);
    g_covers.clear();
    a->draw_covers(&c.canvas, 300, 200);
    ASSERT_EQ(g_covers.size(), 4u) << "rider, mount, head, shadow";
    // The first call is the rider, whose y includes the offset of 7 passed to set_horse.
    EXPECT_EQ(g_covers[0].y, 207);
    a->set_horse(0, 0);

    c.canvas.DropFrame();
    // A fresh frame starts with an empty command list, so the styles read below come from
    // draw_covered alone.
    c.canvas.BeginRender();
    a->draw_covered(&c.canvas, 20, 20);
    std::vector<int> styles;
    for (const auto& cmd : c.canvas.commands()) styles.push_back(cmd.style);
    // Commands come front first. The body has a palette without any set_color_project call,
    // because the project file beside its sprite is enough; the shadow adds no command here.
    EXPECT_EQ(styles, (std::vector<int>{3, 8})) << "weapon without a palette, body with one";
    c.canvas.DropFrame();
    a->hidden = 1;
    c.canvas.BeginRender();
    a->draw_covered(&c.canvas, 20, 20);
    a->draw_covers(&c.canvas, 0, 0);
    a->draw(&c.canvas, 0, 0);
    // hidden suppresses all three ways of drawing.
    EXPECT_TRUE(c.canvas.commands().empty());
    c.canvas.DropFrame();
}

TEST_F(Figures, CloneLooksLikeTheOriginal) {
    put("shape/char/0120/stand.zgp", gz_spec{});
    put("shape/char/0120/04/stand.zgp", solid(2, 0x2222));
    put("shape/char/40001/stand.zgp", gz_spec{});
    zgpw::PpVariant v1;
    v1.hue = 60;
    Files::all()["shape/char/0120/pal.pp"] = figure_test::pp_file({{zgpw::PpVariant{}, v1}});
    auto a = figure(1);
    a->set_weapon(4);
    a->set_color_project(layer_body, 7, 0x01000000, 0);
    a->set_dir(6, false);
    a->set_frame(1);
    // clone hands over a raw pointer that the caller owns.
    std::unique_ptr<wplayer_action> c(a->clone());
    ASSERT_TRUE(c);
    // The copy keeps the pose, weapon and colours but not the shadow.
    EXPECT_EQ(c->shadow_flag, 0);
    EXPECT_EQ(c->current_frame, a->current_frame);
    EXPECT_EQ(c->direction, 6);
    EXPECT_EQ(c->layer(layer_body)->variants[0], 1);
    EXPECT_EQ(c->layer(layer_weapon)->index, 4);
    open_canvas x(40, 40), y(40, 40);
    a->draw(&x.canvas, 20, 20);
    c->draw(&y.canvas, 20, 20);
    x.render();
    y.render();
    EXPECT_EQ(x.at(16, 20), y.at(16, 20));
    EXPECT_EQ(x.at(20, 20), y.at(20, 20));
    waction empty;
    // A figure without a loaded action has nothing to copy, so callers must expect null.
    EXPECT_EQ(empty.clone(), nullptr);
}

// A figure whose file is still being fetched draws nothing, takes no hit
// and ignores changes; once the file arrives it draws the real frames.
TEST(FiguresLoading, PlaceholderThenLoaded) {
    sprite_test::Environment env(true);
    const std::string path = "shape/char/0120/stand.zgp";
    // The first six numbers agree with the gz_spec{} file delivered later: 8 directions, 2 frames,
    // 8 x 8 pixels, key (4, 4).
    sprite_test::Tables::zgp()[path] = {8, 2, 8, 8, 4, 4, {0, 0, 0, 0}};
    auto owned = std::make_unique<wplayer_action>();
    wplayer_action& a = *owned;
    a.set_action("stand.zgp", kShape);
    // While the fetch runs the layer already holds a node, so a non-null sprite does not mean the
    // picture is there; is_loaded tells the two apart.
    ASSERT_TRUE(a.layer(layer_body)->sprite) << "the placeholder node";
    EXPECT_FALSE(a.is_loaded());
    a.set_dir(3, false);
    EXPECT_EQ(a.direction, 0) << "not stored while loading";
    EXPECT_FALSE(a.hit_test({0, 0}, 1));
    EXPECT_EQ(a.get_frame_size(), (point{0, 0}));
    EXPECT_FALSE(a.advance(false));
    {
        open_canvas c(32, 32);
        a.draw(&c.canvas, 16, 16);
        EXPECT_TRUE(c.canvas.commands().empty());
        c.canvas.DropFrame();
    }
    Files::all()[path] = gz_file(gz_spec{});
    ASSERT_EQ(sprite_test::Downloads::complete(path, 1), 1);
    // The test delivers the notice itself, handing the figure the node that the cache now holds
    // for the path.
    a.on_sprite_loaded(sprite::sprite_cache().Find(path));
    EXPECT_TRUE(a.is_loaded());
    a.set_dir(2, false);
    open_canvas c(32, 32);
    a.draw(&c.canvas, 16, 16);
    c.render();
    // The direction set after loading takes effect: direction 2, frame 0 has palette index 1 + 8 *
    // 2 = 17.
    EXPECT_EQ(c.at(16, 16), palette_colour(1 + 16));
    EXPECT_TRUE(a.hit_test({0, 0}, 0));
    // The figure goes before the cache it draws from is emptied, and env, declared first, is
    // destroyed last.
    owned.reset();
    sprite::sprite_cache().Clear();
}

}  // namespace

namespace {

// The blit style of each layer follows its palette and the figure's alpha:
// a made palette draws with 5 (12 in fine style, 9 translucent), a layer in
// its own colours with the draw mode (1 opaque, 6 translucent).
TEST_F(Figures, StylesByPaletteAndAlpha) {
    put("shape/char/0120/stand.zgp", solid(4, 0x1111));
    put("shape/char/0120/02/stand.zgp", solid(2, 0x2222));
    zgpw::PpVariant v;
    v.hue = 90;
    Files::all()["shape/char/0120/pal.pp"] = figure_test::pp_file({{zgpw::PpVariant{}, v}});
    auto a = figure(0);
    a->set_weapon(2);
    a->set_color_project(layer_body, 7, 0x01000000, 0);
    struct row {
        int alpha;
        std::uint8_t fine;
        std::vector<int> styles;  // weapon, body
    };
    // The body's style depends on alpha before fine_style: at alpha 0 with fine style on it is
    // still 9, not 12. The weapon has no project, so fine_style leaves it at 1 or 6.
    for (const row& r : {row{255, 0, {1, 5}}, row{255, 1, {1, 12}}, row{128, 0, {6, 9}}, row{0, 1, {6, 9}}}) {
        a->set_alpha(r.alpha);
        a->fine_style = r.fine;
        open_canvas c(32, 32);
        a->draw(&c.canvas, 16, 16);
        std::vector<int> styles;
        for (const auto& cmd : c.canvas.commands()) {
            styles.push_back(cmd.style);
            // The alpha travels in the frame data attached to each command, not in the style
            // number.
            EXPECT_EQ(static_cast<const sprite::SpriteFrameData*>(cmd.copy)->opacity, r.alpha);
        }
        EXPECT_EQ(styles, r.styles) << r.alpha << " " << int(r.fine);
        c.render();
        // A translucent weapon blends with what lies behind it, so the exact colour is checked for
        // the opaque rows alone.
        if (r.alpha == 255) {
            EXPECT_EQ(c.at(16, 16), 0x2222);
        }
    }
}

}  // namespace
