// One 1024 x 768 frame of the stand-in scene (the scene test's, tiled four
// by four): through the OpenGL canvas and the renderer library (replay,
// frame end and buffer swap, textures cached), against the software canvas
// drawing and presenting the same frame to a window of its own (queue,
// Render, Blit2DC), as the game presents it; the software canvas's Render
// alone is printed beside. Runs under the display in DISPLAY, or
// a private Xvfb it starts itself; Mesa's software rasteriser does the GL work.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/private_xvfb.h"
#include "bench/support/ratio.h"
#include "engine/gfx/gxglcanvas.h"
#include "platform/present.h"
#include "tests/glbind/glscene.h"

namespace {

// Compares presenting one queued scene through GL with presenting it from the software canvas.
// main prepares the display, both windows, the GL device and the scene before any benchmark runs,
// and hands them over through the globals below. A presenting benchmark whose device is missing
// skips itself, while the render-only one needs no window. queue_frame gives all three the same
// drawing, and main tears everything down after the run, the X server last.
constexpr int W = 1024, H = 768;

bench_support::private_xvfb g_xvfb;
// Set only once the window exists, the GL check has passed and gl_create has been called; it
// decides both whether the GL frames run and whether main releases the device.
bool g_gl = false;
platform::PresentContext* g_soft_dc = nullptr;
// Points at a local of main, so it is valid only while main runs, which covers every benchmark.
glscene::Scene* g_scene = nullptr;

// Sixteen copies at steps of 256 x 192 fill the canvas exactly: the last starts at (768, 576) and
// ends at (1024, 768).
void queue_frame(gfx::WCanvas& c) {
    c.BeginRender();
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 4; ++tx) g_scene->draw(c, tx * 256, ty * 192);
    c.Clear(0);
}

void Frame_GlCanvas(benchmark::State& state) {
    if (!g_gl) {
        state.SkipWithError("no GL device");
        return;
    }
    // Made once outside the loop, so creating the canvas is not counted as part of a frame.
    gfx::WGLCanvas gl(W, H);
    for (auto _ : state) {
        queue_frame(gl);
        gfx::PresentCanvas(&gl, nullptr, false);
    }
    // This flag multiplies the 1 by the iteration count and divides by the time: 200 frames in 2 s
    // report 100.
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void Frame_SoftwareCanvas(benchmark::State& state) {
    if (g_soft_dc == nullptr) {
        state.SkipWithError("no window to present to");
        return;
    }
    gfx::WCanvas soft(W, H);
    for (auto _ : state) {
        queue_frame(soft);
        gfx::PresentCanvas(&soft, g_soft_dc, false);
    }
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void Frame_SoftwareCanvasRenderOnly(benchmark::State& state) {
    gfx::WCanvas soft(W, H);
    for (auto _ : state) {
        queue_frame(soft);
        // PresentCanvas is not used here, so the draw position and Render are called directly.
        soft.SetDrawPos(0, 0);
        soft.Render();
        benchmark::DoNotOptimize(soft.Row(0)[0]);
    }
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// Repetitions and UseRealTime become part of the reported name, as in
// "/repeats:5/real_time_median". The strings in main's table must follow any change made here.
// Wall time also counts work done outside the benchmark's own thread.
BENCHMARK(Frame_GlCanvas)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_SoftwareCanvas)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_SoftwareCanvasRenderOnly)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Asks Mesa's llvmpipe to rasterise without worker threads. It must be set before GL starts,
    // and the last 0 keeps a value the user has already set.
    setenv("LP_NUM_THREADS", "0", 0);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vell_scene_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string old = platform::current_dir();
    // The shader pack is written to a directory named after the process id, so parallel runs do
    // not collide, and that directory stays current until the teardown.
    platform::set_current_dir(dir.string());
    glscene::write_shader_pack(dir, VELL_SAMPLE_SHADERS);
    glscene::Scene scene;
    g_scene = &scene;
    platform::WindowHandle win = nullptr;
    // The order matters: the server has to be up before the window system connects to it, and a
    // failed start skips the rest.
    if (g_xvfb.start("1280x1024x24") && platform::window_system_init()) {
        win = platform::create_window("scene bench", 0, 0, W, H);
        if (win) {
            platform::show_window(win, true);
            glbind::connect_renderer();
            if (gl_check20(win) == 1) {
                gl_create(W, H, win);
                gfx::renderer_calls().gl_regist_font(2, 1, 7, 7);
                g_gl = true;
            }
        }
    }
    if (!g_gl) std::fprintf(stderr, "no GL device: the GL frames are skipped\n");
    // Opened whether or not GL worked, so the software frames can still be measured alone.
    platform::NativeWindow* soft_win =
        platform::display_available() ? platform::present_window_create("scene bench, software", W, H) : nullptr;
    if (soft_win) g_soft_dc = platform::present_context_create(soft_win);
    bench_support::RunValues rates("frames/s");
    const int rc = bench_support::run_main(argc, argv, rates, [&] {
        bench_support::print_rate_table(rates,
                                        {{"Frame_GlCanvas/repeats:5/real_time_median",
                                          "Frame_SoftwareCanvas/repeats:5/real_time_median"},
                                         {"Frame_GlCanvas/repeats:5/real_time_median",
                                          "Frame_SoftwareCanvasRenderOnly/repeats:5/real_time_median"}},
                                        {42, 48, 10, 1, "frames/s"});
    });
    // Each context goes before the window it belongs to, and the old directory is restored before
    // the temporary one is deleted.
    if (g_soft_dc) platform::present_context_destroy(g_soft_dc);
    if (soft_win) platform::present_window_destroy(soft_win);
    if (g_gl) gl_destory();
    gfx::set_renderer_calls(nullptr);
    if (win) platform::destroy_window(win);
    zek_dll::get_game_utility()->close();
    platform::set_current_dir(old);
    std::filesystem::remove_all(dir);
    g_xvfb.stop();
    return rc;
}
