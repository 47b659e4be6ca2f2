// Drawing 200 figures of nine layers each (mounted, palettes from projects)
// on a 1024 x 768 software canvas, beside plain sprite blits of the same
// frames: once the frames the figures queue, once one frame per figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/wsprite.h"
#include "game/world/waction.h"
#include "tests/game/world/figure_fixture.h"

namespace {

using namespace game::world;
using figure_test::files;
using figure_test::gz_file;
using figure_test::gz_spec;

// The count is a factor in every loop below, so a figure benchmark and its reference draw at the
// same 200 points.
constexpr int kFigures = 200;

// The state that all four benchmarks share: the figures, a canvas, and the list of blits that
// figure 0 makes, recorded once. The figures stay alive as long as the lists, which hold only bare
// pointers.
struct scene {
    std::vector<std::unique_ptr<wplayer_action>> figures;
    // One recorded blit. Both pointers are borrowed: the frame and the palette belong to others
    // and must outlive the entry.
    struct queued {
        sprite::WSprite* frame;
        int style;
        const std::uint16_t* palette;
        int palette_id;
    };
    std::vector<sprite::WSprite*> frames;  // what the figures queue, in order
    std::vector<queued> queue;             // the same with their styles and palettes
    gfx::WCanvas canvas{1024, 768};

    // The file table is filled and the reader installed before the first figure is given a path,
    // so whatever a figure loads is found in memory.
    scene() {
        gz_spec s;
        s.half = 32;
        s.banks = 2;
        s.left_only = true;
        for (const char* p : {"shape/char/0120/stand.zgp", "shape/char/0120/03/stand.zgp", "shape/char/40007/stand.zgp",
                              "shape/char/40007/astand.zgp", "shape/char/0120/rstand.zgp", "shape/effect/40007/stand.zgp",
                              "shape/char/50002/stand.zgp", "shape/char/50002/astand.zgp"})
            files::all()[p] = gz_file(s);
        gz_spec shadow;
        shadow.dirs = 1, shadow.frames = 1, shadow.half = 24;
        files::all()["shape/shadow.zgp"] = gz_file(shadow);
        files::all()["shape/shadow_horse.zgp"] = gz_file(shadow);
        // keep stays at its defaults and turn shifts the hue by 90, so each palette file offers
        // both an unchanged and a changed variant in each of its two groups.
        zgpw::PpVariant keep, turn;
        turn.hue = 90;
        for (const char* p : {"shape/char/0120/pal.pp", "shape/char/0120/03/pal.pp", "shape/char/40007/pal.pp",
                              "shape/effect/40007/pal.pp"})
            files::all()[p] = figure_test::pp_file({{keep, turn}, {keep, turn}});
        gfx::set_data_file_reader(&files::reader);
        for (int i = 0; i < kFigures; ++i) {
            auto a = std::make_unique<wplayer_action>();
            a->shadow_flag = 1;
            a->set_action("stand.zgp", "shape/char/0120");
            a->set_weapon(3);
            a->set_fabao(2);
            a->set_horse(7, 6);
            a->set_part_index(layer_mount_effect, 7);
            a->set_color_project(layer_body, 7, 0x01010000, 0);
            a->set_color_project(layer_mount, 7, 0x01000000, 0);
            // The directions cycle through 0 to 7, so the 200 figures split into 25 for each.
            // Figure 0, recorded below, faces direction 0.
            a->set_dir(i % 8, false);
            figures.push_back(std::move(a));
        }
        // The frames one figure queues, taken from a recorded frame.
        canvas.BeginRender();
        figures[0]->draw(&canvas, 512, 384);
        // The list is read between the draw and DropFrame, while the recorded commands still
        // exist. The casts are unchecked and rely on a figure queuing nothing but sprite frames.
        // Style and palette are taken from the command, so they are the ones the figure chose.
        for (const gfx::DrawCommand& c : canvas.commands()) {
            frames.push_back(static_cast<sprite::WSprite*>(c.pinned));
            const auto* rec = static_cast<const sprite::SpriteFrameData*>(c.copy);
            queue.push_back({frames.back(), c.style, rec->alt_palette, rec->alt_palette_id});
        }
        // The frame was wanted for its commands only, so it is dropped instead of rendered.
        canvas.DropFrame();
    }
    // The order matters: the figures go first, so none is left when the sprite cache is emptied,
    // and the reader they loaded through is removed last.
    ~scene() {
        figures.clear();
        sprite::sprite_cache().Clear();
        gfx::set_data_file_reader(nullptr);
    }
    // Spreads the figures without randomness, so each run draws at the same points. x stays within
    // 40 to 983 and y within 60 to 719, inside the canvas. For i = 11, x is 40 + 1067 % 944 = 163
    // and y is 60 + 671 % 660 = 71.
    static int px(int i) { return 40 + (i * 97) % 944; }
    static int py(int i) { return 60 + (i * 61) % 660; }
};

// Built on the first call, which each benchmark makes before its timed loop, so loading and
// recording are not measured.
scene& the_scene() {
    static scene s;
    return s;
}

void BM_Figures200NineLayers(benchmark::State& state) {
    scene& s = the_scene();
    for (auto _ : state) {
        s.canvas.BeginRender();
        for (int i = 0; i < kFigures; ++i) s.figures[size_t(i)]->draw(&s.canvas, scene::px(i), scene::py(i));
        s.canvas.SetDrawPos(0, 0);
        s.canvas.Render();
    }
    // The length of figure 0's recorded list, so it counts every frame that figure queued.
    state.counters["layers_per_figure"] = double(s.frames.size());
}
// The repetition count becomes part of the reported name, as in "/repeats:5_median". main looks
// results up by that name, so a change here needs the same change there.
BENCHMARK(BM_Figures200NineLayers)->Repetitions(5)->ReportAggregatesOnly(true);

// The same frames, blitted plainly in their own colours.
void BM_PlainBlitsSameFrames(benchmark::State& state) {
    scene& s = the_scene();
    for (auto _ : state) {
        s.canvas.BeginRender();
        for (int i = 0; i < kFigures; ++i)
            for (sprite::WSprite* f : s.frames) {
                s.canvas.SetDrawPos(scene::px(i), scene::py(i));
                s.canvas.Draw(f, 1);
            }
        s.canvas.SetDrawPos(0, 0);
        s.canvas.Render();
    }
}
BENCHMARK(BM_PlainBlitsSameFrames)->Repetitions(5)->ReportAggregatesOnly(true);

// The same frames with the styles and palettes the figures give them: the
// blitting alone, without the figures' own work.
void BM_SameFramesSameStyles(benchmark::State& state) {
    scene& s = the_scene();
    for (auto _ : state) {
        s.canvas.BeginRender();
        for (int i = 0; i < kFigures; ++i)
            for (const scene::queued& q : s.queue) {
                // Draw takes no palette argument, so it is passed through the frame's own record
                // and must be written before the call. All 200 figures reuse the same frames, so
                // it is written again for each blit.
                sprite::SpriteFrameData* rec = q.frame->frame();
                rec->alt_palette = q.palette;
                rec->alt_palette_id = q.palette_id;
                s.canvas.SetDrawPos(scene::px(i), scene::py(i));
                s.canvas.Draw(q.frame, q.style);
            }
        s.canvas.SetDrawPos(0, 0);
        s.canvas.Render();
    }
}
BENCHMARK(BM_SameFramesSameStyles)->Repetitions(5)->ReportAggregatesOnly(true);

// One plain blit per figure.
void BM_Plain200Blits(benchmark::State& state) {
    scene& s = the_scene();
    for (auto _ : state) {
        s.canvas.BeginRender();
        for (int i = 0; i < kFigures; ++i) {
            s.canvas.SetDrawPos(scene::px(i), scene::py(i));
            s.canvas.Draw(s.frames[0], 1);
        }
        s.canvas.SetDrawPos(0, 0);
        s.canvas.Render();
    }
}
BENCHMARK(BM_Plain200Blits)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rv;
    return bench_support::run_main(argc, argv, rv, [&] {
        std::printf("\n");
        // The ratio is reference time over figure time: 300 against 400 microseconds gives 0.75,
        // and below 1 the figures are slower. Frames, styles and palettes match here, so the gap
        // is mostly the figures' own work.
        bench_support::print_speedup(rv, "BM_Figures200NineLayers/repeats:5_median",
                                     "BM_SameFramesSameStyles/repeats:5_median",
                                     "200 nine-layer figures vs blits of the same frames, styles and palettes "
                                     "(median, ref / ours)",
                                     bench_support::kMicroseconds);
        // This gap also includes the cost of the styles and palettes, which the plain blits leave
        // out.
        bench_support::print_speedup(rv, "BM_Figures200NineLayers/repeats:5_median",
                                     "BM_PlainBlitsSameFrames/repeats:5_median",
                                     "200 nine-layer figures vs plain blits of the same frames (median, ref / ours)",
                                     bench_support::kMicroseconds);
        bench_support::print_speedup(rv, "BM_Figures200NineLayers/repeats:5_median",
                                     "BM_Plain200Blits/repeats:5_median",
                                     "200 nine-layer figures vs 200 plain sprite blits (not the same work: one layer a figure; "
                                     "median, ref / ours)",
                                     bench_support::kMicroseconds);
    });
}
