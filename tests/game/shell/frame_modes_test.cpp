// The same frames through the software canvas and through the OpenGL canvas
// (the renderer library on a shown window under Xvfb): a screen of the login
// root with a widget and a world object drawing a box and a picture. After
// truncating the GL picture to 565 both are equal pixel for pixel.
#include <cstdlib>

#include "engine/gfx/gxglcanvas.h"
#include "engine/gfx/gxfilex.h"
#include "game/gui/label.h"
#include "game/gui/panel.h"
#include "tests/game/shell/shell_fixture.h"
#include "tests/glbind/glscene.h"
#include "tests/support/xserver.h"

namespace {

using namespace shell_test;
constexpr int W = 320, H = 240;

// A world object that draws a box and a picture at its position.
class picture_probe : public vell_test::probe {
public:
    explicit picture_probe(vell_test::probe_log* log) : probe(log), box_(50, 30, 0xF800) {
        picture_.Create(40, 24, 0);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x) picture_.Row(y)[x] = std::uint16_t((x * 31 / 39) << 11 | (y * 63 / 23) << 5 | 9);
        picture_.name_tag = "test/picture.bmp";
        picture_.serial = 0;
    }
    void draw(gfx::WCanvas* c) override {
        c->SetDrawPos(x, y);
        c->Draw(&box_, 0);
        c->SetDrawPos(x + 60, y);
        c->Draw(&picture_, 0);
    }

private:
    gfx::WBox box_;
    gfx::WBitmap picture_;
};

class FrameModes : public GameShell {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(vell_test::ensure_display(&why)) << why;
        saved_w_ = g_CanvasWidth, saved_h_ = g_CanvasHeight;
        g_CanvasWidth = W, g_CanvasHeight = H;
        // The renderer's shader files in the "res" pack the game's files read.
        start_game([this] { glscene::write_shader_pack(dir_.path(), VELL_SAMPLE_SHADERS); });
        if (HasFatalFailure()) return;
        win_ = platform::create_window("frame modes", 0, 0, W, H);
        ASSERT_NE(win_, nullptr);
        platform::show_window(win_, true);
        glbind::connect_renderer(gfx::file_utility());
        ASSERT_EQ(gl_check20(win_), 1);
        gl_create(W, H, win_);
    }
    void TearDown() override {
        GameShell::TearDown();  // the canvas goes before the renderer
        if (win_) {
            gl_destory();
            gfx::set_renderer_calls(nullptr);
            platform::destroy_window(win_);
        }
        g_CanvasWidth = saved_w_, g_CanvasHeight = saved_h_;
    }

    // The screen the scripts would build: a box widget on the login root,
    // and a world object.
    void build_screen() {
        auto* b = new gamengine::gui::box(60, 40, 0x07E0);
        b->_x = 20, b->_y = 20;
        gamengine::gui::attach_child(gamengine::gui::login_root(), b);
        auto* o = static_cast<picture_probe*>(
            gamengine::world::g_Group->add(new picture_probe(&probes_), 0, argument("")));
        o->x = 100, o->y = 150;
    }

    platform::WindowHandle win_ = nullptr;
    int saved_w_ = 0, saved_h_ = 0;
};

TEST_F(FrameModes, SoftwareAndOpenGlFramesAreEqualIn565) {
    build_screen();
    // Software frames: the canvas holds the picture.
    std::vector<std::vector<std::uint16_t>> soft;
    for (int i = 0; i < 3; ++i) {
        frame();
        std::vector<std::uint16_t> px;
        for (int y = 0; y < H; ++y) px.insert(px.end(), g_Canvas->Row(y), g_Canvas->Row(y) + W);
        soft.push_back(px);
    }
    EXPECT_EQ(soft[0][size_t(30 * W + 30)], 0x07E0) << "the widget";
    EXPECT_EQ(soft[0][size_t(160 * W + 110)], 0xF800) << "the world object's box";
    EXPECT_EQ(soft[0][size_t(5 * W + 5)], 0) << "nothing drawn there";

    // The same frames through the renderer: read back before the swap.
    delete g_Canvas;
    g_Canvas = nullptr;
    g_OpenGLCanvas = 1;
    init_canvas();
    ASSERT_NE(dynamic_cast<gfx::WGLCanvas*>(g_Canvas), nullptr);
    std::vector<std::uint16_t> shown;
    os_.on_present = [&] {
        const gfx::CanvasData& c = g_Canvas->canvas();
        g_Canvas->SetDrawPos(c.x0 - c.x1, c.y0 - c.y1);
        g_Canvas->Render();
        gl_renderend();
        int w = 0, h = 0;
        shown = glscene::screen_565(&w, &h);
        ASSERT_EQ(w, W);
        ASSERT_EQ(h, H);
        gl_flipdc();
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        frame();
        ASSERT_EQ(shown.size(), soft[size_t(i)].size());
        int bad = 0;
        for (size_t p = 0; p < shown.size(); ++p)
            if (shown[p] != soft[size_t(i)][p] && ++bad <= 5)
                ADD_FAILURE() << "at (" << p % W << ", " << p / W << "): software " << std::hex << soft[size_t(i)][p]
                              << " GL " << shown[p];
        EXPECT_EQ(bad, 0);
    }
    os_.on_present = nullptr;
    g_OpenGLCanvas = 0;
}

TEST_F(FrameModes, TheOpenGlCanvasPhotographsTheSceneThroughTheFrame) {
    build_screen();
    delete g_Canvas;
    g_Canvas = nullptr;
    g_OpenGLCanvas = 1;
    init_canvas();
    // A scene transition's photograph: the scene drawn into a software
    // canvas of the frame; on the main menu only its root panel, in the
    // world the objects without the widgets.
    const struct {
        int mode;
        std::uint16_t widget, object;
    } cases[] = {{1, 0x07E0, 0}, {2, 0, 0xF800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        set_game_mode(c.mode);
        gfx::WCanvas* soft = g_Canvas->AcquireSoftCanvas();
        ASSERT_NE(soft, nullptr);
        ASSERT_NE(soft, g_Canvas);
        EXPECT_EQ(soft->Row(30)[30], c.widget);
        EXPECT_EQ(soft->Row(160)[110], c.object);
        g_Canvas->ReleaseSoftCanvas(soft);
    }
    g_OpenGLCanvas = 0;
}

}  // namespace
