// One 1024 x 768 frame of the stand-in scene (the scene test's, tiled four
// by four): through the OpenGL canvas and the renderer library (replay,
// frame end and buffer swap, textures cached), against the software canvas
// (queue and Render into its pixels). Runs under the display in DISPLAY, or
// a private Xvfb it starts itself; Mesa's software rasteriser does the GL work.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/ratio.h"
#include "engine/gfx/gxglcanvas.h"
#include "tests/glbind/glscene.h"

namespace {

constexpr int W = 1024, H = 768;

pid_t g_xvfb = 0;
bool g_gl = false;
glscene::Scene* g_scene = nullptr;

bool start_xvfb() {
    const char* d = std::getenv("DISPLAY");
    if (d && *d) return true;
    int fds[2];
    if (pipe(fds) != 0) return false;
    g_xvfb = fork();
    if (g_xvfb == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return false;
    std::string display = ":" + std::string(buf, static_cast<size_t>(n));
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
}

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
    gfx::WGLCanvas gl(W, H);
    for (auto _ : state) {
        queue_frame(gl);
        gfx::PresentCanvas(&gl, nullptr, false);
    }
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void Frame_SoftwareCanvas(benchmark::State& state) {
    gfx::WCanvas soft(W, H);
    for (auto _ : state) {
        queue_frame(soft);
        soft.SetDrawPos(0, 0);
        soft.Render();
        benchmark::DoNotOptimize(soft.Row(0)[0]);
    }
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(Frame_GlCanvas)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_SoftwareCanvas)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("LP_NUM_THREADS", "0", 0);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vell_scene_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string old = platform::current_dir();
    platform::set_current_dir(dir.string());
    glscene::write_shader_pack(dir, VELL_SAMPLE_SHADERS);
    glscene::Scene scene;
    g_scene = &scene;
    platform::WindowHandle win = nullptr;
    if (start_xvfb() && platform::window_system_init()) {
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
    bench_support::RunValues rates("frames/s");
    const int rc = bench_support::run_main(argc, argv, rates, [&] {
        bench_support::print_rate_table(rates,
                                        {{"Frame_GlCanvas/repeats:5/real_time_median",
                                          "Frame_SoftwareCanvas/repeats:5/real_time_median"}},
                                        {42, 48, 10, 1, "frames/s"});
    });
    if (g_gl) gl_destory();
    gfx::set_renderer_calls(nullptr);
    if (win) platform::destroy_window(win);
    zek_dll::get_game_utility()->close();
    platform::set_current_dir(old);
    std::filesystem::remove_all(dir);
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
    }
    return rc;
}
