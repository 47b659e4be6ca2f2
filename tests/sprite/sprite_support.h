#pragma once
// Shared helpers of the sprite tests: generated frames, a slow reference
// decoder of coded lines that knows nothing of the engine's walker, and
// reference pixel arithmetic for every sprite style.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/sprite/wsprite.h"
#include "tests/gfx/gfx_support.h"
#include "tools/zgp/zgp_writer.h"

namespace sprite_test {

using zgpw::Pixel;

// Decodes one coded line byte by byte into w pixels.
inline std::vector<Pixel> ref_line(const uint8_t* p, int w) {
    std::vector<Pixel> out(size_t(std::max(w, 0)));
    int x = 0;
    while (x < w) {
        const int op = *p++;
        if (op == 0) break;
        const int n = op / 4, kind = op % 4;
        for (int i = 0; i < n; ++i) {
            Pixel q;
            if (kind == 1) q = Pixel{1, p[0], p[1], 0};
            if (kind == 2) q = Pixel{2, uint8_t(p[0] / 32), p[1], uint8_t(p[0] % 32)};
            if (kind == 3) q = Pixel{1, p[0], p[1 + i], 0};
            if (x + i < w) out[size_t(x + i)] = q;
        }
        p += kind == 0 ? 0 : kind == 3 ? 1 + n : 2;
        x += n;
    }
    return out;
}

inline bool ref_repeat(const uint8_t* p) { return p[0] == 0xFF && p[1] == 0xFF; }

// All pixels of a coded frame, repeat lines resolved.
inline std::vector<Pixel> ref_frame(const sprite::SpriteFrameData& f) {
    std::vector<Pixel> out;
    for (int j = 0; j < f.h; ++j) {
        const uint8_t* l = f.lines[j];
        if (ref_repeat(l)) l = f.lines[j - 1];
        const auto row = ref_line(l, f.w);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// A generated frame with literals, solid runs, blended runs, transparent
// gaps and repeated rows.
inline zgpw::GzFrame random_frame(std::mt19937& rng, int w, int h, int banks) {
    zgpw::GzFrame f;
    f.present = true;
    f.w = w;
    f.h = h;
    f.x = int(rng() % 20);
    f.y = int(rng() % 20);
    f.pixels.resize(size_t(w) * size_t(h));
    for (int j = 0; j < h; ++j) {
        Pixel* row = f.pixels.data() + size_t(j) * size_t(w);
        if (j > 0 && rng() % 5 == 0) {
            std::copy(row - w, row, row);
            continue;
        }
        int x = 0;
        while (x < w) {
            const int n = 1 + int(rng() % 80);
            const int kind = int(rng() % 4);
            Pixel p{uint8_t(kind == 3 ? 1 : kind), uint8_t(rng() % banks), uint8_t(rng()), uint8_t(rng() % 32)};
            if (p.kind != 2) p.alpha = 0;
            if (p.kind == 0) p = Pixel{};
            for (int i = 0; i < n && x < w; ++i, ++x) {
                row[x] = p;
                if (kind == 3) row[x].index = uint8_t(rng());  // literal
            }
        }
    }
    return f;
}

inline std::array<uint16_t, 256> random_palette(std::mt19937& rng) {
    std::array<uint16_t, 256> p{};
    for (auto& c : p) c = uint16_t(rng());
    return p;
}

// The channel mix with truncation toward zero.
inline uint16_t ref_mix(uint16_t d, uint16_t s, int k) {
    auto ch = [&](int shift, int mask) {
        const int dc = (d >> shift) & mask, sc = (s >> shift) & mask;
        const int diff = (sc - dc) * k;
        const int q = diff >= 0 ? diff / 32 : -((-diff) / 32);
        return (dc + q) << shift;
    };
    return uint16_t(ch(11, 31) | ch(5, 63) | ch(0, 31));
}

inline uint16_t ref_blend32(uint16_t d, uint16_t s, int a) {
    const uint32_t P = 0x07E0F81Fu;
    const uint32_t ps = (uint32_t(s) | (uint32_t(s) << 16)) & P, pd = (uint32_t(d) | (uint32_t(d) << 16)) & P;
    const uint32_t r = (ps + (((pd - ps) * uint32_t(31 - a)) >> 5)) & P;
    return uint16_t((r | (r >> 16)) & 0xFFFF);
}

}  // namespace sprite_test
