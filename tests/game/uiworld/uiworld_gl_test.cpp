// The character preview, a speech bubble with its skin and rich text, and a
// panel drawn through its transform, each drawn by the software canvas and
// by the OpenGL canvas through the renderer library (linked by name, as the
// game links it) under a private Xvfb: the frames read back are compared
// with the software pixels after truncating both to 565.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxglcanvas.h"
#include "game/gui/label.h"
#include "game/gui/panel.h"
#include "game/gui/rich_label.h"
#include "game/uiworld/character.h"
#include "game/uiworld/ui_transform.h"
#include "game/uiworld/wbubble.h"
#include "game/world/stuffobject.h"
#include "tests/game/uiworld/uiworld_fixture.h"
#include "tests/glbind/glscene.h"
#include "tests/support/xserver.h"

namespace {

using namespace uiworld_test;
namespace gui = gamengine::gui;
namespace world = game::world;

constexpr int W = 240, H = 160;

int channel_steps(std::uint16_t a, std::uint16_t b) {
    const int dr = std::abs((a >> 11) - (b >> 11)), dg = std::abs(((a >> 5) & 63) - ((b >> 5) & 63)),
              db = std::abs((a & 31) - (b & 31));
    return std::max({dr, dg, db});
}

class UiWorldGl : public UiWorld {
protected:
    void SetUp() override {
        UiWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        ASSERT_TRUE(vell_test::ensure_display(&why)) << why;
        // The script host's scratch folder is the current one: the shader pack goes there.
        glscene::write_shader_pack(std::filesystem::current_path(), VELL_SAMPLE_SHADERS);
        ASSERT_TRUE(platform::window_system_init());
        win_ = platform::create_window("uiworld test", 0, 0, W, H);
        ASSERT_NE(win_, nullptr);
        platform::show_window(win_, true);
        glbind::connect_renderer();
        ASSERT_EQ(gl_check20(win_), 1);
        gl_create(W, H, win_);
        gl_ready_ = true;
        // The fonts again, now that the renderer is there to learn them.
        gfx::release_fonts();
        gfx::init_font();
    }
    void TearDown() override {
        if (gl_ready_) gl_destory();
        gfx::set_renderer_calls(nullptr);
        if (win_) platform::destroy_window(win_);
        win_ = nullptr;
        zek_dll::get_game_utility()->close();
        UiWorld::TearDown();
    }

    // Draws the scene on both canvases (twice on the OpenGL one: the second
    // frame from the renderer's caches) and compares; pixels inside `loose`
    // may differ by `tolerance` steps per channel.
    void compare(const std::function<void(gfx::WCanvas*)>& scene, const char* what, gfx::Rect loose = {0, 0, 0, 0},
                 int tolerance = 0) {
        gfx::WCanvas soft(W, H);
        soft.BeginRender();
        scene(&soft);
        soft.Clear(0);  // the renderer clears to black at the frame start
        soft.SetDrawPos(0, 0);
        soft.Render();
        gfx::WGLCanvas gl(W, H);
        for (int frame = 0; frame < 2; ++frame) {
            gl.BeginRender();
            scene(&gl);
            gl.Clear(0x0000);
            gl.Render();
            gl_renderend();
            int w = 0, h = 0;
            const std::vector<std::uint16_t> got = glscene::screen_565(&w, &h);
            ASSERT_EQ(w, W);
            ASSERT_EQ(h, H);
            int bad = 0, drawn = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::uint16_t s = soft.Row(y)[x], g = got[size_t(y) * W + size_t(x)];
                    drawn += s != 0x0000;
                    const bool in = x >= loose.x && x < loose.x + loose.w && y >= loose.y && y < loose.y + loose.h;
                    if (channel_steps(s, g) > (in ? tolerance : 0) && ++bad <= 8)
                        ADD_FAILURE() << what << " frame " << frame << " at (" << x << ", " << y << "): software "
                                      << std::hex << s << " GL " << g << std::dec;
                }
            EXPECT_EQ(bad, 0) << what;
            EXPECT_GT(drawn, 20) << what << ": the scene draws something";
            gl_flipdc();
        }
    }

    platform::WindowHandle win_ = nullptr;
    bool gl_ready_ = false;
};

TEST_F(UiWorldGl, CharacterPreview) {
    gui::ui_ref<gui::character> c(
        static_cast<gui::character*>(gui::create_character(argument("action='stand.zgp' shape=120 direction=3"))));
    ASSERT_TRUE(c);
    c->_x = 60, c->_y = 50;
    // The same frame on both canvases: the action steps once per draw.
    compare(
        [&](gfx::WCanvas* canvas) {
            c->action()->set_frame(0);
            c->render(canvas);
        },
        "character preview");
}

TEST_F(UiWorldGl, SpeechBubbleWithSkinAndRichText) {
    sprite_test::Files::all()["emote/001.zgp"] = solid_zgp(20, 12, 0x07E0);
    auto* parent = static_cast<world::stuffobject*>(create("stuffobject", "X=120 Y=140"));
    parent->key_y = 20;
    auto* b = dynamic_cast<world::wbubble*>(create(
        "wbubble", "parent=" + std::to_string(parent->id()) + " width=200 Y=6 path='emote/' text='#1 #cFFFF00Hi there'"));
    ASSERT_NE(b, nullptr);
    // Glyph edges are blended: 32 levels in software, 8 bits in GL (up to
    // two steps apart); the skin and the emote match exactly.
    const gfx::Rect text{b->x + b->margin_x, b->y + b->margin_y, b->label()->get_text_size().width,
                         b->label()->get_text_size().height};
    compare([&](gfx::WCanvas* canvas) { world::draw_stuff(b, canvas); }, "speech bubble", text, 2);
}

TEST_F(UiWorldGl, PanelDrawnThroughItsTransform) {
    auto* p = new gui::panel("dlg", false, false);
    gui::add_ref(p);
    p->_x = 50, p->_y = 30, p->_w = 80, p->_h = 60;
    auto* left = new gui::box(40, 60, 0xF800);
    auto* right = new gui::box(40, 60, 0x001F);
    right->_x = 40;
    gui::attach_child(p, left);
    gui::attach_child(p, right);
    auto* t = dynamic_cast<world::ui_transform*>(create("uitransform", ""));
    ASSERT_TRUE(world::attach_panel_transform(p, t->id()));
    t->on_command(int(world::transform_cmd::zoom), argument("type=2"));
    t->on_command(int(world::transform_cmd::key), argument("key=8"));
    t->on_command(hash_string("start"), argument("frame=4 hide=2"));
    t->update();  // step 1: 75 %, centred
    ASSERT_EQ(t->bitmap()->bmp()->w, 60);
    compare([&](gfx::WCanvas* canvas) { p->render(canvas); }, "shrinking panel");
    // Faded to about half: the two canvases mix alike here.
    t->on_command(int(world::transform_cmd::alpha), argument("alpha=128"));
    t->update();
    ASSERT_EQ(t->bitmap()->alpha()->opacity, 128);
    compare([&](gfx::WCanvas* canvas) { p->render(canvas); }, "half-faded panel", {0, 0, W, H}, 0);
    p->release(0);
}

}  // namespace
