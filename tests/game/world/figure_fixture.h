#pragma once
// Shared pieces of the figure tests and benchmarks: zgp sprites and palette
// projects made by the project's writer into an in-memory file set, and a
// software canvas rendered and read back.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/gfx/gxcanvas.h"
#include "tools/zgp/zgp_writer.h"

namespace figure_test {

// A square frame set: dirs x frames frames of 2*half x 2*half pixels whose
// key point is the centre. Every pixel of frame (d, f) has palette index
// 1 + 8 * d + f; with left_only only the left half of each row is opaque.
// Directions in absent are not written (the mirror flag makes the loader
// fill them from their partners).
struct gz_spec {
    int dirs = 8, frames = 2, half = 4;
    int banks = 1;
    bool left_only = false;
    bool mirror = false;
    std::vector<int> absent;
    std::vector<std::int8_t> delays;
    std::uint16_t colour = 0;  // non-zero: every palette entry this colour
};

inline std::uint16_t palette_colour(int index) { return std::uint16_t(index * 255 + 7); }

// A w x h single-frame sprite with key (kx, ky), every pixel opaque with
// palette index index_at(x, y).
template <class IndexAt>
std::vector<std::uint8_t> one_frame_gz(int w, int h, int kx, int ky, IndexAt index_at) {
    zgpw::GzSprite z;
    z.header.width = std::int16_t(w), z.header.height = std::int16_t(h);
    z.header.key_x = std::int16_t(kx), z.header.key_y = std::int16_t(ky);
    z.header.delays = {1};
    for (int i = 0; i < 256; ++i) z.palette[size_t(i)] = palette_colour(i);
    zgpw::GzFrame f;
    f.present = true;
    f.x = kx, f.y = ky, f.w = w, f.h = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.pixels.push_back(zgpw::Pixel{1, 0, std::uint8_t(index_at(x, y)), 0});
    z.frames.push_back(f);
    return zgpw::write_gz(z);
}

// An 8 x 8 single frame, key (4, 4), of a pack with `banks` palette banks
// whose every pixel is palette index `index` of bank `bank`.
inline std::vector<std::uint8_t> banked_frame_gz(int banks, int bank, int index) {
    zgpw::GzSprite z;
    z.header.width = z.header.height = 8;
    z.header.key_x = z.header.key_y = 4;
    z.header.banks = std::uint8_t(banks);
    z.header.delays = {1};
    for (int i = 0; i < 256; ++i) z.palette[size_t(i)] = palette_colour(i);
    zgpw::GzFrame f;
    f.present = true;
    f.x = f.y = 4, f.w = f.h = 8;
    f.pixels.assign(64, zgpw::Pixel{1, std::uint8_t(bank), std::uint8_t(index), 0});
    z.frames.push_back(f);
    return zgpw::write_gz(z);
}

inline std::vector<std::uint8_t> gz_file(const gz_spec& s) {
    zgpw::GzSprite z;
    z.header.directions = std::uint16_t(s.dirs);
    z.header.frames = std::uint16_t(s.frames);
    z.header.width = std::int16_t(2 * s.half);
    z.header.height = std::int16_t(2 * s.half);
    z.header.key_x = std::int16_t(s.half);
    z.header.key_y = std::int16_t(s.half);
    z.header.banks = std::uint8_t(s.banks);
    z.header.mirror = s.mirror ? 1 : 0;
    z.header.delays = s.delays.empty() ? std::vector<std::int8_t>(size_t(s.frames), 1) : s.delays;
    for (int i = 0; i < 256; ++i) z.palette[size_t(i)] = s.colour ? s.colour : palette_colour(i);
    const int side = 2 * s.half;
    for (int d = 0; d < s.dirs; ++d) {
        bool skip = false;
        for (int a : s.absent) skip |= a == d;
        for (int f = 0; f < s.frames; ++f) {
            zgpw::GzFrame fr;
            fr.present = !skip;
            if (!skip) {
                fr.x = s.half, fr.y = s.half, fr.w = side, fr.h = side;
                fr.pixels.resize(size_t(side * side));
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x)
                        if (!s.left_only || x < s.half)
                            fr.pixels[size_t(y * side + x)] = zgpw::Pixel{1, 0, std::uint8_t(1 + 8 * d + f), 0};
            }
            z.frames.push_back(fr);
        }
    }
    return zgpw::write_gz(z);
}

// One part per bank, each with the given variants.
inline std::vector<std::uint8_t> pp_file(const std::vector<std::vector<zgpw::PpVariant>>& parts) {
    return zgpw::write_pp(parts);
}

struct files {
    static std::map<std::string, std::vector<std::uint8_t>>& all() {
        static std::map<std::string, std::vector<std::uint8_t>> m;
        return m;
    }
    static bool reader(const char* path, std::vector<std::uint8_t>* out) {
        const auto it = all().find(path);
        if (it == all().end()) return false;
        *out = it->second;
        return true;
    }
};

// A canvas with a frame open for drawing.
struct open_canvas {
    gfx::WCanvas canvas;
    open_canvas(int w, int h) : canvas(w, h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) canvas.Row(y)[x] = 0;
        canvas.BeginRender();
    }
    std::uint16_t at(int x, int y) const { return canvas.Row(y)[x]; }
    // The draw position goes back to the corner before the queue runs.
    void render() {
        canvas.SetDrawPos(0, 0);
        canvas.Render();
    }
};

}  // namespace figure_test
