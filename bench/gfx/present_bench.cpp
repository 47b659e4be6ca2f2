// The present step: a 1024 x 768 canvas shown in a window through the OS
// layer's present (Blit2DC: an RGB565 streaming texture updated, copied and
// presented), beside SDL2 used directly for the same three calls on a window
// and renderer made the same way. Needs a display (the test script's Xvfb
// or DISPLAY); without one both sides skip. Frames per second; ratio at the
// end.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <random>

#include "bench/support/ratio.h"
#include "engine/gfx/gxcanvas.h"
#include "platform/present.h"

namespace {

constexpr int kW = 1024, kH = 768;

void frames(benchmark::State& st) {
    st.counters["frames/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void fill(uint16_t* p, int pitch_pixels) {
    std::mt19937 rng(2);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) p[y * pitch_pixels + x] = uint16_t(rng());
}

void Present_Ours(benchmark::State& st) {
    if (!platform::display_available()) return st.SkipWithError("no display");
    platform::NativeWindow* win = platform::present_window_create("present bench", kW, kH);
    platform::PresentContext* dc = win ? platform::present_context_create(win) : nullptr;
    if (!dc) {
        if (win) platform::present_window_destroy(win);
        return st.SkipWithError("no window");
    }
    gfx::WCanvas canvas(kW, kH);
    fill(canvas.Row(0), canvas.bmp()->pitch / 2);
    for (auto _ : st) benchmark::DoNotOptimize(canvas.Blit2DC(dc, 0, 0));
    frames(st);
    platform::present_context_destroy(dc);
    platform::present_window_destroy(win);
}

void Present_SDL(benchmark::State& st) {
    if (!platform::display_available()) return st.SkipWithError("no display");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return st.SkipWithError("no video");
    SDL_Window* win = SDL_CreateWindow("present bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kW, kH, 0);
    SDL_Renderer* r = win ? SDL_CreateRenderer(win, -1, 0) : nullptr;
    if (win && !r) r = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    SDL_Texture* t = r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, kW, kH) : nullptr;
    if (!t) {
        if (r) SDL_DestroyRenderer(r);
        if (win) SDL_DestroyWindow(win);
        return st.SkipWithError("no renderer");
    }
    std::vector<uint16_t> pixels(size_t(kW) * kH);
    fill(pixels.data(), kW);
    for (auto _ : st) {
        SDL_UpdateTexture(t, nullptr, pixels.data(), kW * 2);
        SDL_RenderCopy(r, t, nullptr, nullptr);
        SDL_RenderPresent(r);
    }
    frames(st);
    SDL_DestroyTexture(t);
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(win);
}

BENCHMARK(Present_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Present_SDL)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rates("frames/s");
    return bench_support::run_main(argc, argv, rates, [&] {
        bench_support::print_rate_table(rates, {{"Present_Ours", "Present_SDL"}}, {14, 14, 10, 1, "frames/s"});
    });
}
