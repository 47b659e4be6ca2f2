// Canvases: draw-list order, culling, pinning, serials and the present step.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/gfx/blit16.h"
#include "engine/gfx/geometry.h"
#include "engine/gfx/gxcanvas.h"
#include "platform/crash.h"
#include "tests/gfx/gfx_support.h"
#include "tests/support/fault_filter.h"

using namespace gfx;
using gfx_test::px;

namespace {

std::unique_ptr<WBitmap> solid(int w, int h, uint16_t c) {
    auto b = std::make_unique<WBitmap>(w, h);
    b->Create(w, h, c);
    return b;
}

}  // namespace

TEST(Canvas, LastQueuedPaintsFirst) {
    WCanvas canvas(8, 8);
    auto a = solid(4, 4, 0x1111), b = solid(4, 4, 0x2222), c = solid(4, 4, 0x3333);
    canvas.BeginRender();
    canvas.SetDrawPos(0, 0);
    canvas.Draw(a.get(), 0);
    canvas.SetDrawPos(1, 1);
    canvas.Draw(b.get(), 0);
    canvas.SetDrawPos(2, 2);
    canvas.Draw(c.get(), 0);
    canvas.Clear(0x7777);  // queued last: the background, painted first
    canvas.SetDrawPos(0, 0);
    canvas.Render();
    EXPECT_EQ(px(canvas, 0, 0), 0x1111);
    EXPECT_EQ(px(canvas, 3, 3), 0x1111);  // A on top of B and C
    EXPECT_EQ(px(canvas, 4, 4), 0x2222);  // B on top of C
    EXPECT_EQ(px(canvas, 5, 5), 0x3333);
    EXPECT_EQ(px(canvas, 7, 7), 0x7777);
    EXPECT_EQ(canvas.last_run(), 4);
    EXPECT_FALSE(canvas.rendering());
}

TEST(Canvas, ClearQueuedFirstPaintsOverEverything) {
    WCanvas canvas(4, 4);
    auto a = solid(2, 2, 0x1111);
    canvas.BeginRender();
    canvas.Clear(0x00FF00FF);  // only the low 16 bits
    canvas.SetDrawPos(0, 0);
    canvas.Draw(a.get(), 0);
    canvas.Render();
    EXPECT_EQ(px(canvas, 0, 0), 0x00FF);
}

TEST(Canvas, CullingAtQueueTime) {
    struct Case {
        const char* name;
        int px, py, w, h;
        bool queued, counted;
    } cases[] = {
        {"inside", 2, 2, 3, 3, true, false},
        {"touching the right edge", 10, 0, 3, 3, false, true},
        {"one pixel in on the right", 9, 0, 3, 3, true, false},
        {"touching the left edge", -3, 0, 3, 3, false, true},
        {"touching the bottom", 0, 8, 3, 3, false, true},
        {"above", 0, -5, 3, 3, false, true},
        {"far away but huge", 5000, 5000, 999999, 2, true, false},
        {"far away, just below the huge size", 5000, 5000, 999998, 2, false, true},
        {"zero width", 2, 2, 0, 3, false, false},
    };
    for (const auto& c : cases) {
        WCanvas canvas(10, 8);
        WBox box(c.w, c.h, 0x1234);
        canvas.BeginRender();
        canvas.SetDrawPos(c.px, c.py);
        if (c.w == 0) {
            // A zero-width box has no blitter; a zero-width object with one
            // is neither queued nor counted.
            EXPECT_EQ(canvas.Draw(&box, 0), kErrNoBlitter) << c.name;
            WBitmap empty;
            WBitmap src(4, 4);
            src.SubBitmap(&empty, 10, 0, 4, 4);  // an empty view
            ASSERT_TRUE(empty.IsValid());
            EXPECT_EQ(canvas.Draw(&empty, 0), 0);
        } else {
            EXPECT_EQ(canvas.Draw(&box, 0), 0) << c.name;
        }
        EXPECT_EQ(canvas.commands().size(), c.queued ? 1u : 0u) << c.name;
        EXPECT_EQ(canvas.culled(), c.counted ? 1 : 0) << c.name;
        canvas.Render();
        EXPECT_EQ(canvas.last_culled(), c.counted ? 1 : 0) << c.name;
    }
}

TEST(Canvas, DrawFailuresQueueNothing) {
    gfx_test::AssertLog log;
    WCanvas canvas(4, 4);
    WBitmap invalid;
    auto b = solid(2, 2, 1);
    canvas.SetDrawPos(0, 0);
    EXPECT_EQ(canvas.Draw(b.get(), 0), 0);  // no open frame: refused
    EXPECT_TRUE(log.saw("0"));
    EXPECT_EQ(canvas.commands().size(), 0u);
    canvas.BeginRender();
    EXPECT_EQ(canvas.Draw(&invalid, 0), kErrNull);
    EXPECT_EQ(canvas.Draw(b.get(), 1), kErrNoBlitter);
    EXPECT_EQ(canvas.Draw(b.get(), 16), kErrNoBlitter);
    EXPECT_EQ(canvas.commands().size(), 0u);
    EXPECT_EQ(b->m_inBlit, 0);
    canvas.Render();
}

TEST(Canvas, DetachableRecordsAreCopied) {
    // One stack box changed and drawn again in the same frame draws twice,
    // and may be gone before Render.
    WCanvas canvas(6, 1);
    canvas.BeginRender();
    {
        WBox box(2, 1, 0xAAAA);
        canvas.SetDrawPos(0, 0);
        canvas.Draw(&box, 0);
        box.box()->color = 0xBBBB;
        canvas.SetDrawPos(3, 0);
        canvas.Draw(&box, 0);
        EXPECT_EQ(box.m_inBlit, 0);
        EXPECT_EQ(canvas.commands()[0].pinned, nullptr);
    }
    canvas.SetDrawPos(0, 0);
    canvas.Render();
    EXPECT_EQ(px(canvas, 1, 0), 0xAAAA);
    EXPECT_EQ(px(canvas, 2, 0), 0);
    EXPECT_EQ(px(canvas, 4, 0), 0xBBBB);
}

TEST(Canvas, RenderShiftsByTheCurrentDrawPosition) {
    WCanvas canvas(6, 6);
    WBox box(1, 1, 0xFFFF);
    box.box()->x = 1;  // anchor one pixel right of the top-left
    canvas.BeginRender();
    canvas.SetDrawPos(3, 2);
    canvas.Draw(&box, 0);
    canvas.SetDrawPos(1, 0);  // the whole frame moves one pixel right
    canvas.Render();
    EXPECT_EQ(px(canvas, 3, 2), 0xFFFF);
}

TEST(Canvas, PinnedUntilEveryCanvasHasRendered) {
    WCanvas one(4, 4), two(4, 4);
    auto pic = solid(2, 2, 0x4444);
    one.BeginRender();
    two.BeginRender();
    one.SetDrawPos(0, 0);
    two.SetDrawPos(0, 0);
    one.Draw(pic.get(), 0);
    two.Draw(pic.get(), 0);
    one.Draw(pic.get(), 0);
    EXPECT_EQ(pic->m_inBlit, 3);
    one.Render();
    EXPECT_EQ(pic->m_inBlit, 1);  // still queued on the second canvas
    EXPECT_EQ(px(two, 0, 0), 0);
    two.Render();
    EXPECT_EQ(pic->m_inBlit, 0);
    EXPECT_EQ(px(two, 1, 1), 0x4444);
}

TEST(Canvas, DroppedFrameUnpinsAndKeepsTheRunCount) {
    WCanvas canvas(4, 4);
    auto pic = solid(2, 2, 0x4444);
    canvas.BeginRender();
    canvas.SetDrawPos(0, 0);
    canvas.Draw(pic.get(), 0);
    canvas.Draw(pic.get(), 0);
    canvas.Render();
    EXPECT_EQ(canvas.last_run(), 2);
    canvas.BeginRender();
    canvas.Draw(pic.get(), 0);
    canvas.SetDrawPos(100, 0);
    canvas.Draw(pic.get(), 0);  // culled
    PresentCanvas(&canvas, nullptr, true);
    EXPECT_EQ(pic->m_inBlit, 0);
    EXPECT_EQ(canvas.last_run(), 2);
    EXPECT_EQ(canvas.last_culled(), 1);
    EXPECT_FALSE(canvas.rendering());
    EXPECT_STREQ(canvas.GetDrawInfo(0), "draw 2-1");
}

// A frame begun again while it is open (its present never came) forgets its
// commands and lets go of their pins; only the frame open now pins.
TEST(Canvas, AFrameBegunAgainLetsGoOfItsPins) {
    WCanvas canvas(4, 4);
    auto pic = solid(2, 2, 0x4444);
    for (int frame = 0; frame < 3; ++frame) {
        canvas.BeginRender();
        canvas.SetDrawPos(0, 0);
        canvas.Draw(pic.get(), 0);
        canvas.Draw(pic.get(), 0);
        EXPECT_EQ(pic->m_inBlit, 2) << "frame " << frame;
    }
    canvas.Render();
    EXPECT_EQ(pic->m_inBlit, 0);
    EXPECT_EQ(px(canvas, 1, 1), 0x4444);
    // A closed frame begun again has nothing to let go of.
    canvas.BeginRender();
    EXPECT_EQ(pic->m_inBlit, 0);
    canvas.DropFrame();
}

TEST(Canvas, DrawInfoCountsRunAndCulled) {
    WCanvas canvas(16, 16);
    canvas.BeginRender();
    WBox box(1, 1, 1);
    for (int i = 0; i < 120; ++i) {
        canvas.SetDrawPos(i % 16, i / 16);
        canvas.Draw(&box, 0);
    }
    canvas.SetDrawPos(-5, 0);
    for (int i = 0; i < 7; ++i) canvas.Draw(&box, 0);
    canvas.Render();
    char want[32];
    std::snprintf(want, sizeof want, "draw %d-%d", 120, 7);
    EXPECT_STREQ(canvas.GetDrawInfo(0), want);
}

TEST(Canvas, BlockPoolIsReusedEveryFrame) {
    WCanvas canvas(4, 4);
    WBox box(1, 1, 1);
    for (int frame = 0; frame < 3; ++frame) {
        canvas.BeginRender();
        canvas.SetDrawPos(0, 0);
        for (int i = 0; i < 100; ++i) canvas.Draw(&box, 0);
        EXPECT_EQ(canvas.pool().used(), 100u);
        EXPECT_EQ(canvas.pool().held(), 128u);  // two growth steps, never more
        canvas.Render();
    }
    static_assert(kDrawBlockSize >= sizeof(AlphaData));
}

// The stop is a processor fault the crash guard sees, as any other.
TEST(CanvasDeath, DestroyingAQueuedPictureStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::crash::set_unhandled_filter(vell_test::report_fault_filter);
            WCanvas canvas(4, 4);
            auto* pic = new WBitmap(2, 2);
            canvas.BeginRender();
            canvas.SetDrawPos(0, 0);
            canvas.Draw(pic, 0);
            delete pic;
            std::_Exit(0);  // never resumes
        },
        testing::KilledBySignal(SIGSEGV), std::string("m_inBlit(.|\n)*") + vell_test::k_guard_saw_null_write);
}

TEST(Canvas, DetachableObjectsMayGoRightAfterDraw) {
    WCanvas canvas(4, 4);
    canvas.BeginRender();
    canvas.SetDrawPos(0, 0);
    {
        auto box = std::make_unique<WBox>(2, 2, 5);
        auto line = std::make_unique<WLine>(3, 6);
        canvas.Draw(box.get(), 0);
        canvas.Draw(line.get(), 0);
    }
    canvas.Render();
    EXPECT_EQ(px(canvas, 2, 0), 6);
    EXPECT_EQ(px(canvas, 1, 1), 5);
}

TEST(Canvas, ExtremeOffsetsLandOffTheCanvas) {
    // The copy's offset is the object's offset less the draw position; at
    // the ends of the 32-bit range it does not fit and must not wrap into view.
    struct Case {
        const char* what;
        int ox, draw_x;
    } cases[] = {
        {"offset at the low end, drawn right", INT32_MIN + 5, 10},
        {"offset at the high end, drawn left", INT32_MAX - 5, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WCanvas canvas(4, 4);
        canvas.BeginRender();
        canvas.SetDrawPos(c.draw_x, 0);
        WBox box(1000000, 2, 7);  // wide enough that the canvas draws rather than culls it
        box.box()->x = c.ox;
        EXPECT_EQ(canvas.Draw(&box, 0), kOk);
        canvas.SetScenePos(INT32_MIN, INT32_MAX);
        canvas.Render();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(px(canvas, x, y), 0) << x << "," << y;
    }
}

// ---- serials ----

namespace {
std::vector<int> g_released;
void record_release(WBitmap* b) { g_released.push_back(b->serial); }
}  // namespace

TEST(Serials, CounterRestartsAfterTheLargestInt) {
    set_serial_counter(1001);
    EXPECT_EQ(next_serial(), 1001);
    EXPECT_EQ(next_serial(), 1002);
    set_serial_counter(2147483646);
    EXPECT_EQ(next_serial(), 2147483646);
    EXPECT_EQ(next_serial(), 2147483647);
    EXPECT_EQ(next_serial(), 1001);
    EXPECT_EQ(next_serial(), 1002);
}

TEST(Serials, DrawingIntoABitmapRenewsItsSerialThroughTheHook) {
    set_serial_counter(5000);
    g_released.clear();
    set_dynamic_release_hook(record_release);
    {
        WBitmap target(4, 4);  // built in memory: "_d", serial 5000, hook not called
        EXPECT_STREQ(target.name_tag, "_d");
        EXPECT_EQ(target.serial, 5000);
        EXPECT_TRUE(g_released.empty());
        WBox box(1, 1, 1);
        target.Draw(&box, 0);
        EXPECT_EQ(g_released, std::vector<int>{5000});  // old texture dropped
        EXPECT_EQ(target.serial, 5001);
    }
    EXPECT_EQ(g_released, (std::vector<int>{5000, 5001}));  // freed with its pixels
    set_dynamic_release_hook(nullptr);
}

// ---- alpha canvas ----

TEST(AlphaCanvas, PlaneBehindTheRowsClearedWithClear) {
    WAlphaCanvas canvas(5, 3);
    const AlphaData* a = canvas.alpha();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->alpha_plane, 1);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(a->pixels) + a->pitch * a->h, a->channel);
    canvas.BeginRender();
    WBox box(5, 3, 0x1234);
    canvas.SetDrawPos(0, 0);
    canvas.Draw(&box, 0);
    canvas.Render();
    EXPECT_EQ(a->channel[2 * (a->pitch / 2) + 4], 255);
    canvas.BeginRender();
    canvas.Clear(0x0F0F);
    canvas.Render();
    for (int i = 0; i < (a->pitch / 2) * a->h; ++i) ASSERT_EQ(a->channel[i], 0) << i;
    EXPECT_EQ(px(canvas, 4, 2), 0x0F0F);
}

TEST(AlphaCanvas, CopyToNeedsTheSameSize) {
    gfx_test::AssertLog log;
    WAlphaCanvas canvas(3, 2);
    canvas.Row(1)[2] = 0xBEEF;
    canvas.alpha()->channel[(canvas.bmp()->pitch / 2) + 2] = 17;
    WAlphaBitmap same;
    same.Create(3, 2);
    canvas.CopyTo(same);
    EXPECT_EQ(px(same, 2, 1), 0xBEEF);
    EXPECT_EQ(same.AlphaRow(1)[2], 17);
    EXPECT_FALSE(log.saw("bmp.GetW() == GetW() && bmp.GetH() == GetH()"));
    WAlphaBitmap other;
    other.Create(3, 3);
    canvas.CopyTo(other);
    EXPECT_TRUE(log.saw("bmp.GetW() == GetW() && bmp.GetH() == GetH()"));
    EXPECT_EQ(px(other, 2, 1), 0);
}

TEST(Canvas, PanelOriginOffsetMovesSceneAndCulling) {
    // A panel canvas composed off-screen shows scene point (x1, y1) at its
    // top-left; draws are placed and culled in scene coordinates.
    WCanvas panel(10, 10);
    panel.canvas().x1 = 100;
    panel.canvas().y1 = 50;
    WBox box(2, 2, 0xABCD);
    panel.BeginRender();
    panel.SetScenePos(105, 55);
    panel.Draw(&box, 0);
    panel.SetScenePos(95, 55);  // left of the panel: culled
    panel.Draw(&box, 0);
    panel.SetScenePos(109, 59);  // one pixel inside the bottom-right corner
    panel.Draw(&box, 0);
    EXPECT_EQ(panel.commands().size(), 2u);
    EXPECT_EQ(panel.culled(), 1);
    panel.Clear(0);  // queued last, painted first; leaves the draw position at (0, 0)
    panel.Render();
    EXPECT_EQ(px(panel, 5, 5), 0xABCD);
    EXPECT_EQ(px(panel, 6, 6), 0xABCD);
    EXPECT_EQ(px(panel, 9, 9), 0xABCD);
    EXPECT_EQ(px(panel, 4, 4), 0);
}
