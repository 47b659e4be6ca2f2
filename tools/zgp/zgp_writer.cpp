// zgp writers (see zgp_writer.h).
#include "tools/zgp/zgp_writer.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace zgpw {

namespace {

// Keeps the low 16 bits, low byte first. Negative values cast by the callers come out as two's
// complement, so -1 is FF FF.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// Both sprite formats share this header and differ in the second letter. It takes 22 bytes plus
// one per delay, so what follows has no fixed offset.
void put_head(std::vector<uint8_t>& v, char c2, const Header& h) {
    v.push_back('G');
    v.push_back(uint8_t(c2));
    put16(v, 0);
    put16(v, 16);
    put16(v, h.directions);
    put16(v, h.frames);
    put16(v, uint16_t(h.width));
    put16(v, uint16_t(h.height));
    put16(v, uint16_t(h.key_x));
    put16(v, uint16_t(h.key_y));
    v.push_back(h.banks);
    v.push_back(h.mirror);
    put16(v, uint16_t(h.delays.size()));
    for (int8_t d : h.delays) v.push_back(uint8_t(d));
}

}  // namespace

// Codes a row as runs. The low two bits of a control byte give the type (0 skip, 1 solid, 2 alpha,
// 3 literal) and the upper six the length, hence the limit of 63.
std::vector<uint8_t> encode_line(const Pixel* row, int w) {
    std::vector<uint8_t> out;
    // Pixels after the last one of non-zero kind are not coded as a skip; the end byte stands for
    // them.
    int last = -1;
    for (int i = 0; i < w; ++i)
        if (row[i].kind != 0) last = i;
    int x = 0;
    while (x <= last) {
        const Pixel& p = row[x];
        int n = 1;
        if (p.kind == 0) {
            while (x + n <= last && n < 63 && row[x + n].kind == 0) ++n;
            // n is at least 1, so a skip can't be mistaken for the zero end byte.
            out.push_back(uint8_t(n << 2));
        } else if (p.kind == 2) {
            while (x + n <= last && n < 63 && row[x + n] == p) ++n;
            out.push_back(uint8_t((n << 2) | 2));
            // Bank in the top three bits, alpha in the low five: bank 3 with alpha 17 gives 0x71.
            out.push_back(uint8_t((p.bank << 5) | (p.alpha & 31)));
            out.push_back(p.index);
        } else {
            while (x + n <= last && n < 63 && row[x + n] == p) ++n;
            // A solid run costs three bytes at any length, a literal two plus one per pixel, so
            // runs pay off from three pixels on.
            if (n >= 3) {
                out.push_back(uint8_t((n << 2) | 1));
                out.push_back(p.bank);
                out.push_back(p.index);
            } else {
                // A literal of one bank, up to the next solid run of three.
                n = 0;
                // Counts again from zero; pixels here must be of kind 1 for x to advance. Indexes
                // 5 6 7 7 7 in one bank become a literal of two (control 0x0B), then a solid run
                // of three (0x0D).
                while (x + n <= last && n < 63 && row[x + n].kind == 1 && row[x + n].bank == p.bank) {
                    const Pixel& q = row[x + n];
                    if (x + n + 2 <= last && row[x + n + 1] == q && row[x + n + 2] == q && n > 0) break;
                    ++n;
                }
                out.push_back(uint8_t((n << 2) | 3));
                out.push_back(p.bank);
                for (int i = 0; i < n; ++i) out.push_back(row[x + i].index);
            }
        }
        x += n;
    }
    // A row coded up to its full width gets no end byte. The test for zero width gives even an
    // empty row one byte.
    if (last + 1 < w || w == 0) out.push_back(0);
    return out;
}

std::vector<uint8_t> encode_blob(const GzFrame& f, bool repeat_lines) {
    std::vector<uint8_t> b;
    put32(b, uint32_t(f.x));
    put32(b, uint32_t(f.y));
    put32(b, uint32_t(f.w));
    put32(b, uint32_t(f.h));
    // Line offsets count from the start of the blob, not of the file. With two lines the first one
    // starts at 16 + 8 = 24.
    const size_t table = b.size();
    b.resize(b.size() + 4 * size_t(f.h));
    // Starts true because row 0 has no row above to compare with. It is set again after each
    // marker, so markers never follow one another: four equal rows become full, marker, full,
    // marker.
    bool prev_repeat = true;
    for (int j = 0; j < f.h; ++j) {
        set32(b, table + 4 * size_t(j), uint32_t(b.size()));
        // Ready-made lines replace the pixels entirely, and there must be one for each of the h
        // rows.
        if (!f.raw_lines.empty()) {
            const auto& l = f.raw_lines[size_t(j)];
            b.insert(b.end(), l.begin(), l.end());
            continue;
        }
        const Pixel* row = f.pixels.data() + size_t(j) * size_t(f.w);
        if (repeat_lines && !prev_repeat && std::equal(row, row + f.w, row - f.w)) {
            // FF is also the control byte of a 63-pixel literal; the second FF, where the bank
            // would stand, tells them apart as long as no bank is 255.
            b.push_back(0xFF);
            b.push_back(0xFF);
            prev_repeat = true;
            continue;
        }
        prev_repeat = false;
        const std::vector<uint8_t> l = encode_line(row, f.w);
        b.insert(b.end(), l.begin(), l.end());
    }
    return b;
}

std::vector<uint8_t> write_gz(const GzSprite& s) {
    std::vector<uint8_t> v;
    put_head(v, 'Z', s.header);
    for (uint16_t c : s.palette) put16(v, c);
    const size_t count = s.frames.size();
    const size_t table = v.size();
    v.resize(v.size() + 4 * count);
    for (size_t i = 0; i < count; ++i) {
        if (!s.frames[i].present) continue;
        // Counted from the start of the table. With three frames the first one present gets 12, so
        // the 0 left for an absent frame can't be a real offset.
        set32(v, table + 4 * i, uint32_t(v.size() - table));
        const std::vector<uint8_t> blob = encode_blob(s.frames[i], s.repeat_lines);
        v.insert(v.end(), blob.begin(), blob.end());
    }
    return v;
}

std::vector<uint8_t> write_side(const GzSprite& s) {
    std::vector<uint8_t> v;
    put16(v, 1);
    put32(v, 0);
    for (const GzFrame& f : s.frames) {
        // Absent frames leave no trace here, not even a zero count, so records match up with the
        // present frames in order.
        if (!f.present) continue;
        put16(v, uint16_t(f.side.size()));
        for (const Side& r : f.side) {
            put16(v, uint16_t(r.x));
            put16(v, uint16_t(r.y));
            v.push_back(r.index1);
            v.push_back(r.index2);
            // Bank in the low three bits, weight above it: bank 2 with weight 9 gives 0x4A.
            v.push_back(uint8_t((r.bank1 & 7) | (r.weight << 3)));
            v.push_back(uint8_t(r.bank2 & 7));
        }
    }
    return v;
}

bool encode_png(const uint32_t* rgba, int w, int h, std::vector<uint8_t>* out) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    // libpng's simplified API needs the struct zeroed and the version set before any call.
    img.version = PNG_IMAGE_VERSION;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    // Red sits in the lowest byte of each word; shifting it out first gives R, G, B, A order on
    // any host.
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
        for (int c = 0; c < 4; ++c) px[4 * i + size_t(c)] = uint8_t(rgba[i] >> (8 * c));
    png_alloc_size_t size = 0;
    // With no buffer this call only works out the size; the second call writes the picture.
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr)) return false;
    out->resize(size);
    return png_image_write_to_memory(&img, out->data(), &size, 0, px.data(), 0, nullptr) != 0;
}

std::vector<uint8_t> write_gp(const GpSprite& s) {
    std::vector<uint8_t> v;
    put_head(v, 'P', s.header);
    // Pictures are gathered apart because they follow all the 28-byte frame records, whose offsets
    // count from the start of the picture area.
    std::vector<uint8_t> pics;
    for (const GpFrame& f : s.frames) {
        std::vector<uint8_t> png;
        // A frame that is absent or fails to encode keeps its record, with flag and length 0, so
        // frame indexes stay aligned.
        const bool ok = f.present && encode_png(f.rgba.data(), f.w, f.h, &png);
        put32(v, uint32_t(f.w));
        put32(v, uint32_t(f.h));
        put32(v, uint32_t(f.x));
        put32(v, uint32_t(f.y));
        put32(v, uint32_t(pics.size()));
        put32(v, ok ? 1 : 0);
        put32(v, ok ? uint32_t(png.size()) : 0);
        pics.insert(pics.end(), png.begin(), png.end());
    }
    v.insert(v.end(), pics.begin(), pics.end());
    return v;
}

}  // namespace zgpw

namespace zgpw {

std::vector<uint8_t> write_pp(const std::vector<std::vector<PpVariant>>& parts, bool new_format) {
    std::vector<uint8_t> out;
    const auto w16 = [&](int v) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t((v >> 8) & 0xFF));
    };
    // The two formats differ only in this leading word; the old one begins directly with the part
    // count.
    if (new_format) w16(10000);
    w16(int(parts.size()));
    for (const auto& part : parts) {
        w16(int(part.size()));
        for (const PpVariant& v : part)
            for (int16_t f : {v.hue, v.saturation, v.brightness, v.tint_r, v.tint_g, v.tint_b, v.mode_r, v.mode_g, v.mode_b})
                w16(f);
    }
    return out;
}

}  // namespace zgpw
