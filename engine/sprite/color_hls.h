#pragma once
// CColor_RGB_HLS: RGB (0..255) <-> HLS on the 0..240 scale, integer
// arithmetic with rounding; a grey has saturation 0 and hue 160.
#include <cstdint>

namespace sprite {

struct HLS {
    uint16_t h, l, s;
};

class CColor_RGB_HLS {
public:
    static constexpr int kHlsMax = 240;
    static constexpr int kRgbMax = 255;
    static constexpr int kUndefinedHue = 160;

    virtual ~CColor_RGB_HLS() = default;
    // colour reference 0x00BBGGRR
    virtual HLS ToHLS(uint32_t colorref) const;
    virtual HLS ToHLS(uint8_t r, uint8_t g, uint8_t b) const;
    // packed: H | L << 16
    virtual uint32_t ToRGB(uint32_t packed_hl, uint16_t s) const;
    virtual void ToRGB(uint16_t h, uint16_t l, uint16_t s, uint8_t* r, uint8_t* g, uint8_t* b) const;
    virtual uint32_t ToRGB(uint16_t h, uint16_t l, uint16_t s) const;

    // The two shared converters of the tint blend (made on first use).
    static const CColor_RGB_HLS& first();
    static const CColor_RGB_HLS& second();
};

}  // namespace sprite
