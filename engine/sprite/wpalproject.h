#pragma once
// Palette projects (".pp"): per part of a figure, a list of colour variants.
// A variant recolours the 256 colours of its bank by a hue rotation, a
// saturation and a brightness change, after a tint blend chosen by its mode
// colour.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sprite {

class WSpritePak;

constexpr int MAX_PAL_NUM = 50;       // variants per part
constexpr int kMaxPalParts = 7;       // banks of the world's palette buffers
constexpr int kBankColors = 256;
constexpr size_t kVariantBytes = 18;  // nine int16

struct PalVariant {
    int16_t hue;         // degrees
    int16_t saturation;  // percent change
    int16_t brightness;
    int16_t tint_r, tint_g, tint_b;
    int16_t mode_r, mode_g, mode_b;
};

struct PalPart {
    int16_t num = 0;
    std::vector<PalVariant> variants;
};

// A 4 x 4 matrix applied to the row (r, g, b, 1).
struct ColorMatrix {
    float m[4][4];
};

// The matrix of a variant, in one shared static that the next call overwrites.
const ColorMatrix& MakeColorMatrix(int hue, int saturation, int brightness);
// The same product into a caller's matrix.
void BuildColorMatrix(int hue, int saturation, int brightness, ColorMatrix* out);

// Recolours one RGB565 colour: tint blend by mode, then the matrix.
uint16_t TransformColor565(uint16_t color, const ColorMatrix& matrix, uint16_t tint, uint16_t mode);

// RGB565 from 8-bit channels, as tint and mode colours are made.
constexpr uint16_t variant_color565(int r, int g, int b) {
    return uint16_t((((r & 0xFF) >> 3) << 11) | (((g & 0xFF) >> 2) << 5) | ((b & 0xFF) >> 3));
}

class WPalProject {
public:
    // Reads the project; false (project emptied) when it cannot be opened, is
    // cut short, has more parts than kMaxPalParts or a part with more than
    // MAX_PAL_NUM variants.
    bool Load(const char* path);
    bool LoadMemory(const char* name, const uint8_t* data, size_t size);

    // Base colours from the sprite set's banks (bank i belongs to part i).
    // Parts beyond `banks`, or beyond the colours palette holds, stay black.
    void SetBase(int banks, std::span<const uint16_t> palette);

    // Fill part count x 256 colours of dest from one variant index per part.
    // False, with dest untouched, when dest or indices are too short.
    bool MakePalette(std::span<const int> indices, std::span<uint16_t> dest) const;
    // The same, then every channel scaled by (level + 4) / 12 and clipped:
    // level 8 keeps the colours, lower levels darken, higher ones brighten.
    bool MakePaletteLevel(std::span<const int> indices, std::span<uint16_t> dest, int level) const;

    void Clear();
    int part_count() const { return int(parts_.size()); }
    const std::vector<PalPart>& parts() const { return parts_; }
    const std::vector<uint16_t>& base() const { return base_; }
    const std::string& name() const { return name_; }

private:
    void TransformBank(int part, int variant, uint16_t* dest) const;

    std::string name_;
    std::vector<PalPart> parts_;
    std::vector<uint16_t> base_;
};

// Loads the project at path for the set and takes the set's banks as its base
// colours; false when the project cannot be read or the set has no palette.
bool ApplyPalProject(const WSpritePak& set, WPalProject& project, const char* path);

}  // namespace sprite
