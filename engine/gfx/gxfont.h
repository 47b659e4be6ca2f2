#pragma once
// Fonts: FreeType faces over font files read once, glyphs rendered once per
// font and code point into cached 8-bit coverage planes (plus an edge plane
// for fonts with an edge), the drawable WChar and its two glyph blitters,
// and the text functions that draw UTF-8 strings onto bitmaps and canvases.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/gfx/gxobject.h"

struct FT_FaceRec_;

namespace gfx {

class WBitmap;

// The data record of a glyph. The head is the position and size the
// renderer reads; a canvas copies the whole record when it queues a glyph.
struct glyph_data : ObjectData {
    const uint8_t* planes;  // coverage plane, then the edge plane when edge != 0
    uint16_t color;         // RGB565
    uint16_t color2;        // end colour of a vertical gradient, 0 = none
    uint16_t edge_color;
    int16_t advance;
    uint8_t edge;           // edge width: the edge plane exists only when it is not 0
};
static_assert(fits_draw_block<glyph_data>);

// One rendered (or not yet rendered) glyph of a font.
struct GlyphEntry {
    int w = 0, h = 0;      // box: bitmap size + 2 x edge width
    int advance = 0;       // pen advance in whole pixels
    int x = 0, y = 0;      // offset: -left bearing, top bearing - ascender
    int size = 0;          // bytes in buffer: w x h, doubled with an edge
    std::unique_ptr<uint8_t[]> buffer;  // null: not rendered
};

struct FontRecord {
    FontRecord() = default;
    FontRecord(const FontRecord&) = delete;
    FontRecord& operator=(const FontRecord&) = delete;
    ~FontRecord();  // closes the face

    std::unordered_map<int, GlyphEntry> glyphs;  // by code point
    // Advances of the code points below 0x10000 met so far, plus one (0: not
    // known yet), for layouts that measure text without drawing it.
    std::vector<int16_t> advances;
    FT_FaceRec_* face = nullptr;
    int line_height = 0;
    int pixel_size = 0;  // the size the face was opened at
    uint8_t edge = 0;
    int render_mode = 0;
    int gl_number = 0;  // renderer font number
    int ascender = 0;   // whole pixels, from the size metrics
};

// A rasterised glyph as the rasteriser hands it over. Row r (0 = top) starts
// at top_row + r * pitch; a mono row holds one bit per pixel, most
// significant bit first.
struct GlyphImage {
    int width = 0, rows = 0;
    ptrdiff_t pitch = 0;
    bool mono = false;
    const uint8_t* top_row = nullptr;
    int left = 0, top = 0;  // bearings
    int advance = 0;        // whole pixels
};

// Fills entry from a rasterised glyph: the coverage plane with the bitmap at
// (edge, edge) and, when edge is not 0, the edge plane (the coverage dilated
// by a (2 edge + 1) square). 0, or kErrCreate when no buffer can be had.
int build_glyph(const GlyphImage& image, int edge, int ascender, GlyphEntry* entry);

// The drawable glyph (type code 5). Its name tag carries the renderer font
// number and its serial the code point; it owns nothing.
class WChar : public WObject {
public:
    WChar() { type_code = kTypeChar; }
    ~WChar() override;
    int GetDataSize() const override { return int(sizeof(glyph_data)); }
    int GetW() const override;
    int GetH() const override;
    // Style 0 draws the glyph, 1 the edge and then the glyph; others: none.
    Blitter GetBlitter(int style) const override;
    glyph_data* glyph() const { return static_cast<glyph_data*>(data); }

    glyph_data rec{};
};

// The renderer font number travels in the name tag.
inline const char* font_number_tag(int number) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(uint32_t(number)));
}
inline int tag_font_number(const char* tag) { return int(uint32_t(reinterpret_cast<uintptr_t>(tag))); }

// Glyph blitters (destination record, glyph_data).
int _font16_alpha_rq(BitmapData* dst, const void* glyph);
int _font16_edge_rq(BitmapData* dst, const void* glyph);
// One pass over a plane; the two above route here. Targets with an alpha
// plane keep it (5-bit coverage), others take the 32-level blend.
void font16_blit(BitmapData* dst, const glyph_data* g, const uint8_t* plane, uint16_t color, bool gradient);
void font16_blit_to_alpha(BitmapData* dst, const glyph_data* g, const uint8_t* plane, uint16_t color,
                          bool gradient);

// Decodes one character of a zero-terminated UTF-8 text and returns the
// bytes it took (0 at the terminator). A sequence cut short or with a byte
// that is no continuation byte ends early as U+FFFD; a byte that starts no
// sequence stands for itself.
int utf8_decode(const char* text, int* code);

// Whole-file access for font files (the game's file layer plugs in here).
using FontFileReader = bool (*)(const char* path, std::vector<uint8_t>* out);
void set_font_file_reader(FontFileReader reader);
// The file's bytes followed by one 0 byte; false when it cannot be read.
bool read_font_file(const char* path, std::vector<uint8_t>* out);

// Sets the edge width and render mode, reads the file through the shared
// file cache and opens a face at size x size pixels. 0 or -1.
int regist_font(FontRecord* font, int edge, const char* file, int size);
// Renders code into entry; null when the rasteriser fails.
GlyphEntry* make_glyph(FontRecord* font, int code, GlyphEntry* entry);
// Fills ch from the font's cached glyph, rendering it when needed. 0 or 'cCRT'.
int set_char(int code, WChar* ch, FontRecord* font, uint16_t color, uint16_t color2, uint16_t edge_color);
// Draws at the target's draw position (pen y = top of the line) and leaves
// the draw position at the last glyph drawn.
void draw_text(const char* text, FontRecord* font, WBitmap* target, uint16_t color, uint16_t color2,
               uint16_t edge_color);
void draw_char(FontRecord* font, int code, WBitmap* target, uint16_t color, uint16_t color2, uint16_t edge_color);
int get_text_width(FontRecord* font, const char* text);

// The pen advance of a code point, rendering the glyph when needed; 0 when
// the font has no glyph for it.
int glyph_advance(FontRecord* font, int code);

// Frees every glyph buffer of the font and empties its cache.
void clear_glyphs(FontRecord* font);
// Shutdown of the font files: frees the shared file bytes and closes the
// rasteriser. Every face must be closed first.
void release_font_files();
int font_file_count();

}  // namespace gfx
