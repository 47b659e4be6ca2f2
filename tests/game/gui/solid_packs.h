#pragma once
// Sprite packs of solid frames for the widget tests, made by the zgp writer.
#include <cstdint>
#include <vector>

#include "tools/zgp/zgp_writer.h"

// A pack of `frames` solid w x h frames; frame i is palette index i + 1
// (colours[i]), key point (kx, ky).
inline std::vector<uint8_t> solid_pack(int frames, int w, int h, const std::vector<uint16_t>& colours, int kx = 0,
                                       int ky = 0) {
    zgpw::GzSprite s;
    s.header.frames = uint16_t(frames);
    s.header.width = int16_t(w);
    s.header.height = int16_t(h);
    s.header.key_x = int16_t(kx);
    s.header.key_y = int16_t(ky);
    s.header.delays.assign(size_t(frames), 1);
    for (size_t i = 0; i < colours.size(); ++i) s.palette[i + 1] = colours[i];
    for (int f = 0; f < frames; ++f) {
        zgpw::GzFrame fr;
        fr.present = true;
        fr.x = kx;
        fr.y = ky;
        fr.w = w;
        fr.h = h;
        zgpw::Pixel p;
        p.kind = 1;
        p.index = uint8_t(f + 1);
        fr.pixels.assign(size_t(w * h), p);
        s.frames.push_back(fr);
    }
    return zgpw::write_gz(s);
}
