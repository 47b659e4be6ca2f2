// A frame of 2,000 sprites of eight textures on an 800 x 600 canvas through
// the batching draw queue, against the same quads drawn with one draw call
// each; both include the GPU's work (glFinish). Two scenes: 16 x 16 sprites
// scattered at random (they cover each other, which limits how far a quad
// may move forward), and 14 x 14 tiles in a grid that do not overlap.
// Runs under the display in DISPLAY, or a private Xvfb it starts itself.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/private_xvfb.h"
#include "bench/support/ratio.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_write.h"
#include "engine/zek/game_utility.h"
#include "platform/process.h"
#include "platform/window.h"
#include "renderer/image.h"
#include "renderer/os.h"
#include "renderer/render.h"
#include "renderer/window.h"

namespace {

// Times whole frames of a sprite renderer, with its batching on or off, over two fixed sprite
// lists. One Scene, built in main, holds what the runs share: a temporary directory with a shader
// pack, a window, a GL device, the textures and both lists. The benchmarks reach it through
// g_scene, set the batching mode and draw one frame per iteration. The display has to start before
// the scene and stop after it.
constexpr int W = 800, H = 600, kSprites = 2000, kTextures = 8;

bench_support::private_xvfb g_xvfb;

void stop_xvfb() { g_xvfb.stop(); }

// start() can return false part way and main still calls stop(), so stop() tests both windows for
// null before it releases them.
struct Scene {
    std::filesystem::path dir;
    std::string old_cwd;
    platform::WindowHandle win = nullptr;
    lumrend::window_render_gl* r = nullptr;
    std::vector<std::unique_ptr<lumrend::texture_gl>> textures;
    struct Sprite {
        int x, y, tex;
    };
    std::vector<Sprite> scattered, tiled;

    bool start() {
        dir = std::filesystem::temp_directory_path() / ("lumrend_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "data");
        std::filesystem::create_directories(dir / "src/shaders");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(VELL_SAMPLE_SHADERS)) {
            std::filesystem::copy_file(e.path(), dir / "src/shaders" / e.path().filename());
            names.push_back("shaders\\" + e.path().filename().string());
        }
        // Saved for stop(), because the relative paths below resolve against the temporary
        // directory from here on.
        old_cwd = platform::current_dir();
        platform::set_current_dir(dir.string());
        zek::get_packmanager()->set_root("data/");
        uint32_t count = 0;
        if (!zek::pack_create("res", 0, 0, "") || !zek::pack_insert_files("res", names, "src\\", "", count))
            return false;
        zek::get_packmanager()->close();
        zek_dll::get_game_utility()->set_path("data/", "");
        lumrend::set_message_sink([](const char*, void*) {}, nullptr);
        lumrend::set_utility(zek_dll::get_game_utility());
        lumrend::set_os(lumrend::os_windows::instance());
        if (!platform::window_system_init()) return false;
        win = platform::create_window("batch bench", 0, 0, W, H);
        if (!win) return false;
        platform::show_window(win, true);
        lumrend::os_windows::instance()->set_window(win);
        lumrend::window_params p;
        p.right = W;
        p.bottom = H;
        lumrend::init_window(p);
        r = lumrend::get_window()->renderer;
        if (!r->create_device(W, H)) return false;
        for (int t = 0; t < kTextures; ++t) {
            lumrend::image_buffer img;
            img.allocate(16, 16, 4);
            // The sum is cut to 8 bits: byte 40 of texture 0 is 280 - 256 = 24, and the same byte
            // of texture 1 is 55, so the textures differ.
            for (size_t i = 0; i < img.byte_size(); ++i) img.pixels[i] = static_cast<uint8_t>(i * 7 + t * 31);
            auto tex = std::make_unique<lumrend::texture_gl>();
            lumrend::upload_image(img, *tex);
            textures.push_back(std::move(tex));
        }
        unsigned seed = 2024;
        // The fixed seed gives the same sprites in every run. Unsigned overflow wraps by
        // definition, and the shift drops the low bits, which repeat with short periods.
        auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
        // x stays within 0 to 783 and y within 0 to 583, so a 16-pixel sprite does not cross the
        // canvas edge.
        for (int i = 0; i < kSprites; ++i)
            scattered.push_back({static_cast<int>(next() % (W - 16)), static_cast<int>(next() % (H - 16)),
                                 static_cast<int>(next() % kTextures)});
        // 50 columns of 16 and 40 rows of 15 fill 800 x 600 exactly. Tile 73 is column 23 of row
        // 1, at (368, 15).
        for (int i = 0; i < kSprites; ++i)
            tiled.push_back({(i % 50) * 16, (i / 50) * 15, static_cast<int>(next() % kTextures)});
        return true;
    }

    int frame(const std::vector<Sprite>& sprites, int size) {
        r->begin_frame();
        for (const Sprite& s : sprites)
            r->image_quad(s.x, s.y, size, size, textures[static_cast<size_t>(s.tex)].get(), 255);
        r->end_frame();
        // Waits until the GL commands have completed; without it the timing could end with work
        // still pending.
        glFinish();
        return r->draw_calls();
    }

    void stop() {
        // Textures go first, while the GL device still exists. Further down, the working directory
        // is restored before the temporary one is deleted.
        textures.clear();
        if (lumrend::get_window()) {
            r->term_device(false);
            lumrend::delete_window();
        }
        if (win) platform::destroy_window(win);
        platform::window_system_quit();
        zek_dll::get_game_utility()->close();
        platform::set_current_dir(old_cwd);
        std::filesystem::remove_all(dir);
    }
};

Scene* g_scene = nullptr;

void run(benchmark::State& state, bool batching, bool tiles) {
    if (!g_scene) {
        state.SkipWithError("no GL device");
        return;
    }
    // Set on each run, since the benchmarks share one renderer and use different modes.
    g_scene->r->set_batching(batching);
    int calls = 0;
    for (auto _ : state) calls = tiles ? g_scene->frame(g_scene->tiled, 14) : g_scene->frame(g_scene->scattered, 16);
    // The 1 is multiplied by the iterations and divided by the elapsed time: 100 frames in 0.5 s
    // give 200.
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["draw_calls"] = calls;
}

void Scattered_Batched(benchmark::State& state) { run(state, true, false); }
void Scattered_OneCallEach(benchmark::State& state) { run(state, false, false); }
void Tiled_Batched(benchmark::State& state) { run(state, true, true); }
void Tiled_OneCallEach(benchmark::State& state) { run(state, false, true); }

// Wall time is used because waiting for the GPU need not count as CPU time. Repetitions and real
// time become part of the reported names, so the table keys in main must change with them.
BENCHMARK(Scattered_Batched)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Scattered_OneCallEach)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Tiled_Batched)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Tiled_OneCallEach)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    Scene scene;
    // The && keeps the scene from starting without a display. On failure g_scene stays null and
    // each benchmark reports itself skipped.
    const bool ok = g_xvfb.start("1024x768x24") && scene.start();
    if (ok) g_scene = &scene;
    else std::fprintf(stderr, "no GL device: the frames are skipped\n");
    bench_support::RunValues rates("frames/s");
    const int rc = bench_support::run_main(argc, argv, rates, [&] {
        // Medians of the five repetitions.
        bench_support::print_rate_table(rates,
                                        {{"Scattered_Batched/repeats:5/real_time_median", "Scattered_OneCallEach/repeats:5/real_time_median"},
                                         {"Tiled_Batched/repeats:5/real_time_median", "Tiled_OneCallEach/repeats:5/real_time_median"}},
                                        {44, 48, 10, 1, "frames/s"});
    });
    scene.stop();
    stop_xvfb();
    return rc;
}
