// Screen transitions: frame counts of every kind, the pictures they leave,
// the seeded snow, the renderer calls of the page turn and fresh serials.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/gfx/geometry.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxstretch.h"
#include "engine/gfx/gxswitch.h"
#include "engine/zek/rand15.h"
#include "tests/gfx/gfx_support.h"
#include "tests/gfx/renderer_recorder.h"

using namespace gfx;
using gfx_test::px;

namespace {

// The old picture: distinct per pixel, never the colour key (blue is 1).
uint16_t old_px(int x, int y) { return uint16_t(((x & 31) << 11) | ((y & 63) << 5) | 1); }
constexpr uint16_t kScene = 0x07E0;

// Drives a transition the way the world does: the canvas holds the old
// picture at Start; each frame the new scene is painted, Update queues on
// top of it and the canvas renders.
struct Runner {
    WCanvas canvas;
    int frames = 0;
    size_t queued_at_end = 0;

    Runner(int w, int h) : canvas(w, h) { gfx_test::paint(canvas, old_px); }
    void start(WSwitch& sw) { sw.Start(&canvas); }
    // True when the transition finished in this call.
    bool frame(WSwitch& sw) {
        gfx_test::paint(canvas, [](int, int) { return kScene; });
        canvas.BeginRender();
        const bool done = sw.Update(&canvas);
        if (done) {
            queued_at_end = canvas.commands().size();
            canvas.DropFrame();
            return true;
        }
        canvas.SetDrawPos(0, 0);
        canvas.Render();
        ++frames;
        last.assign(canvas.Row(0), canvas.Row(0) + size_t(canvas.bmp()->pitch / 2) * size_t(canvas.bmp()->h));
        return false;
    }
    int run(WSwitch& sw, int limit = 5000) {
        start(sw);
        while (frames < limit && !frame(sw)) {
        }
        return frames;
    }
    // The picture of the last frame drawn.
    uint16_t at(int x, int y) const { return last[size_t(y) * size_t(canvas.bmp()->pitch / 2) + size_t(x)]; }
    std::vector<uint16_t> last;
};

// A bitmap holding the old picture, for references.
std::unique_ptr<WBitmap> old_picture(int w, int h) {
    auto b = std::make_unique<WBitmap>(w, h);
    gfx_test::paint(*b, old_px);
    return b;
}

}  // namespace

TEST(Switch, KindByTypeNumber) {
    struct Case {
        int type;
        const char* kind;
    };
    const Case cases[] = {{0, "Fade"},      {1, "Fade"},   {2, "4Block"}, {3, "Snow"},   {4, "String"},
                          {5, "TransString"}, {6, "Zoom"}, {7, "Blind"},  {8, "2Block"}, {9, "Grey"},
                          {10, "Fade"},     {100, "PageUp"}, {-1, "Fade"}};
    for (const Case& c : cases) {
        auto sw = CreateSwitch(c.type);
        WSwitch* p = sw.get();
        const std::string kind = dynamic_cast<WSwitch4Block*>(p)         ? "4Block"
                                 : dynamic_cast<WSwitchSnow*>(p)         ? "Snow"
                                 : dynamic_cast<WSwitchString*>(p)       ? "String"
                                 : dynamic_cast<WSwitchTransString*>(p)  ? "TransString"
                                 : dynamic_cast<WSwitchZoom*>(p)         ? "Zoom"
                                 : dynamic_cast<WSwitchBlind*>(p)        ? "Blind"
                                 : dynamic_cast<WSwitch2Block*>(p)       ? "2Block"
                                 : dynamic_cast<WSwitchGrey*>(p)         ? "Grey"
                                 : dynamic_cast<WSwitchPageUp*>(p)       ? "PageUp"
                                 : dynamic_cast<WSwitchFade*>(p)         ? "Fade"
                                                                         : "?";
        EXPECT_EQ(kind, c.kind) << c.type;
    }
}

TEST(Switch, FrameCounts) {
    struct Case {
        int type, w, h, frames;
    };
    const Case cases[] = {
        {0, 800, 600, 40},   {2, 800, 600, 20}, {3, 800, 600, 16}, {5, 800, 600, 32},  {6, 800, 600, 20},
        {7, 800, 600, 15},   {8, 800, 600, 23}, {9, 800, 600, 21},
        {0, 8, 8, 40},       // the fade does not depend on the size
        {2, 10, 10, 2},      // s = 3 gives 2s > 5
        {3, 6, 6, 16},       // 2 x 2 cells: no hole punched, still 16 frames
        {4, 10, 20, 1},      // every column passes 20 rows in its first frame
        {5, 40, 5, 4},       // shifts 0, 10, 21, 33
        {6, 30, 10, 10},     // shorter than 20 rows: one row a frame, and it ends
        {6, 10, 30, 10},
        {7, 16, 20, 15},     // one band
        {7, 16, 10, 15},     // no band: nothing shown, the count stays
        {8, 1000, 40, 25},   // wider than 975: ends by opacity
        {9, 20, 10, 1},
    };
    for (const Case& c : cases) {
        zek::srand15(1);
        auto sw = CreateSwitch(c.type);
        Runner r(c.w, c.h);
        EXPECT_EQ(r.run(*sw), c.frames) << "type " << c.type << " at " << c.w << "x" << c.h;
        EXPECT_EQ(r.queued_at_end, 0u) << "type " << c.type << ": nothing drawn in the finishing call";
    }
}

TEST(Switch, FadeEndsAtOpacity21) {
    WSwitchFade sw;
    Runner r(16, 8);
    EXPECT_EQ(r.run(sw), 40);
    // The last frame: the old picture at opacity 21 over the scene.
    WBitmap ref(16, 8);
    ref.Create(16, 8, kScene);
    auto old = old_picture(16, 8);
    old->bmp()->opacity = 21;
    ref.Draw(old.get(), 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(r.at(x, y), px(ref, x, y)) << x << "," << y;
}

TEST(Switch, FourBlocksFlyApartAndKeepTheDrawPosition) {
    WSwitch4Block sw;
    Runner r(8, 8);
    r.start(sw);
    r.frame(sw);  // s = 0
    r.canvas.BeginRender();
    r.canvas.SetDrawPos(5, 6);
    gfx_test::paint(r.canvas, [](int, int) { return kScene; });
    EXPECT_FALSE(sw.Update(&r.canvas));  // s = 1
    EXPECT_EQ(r.canvas.bmp()->x, 5);
    EXPECT_EQ(r.canvas.bmp()->y, 6);
    r.canvas.SetDrawPos(0, 0);
    r.canvas.Render();
    // Top-left quadrant at (-1, 0), bottom-right at (6, 5), bottom-left at (-1, 5).
    EXPECT_EQ(px(r.canvas, 0, 0), old_px(1, 0));
    EXPECT_EQ(px(r.canvas, 2, 3), old_px(3, 3));
    EXPECT_EQ(px(r.canvas, 6, 5), old_px(4, 4));
    EXPECT_EQ(px(r.canvas, 7, 7), old_px(5, 6));
    EXPECT_EQ(px(r.canvas, 0, 5), old_px(1, 4));
    EXPECT_EQ(px(r.canvas, 4, 5), kScene);  // the gap between the lower quadrants
}

TEST(Switch, SeededSnowPunchesTheReplayedCells) {
    const int W = 32, H = 24, cols = 8, rows = 6;
    zek::srand15(5);
    WSwitchSnow sw;
    Runner r(W, H);
    const int serial_before = sw.snapshot.serial;
    EXPECT_EQ(r.run(sw), 16);
    EXPECT_NE(sw.snapshot.serial, serial_before);  // drawn into: a new serial
    // The same seed gives the same cells.
    zek::srand15(5);
    std::set<std::pair<int, int>> holes;
    for (int f = 0; f < 16; ++f)
        for (int i = 0; i < cols * rows / 8; ++i) {
            const int y = zek::rand15() % rows;
            const int x = zek::rand15() % cols;
            holes.insert({x, y});
        }
    ASSERT_GT(holes.size(), 10u);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(r.at(x, y), holes.count({x / 4, y / 4}) ? kScene : old_px(x, y)) << x << "," << y;
}

// Snow punches holes into its snapshot in place: each frame leaves it under
// a serial it never had before, so a cache keyed by serial never shows an
// older state.
TEST(Switch, SnowRenewsTheSnapshotSerialEveryFrame) {
    zek::srand15(5);
    WSwitchSnow sw;
    Runner r(32, 24);
    r.start(sw);
    std::set<int> seen{sw.snapshot.serial};
    for (int f = 0; f < 16; ++f) {
        ASSERT_FALSE(r.frame(sw)) << f;
        EXPECT_TRUE(seen.insert(sw.snapshot.serial).second) << "frame " << f;
    }
    EXPECT_TRUE(r.frame(sw));
}

TEST(Switch, ColumnsFallAndTheNarrowRestIsNeverShown) {
    zek::srand15(9);
    WSwitchString sw;
    Runner r(10, 100);
    r.start(sw);
    ASSERT_EQ(sw.count, 2);
    const std::vector<int> speeds = sw.speeds;
    for (int s : speeds) {
        EXPECT_GE(s, 24);
        EXPECT_LE(s, 39);
    }
    r.frame(sw);
    for (int y = 0; y < 100; ++y) {
        EXPECT_EQ(r.at(0, y), old_px(0, y));
        EXPECT_EQ(r.at(8, y), kScene);
        EXPECT_EQ(r.at(9, y), kScene);
    }
    r.frame(sw);  // column i now starts at row speed i
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.at(4 * i, speeds[size_t(i)] - 1), kScene);
        EXPECT_EQ(r.at(4 * i + 3, speeds[size_t(i)]), old_px(4 * i + 3, 0));
    }
    while (!r.frame(sw)) {
    }
    // The slowest column sets the length: it is drawn until its offset passes 100.
    const int slowest = std::min(speeds[0], speeds[1]);
    EXPECT_EQ(r.frames, 100 / slowest + 1);
}

TEST(Switch, RowsSlideApartWithAnOddLastRowOnTheLeft) {
    WSwitchTransString sw;
    Runner r(40, 5);
    r.start(sw);
    r.frame(sw);  // shift 0, opacity 216
    r.frame(sw);  // shift 10, opacity 212
    WBitmap blend(1, 1);
    auto at = [&](int ox, int oy) {
        blend.Row(0)[0] = kScene;
        WBitmap one(1, 1);
        one.Row(0)[0] = old_px(ox, oy);
        one.bmp()->opacity = 212;
        blend.bmp()->x = blend.bmp()->y = 0;
        blend.Draw(&one, 3);
        return px(blend, 0, 0);
    };
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(r.at(x, 4), x < 30 ? at(x + 10, 4) : kScene) << x;  // even: left
        EXPECT_EQ(r.at(x, 3), x >= 10 ? at(x - 10, 3) : kScene) << x;  // odd: right
        EXPECT_EQ(r.at(x, 0), x < 30 ? at(x + 10, 0) : kScene) << x;
    }
}

TEST(Switch, ZoomShrinksIntoTheCentre) {
    WSwitchZoom sw;
    Runner r(800, 600);
    EXPECT_EQ(r.run(sw), 20);
    // The last frame is 40 x 30 around the centre.
    auto old = old_picture(800, 600);
    std::unique_ptr<WBitmap> small(StretchBitmap(*old, 40, 30));
    for (int y = 280; y < 320; ++y)
        for (int x = 370; x < 430; ++x) {
            const bool inside = x >= 380 && x < 420 && y >= 285 && y < 315;
            ASSERT_EQ(r.at(x, y), inside ? px(*small, x - 380, y - 285) : kScene) << x << "," << y;
        }
    EXPECT_EQ(r.at(0, 0), kScene);
}

TEST(Switch, BlindBandsShrinkTowardTheirTop) {
    WSwitchBlind sw;
    Runner r(8, 20);
    r.start(sw);
    ASSERT_EQ(sw.band_count, 1);
    r.frame(sw);  // rows 1..15 of the band at rows 0..14
    for (int y = 0; y < 20; ++y) EXPECT_EQ(r.at(3, y), y < 15 ? old_px(3, y + 1) : kScene) << y;
    while (!r.frame(sw)) {
    }
    EXPECT_EQ(r.frames, 15);
    for (int y = 0; y < 20; ++y) EXPECT_EQ(r.at(3, y), y == 0 ? old_px(3, 15) : kScene) << y;
}

TEST(Switch, TwoHalvesSlideApart) {
    WSwitch2Block sw;
    Runner r(40, 10);
    r.start(sw);
    r.frame(sw);
    r.frame(sw);  // shift 15, opacity 256 - 4 x 17 = 188
    auto blended = [](uint16_t over) {
        WBitmap b(1, 1);
        b.Row(0)[0] = kScene;
        WBitmap one(1, 1);
        one.Row(0)[0] = over;
        one.bmp()->opacity = 188;
        b.Draw(&one, 3);
        return px(b, 0, 0);
    };
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(r.at(x, 2), x < 25 ? blended(old_px(x + 15, 2)) : kScene) << x;
        EXPECT_EQ(r.at(x, 7), x >= 15 ? blended(old_px(x - 15, 7)) : kScene) << x;
    }
}

TEST(Switch, GreySidesOpenFromTheCentre) {
    WSwitchGrey sw;
    Runner r(800, 20);
    EXPECT_EQ(r.run(sw), 21);
    WBitmap grey(1, 1);
    grey.Row(0)[0] = kScene;
    WBox box(1, 1, 0);
    grey.Draw(&box, 5);
    const uint16_t g = px(grey, 0, 0);
    ASSERT_NE(g, kScene);
    // Last frame: shift 390, so 10 grey columns on either side.
    for (int x = 0; x < 800; ++x) EXPECT_EQ(r.at(x, 10), (x < 10 || x >= 790) ? g : kScene) << x;
}

TEST(Switch, PageTurnGoesThroughTheRendererMesh) {
    gfx_test::RendererRecorder renderer;
    renderer.grid_id = 7;
    renderer.isend_answers = {0, 0, 1};
    {
        WSwitchPageUp sw;
        Runner r(64, 48);
        r.start(sw);
        EXPECT_EQ(sw.snapshot.type_code, kTypeMesh);
        EXPECT_EQ(sw.snapshot.bmp()->opacity, 7);
        int updates = 0;
        for (bool done = false; !done && updates < 10; ++updates) {
            r.canvas.BeginRender();
            done = sw.Update(&r.canvas);
            ASSERT_EQ(r.canvas.commands().size(), 1u);  // drawn also in the finishing call
            EXPECT_EQ(r.canvas.commands()[0].type_code, kTypeMesh);
            EXPECT_EQ(r.canvas.commands()[0].style, 3);
            r.canvas.DropFrame();
        }
        EXPECT_EQ(updates, 3);
    }
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"creategrid 64 48 16 12 0", "setaction 7 pageup 2",
                                                        "isend 7", "isend 7", "isend 7", "delete 7"}));
}

TEST(Switch, PageTurnOfAnUnknownMeshEndsAtOnce) {
    gfx_test::RendererRecorder renderer;
    renderer.isend_answers = {-1};
    WSwitchPageUp sw;
    Runner r(16, 16);
    r.start(sw);
    r.canvas.BeginRender();
    EXPECT_TRUE(sw.Update(&r.canvas));
    r.canvas.DropFrame();
}

TEST(Switch, StartSnapshotsTheCanvasUnderANewSerial) {
    WSwitchFade sw;
    Runner r(12, 6);
    r.start(sw);
    const int first = sw.snapshot.serial;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(px(sw.snapshot, x, y), old_px(x, y));
    // Started again on a picture of another size: remade and renewed.
    Runner other(20, 4);
    other.start(sw);
    EXPECT_EQ(sw.snapshot.GetW(), 20);
    EXPECT_EQ(sw.snapshot.GetH(), 4);
    EXPECT_NE(sw.snapshot.serial, first);
    const int second = sw.snapshot.serial;
    other.start(sw);
    EXPECT_NE(sw.snapshot.serial, second);  // same size, new pixels
}
