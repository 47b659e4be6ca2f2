// The same scene drawn by the software canvas and by the OpenGL canvas
// through the renderer library (linked by name, as the game links it),
// under Xvfb: equal after truncating to 565, except the regions the scene
// names, where the two modes are known to differ or only nearly agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/gfx/gxglcanvas.h"
#include "tests/glbind/glscene.h"
#include "tests/support/scratch.h"
#include "tests/support/xserver.h"
#include "platform/present.h"

namespace {

constexpr int W = 320, H = 240;

int channel_steps(uint16_t a, uint16_t b) {
    const int dr = std::abs((a >> 11) - (b >> 11)), dg = std::abs(((a >> 5) & 63) - ((b >> 5) & 63)),
              db = std::abs((a & 31) - (b & 31));
    return std::max({dr, dg, db});
}

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(vell_test::ensure_display(&why)) << why;
        old_cwd_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        glscene::write_shader_pack(dir_.path(), VELL_SAMPLE_SHADERS);
        ASSERT_TRUE(platform::window_system_init());
        win_ = platform::create_window("scene test", 0, 0, W, H);
        ASSERT_NE(win_, nullptr);
        platform::show_window(win_, true);
        glbind::connect_renderer();
        ASSERT_EQ(gl_check20(win_), 1);
        gl_create(W, H, win_);
        gfx::renderer_calls().gl_regist_font(2, 1, 7, 7);
    }
    void TearDown() override {
        gl_destory();
        gfx::set_renderer_calls(nullptr);
        if (win_) platform::destroy_window(win_);
        zek_dll::get_game_utility()->close();
        platform::set_current_dir(old_cwd_);
    }

    // Compares the frame read back with the software canvas's pixels.
    void compare(const gfx::WCanvas& soft, const std::vector<glscene::Region>& regions, const char* what) {
        int w = 0, h = 0;
        const std::vector<uint16_t> gl = glscene::screen_565(&w, &h);
        ASSERT_EQ(w, W);
        ASSERT_EQ(h, H);
        int bad = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int tol = 0;
                for (const auto& r : regions)
                    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) tol = r.tolerance;
                if (tol < 0) continue;
                const uint16_t s = soft.Row(y)[x], g = gl[size_t(y) * W + size_t(x)];
                if (channel_steps(s, g) > tol && ++bad <= 8)
                    ADD_FAILURE() << what << " at (" << x << ", " << y << "): software " << std::hex << s << " GL "
                                  << g << std::dec << " tolerance " << tol;
            }
        EXPECT_EQ(bad, 0) << what;
    }

    vell_test::ScratchDir dir_;
    std::string old_cwd_;
    platform::WindowHandle win_ = nullptr;
};

}  // namespace

TEST_F(SceneTest, SoftwareAndGlCanvasesDrawTheSameScene) {
    glscene::Scene scene;
    ASSERT_NE(scene.spr->frame(), nullptr);
    gfx::WCanvas soft(W, H);
    gfx::WGLCanvas gl(W, H);
    // Two frames: the second draws everything from the renderer's caches.
    for (int frame = 0; frame < 2; ++frame) {
        for (gfx::WCanvas* c : {static_cast<gfx::WCanvas*>(&soft), static_cast<gfx::WCanvas*>(&gl)}) {
            c->BeginRender();
            scene.draw(*c, 0, 0);
            c->Clear(0);  // queued last: painted first
        }
        soft.SetDrawPos(0, 0);
        soft.Render();
        gfx::PresentCanvas(&gl, nullptr, false);  // start, replay, end, swap
        // The frame was swapped: the picture is the front buffer's; read the
        // back buffer only after drawing it again without the swap.
        gl.BeginRender();
        scene.draw(gl, 0, 0);
        gl.Clear(0);
        gl.Render();
        gl_renderend();
        compare(soft, glscene::Scene::regions(0, 0), frame ? "cached frame" : "first frame");
        gl_flipdc();
    }
    char trace[128];
    gl_updatetrace(trace, sizeof trace);
    EXPECT_STREQ(trace, "create: bmp(0) alpha(0) sprite(0) pal(0) font(0) mask(0)\n");  // all cached by now
}

TEST_F(SceneTest, FadeTransitionOverTheScene) {
    // The transition's snapshot: a picture of its own, faded over the scene.
    // Every pixel under it is a mix: 32 levels in software, 8 bits in GL.
    glscene::Scene scene;
    gfx::WCanvas source(W, H);
    source.BeginRender();
    gfx::WBox stripes(W, 20, 0xF81F);
    for (int y = 0; y < H; y += 40) {
        source.SetDrawPos(0, y);
        source.Draw(&stripes, 0);
    }
    source.Clear(0);
    source.SetDrawPos(0, 0);
    source.Render();
    gfx::WSwitchFade fade;
    fade.Start(&source);
    ASSERT_GT(fade.opacity, 20);
    gfx::WCanvas soft(W, H);
    gfx::WGLCanvas gl(W, H);
    const int opacity = fade.opacity;
    for (gfx::WCanvas* c : {static_cast<gfx::WCanvas*>(&soft), static_cast<gfx::WCanvas*>(&gl)}) {
        fade.opacity = opacity;
        c->BeginRender();
        ASSERT_FALSE(fade.Update(c));  // queued first: on top
        scene.draw(*c, 0, 0);
        c->Clear(0);
        c->SetDrawPos(0, 0);
        c->Render();
    }
    gl_renderend();
    std::vector<glscene::Region> all = glscene::Scene::regions(0, 0);
    for (auto& r : all)
        if (r.tolerance >= 0) r.tolerance = 2;  // two mixes in a row
    all.insert(all.begin(), {0, 0, W, H, 1, "the fade mixes every pixel"});
    compare(soft, all, "fade frame");
}

TEST_F(SceneTest, SplitTransitionsDrawEachPartOfTheSnapshot) {
    // The four-block and two-block transitions draw views into one snapshot:
    // in GL mode each view needs a texture of its own part, renewed when the
    // transition starts again over a new picture.
    gfx::WCanvas source(W, H);
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFE0};
    auto paint = [&](int turn) {
        source.BeginRender();
        gfx::WBox boxes[4] = {{W / 2, H / 2, colours[turn % 4]},
                              {W / 2, H / 2, colours[(turn + 1) % 4]},
                              {W / 2, H / 2, colours[(turn + 2) % 4]},
                              {W / 2, H / 2, colours[(turn + 3) % 4]}};
        for (int i = 0; i < 4; ++i) {
            source.SetDrawPos((i % 2) * (W / 2), (i / 2) * (H / 2));
            source.Draw(&boxes[i], 0);
        }
        source.Clear(0);
        source.SetDrawPos(0, 0);
        source.Render();
    };
    for (int type : {2, 8}) {
        // One transition object per canvas: each step moves the parts on.
        std::unique_ptr<gfx::WSwitch> for_soft = gfx::CreateSwitch(type), for_gl = gfx::CreateSwitch(type);
        for (int turn = 0; turn < 2; ++turn) {
            paint(turn);
            ASSERT_EQ(source.Row(H - 1)[W - 1], colours[(turn + 3) % 4]);
            for_soft->Start(&source);
            for_gl->Start(&source);
            gfx::WCanvas soft(W, H);
            gfx::WGLCanvas gl(W, H);
            for (int frame = 0; frame < 2; ++frame) {
                for (auto [c, sw] : {std::pair<gfx::WCanvas*, gfx::WSwitch*>{&soft, for_soft.get()},
                                     std::pair<gfx::WCanvas*, gfx::WSwitch*>{&gl, for_gl.get()}}) {
                    c->BeginRender();
                    c->SetDrawPos(0, 0);
                    ASSERT_FALSE(sw->Update(c));
                    c->Clear(0);
                    c->SetDrawPos(0, 0);
                    c->Render();
                }
                gl_renderend();  // each frame ends, as the game's do
            }
            // The four-block frame shows every colour of this turn's picture
            // (the two-block parts are faded over black).
            for (int i = 0; i < 4 && type == 2; ++i) {
                bool seen = false;
                for (int y = 0; y < H && !seen; y += 4)
                    for (int x = 0; x < W && !seen; x += 4) seen = channel_steps(soft.Row(y)[x], colours[i]) <= 8;
                EXPECT_TRUE(seen) << "type " << type << " turn " << turn << " colour " << i;
            }
            const std::string what = "type " + std::to_string(type) + " turn " + std::to_string(turn);
            // Fading mixes in 32 levels in software and 8 bits in GL.
            compare(soft, {{0, 0, W, H, type == 8 ? 2 : 0, "the two-block parts are faded"}}, what.c_str());
        }
    }
}

TEST_F(SceneTest, AWindowPresentingThroughSdlBetweenFramesDoesNotTakeTheRenderersContext) {
    // A second window shows a software picture through SDL's renderer, which
    // makes its own GL context current; the renderer's next frame (texture
    // uploads included) must go to the renderer's context, not that one.
    platform::NativeWindow* other = platform::present_window_create("other window", 64, 48);
    ASSERT_NE(other, nullptr);
    platform::PresentContext* dc = platform::present_context_create(other);
    ASSERT_NE(dc, nullptr);
    std::vector<uint16_t> picture(64 * 48, 0x07E0);
    glscene::Scene scene;
    gfx::WCanvas soft(W, H);
    gfx::WGLCanvas gl(W, H);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(platform::present_rgb565(dc, 0, 0, 64, 48, 0, picture.data(), 64), 48);
        for (gfx::WCanvas* c : {static_cast<gfx::WCanvas*>(&soft), static_cast<gfx::WCanvas*>(&gl)}) {
            c->BeginRender();
            scene.draw(*c, 0, 0);
            c->Clear(0);
            c->SetDrawPos(0, 0);
            c->Render();
        }
        gl_renderend();
        compare(soft, glscene::Scene::regions(0, 0), frame ? "second frame" : "first frame");
        ASSERT_EQ(platform::present_rgb565(dc, 0, 0, 64, 48, 0, picture.data(), 64), 48);
        gl_flipdc();
    }
    uint32_t px = 0;
    EXPECT_TRUE(platform::present_read_back(dc, 10, 10, 1, 1, &px));
    EXPECT_EQ(px & 0xFF00FFu, 0u);  // the other window keeps its green
    EXPECT_GE((px >> 8) & 0xFFu, 0xF8u);
    platform::present_context_destroy(dc);
    platform::present_window_destroy(other);
}
