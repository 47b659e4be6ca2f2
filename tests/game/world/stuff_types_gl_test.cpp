// Animations and particle effects drawn through the renderer library under
// Xvfb (linked by name, as the game links it) beside the software canvas:
// an animation frame in its own colours, faded and with a shifted palette
// agrees with the software picture; a particle effect lights pixels around
// its place on the OpenGL canvas only, and nothing once it has ended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxglcanvas.h"
#include "engine/glbind/glbind.h"
#include "engine/sprite/sptcache.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_write.h"
#include "engine/zek/game_utility.h"
#include "game/misc/argument.h"
#include "game/world/stuff.h"
#include "game/world/stuff_factory.h"
#include "game/world/wanimate.h"
#include "game/world/wparticle.h"
#include "platform/process.h"
#include "platform/window.h"
#include "renderer/lumrend.h"
#include "tests/game/world/figure_fixture.h"
#include "tests/gfx/image_writers.h"
#include "tests/sprite/sprite_stand_ins.h"
#include "tests/support/scratch.h"
#include "tests/support/xserver.h"

namespace {

using namespace game::world;
namespace gw = gamengine::world;
using figure_test::gz_file;
using figure_test::gz_spec;
using sprite_test::Files;

constexpr int W = 160, H = 120;

int channel_steps(std::uint16_t a, std::uint16_t b) {
    const int dr = std::abs((a >> 11) - (b >> 11)), dg = std::abs(((a >> 5) & 63) - ((b >> 5) & 63)),
              db = std::abs((a & 31) - (b & 31));
    return std::max({dr, dg, db});
}

// The frame read back, top row first, truncated to 565.
std::vector<std::uint16_t> screen_565() {
    int w = 0, h = 0;
    unsigned char* rgb = nullptr;
    std::vector<std::uint16_t> out;
    if (gl_get_screen_pixels(w, h, rgb) != 0) return out;
    out.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = rgb + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 3;
            out[size_t(y) * size_t(w) + size_t(x)] = std::uint16_t((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
        }
    delete[] rgb;
    return out;
}

class StuffTypesGl : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(vell_test::ensure_display(&why)) << why;
        old_cwd_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        write_res_pack();
        ASSERT_TRUE(platform::window_system_init());
        win_ = platform::create_window("world objects", 0, 0, W, H);
        ASSERT_NE(win_, nullptr);
        platform::show_window(win_, true);
        glbind::connect_renderer();
        ASSERT_EQ(gl_check20(win_), 1);
        gl_create(W, H, win_);
        gw::create_group();
        gz_spec s;
        s.dirs = 2, s.frames = 4, s.half = 10;
        Files::all()["ani/torch.zgp"] = gz_file(s);
    }
    void TearDown() override {
        if (gw::g_Group) {
            gw::g_Group->for_each([](gw::stuff* o) { o->release(); });
            gw::g_Group->release_garbage();
            gw::delete_group();
        }
        sprite::sprite_cache().Clear();
        gl_destory();
        gfx::set_renderer_calls(nullptr);
        if (win_) platform::destroy_window(win_);
        zek_dll::get_game_utility()->close();
        platform::set_current_dir(old_cwd_);
    }
    // The renderer's pack "res": its shaders and a 4 x 4 white particle texture.
    void write_res_pack() {
        const auto src = dir_.path() / "src";
        std::filesystem::create_directories(src / "shaders");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(VELL_SAMPLE_SHADERS)) {
            std::filesystem::copy_file(e.path(), src / "shaders" / e.path().filename());
            names.push_back("shaders\\" + e.path().filename().string());
        }
        const gfx_test::Bytes png = gfx_test::make_png(4, 4, PNG_COLOR_TYPE_RGBA, 8, gfx_test::Bytes(4 * 4 * 4, 255));
        {
            std::FILE* f = std::fopen((src / "spark.png").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(png.data(), 1, png.size(), f);
            std::fclose(f);
        }
        names.push_back("spark.png");
        std::filesystem::create_directories(dir_.path() / "data");
        zek::get_packmanager()->set_root("data/");
        ASSERT_TRUE(zek::pack_create("res", 0, 0, ""));
        std::uint32_t count = 0;
        ASSERT_TRUE(zek::pack_insert_files("res", names, "src\\", "", count));
        zek::get_packmanager()->close();
        zek_dll::get_game_utility()->set_path("data/", "");
    }
    // Draws the objects on both canvases over black (the renderer clears
    // each frame to black); the GL frame is read back before it is swapped.
    void draw_both(const std::vector<stuffobject*>& objects, gfx::WCanvas& soft, gfx::WGLCanvas& gl) {
        for (gfx::WCanvas* c : {static_cast<gfx::WCanvas*>(&soft), static_cast<gfx::WCanvas*>(&gl)}) {
            c->BeginRender();
            for (stuffobject* o : objects) o->draw(c);
            c->Clear(0);
        }
        soft.SetDrawPos(0, 0);
        soft.Render();
        gl.Render();
        gl_renderend();
        gl_pixels_ = screen_565();
        gl_flipdc();
    }
    std::uint16_t gl_at(int x, int y) const { return gl_pixels_[size_t(y) * W + size_t(x)]; }

    sprite_test::Environment env_{false};
    vell_test::ScratchDir dir_;
    std::string old_cwd_;
    platform::WindowHandle win_ = nullptr;
    std::vector<std::uint16_t> gl_pixels_;
};

TEST_F(StuffTypesGl, AnimationAgreesWithTheSoftwareCanvas) {
    auto* a = dynamic_cast<wanimate*>(create_stuff_by_type(argument("filename='ani/torch.zgp' X=40 Y=40"), "wanimate"));
    auto* b = dynamic_cast<wanimate*>(create_stuff_by_type(argument("filename='ani/torch.zgp' X=100 Y=40"), "wanimate"));
    auto* c = dynamic_cast<wanimate*>(create_stuff_by_type(argument("filename='ani/torch.zgp' X=70 Y=90"), "wanimate"));
    ASSERT_TRUE(a && b && c);
    a->on_command(int(animate_cmd::set_direction), argument("direction=1"));
    a->on_command(int(animate_cmd::set_frame), argument("frame=2"));
    b->on_command(int(animate_cmd::set_alpha), argument("alpha=128"));
    c->on_command(int(animate_cmd::set_pal), argument("color=" + std::to_string(0xB46428)));
    ASSERT_NE(c->palette, nullptr);
    gfx::WCanvas soft(W, H);
    gfx::WGLCanvas gl(W, H);
    draw_both({a, b, c}, soft, gl);
    ASSERT_EQ(gl_pixels_.size(), size_t(W * H));
    struct Area {
        int x, y;
        int tolerance;  // per 565 channel step
        int lit;        // pixels the software canvas draws
        const char* what;
    } areas[] = {{30, 30, 0, 400, "own colours"}, {90, 30, 2, 200, "alpha 128"}, {60, 80, 2, 400, "shifted palette"}};
    for (const Area& r : areas) {
        int bad = 0, lit = 0;
        for (int y = r.y; y < r.y + 20; ++y)
            for (int x = r.x; x < r.x + 20; ++x) {
                const std::uint16_t s = soft.Row(y)[x], g = gl_at(x, y);
                lit += s != 0;
                EXPECT_NE(g, 0) << r.what << " at " << x << "," << y << ": the renderer draws every pixel";
                // The software fade draws every second row only (its known
                // difference from the renderer's blend).
                if (s == 0 && r.lit < 400) continue;
                if (channel_steps(s, g) > r.tolerance && ++bad <= 4)
                    ADD_FAILURE() << r.what << " at " << x << "," << y << ": software " << std::hex << s << " GL " << g;
            }
        EXPECT_EQ(bad, 0) << r.what;
        EXPECT_EQ(lit, r.lit) << r.what << ": the whole frame is drawn";
    }
    // The frame shown is (direction 1, frame 2): palette index 1 + 8 + 2.
    EXPECT_EQ(soft.Row(40)[40], figure_test::palette_colour(11));
}

TEST_F(StuffTypesGl, ParticleEffectShowsOnlyThroughTheRenderer) {
    auto* p = dynamic_cast<wparticle*>(create_stuff_by_type(
        argument("num=200 size=4 type='rain' filename='spark.png' frame=0 w=40 h=30 X=80 Y=50"), "wparticle"));
    ASSERT_NE(p, nullptr);
    ASSERT_GT(p->drawable.rec.particle_id, 0);
    gfx::WCanvas soft(W, H);
    gfx::WGLCanvas gl(W, H);
    // The systems run on the renderer's frame clock: a few frames until the
    // rain has fallen from its source.
    int lit = 0;
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int frame = 0; frame < 40 && lit == 0; ++frame) {
        usleep(20000);
        draw_both({p}, soft, gl);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (gl_at(x, y) != 0) {
                    ++lit;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) ASSERT_EQ(soft.Row(y)[x], 0) << "software shows no particle";
    }
    ASSERT_GT(lit, 0) << "rain drawn through the renderer";
    // Rain keeps to the area the object gave: the renderer wraps it into 40
    // columns (and 30 + 100 rows) of the screen; a drop is at most 16 wide.
    EXPECT_GE(x0, 0);
    EXPECT_LE(x1, 40 + 8);
    EXPECT_LE(y1, 130 + 8);
    // Released: its system goes with it, and nothing more is drawn.
    p->release();
    gw::g_Group->release_garbage();
    gl.BeginRender();
    gl.Render();
    gl_renderend();
    for (std::uint16_t px : screen_565()) ASSERT_EQ(px, 0);
    gl_flipdc();
}

}  // namespace
