// Frames per second of a world screen run through the whole frame loop
// (GameApp::Idle: P0, sort and hit test, draw, present, P3) with the pacing
// off: the sample's map 1001 streamed by the map holder, 200 figures (a
// 48 x 64 sprite frame each) walking over it, and 12 lines of text on the
// game root. Once with the software canvas presented into its window, once
// with the OpenGL canvas through the renderer library; each beside the frame
// budget of 60 frames a second. Runs under the display in DISPLAY or a
// private Xvfb it starts itself (Mesa's software rasteriser does the GL work).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/support/private_xvfb.h"
#include "bench/support/ratio.h"
#include "engine/gfx/fontres.h"
#include "engine/gfx/gxfilex.h"
#include "engine/gfx/gxglcanvas.h"
#include "engine/glbind/glbind.h"
#include "engine/sprite/wsprite.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/game_steps.h"
#include "engine/win32/main.h"
#include "engine/win32/vlos.h"
#include "game/frame.h"
#include "game/game.h"
#include "game/gui/label.h"
#include "game/gui/root_panels.h"
#include "game/map/gamemap.h"
#include "game/misc/argument.h"
#include "game/misc/frame_pacing.h"
#include "game/misc/logs.h"
#include "game/python/os_host.h"
#include "game/world/stuff.h"
#include "game/world/stuffobject.h"
#include "game/world/world_view.h"
#include "platform/process.h"
#include "platform/window.h"
#include "renderer/lumrend.h"
#include "tools/zgp/zgp_writer.h"

namespace {

constexpr int W = 1024, H = 768;
constexpr int kFigures = 200;
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bench_support::private_xvfb g_xvfb;
platform::WindowHandle g_soft_window = nullptr, g_gl_window = nullptr;
bool g_gl = false;
std::unique_ptr<sprite::WSprite> g_figure;

// A figure: one sprite frame at its map position.
class figure : public game::world::stuffobject {
public:
    void draw(gfx::WCanvas* c) override {
        const game::world::point o = game::world::get_view_origin();
        c->SetDrawPos(x - o.x, y - o.y);
        c->Draw(g_figure.get(), 1);
    }
    void update() override {
        x += dx;
        if (x < 0 || x > 1450) dx = -dx;
    }
    int dx = 1;
};

bool font_reader(const char* path, std::vector<uint8_t>* out) {
    if (std::string(path) != gfx::kDefaultFontFile) return false;
    std::ifstream in(kDejaVu, std::ios::binary | std::ios::ate);
    if (!in) return false;
    out->resize(size_t(in.tellg()));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(out->data()), std::streamsize(out->size())));
}

void make_figure() {
    zgpw::GzSprite s;
    s.header.width = 48, s.header.height = 64, s.header.banks = 1;
    for (int i = 0; i < 256; ++i) s.palette[size_t(i)] = uint16_t(i * 0x0101 + 0x0841);
    zgpw::GzFrame f;
    f.present = true, f.w = 48, f.h = 64;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 48; ++x) {
            zgpw::Pixel p;
            const int dx = x - 24, dy = y - 32;
            if (dx * dx * 4 + dy * dy * 2 < 2200) p = zgpw::Pixel{1, 0, uint8_t(x * 5 + y), 0};
            f.pixels.push_back(p);
        }
    s.frames.push_back(f);
    const auto bytes = zgpw::write_gz(s);
    g_figure = std::make_unique<sprite::WSprite>();
    g_figure->LoadMemory("char/figure.zgp", bytes.data(), bytes.size());
}

// The world screen on the current canvas.
void build_screen() {
    set_game_mode(2);
    game::map::g_map->load(1001);
    game::map::g_map->follow = false;
    for (int i = 0; i < kFigures; ++i) {
        auto* f = static_cast<figure*>(gamengine::world::g_Group->add(new figure, 0, argument("")));
        f->x = (i * 97) % 1400, f->y = (i * 53) % 1000;
        f->w = 48, f->h = 64;
        f->dx = i % 2 ? 1 : -1;
    }
    for (int i = 0; i < 12; ++i) {
        char text[96];
        std::snprintf(text, sizeof text, "[Team] Player%03d: a line of chat text over the world map", i);
        auto* l = new gamengine::gui::label(text, 0xFFFF, gfx::default_font_id());
        l->_x = 8, l->_y = 500 + i * 18;
        gamengine::gui::attach_child(gamengine::gui::game_root(), l);
    }
}

void run_frames(benchmark::State& state, bool opengl) {
    if (opengl && !g_gl) {
        state.SkipWithError("no GL device");
        return;
    }
    delete g_Canvas;
    g_Canvas = nullptr;
    g_OpenGLCanvas = opengl ? 1 : 0;
    init_canvas();
    g_App->m_hWnd = opengl ? g_gl_window : g_soft_window;
    set_fps(0);  // pacing off: as fast as the frame goes
    for (int i = 0; i < 30; ++i) g_App->Idle();  // blocks streamed, textures made
    for (auto _ : state) g_App->Idle();
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void WorldScreen_Software(benchmark::State& state) { run_frames(state, false); }
void WorldScreen_OpenGL(benchmark::State& state) { run_frames(state, true); }
// The budget: one frame every 1/60 s.
void FrameBudget_60fps(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1.0 / 60.0);
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// OpenGL first: once the software present has drawn through SDL's renderer,
// that renderer's GL context is the current one on this thread, and the
// renderer library (which does not make its own current again) would upload
// into it.
BENCHMARK(WorldScreen_OpenGL)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WorldScreen_Software)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FrameBudget_60fps)->Repetitions(5)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("LP_NUM_THREADS", "0", 0);
    setenv("VELL_HEADLESS", "1", 0);
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vell_world_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "log");
    const std::string old = platform::current_dir();
    platform::set_current_dir(dir.string());
    const std::string pack = std::string("/usr/bin/python3 ") + VELL_SOURCE_DIR +
                             "/tools/pack/pack_sample.py --vellpack " + VELL_VELLPACK + " --mapmake " + VELL_MAPMAKE +
                             " --out " + (dir / "data").string() + " --sample " + VELL_SOURCE_DIR + "/sample >/dev/null";
    if (std::system(pack.c_str()) != 0) {
        std::fprintf(stderr, "the sample could not be packed\n");
        return 1;
    }
    gfx::set_font_file_reader(font_reader);
    make_figure();
    if (!g_xvfb.start("1280x1024x24") || !platform::window_system_init()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // As the program does: the renderer answers from the start, so the
    // fonts the start makes are registered with it too.
    glbind::connect_renderer();
    static win_vlos os;
    g_Os = &os;
    win32shell::set_game_hooks(&game_shell_hooks());
    g_ClientNumber = 9;
    g_CanvasWidth = W, g_CanvasHeight = H;
    if (!game_init(true)) {
        std::fprintf(stderr, "the game did not start\n");
        return 1;
    }
    GameApp app(nullptr);
    g_App = &app;
    app.m_active = 1;
    if (!game_beforecreate(true)) return 1;
    init_canvas();
    game_aftercreated();
    g_soft_window = platform::create_window("world screen, software", 0, 0, W, H);
    g_gl_window = platform::create_window("world screen, OpenGL", 0, 0, W, H);
    if (g_soft_window) platform::show_window(g_soft_window, true);
    if (g_gl_window) {
        platform::show_window(g_gl_window, true);
        if (gl_check20(g_gl_window) == 1) {
            gl_create(W, H, g_gl_window);
            g_gl = true;
        }
    }
    if (!g_gl) std::fprintf(stderr, "no GL device: the OpenGL frames are skipped\n");
    build_screen();
    bench_support::RunValues rates("frames/s");
    const int rc = bench_support::run_main(argc, argv, rates, [&] {
        bench_support::print_rate_table(rates,
                                        {{"WorldScreen_Software/repeats:5/real_time",
                                          "FrameBudget_60fps/iterations:60/repeats:5/manual_time"},
                                         {"WorldScreen_OpenGL/repeats:5/real_time",
                                          "FrameBudget_60fps/iterations:60/repeats:5/manual_time"}},
                                        {48, 60, 10, 1, "frames/s"});
    });
    app.m_hWnd = nullptr;
    game_beforeexit();
    game_close(true);
    if (g_gl) gl_destory();
    gfx::set_renderer_calls(nullptr);
    g_App = nullptr;
    if (g_soft_window) platform::destroy_window(g_soft_window);
    if (g_gl_window) platform::destroy_window(g_gl_window);
    platform::set_current_dir(old);
    fs::remove_all(dir);
    g_xvfb.stop();
    return rc;
}
