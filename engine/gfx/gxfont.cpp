/*
 * Turns font files into cached glyph planes with FreeType and blends them onto RGB565 bitmaps.
 * Text flows from utf8_decode to set_char, which finds or builds the glyph in the font's cache and
 * fills a WChar whose record borrows the cached planes; GetBlitter then offers a blitter with or
 * without the edge. The bytes of a font file are shared between fonts and read by open faces for
 * as long as those exist. So regist_font comes first, records made by set_char must not be used
 * after clear_glyphs, and font records have to be gone before release_font_files.
 */
#include "engine/gfx/gxfont.h"

#include <bit>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "engine/gfx/blit16.h"
#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"

namespace gfx {
namespace {

FontFileReader g_reader = nullptr;
FT_Library g_library = nullptr;

// File bytes shared by every face opened from them; memory faces point into
// them, so they live until the shutdown.
std::map<std::string, std::unique_ptr<std::vector<uint8_t>>> g_files;

// A glyph box larger than this is refused (no font size of the game comes near).
constexpr int kMaxGlyphSide = 4096;

bool ensure_library() {
    if (g_library) return true;
    if (FT_Init_FreeType(&g_library) != 0) {
        g_library = nullptr;
        return false;
    }
    return true;
}

inline uint16_t* dst_row(const BitmapData* d, int y) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(d->pixels) + ptrdiff_t(y) * d->pitch);
}

// The vertical gradient: per 5/6/5 channel c1 - i x s, s = (c1 - c2) / rows
// in single precision, truncated toward zero.
struct Gradient {
    int r1, g1, b1;
    float sr, sg, sb;
    // Runs from c1 toward c2 without reaching it: red 31 to 15 over 8 rows has a step of 2, so row
    // 3 gets 25 and the last row, 7, gets 17. rows must not be zero.
    Gradient(uint16_t c1, uint16_t c2, int rows)
        : r1(c1 >> 11), g1((c1 >> 5) & 63), b1(c1 & 31),
          sr(float(r1 - (c2 >> 11)) / float(rows)),
          sg(float(g1 - ((c2 >> 5) & 63)) / float(rows)),
          sb(float(b1 - (c2 & 31)) / float(rows)) {}
    uint16_t row(int i) const {
        const int r = int(float(r1) - float(i) * sr);
        const int g = int(float(g1) - float(i) * sg);
        const int b = int(float(b1) - float(i) * sb);
        return uint16_t((r << 11) | ((g & 63) << 5) | (b & 31));
    }
};

bool has_gradient(const glyph_data* g) { return g->color2 != 0 && g->color2 != g->color; }

}  // namespace

// ---- planes ----

int build_glyph(const GlyphImage& img, int e, int ascender, GlyphEntry* entry) {
    if (img.width < 0 || img.rows < 0 || e < 0 || e > 255) return kErrGlyph;
    if (img.width > kMaxGlyphSide || img.rows > kMaxGlyphSide) return kErrGlyph;
    if ((img.width > 0 && img.rows > 0) && !img.top_row) return kErrGlyph;
    // The edge needs room on all four sides. An image of 10 by 12 with e = 1 becomes a box of 12
    // by 14; the buffer holds 168 bytes of coverage, then 168 of edge.
    const int w = img.width + 2 * e, h = img.rows + 2 * e;
    const size_t plane = size_t(w) * size_t(h);
    const size_t size = e ? plane * 2 : plane;
    // Emptied before the allocation, so an entry that fails there counts as not made. Arguments
    // refused above leave the old entry alone.
    entry->buffer.reset();
    entry->size = 0;
    // At least one byte, because callers take a null buffer to mean not built, and a space without
    // pixels still needs one. The () zeroes the planes; the border around the image relies on
    // that.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]());
    if (!buf) return kErrCreate;
    uint8_t* cov = buf.get();
    // A glyph without width has no bits (and may have no buffer).
    const int bits_rows = img.width > 0 ? img.rows : 0;
    for (int r = 0; r < bits_rows; ++r) {
        const uint8_t* s = img.top_row + ptrdiff_t(r) * img.pitch;
        uint8_t* d = cov + size_t(r + e) * size_t(w) + size_t(e);
        // One-bit rows hold the leftmost pixel in the top bit: column 10 is bit 5 of byte 1.
        if (img.mono) {
            for (int c = 0; c < img.width; ++c) d[c] = ((s[c >> 3] >> (7 - (c & 7))) & 1) ? 255 : 0;
        } else {
            std::memcpy(d, s, size_t(img.width));
        }
    }
    if (e) {
        // Stamp the coverage at every offset of a (2e + 1) square.
        uint8_t* edge = cov + plane;
        // dx and dy run from 0 to 2e while the coverage itself sits at e, so the copies land from
        // e pixels up and left to e pixels down and right. The coverage plane is only read here.
        for (int dy = 0; dy <= 2 * e; ++dy) {
            for (int dx = 0; dx <= 2 * e; ++dx) {
                for (int r = 0; r < bits_rows; ++r) {
                    const uint8_t* s = cov + size_t(r + e) * size_t(w) + size_t(e);
                    uint8_t* d = edge + size_t(r + dy) * size_t(w) + size_t(dx);
                    for (int c = 0; c < img.width; ++c) {
                        const unsigned u = s[c];
                        if (u == 0) continue;
                        if (u == 255) {
                            d[c] = 255;
                        } else {
                            // Each copy is laid over the earlier ones: u = 128 on an empty byte
                            // gives 64, and a second one gives 31 + 64 = 95. Repeating the same
                            // value approaches u, not 255, and the sum stays within a byte.
                            d[c] = uint8_t(((255 - u) * d[c]) / 256 + (u * u) / 256);
                        }
                    }
                }
            }
        }
    }
    entry->w = w;
    entry->h = h;
    entry->advance = img.advance;
    entry->x = -img.left;
    entry->y = img.top - ascender;
    entry->size = int(size);
    entry->buffer = std::move(buf);
    return kOk;
}

// ---- WChar ----

WChar::~WChar() = default;

int WChar::GetW() const {
    if (!data) {
        assert_report("data!=0", "gfx/gxfont.cpp", 180);
        return 0;
    }
    return glyph()->w;
}

int WChar::GetH() const {
    if (!data) {
        assert_report("data!=0", "gfx/gxfont.cpp", 186);
        return 0;
    }
    return glyph()->h;
}

Blitter WChar::GetBlitter(int style) const {
    if (!data) {
        assert_report("data!=0", "gfx/gxfont.cpp", 192);
        return nullptr;
    }
    switch (style) {
        case 0: return _font16_alpha_rq;
        case 1: return _font16_edge_rq;
        default: return nullptr;
    }
}

// ---- blitters ----

void font16_blit(BitmapData* d, const glyph_data* g, const uint8_t* plane, uint16_t color, bool gradient) {
    Clip c;
    if (!d->pixels || !plane || !clip_rect(d, g, &c)) return;
    const Gradient grad(color, g->color2, c.h);
    for (int i = 0; i < c.h; ++i) {
        const uint32_t pc = pack565(gradient ? grad.row(i) : color);
        const uint8_t* s = plane + size_t(c.src_y + i) * size_t(g->w) + size_t(c.src_x);
        uint16_t* o = dst_row(d, c.dst_y + i) + c.dst_x;
        for (int j = 0; j < c.w; ++j) {
            const uint32_t u = s[j];
            if (u < 7) continue;  // (u + 1) >> 3 == 0 leaves the pixel
            // The blend starts from the text colour and moves k/32 toward the pixel already there.
            // u = 255 gives k = 0, pure text colour; u = 127 gives 16, an even mix; u = 7, the
            // smallest drawn, gives 31.
            const uint32_t k = 32 - ((u + 1) >> 3);
            o[j] = fold565((pc + (((pack565(o[j]) - pc) * k) >> 5)) & kPackMask);
        }
    }
}

void font16_blit_to_alpha(BitmapData* d, const glyph_data* g, const uint8_t* plane, uint16_t color,
                          bool gradient) {
    Clip c;
    uint8_t* alpha = dest_alpha(d);
    if (!d->pixels || !alpha || !plane || !clip_rect(d, g, &c)) return;
    const Gradient grad(color, g->color2, c.h);
    const ptrdiff_t apitch = d->pitch / 2;
    for (int i = 0; i < c.h; ++i) {
        const uint16_t col = gradient ? grad.row(i) : color;
        const uint8_t* s = plane + size_t(c.src_y + i) * size_t(g->w) + size_t(c.src_x);
        uint16_t* o = dst_row(d, c.dst_y + i) + c.dst_x;
        uint8_t* a = alpha + ptrdiff_t(c.dst_y + i) * apitch + c.dst_x;
        for (int j = 0; j < c.w; ++j) {
            if (s[j] == 0) continue;
            alpha_target_blend(s[j] >> 3, a + j, o + j, col);
        }
    }
}

namespace {
// A target with its own alpha plane needs that plane updated along with the colour. dest_alpha
// decides, so both passes of an edged glyph take the same route.
void glyph_pass(BitmapData* d, const glyph_data* g, const uint8_t* plane, uint16_t color, bool gradient) {
    if (dest_alpha(d))
        font16_blit_to_alpha(d, g, plane, color, gradient);
    else
        font16_blit(d, g, plane, color, gradient);
}
}  // namespace

int _font16_alpha_rq(BitmapData* d, const void* src) {
    const glyph_data* g = static_cast<const glyph_data*>(src);
    glyph_pass(d, g, g->planes, g->color, has_gradient(g));
    return kOk;
}

int _font16_edge_rq(BitmapData* d, const void* src) {
    const glyph_data* g = static_cast<const glyph_data*>(src);
    // A glyph of a font without an edge has no edge plane to read.
    if (g->edge && g->planes && g->w > 0 && g->h > 0)
        glyph_pass(d, g, g->planes + size_t(g->w) * size_t(g->h), g->edge_color, false);
    // Comes after the edge, whose plane also covers the body of the glyph; in the other order the
    // edge would hide it.
    glyph_pass(d, g, g->planes, g->color, has_gradient(g));
    return kOk;
}

// ---- UTF-8 ----

int utf8_decode(const char* text, int* code) {
    // Returns the bytes used, and 0 only at the terminator, which ends the callers' loops. E4 BD
    // A0 leaves 4, 3D and 20 (hex) after masking, which join to 4F60.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned b = p[0];
    if (b == 0) {
        *code = 0;
        return 0;
    }
    int more;
    unsigned cp;
    if ((b & 0xE0) == 0xC0) {
        more = 1;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        more = 2;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        more = 3;
        cp = b & 0x07;
    } else {
        *code = int(b);
        return 1;
    }
    for (int i = 1; i <= more; ++i) {
        // The terminator is no continuation byte, so a cut text stops here.
        if ((p[i] & 0xC0) != 0x80) {
            *code = 0xFFFD;
            // Counts only the bytes before the bad one, so that byte is decoded afresh: E4 41
            // gives FFFD with length 1, then the letter A.
            return i;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *code = int(cp);
    return more + 1;
}

// ---- files and faces ----

FontRecord::~FontRecord() {
    glyphs.clear();
    if (face) FT_Done_Face(face);
}

void set_font_file_reader(FontFileReader reader) { g_reader = reader; }

bool read_font_file(const char* path, std::vector<uint8_t>* out) {
    out->clear();
    if (!g_reader || !path || !g_reader(path, out)) {
        out->clear();
        return false;
    }
    // The extra byte keeps the vector non-empty even for an empty file; regist_font leaves it out
    // of the length it gives FreeType.
    out->push_back(0);
    return true;
}

int regist_font(FontRecord* font, int edge, const char* file, int size) {
    font->edge = uint8_t(edge);
    font->render_mode = FT_RENDER_MODE_NORMAL;
    const char* name = file ? file : "";
    auto it = g_files.find(name);
    // The file is read before the old face is closed, so a file that cannot be read leaves that
    // face in place, though edge and render_mode are already the new ones. Later failures leave no
    // face.
    if (it == g_files.end()) {
        auto bytes = std::make_unique<std::vector<uint8_t>>();
        if (!read_font_file(name, bytes.get())) {
            std::printf("error! regist_font %s", name);
            std::fflush(stdout);
            return -1;
        }
        it = g_files.emplace(name, std::move(bytes)).first;
    }
    if (font->face) {
        FT_Done_Face(font->face);
        font->face = nullptr;
    }
    const std::vector<uint8_t>& bytes = *it->second;
    FT_Face face = nullptr;
    if (!ensure_library() ||
        FT_New_Memory_Face(g_library, bytes.data(), FT_Long(bytes.size() - 1), 0, &face) != 0) {
        font->face = nullptr;
        return -1;
    }
    font->face = face;
    font->pixel_size = std::max(size, 0);
    FT_Set_Pixel_Sizes(face, FT_UInt(std::max(size, 0)), FT_UInt(std::max(size, 0)));
    if (face->size) {
        font->line_height = int(face->size->metrics.height / 64);
        font->ascender = int(face->size->metrics.ascender / 64);
    }
    return 0;
}

GlyphEntry* make_glyph(FontRecord* font, int code, GlyphEntry* entry) {
    if (!font || !font->face) return nullptr;
    FT_Face face = font->face;
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);  // a face without one keeps its current map
    // A character the font lacks gives index 0, the font's own placeholder glyph, so it can still
    // draw and advance.
    const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(uint32_t(code)));
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return nullptr;
    FT_GlyphSlot slot = face->glyph;
    if (FT_Render_Glyph(slot, FT_Render_Mode(font->render_mode)) != 0) return nullptr;
    const FT_Bitmap& bm = slot->bitmap;
    GlyphImage img;
    img.width = int(bm.width);
    img.rows = int(bm.rows);
    img.pitch = bm.pitch;
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
        img.mono = true;
    else if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && img.width > 0 && img.rows > 0)
        return nullptr;  // colour or sub-pixel images have no 8-bit coverage
    // A negative pitch means the rows are stored bottom up.
    img.top_row = bm.pitch >= 0 ? bm.buffer : bm.buffer + ptrdiff_t(-bm.pitch) * (ptrdiff_t(bm.rows) - 1);
    img.left = slot->bitmap_left;
    img.top = slot->bitmap_top;
    img.advance = int(slot->advance.x / 64);
    return build_glyph(img, font->edge, font->ascender, entry) == kOk ? entry : nullptr;
}

int glyph_advance(FontRecord* font, int code) {
    if (!font || !font->face) return 0;
    const bool small = code >= 0 && code < 0x10000;
    // Entries hold the advance plus 1, since 0 marks a code not measured yet: 10 is stored as 11.
    // Codes from 0x10000 up skip this table and use the glyph cache.
    if (small && size_t(code) < font->advances.size() && font->advances[size_t(code)] != 0)
        return font->advances[size_t(code)] - 1;
    GlyphEntry& e = font->glyphs[code];
    const int advance = e.buffer || make_glyph(font, code, &e) ? e.advance : 0;
    if (small && advance >= 0 && advance < 0x7FFF) {
        // Grows to a power of two, at least 256: code 0x4E00 (19968) needs 19969 entries and gets
        // 32768.
        if (size_t(code) >= font->advances.size())
            font->advances.resize(std::max<size_t>(256, std::bit_ceil(size_t(code) + 1)), 0);
        font->advances[size_t(code)] = int16_t(advance + 1);
    }
    return advance;
}

void clear_glyphs(FontRecord* font) {
    font->glyphs.clear();
    // Both caches come from the same face and size, so they go together. regist_font does not
    // clear them itself.
    font->advances.clear();
}

void release_font_files() {
    // FT_Done_FreeType also destroys faces that are still open, so a font record that outlived
    // this call would close its face a second time.
    g_files.clear();
    if (g_library) {
        FT_Done_FreeType(g_library);
        g_library = nullptr;
    }
}

int font_file_count() { return int(g_files.size()); }

// ---- text ----

int set_char(int code, WChar* ch, FontRecord* font, uint16_t color, uint16_t color2, uint16_t edge_color) {
    if (!font || !font->face) return kErrGlyph;
    GlyphEntry& e = font->glyphs[code];
    if (!e.buffer && !make_glyph(font, code, &e)) return kErrGlyph;
    glyph_data& g = ch->rec;
    g.x = e.x;
    g.y = e.y;
    g.w = e.w;
    g.h = e.h;
    g.planes = e.buffer.get();
    g.color = color;
    g.color2 = color2;
    g.edge_color = edge_color;
    g.advance = int16_t(e.advance);
    g.edge = font->edge;
    ch->data = &g;
    ch->name_tag = font_number_tag(font->gl_number);
    ch->serial = code;
    return kOk;
}

void draw_text(const char* text, FontRecord* font, WBitmap* target, uint16_t color, uint16_t color2,
               uint16_t edge_color) {
    if (!text || !target || !target->data) return;
    ObjectData* pos = target->record();
    int pen_x = pos->x;
    const int pen_y = pos->y;
    const int style = font && font->edge ? 1 : 0;
    WChar ch;
    int code = 0;
    // A character that fails takes no room, and a null font makes each one fail, so nothing is
    // drawn.
    for (int n; (n = utf8_decode(text, &code)) > 0; text += n) {
        if (set_char(code, &ch, font, color, color2, edge_color) != kOk) continue;
        // Spaces and control characters only move the pen; a line break starts no new line.
        if (code > 32) {
            // The position is written anew for each glyph, so the pen does not depend on what Draw
            // leaves there. It is not put back after the text.
            pos = target->record();
            pos->x = pen_x;
            pos->y = pen_y;
            target->Draw(&ch, style);
        }
        pen_x += ch.rec.advance;
    }
}

void draw_char(FontRecord* font, int code, WBitmap* target, uint16_t color, uint16_t color2, uint16_t edge_color) {
    if (!target || !target->data) return;
    WChar ch;
    if (set_char(code, &ch, font, color, color2, edge_color) != kOk) return;
    // font is not null here, because set_char would have failed.
    target->Draw(&ch, font->edge ? 1 : 0);
}

int get_text_width(FontRecord* font, const char* text) {
    if (!text) return 0;
    WChar ch;
    int width = 0, code = 0;
    // Builds glyphs like draw_text and skips the same failures, so the width equals the distance
    // the pen would move. Colours play no part.
    for (int n; (n = utf8_decode(text, &code)) > 0; text += n)
        if (set_char(code, &ch, font, 0, 0, 0) == kOk) width += ch.rec.advance;
    return width;
}

}  // namespace gfx
