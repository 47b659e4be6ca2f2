#pragma once
// What the world fuzz targets share: the sprite files they serve from
// memory, made by the project's zgp writer (a figure, shape 12: stand, walk,
// attack; a still picture; a one-bank animation and a seven-bank one whose
// pixels use the last bank, for palettes made for one pack and drawn with
// another), and the world's part of a frame: sorted and drawn.
#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxcanvas.h"
#include "game/world/draw_order.h"
#include "game/world/stuff.h"
#include "tests/game/world/figure_fixture.h"

namespace fuzz_world {

inline void serve_sprites() {
    auto& files = figure_test::files::all();
    figure_test::gz_spec s;
    s.frames = 3;
    files["shape/char/0012/stand.zgp"] = figure_test::gz_file(s);
    s.frames = 4;
    files["shape/char/0012/walk.zgp"] = figure_test::gz_file(s);
    s.dirs = 3;
    s.frames = 1;
    files["shape/char/0012/attack.zgp"] = figure_test::gz_file(s);
    files["gui/pic.zgp"] = figure_test::one_frame_gz(32, 32, 16, 16, [](int x, int y) { return 1 + (x + 7 * y) % 250; });
    figure_test::gz_spec a;
    a.dirs = 2;
    a.frames = 3;
    files["ani/one.zgp"] = figure_test::gz_file(a);
    files["ani/seven.zgp"] = figure_test::banked_frame_gz(7, 6, 200);
    gfx::set_data_file_reader(&figure_test::files::reader);
}

// The registry sorted into the draw order (positions through the parent
// chains) and drawn onto a small canvas, as the frame does it.
inline void draw_world() {
    static gfx::WCanvas canvas(160, 120);
    game::world::draw_order order;
    order.build(*gamengine::world::g_Group, true);
    canvas.BeginRender();
    order.draw(&canvas);
    canvas.SetDrawPos(0, 0);
    canvas.Render();
    order.clear();
}

}  // namespace fuzz_world
