#pragma once
// Shared set-up of the character preview, panel transform and speech bubble
// tests: the script host with the widget roots and a recording script class,
// DejaVu Sans as the game font (Debian package fonts-dejavu-core), game files
// served from memory (figure sprites and the bubble skin written by the
// project's zgp writer), the world registry with the three types registered,
// and frame rates that make one logic frame per drawn frame.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/gfx/fontres.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/sptcache.h"
#include "game/misc/argument.h"
#include "game/misc/frame_rates.h"
#include "game/uiworld/uiworld_types.h"
#include "game/world/stuff.h"
#include "game/world/stuff_factory.h"
#include "tests/game/gui/ui_fixture.h"
#include "tests/game/world/figure_fixture.h"
#include "tests/sprite/sprite_stand_ins.h"
#include "tests/support/dejavu.h"
#include "tools/zgp/zgp_writer.h"

namespace uiworld_test {

using vell_test::dejavu_reader;
using vell_test::kDejaVu;

// One frame of w x h solid pixels of palette index 1 in colour c, key (kx, ky).
inline std::vector<std::uint8_t> solid_zgp(int w, int h, std::uint16_t c, int kx = 0, int ky = 0) {
    zgpw::GzSprite s;
    s.header.frames = 1;
    s.header.width = std::int16_t(w);
    s.header.height = std::int16_t(h);
    s.header.key_x = std::int16_t(kx);
    s.header.key_y = std::int16_t(ky);
    s.header.delays.assign(1, 1);
    s.palette[1] = c;
    zgpw::GzFrame f;
    f.present = true;
    f.x = kx, f.y = ky, f.w = w, f.h = h;
    zgpw::Pixel p;
    p.kind = 1;
    p.index = 1;
    f.pixels.assign(size_t(w * h), p);
    s.frames.push_back(f);
    return zgpw::write_gz(s);
}

// The bubble skin: corners 5 x 5, edges 5 thick, all larger than needed.
inline constexpr const char* kSkinNames[9] = {"left_top", "top",         "right_top", "left",        "bg",
                                              "right",    "left_bottom", "bottom",    "right_bottom"};
inline constexpr std::uint16_t kSkin[9] = {0x1001, 0x2002, 0x3003, 0x4004, 0x5005,
                                           0x6006, 0x7007, 0x8008, 0x9009};
inline void write_skin() {
    const int sizes[9][2] = {{5, 5}, {400, 5}, {5, 5}, {5, 400}, {400, 400}, {5, 400}, {5, 5}, {400, 5}, {5, 5}};
    for (int i = 0; i < 9; ++i)
        sprite_test::Files::all()[std::string("skin/frame/11/") + kSkinNames[i] + ".zgp"] =
            solid_zgp(sizes[i][0], sizes[i][1], kSkin[i]);
}

// Figure 120: "stand.zgp", 8 directions x 3 frames of 8 x 8 pixels, key at
// the centre, only the left half opaque; frame (d, f) has the colour
// palette_colour(1 + 8 d + f).
inline constexpr int kFigure = 120;
inline void write_figure() {
    figure_test::gz_spec s;
    s.dirs = 8, s.frames = 3, s.half = 4, s.left_only = true;
    sprite_test::Files::all()["shape/char/0120/stand.zgp"] = figure_test::gz_file(s);
}
inline std::uint16_t figure_colour(int dir, int frame) { return figure_test::palette_colour(1 + 8 * dir + frame); }

class UiWorld : public vell_test::UiTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        UiTest::SetUp();
        env_.emplace(false);
        gfx::release_fonts();
        gfx::set_font_file_reader(dejavu_reader);
        gfx::init_font();
        saved_[0] = org_fps, saved_[1] = cur_fps, saved_[2] = render_fps;
        org_fps = 30, cur_fps = 30, render_fps = 60;  // real rate 30: one logic frame per drawn frame
        write_skin();
        write_figure();
        gamengine::world::create_group();
        game::uiworld::init_uiworld_types(gamengine::gui::regist_uiobject_type);
        base_live_ = gamengine::gui::counts().live;
    }
    void TearDown() override {
        if (env_) {
            gamengine::world::release_garbage();
            gamengine::world::delete_group();
            gamengine::gui::clear_posted_messages();
            sprite::graph_cache().Clear();
            sprite::sprite_cache().Clear();
            org_fps = saved_[0], cur_fps = saved_[1], render_fps = saved_[2];
            gfx::release_fonts();
            gfx::set_font_file_reader(nullptr);
            env_.reset();
            EXPECT_EQ(gamengine::gui::counts().live, base_live_) << "widgets leaked or freed twice";
        }
        UiTest::TearDown();
    }
    // A world object created by type name from property text, as the
    // scripts' world module creates it.
    gamengine::world::stuff* create(const char* type, const std::string& props) {
        return game::world::create_stuff_by_type(argument(props), type);
    }
    // The console output of a piece of C++.
    template <class F>
    static std::string console_of(F&& f) {
        testing::internal::CaptureStdout();
        f();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    std::optional<sprite_test::Environment> env_;
    int saved_[3] = {};
    int base_live_ = 0;
};

// A canvas cleared to bg, open for drawing; render() runs the queue.
struct canvas_frame {
    gfx::WCanvas canvas;
    canvas_frame(int w, int h) : canvas(w, h) { canvas.BeginRender(); }
    void render(std::uint16_t bg = 0) {
        canvas.Clear(bg);
        canvas.SetDrawPos(0, 0);
        canvas.Render();
    }
    std::uint16_t at(int x, int y) const { return canvas.Row(y)[x]; }
    // Every pixel of the rectangle has colour c.
    ::testing::AssertionResult solid(int x, int y, int w, int h, std::uint16_t c) const {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                if (at(i, j) != c)
                    return ::testing::AssertionFailure()
                           << "pixel " << i << "," << j << " is " << std::hex << at(i, j) << " not " << c;
        return ::testing::AssertionSuccess();
    }
    // Bounding box of the pixels that differ from bg: x0, y0, x1, y1 (inclusive).
    std::vector<int> bounds(std::uint16_t bg = 0) const {
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (int y = 0; y < canvas.GetH(); ++y)
            for (int x = 0; x < canvas.GetW(); ++x)
                if (at(x, y) != bg) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        return {x0, y0, x1, y1};
    }
};

}  // namespace uiworld_test
