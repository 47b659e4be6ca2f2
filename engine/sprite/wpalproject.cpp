/*
 * Recolours the 565 palette of a sprite set, one bank per part, using variants read from a palette
 * project file. Loading parses the parts and their variants and drops the earlier base colours, so
 * SetBase must follow each load to copy in the set's own banks. The palette makers then take one
 * variant index per part and run each colour of the bank through a tint blend and a colour matrix.
 * Results go to the caller's buffer and the base stays unchanged, so different variants can be
 * made from one load.
 */
#include "engine/sprite/wpalproject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/gfx/gxassert.h"
#include "engine/sprite/color_hls.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/sprite/wsprite.h"

namespace sprite {
namespace {

constexpr const char* kSource = "sprite/wpalproject.cpp";

// Assembles the low byte first and takes the sign from the high byte: 9C FF reads as -100.
int16_t rd_i16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }

using Mat = float[4][4];

// Colours are row vectors here, so in a product the left matrix acts first. The result is built in
// t, which lets out be one of the operands.
void mat_mul(const Mat a, const Mat b, Mat out) {
    Mat t;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float acc = 0.0f;
            for (int k = 0; k < 4; ++k) {
                const float prod = a[i][k] * b[k][j];
                acc = acc + prod;
            }
            t[i][j] = acc;
        }
    std::memcpy(out, t, sizeof t);
}

ColorMatrix g_shared_matrix;

}  // namespace

void BuildColorMatrix(int hue, int saturation, int brightness, ColorMatrix* out) {
    // Brightness scales all three channels.
    float f;
    // The two halves have different slopes: -50 gives 0.5 and -100 gives black, while 25 gives 2
    // and 100 gives 5.
    if (brightness < 0)
        f = float(brightness + 100) / 100.0f;
    else if (brightness == 0)
        f = 1.0f;
    else
        f = float(brightness) / 25.0f + 1.0f;
    const Mat p = {{f, 0, 0, 0}, {0, f, 0, 0}, {0, 0, f, 0}, {0, 0, 0, 1}};

    // Saturation moves each channel toward or away from the luminance.
    const float g = float(saturation + 100) / 100.0f;
    const float wr = 0.3086f, wg = 0.6094f, wb = 0.082f;
    // The three weights add up to 1, so greys keep their value at any saturation. At 0 the matrix
    // is the identity; at -100 ig is 1 and every channel becomes the same weighted sum, a grey.
    const float ig = 1.0f - g;
    const Mat s = {{wr * ig + g, wr * ig, wr * ig, 0},
                   {wg * ig, wg * ig + g, wg * ig, 0},
                   {wb * ig, wb * ig, wb * ig + g, 0},
                   {0, 0, 0, 1}};

    // Hue turns the colour about the grey axis.
    const float theta = float(-hue) / 360.0f * 2.0f * 3.14159265358979f;
    // The unit vector along (1, 1, 1) is the axis of the rotation, which leaves greys in place.
    // Hue is in degrees: 120 sends pure red to pure green.
    const float x = 1.0f / std::sqrt(3.0f), y = x, z = x;
    const float c = std::cos(theta), n = std::sin(theta), t = 1.0f - c;
    const Mat h = {{c + t * x * x, t * x * y - z * n, t * x * z + y * n, 0},
                   {t * x * y + z * n, c + t * y * y, t * y * z - x * n, 0},
                   {t * x * z - y * n, t * y * z + x * n, c + t * z * z, 0},
                   {0, 0, 0, 1}};

    Mat ps;
    // Brightness applies first, then saturation, then hue.
    mat_mul(p, s, ps);
    mat_mul(ps, h, out->m);
}

// The returned reference points to one shared matrix that the next call overwrites; copy it to
// keep two at once. TransformBank uses a local matrix instead.
const ColorMatrix& MakeColorMatrix(int hue, int saturation, int brightness) {
    BuildColorMatrix(hue, saturation, brightness, &g_shared_matrix);
    return g_shared_matrix;
}

uint16_t TransformColor565(uint16_t color, const ColorMatrix& matrix, uint16_t tint, uint16_t mode) {
    int r = color >> 11, g = (color >> 5) & 63, b = color & 31;
    const int tr = tint >> 11, tg = (tint >> 5) & 63, tb = tint & 31;
    // The green field of mode is tested before the red one, so dodge wins when both are set; a
    // mode with only blue bits falls through to multiply. A tint field is at most one below its
    // divisor base, so no division is by zero: red 10 with tint 16 gives 10 * 32 / 16 = 20.
    if (mode & 0x07E0) {
        // dodge
        r = std::min(r * 32 / (32 - tr), 31);
        g = std::min(g * 64 / (64 - tg), 63);
        b = std::min(b * 32 / (32 - tb), 31);
    } else if (mode & 0xF800) {
        // colour blend: the tint's hue and saturation with the colour's lightness
        const HLS hc = CColor_RGB_HLS::first().ToHLS(uint8_t(r << 3), uint8_t(g << 2), uint8_t(b << 3));
        const HLS ht = CColor_RGB_HLS::second().ToHLS(uint8_t(tr << 3), uint8_t(tg << 2), uint8_t(tb << 3));
        uint8_t r8, g8, b8;
        CColor_RGB_HLS::first().ToRGB(ht.h, hc.l, ht.s, &r8, &g8, &b8);
        r = r8 >> 3;
        g = g8 >> 2;
        b = b8 >> 3;
    } else {
        // multiply
        r = (r * tr) >> 5;
        // The shift divides by 32 or 64, not by the field's maximum, so even a full tint darkens
        // slightly: red 31 with tint 31 gives 961 >> 5 = 30.
        g = (g * tg) >> 6;
        b = (b * tb) >> 5;
    }
    // Widening to 8 bits repeats the low bits of the field, not its high ones: 31 becomes 255, but
    // 7 becomes 63.
    const float fr = float((r << 3) | (r & 7)) / 255.0f;
    const float fg = float((g << 2) | (g & 3)) / 255.0f;
    const float fb = float((b << 3) | (b & 7)) / 255.0f;
    const auto& m = matrix.m;
    float out[3];
    for (int j = 0; j < 3; ++j) {
        const float pr = fr * m[0][j], pg = fg * m[1][j], pb = fb * m[2][j];
        float v = pr + pg;
        v = v + pb;
        // Row 3 holds the offsets, which are zero in a matrix from BuildColorMatrix. The clamp
        // below keeps each channel within its bit field when packed.
        v = v + m[3][j];
        out[j] = std::clamp(v, 0.0f, 1.0f);
    }
    const int r8 = int(out[0] * 255.0f), g8 = int(out[1] * 255.0f), b8 = int(out[2] * 255.0f);
    return uint16_t(((r8 >> 3) << 11) | ((g8 >> 2) << 5) | (b8 >> 3));
}

void WPalProject::Clear() {
    parts_.clear();
    base_.clear();
}

// The old contents go first, so a failed load leaves the project empty, with only the name set.
bool WPalProject::Load(const char* path) {
    Clear();
    name_ = path ? path : "";
    std::vector<uint8_t> bytes;
    if (!path || !read_game_file(path, &bytes)) return false;
    return LoadMemory(path, bytes.data(), bytes.size());
}

bool WPalProject::LoadMemory(const char* name, const uint8_t* data, size_t size) {
    Clear();
    name_ = name ? name : "";
    size_t pos = 0;
    // Fails without moving when fewer than two bytes remain. As pos never passes size, the
    // subtraction cannot wrap.
    auto word = [&](int16_t* out) {
        if (size - pos < 2) return false;
        *out = rd_i16(data + pos);
        pos += 2;
        return true;
    };
    int16_t first;
    if (!data || !word(&first)) return false;
    // A first word above 9999, read as unsigned, marks the newer format and the count follows it;
    // otherwise that word is itself the count.
    const bool new_format = uint16_t(first) > 9999;
    int16_t count = first;
    if (new_format && !word(&count)) return false;
    if (count < 0 || count > kMaxPalParts) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "%d", int(count));
        gfx::assert_report("part_num<=MAX_PAL_PART", kSource, 270, msg, "0");
        return false;
    }
    std::vector<PalPart> parts(static_cast<size_t>(count));
    for (auto& part : parts) {
        if (!word(&part.num)) return false;
        if (part.num < 0 || part.num > MAX_PAL_NUM) {
            char msg[32];
            std::snprintf(msg, sizeof msg, "%d", int(part.num));
            gfx::assert_report("pal_ptr->num<=MAX_PAL_NUM", kSource, 281, msg, "0");
            return false;
        }
        // Checked by division before the resize, so a truncated file neither allocates its
        // variants nor is read past its end.
        if ((size - pos) / kVariantBytes < size_t(part.num)) return false;
        part.variants.resize(size_t(part.num));
        for (auto& v : part.variants) {
            const uint8_t* p = data + pos;
            int16_t f[9];
            for (int k = 0; k < 9; ++k) f[k] = rd_i16(p + 2 * k);
            v = PalVariant{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
            // Old-format records take the same number of bytes, but their tint and mode words are
            // replaced by a full tint and a zero mode.
            if (!new_format) {
                v.tint_r = v.tint_g = v.tint_b = 255;
                v.mode_r = v.mode_g = v.mode_b = 0;
            }
            pos += kVariantBytes;
        }
    }
    // Parts are stored only once the whole file has parsed, so an error midway never leaves a
    // partial project.
    parts_ = std::move(parts);
    return true;
}

// Sized by the loaded parts, so it has to run after loading. Parts without a source bank stay 0,
// black: with 4 parts and 2 banks, the last two are black. Extra banks are ignored.
void WPalProject::SetBase(int banks, std::span<const uint16_t> palette) {
    base_.assign(parts_.size() * kBankColors, 0);
    int copy = part_count();
    if (banks < part_count()) {
        if (!bad_file_tracking_on()) {
            char text[512];
            std::snprintf(text, sizeof text, "filename:%s pal.pp part num is:%d zgp part num is:%d ", name_.c_str(),
                          part_count(), banks);
            trace_line(kSource, 372, text);
        }
        copy = std::max(banks, 0);
    }
    // Only whole banks present in the span are copied, whatever the banks argument says.
    copy = std::min(copy, int(palette.size() / kBankColors));
    if (copy > 0) std::copy_n(palette.begin(), size_t(copy) * kBankColors, base_.begin());
}

// Neither index is checked here; callers do that first, and dest must have room for a full bank.
void WPalProject::TransformBank(int part, int variant, uint16_t* dest) const {
    const PalVariant& v = parts_[size_t(part)].variants[size_t(variant)];
    ColorMatrix m;
    BuildColorMatrix(v.hue, v.saturation, v.brightness, &m);
    const uint16_t tint = variant_color565(v.tint_r, v.tint_g, v.tint_b);
    const uint16_t mode = variant_color565(v.mode_r, v.mode_g, v.mode_b);
    const uint16_t* src = base_.data() + size_t(part) * kBankColors;
    for (int j = 0; j < kBankColors; ++j) dest[j] = TransformColor565(src[j], m, tint, mode);
}

bool WPalProject::MakePalette(std::span<const int> indices, std::span<uint16_t> dest) const {
    const size_t colors = parts_.size() * kBankColors;
    if (indices.size() < parts_.size() || dest.size() < colors || base_.size() < colors) return false;
    for (int i = 0; i < part_count(); ++i) {
        const int idx = indices[size_t(i)];
        // One bad index gives up the whole recolouring: banks already transformed are overwritten
        // with the base colours, and the call still succeeds.
        if (idx < 0 || idx >= parts_[size_t(i)].num) {
            gfx::assert_report("part_desc[i] < m_part_desc[i]->num", kSource, 384);
            std::copy(base_.begin(), base_.end(), dest.begin());
            return true;
        }
        TransformBank(i, idx, dest.data() + size_t(i) * kBankColors);
    }
    return true;
}

bool WPalProject::MakePaletteLevel(std::span<const int> indices, std::span<uint16_t> dest, int level) const {
    const size_t colors = parts_.size() * kBankColors;
    if (indices.size() < parts_.size() || dest.size() < colors || base_.size() < colors) return false;
    for (int i = 0; i < part_count(); ++i) {
        uint16_t* bank = dest.data() + size_t(i) * kBankColors;
        const int idx = indices[size_t(i)];
        // Unlike MakePalette, a bad index here resets only its own bank, which is still scaled by
        // the level below.
        if (idx < 0 || idx >= parts_[size_t(i)].num) {
            gfx::assert_report("part_desc[i] < m_part_desc[i]->num", kSource, 434);
            std::copy_n(base_.begin() + ptrdiff_t(i) * kBankColors, kBankColors, bank);
        } else {
            TransformBank(i, idx, bank);
        }
        // Level 8 is the colours as stored; every level scales by (level + 4) / 12.
        const int scale = std::max(level + 4, 0);
        // Level 2 gives scale 6, taking red 31 to 15; level -4 or lower gives black, and levels
        // above 8 brighten until the channels saturate.
        if (scale == 12) continue;
        for (int j = 0; j < kBankColors; ++j) {
            const int c = bank[j];
            const int r = std::min((c >> 11) * scale / 12, 31);
            const int g = std::min(((c >> 5) & 63) * scale / 12, 63);
            const int b = std::min((c & 31) * scale / 12, 31);
            bank[j] = uint16_t((r << 11) | (g << 5) | b);
        }
    }
    return true;
}

bool ApplyPalProject(const WSpritePak& set, WPalProject& project, const char* path) {
    // When the set has no palette the project stays loaded but without a base, so if it has parts
    // the palette makers return false.
    if (!project.Load(path) || !set.palette()) return false;
    project.SetBase(set.header.banks, std::span<const uint16_t>(set.palette(), size_t(set.header.banks) * kBankColors));
    return true;
}

}  // namespace sprite
