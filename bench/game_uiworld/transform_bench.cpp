// The two per-frame costs of a panel transform, beside pixman doing the same
// work: one step of a shrinking effect (the 800 x 600 snapshot, colour and
// alpha plane, scaled to 90 % and drawn over the scene) and the snapshot of a
// panel of 48 boxes (rendered into an alpha canvas, copied, the grey keyed).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxstretch.h"
#include "game/gui/label.h"
#include "game/gui/panel.h"
#include "game/uiworld/ui_transform.h"

namespace {

constexpr int kW = 800, kH = 600;       // the snapshot and the scene
constexpr int kTW = 720, kTH = 540;     // 90 %

void rate(benchmark::State& st, double pixels) {
    st.counters["Mpix/s"] = benchmark::Counter(pixels * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

struct Pictures {
    gfx::WAlphaBitmap snapshot;
    std::vector<std::uint8_t> mask;  // the alpha plane on pixman's 0..255 scale
    gfx::WBitmap scene_pixels{kW, kH};
    Pictures() {
        snapshot.Create(kW, kH);
        mask.resize(size_t(kW) * kH);
        std::mt19937 rng(5);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                snapshot.Row(y)[x] = std::uint16_t(rng());
                const bool clear = (x / 16 + y / 16) % 5 == 0;
                snapshot.AlphaRow(y)[x] = clear ? 0 : 32;
                mask[size_t(y) * kW + size_t(x)] = clear ? 0 : 255;
                scene_pixels.Row(y)[x] = std::uint16_t(rng());
            }
    }
};
Pictures& pictures() {
    static Pictures p;
    return p;
}

// Ours: the step's stretch of colour and alpha into a new bitmap, then the
// frame's alpha blit of it over the scene.
void ShrinkStep_Ours(benchmark::State& st) {
    Pictures& p = pictures();
    gfx::WCanvas canvas(kW, kH);
    for (auto _ : st) {
        std::unique_ptr<gfx::WAlphaBitmap> step(gfx::StretchAlphaBitmap(p.snapshot, kTW, kTH));
        canvas.BeginRender();
        canvas.SetDrawPos((kW - kTW) / 2, (kH - kTH) / 2);
        canvas.Draw(step.get(), 0);
        canvas.SetDrawPos(0, 0);
        canvas.Render();
        benchmark::ClobberMemory();
    }
    rate(st, double(kTW) * kTH);
}

// pixman: the scaled colour through the scaled alpha mask over the scene in
// one nearest-neighbour composite.
void ShrinkStep_Pixman(benchmark::State& st) {
    Pictures& p = pictures();
    gfx::WBitmap scene(kW, kH);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH,
                                                   reinterpret_cast<std::uint32_t*>(scene.bmp()->pixels),
                                                   scene.bmp()->pitch);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH,
                                                   reinterpret_cast<std::uint32_t*>(p.snapshot.bmp()->pixels),
                                                   p.snapshot.bmp()->pitch);
    pixman_image_t* msk = pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<std::uint32_t*>(p.mask.data()), kW);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kW) / kTW), pixman_double_to_fixed(double(kH) / kTH));
    for (pixman_image_t* i : {src, msk}) {
        pixman_image_set_transform(i, &t);
        pixman_image_set_filter(i, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    for (auto _ : st) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, msk, dst, 0, 0, 0, 0, (kW - kTW) / 2, (kH - kTH) / 2, kTW, kTH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(msk);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    rate(st, double(kTW) * kTH);
}

// A panel 800 x 600 of 8 x 6 boxes of 100 x 100, every fifth the grey that
// becomes the colour key.
struct Dialog {
    gamengine::gui::panel* panel;
    Dialog() : panel(new gamengine::gui::panel("bench", false, false)) {
        gamengine::gui::add_ref(panel);
        panel->_x = 100, panel->_y = 50, panel->_w = kW, panel->_h = kH;
        for (int i = 0; i < 48; ++i) {
            auto* b = new gamengine::gui::box(100, 100, i % 5 == 0 ? 0x6B6D : std::uint16_t(0x1234 * i));
            b->_x = (i % 8) * 100, b->_y = (i / 8) * 100;
            gamengine::gui::attach_child(panel, b);
        }
    }
    ~Dialog() { panel->release(0); }
};

void Snapshot_Ours(benchmark::State& st) {
    Dialog d;
    for (auto _ : st) {
        std::unique_ptr<gfx::WAlphaBitmap> shot(game::world::render_panel_snapshot(d.panel));
        benchmark::DoNotOptimize(shot.get());
    }
    rate(st, double(kW) * kH);
}

// pixman: the 48 rectangles filled into a colour and an alpha image, both
// copied into the snapshot's two planes, then the same keying pass.
void Snapshot_Pixman(benchmark::State& st) {
    std::vector<std::uint16_t> colour(size_t(kW) * kH);
    std::vector<std::uint8_t> alpha(size_t(kW) * kH);
    pixman_image_t* c = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, reinterpret_cast<std::uint32_t*>(colour.data()), kW * 2);
    pixman_image_t* a = pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<std::uint32_t*>(alpha.data()), kW);
    for (auto _ : st) {
        const pixman_color_t clear{0, 0, 0, 0};
        const pixman_box32_t all{0, 0, kW, kH};
        pixman_image_fill_boxes(PIXMAN_OP_SRC, c, &clear, 1, &all);
        pixman_image_fill_boxes(PIXMAN_OP_SRC, a, &clear, 1, &all);
        for (int i = 0; i < 48; ++i) {
            const std::uint16_t v = i % 5 == 0 ? 0x6B6D : std::uint16_t(0x1234 * i);
            const pixman_color_t col{std::uint16_t((v >> 11) << 11), std::uint16_t(((v >> 5) & 63) << 10),
                                     std::uint16_t((v & 31) << 11), 0xFFFF};
            const pixman_box32_t box{(i % 8) * 100, (i / 8) * 100, (i % 8) * 100 + 100, (i / 8) * 100 + 100};
            pixman_image_fill_boxes(PIXMAN_OP_SRC, c, &col, 1, &box);
            pixman_image_fill_boxes(PIXMAN_OP_SRC, a, &col, 1, &box);
        }
        gfx::WAlphaBitmap shot;
        shot.Create(kW, kH);
        for (int y = 0; y < kH; ++y) {
            std::memcpy(shot.Row(y), &colour[size_t(y) * kW], size_t(kW) * 2);
            std::memcpy(shot.AlphaRow(y), &alpha[size_t(y) * kW], size_t(kW));
            std::uint16_t* row = shot.Row(y);
            for (int x = 0; x < kW; ++x)
                if (row[x] == 0x6B6D) row[x] = 0xF81F;
        }
        benchmark::DoNotOptimize(shot.data);
    }
    pixman_image_unref(a);
    pixman_image_unref(c);
    rate(st, double(kW) * kH);
}

BENCHMARK(ShrinkStep_Ours);
BENCHMARK(ShrinkStep_Pixman);
BENCHMARK(Snapshot_Ours);
BENCHMARK(Snapshot_Pixman);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rates("Mpix/s");
    return bench_support::run_main(argc, argv, rates, [&] {
        bench_support::print_rate_table(rates,
                                        {
                                            {"ShrinkStep_Ours", "ShrinkStep_Pixman"},
                                            {"Snapshot_Ours", "Snapshot_Pixman"},
                                        },
                                        {16, 18, 10, 1, "Mpix/s"});
    });
}
