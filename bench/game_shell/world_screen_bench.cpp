// Frames per second of a world screen run through the whole frame loop
// (GameApp::Idle: P0, sort and hit test, draw, present, P3) with the pacing
// off, as the program runs it (its shell services installed, so every frame
// is rendered and presented): the sample's map 1001 streamed by the map
// holder, 200 figures (a colour-keyed 48 x 64 sprite frame each) walking over
// it, and 12 lines of text on the game root. Once with the software canvas
// presented into its window, once with the OpenGL canvas through the
// renderer library (the sample's shaders in its "res" pack).
//
// The peer is an SDL2 program drawing and presenting the same scene in the
// same run: the map picture, the 200 keyed sprites (RLE-accelerated) and the
// 12 text lines (each line rendered once by FreeType and kept), into an
// RGB565 surface shown through SDL's window surface (X shared memory), and
// again through an SDL streaming texture.
//
// The still screens: the login screen and the world screen with nothing
// moving, paced at 60 frames a second; their share of one core beside the
// same SDL2 program presenting an unchanging frame at 60 frames a second.
//
// Each run proves it drew: the frame's draws were rendered (the commands the
// last Render ran) and the window's own pixels (read from the X server)
// changed while the figures walked. Runs under the display in DISPLAY or a
// private Xvfb it starts itself (Mesa's software rasteriser does the GL
// work).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>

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
#include "game/shell_services.h"
#include "game/world/stuff.h"
#include "game/world/stuffobject.h"
#include "game/world/world_view.h"
#include "platform/process.h"
#include "platform/window.h"
#include "renderer/lumrend.h"
#include "tests/glbind/glscene.h"
#include "tools/zgp/zgp_writer.h"

// Last: its macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int W = 1024, H = 768;
constexpr int kFigures = 200, kLines = 12;
constexpr int kFigureW = 48, kFigureH = 64;
constexpr int kFontPixels = 14;  // the default font's size
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr uint16_t kKey = 0xF81F;

bench_support::private_xvfb g_xvfb;
platform::WindowHandle g_soft_window = nullptr, g_gl_window = nullptr;
bool g_gl = false;
bool g_still = false;  // the figures stand
std::unique_ptr<sprite::WSprite> g_figure;
Display* g_x = nullptr;  // our own look at the X server's pixels

// A figure: one sprite frame at its map position.
class figure : public game::world::stuffobject {
public:
    void draw(gfx::WCanvas* c) override {
        const game::world::point o = game::world::get_view_origin();
        c->SetDrawPos(x - o.x, y - o.y);
        c->Draw(g_figure.get(), 1);
    }
    void update() override {
        if (g_still) return;
        x += dx;
        if (x < 0 || x > 1450) dx = -dx;
    }
    int dx = 1;
};

// The figure's pixels: an ellipse of palette colours in a keyed frame.
bool figure_pixel(int x, int y, uint8_t* index) {
    const int dx = x - kFigureW / 2, dy = y - kFigureH / 2;
    if (dx * dx * 4 + dy * dy * 2 >= 2200) return false;
    *index = uint8_t(x * 5 + y);
    return true;
}
uint16_t palette(int i) { return uint16_t(i * 0x0101 + 0x0841); }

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
    s.header.width = kFigureW, s.header.height = kFigureH, s.header.banks = 1;
    for (int i = 0; i < 256; ++i) s.palette[size_t(i)] = palette(i);
    zgpw::GzFrame f;
    f.present = true, f.w = kFigureW, f.h = kFigureH;
    for (int y = 0; y < kFigureH; ++y)
        for (int x = 0; x < kFigureW; ++x) {
            zgpw::Pixel p;
            uint8_t index = 0;
            if (figure_pixel(x, y, &index)) p = zgpw::Pixel{1, 0, index, 0};
            f.pixels.push_back(p);
        }
    s.frames.push_back(f);
    const auto bytes = zgpw::write_gz(s);
    g_figure = std::make_unique<sprite::WSprite>();
    g_figure->LoadMemory("char/figure.zgp", bytes.data(), bytes.size());
}

std::string line_text(int i) {
    char text[96];
    std::snprintf(text, sizeof text, "[Team] Player%03d: a line of chat text over the world map", i);
    return text;
}
int figure_x(int i) { return (i * 97) % 1400; }
int figure_y(int i) { return (i * 53) % 1000; }

// The world screen on the current canvas.
void build_screen() {
    set_game_mode(2);
    game::map::g_map->load(1001);
    game::map::g_map->follow = false;
    for (int i = 0; i < kFigures; ++i) {
        auto* f = static_cast<figure*>(gamengine::world::g_Group->add(new figure, 0, argument("")));
        f->x = figure_x(i), f->y = figure_y(i);
        f->w = kFigureW, f->h = kFigureH;
        f->dx = i % 2 ? 1 : -1;
    }
    for (int i = 0; i < kLines; ++i) {
        auto* l = new gamengine::gui::label(line_text(i).c_str(), 0xFFFF, gfx::default_font_id());
        l->_x = 8, l->_y = 500 + i * 18;
        gamengine::gui::attach_child(gamengine::gui::game_root(), l);
    }
}

// An X window's pixels as the X server has them.
std::vector<uint32_t> x_pixels(unsigned long id) {
    std::vector<uint32_t> out;
    if (!g_x || !id) return out;
    XImage* img = XGetImage(g_x, ::Window(id), 0, 0, W, H, AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) out.push_back(uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
}
std::vector<uint32_t> window_pixels(platform::WindowHandle win) {
    return win ? x_pixels(platform::native_window_id(win)) : std::vector<uint32_t>{};
}

// The proof that frames were drawn and shown: the share of the window's
// pixels that changed between two looks (percent), and how many colours the
// later one has (a black or blank window has one).
struct Shown {
    double changed = 0;
    size_t colours = 0;
};
Shown compare_shown(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after) {
    Shown s;
    if (before.size() != after.size() || after.empty()) return s;
    size_t changed = 0;
    std::set<uint32_t> colours;
    for (size_t i = 0; i < after.size(); ++i) {
        changed += before[i] != after[i];
        if (colours.size() < 1000) colours.insert(after[i]);
    }
    s.changed = 100.0 * double(changed) / double(after.size());
    s.colours = colours.size();
    return s;
}

// The share of one core (percent) of each repetition of a still screen, by
// benchmark name; the median is printed beside the peer's.
std::map<std::string, std::vector<double>> g_core_share;
void note_core_share(benchmark::State& state, const char* name, double cpu, double wall) {
    const double share = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["core%"] = share;
    g_core_share[name].push_back(share);
}
double median_share(const char* name) {
    auto v = g_core_share[name];
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double process_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void use_canvas(bool opengl) {
    if (g_Canvas && g_Canvas->rendering()) gfx::PresentCanvas(g_Canvas, nullptr, true);
    delete g_Canvas;
    g_Canvas = nullptr;
    g_OpenGLCanvas = opengl ? 1 : 0;
    init_canvas();
    g_App->m_hWnd = opengl ? g_gl_window : g_soft_window;
}

void run_frames(benchmark::State& state, bool opengl) {
    if (opengl && !g_gl) {
        state.SkipWithError("no GL device");
        return;
    }
    use_canvas(opengl);
    g_still = false;
    set_game_mode(2);
    set_fps(0);  // pacing off: as fast as the frame goes
    for (int i = 0; i < 30; ++i) g_App->Idle();  // blocks streamed, textures made
    const std::vector<uint32_t> before = window_pixels(g_App->m_hWnd);
    for (auto _ : state) g_App->Idle();
    const Shown shown = compare_shown(before, window_pixels(g_App->m_hWnd));
    const int draws = g_Canvas->last_run();
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["draws"] = draws;
    state.counters["changed%"] = shown.changed;
    if (draws < kLines || shown.changed <= 0 || shown.colours < 16)
        state.SkipWithError("the frames were not drawn or not shown");
}

void WorldScreen_Software(benchmark::State& state) { run_frames(state, false); }
void WorldScreen_OpenGL(benchmark::State& state) { run_frames(state, true); }

// ---- the SDL2 peer ----

struct Peer {
    SDL_Window* window = nullptr;      // shown through its window surface
    SDL_Window* tex_window = nullptr;  // shown through a streaming texture
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    SDL_Surface* back = nullptr;     // the frame, RGB565
    SDL_Surface* map = nullptr;      // the map picture
    SDL_Surface* sprite = nullptr;   // keyed 48 x 64
    std::vector<SDL_Surface*> lines; // ARGB, drawn with blending
    int fx[kFigures] = {}, dxs[kFigures] = {};
    int origin_x = 0, origin_y = 0;
};
Peer g_peer;

SDL_Surface* text_surface(FT_Face face, const std::string& text) {
    int width = 0;
    for (char ch : text) {
        if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(ch)), FT_LOAD_DEFAULT) != 0) continue;
        width += int(face->glyph->advance.x >> 6);
    }
    const int h = kFontPixels + 6;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, std::max(width, 1), h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return nullptr;
    SDL_FillRect(s, nullptr, 0x00FFFFFF);
    int pen = 0;
    const int baseline = kFontPixels;
    for (char ch : text) {
        if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(ch)), FT_LOAD_RENDER) != 0) continue;
        const FT_Bitmap& b = face->glyph->bitmap;
        for (unsigned r = 0; r < b.rows; ++r)
            for (unsigned c = 0; c < b.width; ++c) {
                const int x = pen + face->glyph->bitmap_left + int(c), y = baseline - face->glyph->bitmap_top + int(r);
                if (x < 0 || y < 0 || x >= s->w || y >= s->h) continue;
                const uint32_t a = b.buffer[size_t(r) * size_t(b.pitch) + c];
                static_cast<uint32_t*>(s->pixels)[size_t(y) * size_t(s->pitch / 4) + size_t(x)] = a << 24 | 0xFFFFFF;
            }
        pen += int(face->glyph->advance.x >> 6);
    }
    SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
    return s;
}

bool make_peer() {
    Peer& p = g_peer;
    // The window surface by X shared memory, not by a GL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    p.window = SDL_CreateWindow("SDL2 peer, window surface", 2 * (W + 16), 0, W, H, SDL_WINDOW_SHOWN);
    p.tex_window = SDL_CreateWindow("SDL2 peer, texture", 3 * (W + 16), 0, W, H, SDL_WINDOW_SHOWN);
    if (!p.window || !p.tex_window) return false;
    p.back = SDL_CreateRGBSurfaceWithFormat(0, W, H, 16, SDL_PIXELFORMAT_RGB565);
    p.map = SDL_CreateRGBSurfaceWithFormat(0, W, H, 16, SDL_PIXELFORMAT_RGB565);
    p.sprite = SDL_CreateRGBSurfaceWithFormat(0, kFigureW, kFigureH, 16, SDL_PIXELFORMAT_RGB565);
    if (!p.back || !p.map || !p.sprite) return false;
    // The map picture: the software canvas's own first frame without the
    // figures and the text would need our code; a picture of the same size
    // with the same kind of detail stands in.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            static_cast<uint16_t*>(p.map->pixels)[size_t(y) * size_t(p.map->pitch / 2) + size_t(x)] =
                uint16_t(((x / 8) & 31) << 11 | ((y / 4 + x / 16) & 63) << 5 | ((x + y) & 31));
    for (int y = 0; y < kFigureH; ++y)
        for (int x = 0; x < kFigureW; ++x) {
            uint8_t index = 0;
            static_cast<uint16_t*>(p.sprite->pixels)[size_t(y) * size_t(p.sprite->pitch / 2) + size_t(x)] =
                figure_pixel(x, y, &index) ? palette(index) : kKey;
        }
    SDL_SetColorKey(p.sprite, SDL_TRUE, kKey);
    SDL_SetSurfaceRLE(p.sprite, 1);
    FT_Library ft = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&ft) != 0 || FT_New_Face(ft, kDejaVu, 0, &face) != 0) return false;
    FT_Set_Pixel_Sizes(face, 0, kFontPixels);
    for (int i = 0; i < kLines; ++i) p.lines.push_back(text_surface(face, line_text(i)));
    FT_Done_Face(face);
    FT_Done_FreeType(ft);
    for (int i = 0; i < kFigures; ++i) p.fx[i] = figure_x(i), p.dxs[i] = i % 2 ? 1 : -1;
    const game::world::point o = game::world::get_view_origin();
    p.origin_x = o.x, p.origin_y = o.y;
    return true;
}

void free_peer() {
    Peer& p = g_peer;
    for (SDL_Surface* s : p.lines) SDL_FreeSurface(s);
    p.lines.clear();
    SDL_FreeSurface(p.sprite);
    SDL_FreeSurface(p.map);
    SDL_FreeSurface(p.back);
    if (p.texture) SDL_DestroyTexture(p.texture);
    if (p.renderer) SDL_DestroyRenderer(p.renderer);
    if (p.tex_window) SDL_DestroyWindow(p.tex_window);
    if (p.window) SDL_DestroyWindow(p.window);
    p = Peer{};
}

// One frame of the scene into the back surface: the map, the figures from
// the back (the larger y in front, as ours sorts them), the text on top.
void peer_draw(bool move) {
    Peer& p = g_peer;
    SDL_BlitSurface(p.map, nullptr, p.back, nullptr);
    for (int i = 0; i < kFigures; ++i) {
        if (move) {
            p.fx[i] += p.dxs[i];
            if (p.fx[i] < 0 || p.fx[i] > 1450) p.dxs[i] = -p.dxs[i];
        }
    }
    // Figures sorted once by y (their order never changes: only x moves).
    static std::vector<int> order;
    if (order.empty()) {
        for (int i = 0; i < kFigures; ++i) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [](int a, int b) { return figure_y(a) < figure_y(b); });
    }
    for (int i : order) {
        SDL_Rect r{p.fx[i] - p.origin_x, figure_y(i) - p.origin_y, kFigureW, kFigureH};
        SDL_BlitSurface(p.sprite, nullptr, p.back, &r);
    }
    for (int i = 0; i < kLines; ++i) {
        SDL_Rect r{8, 500 + i * 18, 0, 0};
        SDL_BlitSurface(p.lines[size_t(i)], nullptr, p.back, &r);
    }
}

bool peer_present_surface() {
    SDL_Surface* ws = SDL_GetWindowSurface(g_peer.window);
    if (!ws) return false;
    SDL_BlitSurface(g_peer.back, nullptr, ws, nullptr);
    return SDL_UpdateWindowSurface(g_peer.window) == 0;
}

bool peer_present_texture() {
    Peer& p = g_peer;
    if (!p.renderer) {
        p.renderer = SDL_CreateRenderer(p.tex_window, -1, 0);
        if (!p.renderer) return false;
        p.texture = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, W, H);
        if (!p.texture) return false;
    }
    SDL_UpdateTexture(p.texture, nullptr, p.back->pixels, p.back->pitch);
    SDL_RenderCopy(p.renderer, p.texture, nullptr, nullptr);
    SDL_RenderPresent(p.renderer);
    return true;
}

void peer_frames(benchmark::State& state, bool texture) {
    SDL_Window* win = texture ? g_peer.tex_window : g_peer.window;
    if (!win) {
        state.SkipWithError("no peer window");
        return;
    }
    auto present = texture ? peer_present_texture : peer_present_surface;
    peer_draw(true);
    if (!present()) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    for (int i = 0; i < 30; ++i) peer_draw(true), present();
    const unsigned long id = [&] {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        return SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.window : 0ul;
    }();
    auto look = [&] { return x_pixels(id); };
    const std::vector<uint32_t> before = look();
    for (auto _ : state) {
        peer_draw(true);
        present();
    }
    const Shown shown = compare_shown(before, look());
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["changed%"] = shown.changed;
    if (shown.changed <= 0 || shown.colours < 16) state.SkipWithError("the peer's frames were not shown");
}

void Peer_SDL2_WindowSurface(benchmark::State& state) { peer_frames(state, false); }
void Peer_SDL2_Texture(benchmark::State& state) { peer_frames(state, true); }

// ---- still screens at 60 frames a second ----

void idle_frames(benchmark::State& state, const char* name, int mode) {
    use_canvas(false);
    g_still = true;
    set_game_mode(mode);
    set_fps(60);
    for (int i = 0; i < 10; ++i) g_App->Idle();
    const double cpu0 = process_seconds(), wall0 = wall_seconds();
    for (auto _ : state) g_App->Idle();
    const double cpu = process_seconds() - cpu0, wall = wall_seconds() - wall0;
    note_core_share(state, name, cpu, wall);
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    set_fps(0);
    g_still = false;
}

void StillLogin_60fps(benchmark::State& state) { idle_frames(state, "StillLogin_60fps", 1); }
void StillWorld_60fps(benchmark::State& state) { idle_frames(state, "StillWorld_60fps", 2); }

// The peer presents its unchanging frame every 1/60 s and sleeps until the
// next one.
void Peer_SDL2_Still_60fps(benchmark::State& state) {
    if (!g_peer.window) {
        state.SkipWithError("no peer window");
        return;
    }
    peer_draw(false);
    const double period = 1.0 / 60.0;
    double next = wall_seconds();
    const double cpu0 = process_seconds(), wall0 = wall_seconds();
    for (auto _ : state) {
        peer_present_surface();
        next += period;
        const double wait = next - wall_seconds();
        if (wait > 0) SDL_Delay(Uint32(wait * 1000));
    }
    const double cpu = process_seconds() - cpu0, wall = wall_seconds() - wall0;
    note_core_share(state, "Peer_SDL2_Still_60fps", cpu, wall);
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// The budget: one frame every 1/60 s.
void FrameBudget_60fps(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1.0 / 60.0);
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// OpenGL first: the texture peer's SDL renderer makes its own GL context
// current on this thread, and the renderer library (which does not make its
// own current again) would draw into it.
BENCHMARK(WorldScreen_OpenGL)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WorldScreen_Software)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Peer_SDL2_WindowSurface)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StillLogin_60fps)->Repetitions(5)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StillWorld_60fps)->Repetitions(5)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Peer_SDL2_Still_60fps)->Repetitions(5)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Peer_SDL2_Texture)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FrameBudget_60fps)->Repetitions(5)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// The scratch program folder goes whatever way main ends.
struct ScratchFolder {
    std::filesystem::path dir;
    std::string old;
    ~ScratchFolder() {
        if (!old.empty()) platform::set_current_dir(old);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

bool has_res_pack(const std::filesystem::path& data) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data, ec))
        if (e.path().stem() == "res") return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("LP_NUM_THREADS", "0", 0);
    setenv("VELL_HEADLESS", "1", 0);
    namespace fs = std::filesystem;
    ScratchFolder scratch;
    scratch.dir = fs::temp_directory_path() / ("vell_world_bench_" + std::to_string(getpid()));
    fs::create_directories(scratch.dir / "log");
    scratch.old = platform::current_dir();
    platform::set_current_dir(scratch.dir.string());
    const std::string pack = std::string("/usr/bin/python3 ") + VELL_SOURCE_DIR +
                             "/tools/pack/pack_sample.py --vellpack " + VELL_VELLPACK + " --mapmake " + VELL_MAPMAKE +
                             " --out " + (scratch.dir / "data").string() + " --sample " + VELL_SOURCE_DIR +
                             "/sample >/dev/null";
    if (std::system(pack.c_str()) != 0) {
        std::fprintf(stderr, "the sample could not be packed\n");
        return 1;
    }
    // The renderer's shaders, when the sample's packs do not bring them.
    if (!has_res_pack(scratch.dir / "data")) glscene::write_shader_pack(scratch.dir, VELL_SAMPLE_SHADERS);
    gfx::set_font_file_reader(font_reader);
    make_figure();
    if (!g_xvfb.start("4224x800x24") || !platform::window_system_init()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    g_x = XOpenDisplay(nullptr);
    // As the program does before its start: the OS layer finds the canvas
    // to present through these.
    game::install_shell_services();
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
    g_gl_window = platform::create_window("world screen, OpenGL", W + 16, 0, W, H);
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
    if (!make_peer()) std::fprintf(stderr, "the SDL2 peer could not be made: %s\n", SDL_GetError());
    bench_support::RunValues rates("frames/s");
    const int rc = bench_support::run_main(argc, argv, rates, [&] {
        bench_support::print_rate_table(
            rates,
            {{"WorldScreen_Software/repeats:5/real_time", "Peer_SDL2_WindowSurface/repeats:5/real_time"},
             {"WorldScreen_Software/repeats:5/real_time", "Peer_SDL2_Texture/repeats:5/real_time"},
             {"WorldScreen_Software/repeats:5/real_time", "FrameBudget_60fps/iterations:60/repeats:5/manual_time"},
             {"WorldScreen_OpenGL/repeats:5/real_time", "Peer_SDL2_Texture/repeats:5/real_time"},
             {"WorldScreen_OpenGL/repeats:5/real_time", "FrameBudget_60fps/iterations:60/repeats:5/manual_time"}},
            {40, 54, 10, 1, "frames/s"});
        // Still screens: the share of one core, lower is better.
        const double peer = median_share("Peer_SDL2_Still_60fps");
        std::printf("\n%-40s %-30s %8s %8s %7s\n", "ours (still, 60 fps)", "reference", "core%", "ref", "ratio");
        for (const char* ours : {"StillLogin_60fps", "StillWorld_60fps"}) {
            const double v = median_share(ours);
            if (v < 0 || peer <= 0) continue;
            std::printf("%-40s %-30s %8.2f %8.2f %6.2fx\n", ours, "Peer_SDL2_Still_60fps", v, peer, v / peer);
        }
    });
    free_peer();
    app.m_hWnd = nullptr;
    game_beforeexit();
    game_close(true);
    if (g_gl) gl_destory();
    gfx::set_renderer_calls(nullptr);
    g_App = nullptr;
    if (g_soft_window) platform::destroy_window(g_soft_window);
    if (g_gl_window) platform::destroy_window(g_gl_window);
    if (g_x) XCloseDisplay(g_x);
    g_figure.reset();
    g_xvfb.stop();
    return rc;
}
