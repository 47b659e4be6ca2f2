/*
 * Owns the font records in a map keyed by a hash of their parameters and hands out raw pointers to
 * them. create_font inserts a record, and find_font answers from a remembered last hit, then the
 * map, then the default font, and finally a blank record. init_font must run before lookups can
 * reach a default font, and release_fonts returns this state to its starting point so that
 * init_font can run again.
 */
#include "engine/gfx/fontres.h"

#include <cstdio>
#include <map>
#include <memory>

#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxassert.h"
#include "engine/zek/log.h"

namespace gfx {

const char kDefaultFontFile[] = "font/fzy4k.ttf";

namespace {

constexpr int kTrimGlyphs = 1024;

std::map<int, std::unique_ptr<FontRecord>> g_fonts;
int g_default = 0, g_large = 0, g_small = 0;
FontTraceHook g_trace = nullptr;

// The last lookup of find_font: id -1 and no record when empty.
int g_last_id = -1;
FontRecord* g_last = nullptr;

// Answer of every lookup while no default font exists: no face, so it
// draws nothing and measures 0.
FontRecord g_blank;
bool g_blank_told = false;

FontRecord* blank_font() {
    if (!g_blank_told) {
        g_blank_told = true;
        zek::log_error().write(zek::log::default_threshold,
                               "font: neither the asked-for font nor the default font \"font/fzy4k.ttf\" "
                               "could be opened; text is not drawn");
    }
    return &g_blank;
}

}  // namespace

// Unsigned arithmetic makes a long name wrap instead of overflowing: "ab" gives 97 * 31 + 98 =
// 3105.
int32_t hash_string(const char* text) {
    uint32_t h = 0;
    if (text)
        for (const char* p = text; *p; ++p) h = h * 31u + uint32_t(int32_t(static_cast<signed char>(*p)));
    return int32_t(h);
}

int32_t font_id(const char* file, int size, int weight, int edge) {
    // Size 14 and weight 400 give 14736; weights below 1024 stay clear of the size bits.
    uint32_t k = uint32_t(size) * 1024u + uint32_t(weight);
    k ^= uint32_t(edge) * 0x76543210u;
    const int32_t id = int32_t(uint32_t(hash_string(file)) ^ k);
    return id < 0 ? ~id : id;
}

void set_font_trace_hook(FontTraceHook hook) { g_trace = hook; }

void init_font() {
    if (g_trace) g_trace("init_font 0");
    g_large = create_font(kDefaultFontFile, 16, 400, 0);
    g_small = create_font(kDefaultFontFile, 13, 400, 0);
    g_default = create_font(kDefaultFontFile, 14, 400, 0);
}

int create_font(const char* file, int size, int weight, int edge) {
    const int id = font_id(file, size, weight, edge);
    if (g_fonts.count(id)) return id;
    auto font = std::make_unique<FontRecord>();
    // A font that falls back to the default file is still stored under the requested id, so the
    // next request for it returns early without opening files again.
    if (regist_font(font.get(), edge, file, size) != 0 &&
        regist_font(font.get(), edge, kDefaultFontFile, size) != 0) {
        assert_report("0", "misc\\fontres", 70, "", "0");
        return 0;
    }
    // Taken before the move, which leaves font empty.
    FontRecord* rec = font.get();
    g_fonts.emplace(id, std::move(font));
    rec->gl_number = int(g_fonts.size());
    // An id looked up before it existed resolved to the default font.
    g_last_id = -1;
    g_last = nullptr;
    renderer_calls().gl_regist_font(rec->gl_number, rec->edge, size, size);
    return id;
}

FontRecord* find_font(int id) {
    if (g_last && id == g_last_id) return g_last;
    auto it = g_fonts.find(id);
    // A miss is not remembered, so a font created later under this id is found.
    if (it == g_fonts.end()) return get_default_font();
    g_last_id = id;
    g_last = it->second.get();
    return g_last;
}

FontRecord* get_default_font() {
    auto it = g_fonts.find(g_default);
    if (g_default == 0 || it == g_fonts.end()) return blank_font();
    return it->second.get();
}

int default_font_id() { return g_default; }
int large_default_font_id() { return g_large; }
int small_default_font_id() { return g_small; }

void trim_font_caches() {
    for (auto& [id, font] : g_fonts) {
        // The record stays in the map, so pointers from find_font remain valid.
        if (int(font->glyphs.size()) < kTrimGlyphs) continue;
        std::printf("font %d ClearCache();\n", id);
        clear_glyphs(font.get());
    }
    std::fflush(stdout);
}

void get_font_cache_count(int* fonts, int* glyphs) {
    int total = 0;
    for (const auto& [id, font] : g_fonts) total += int(font->glyphs.size());
    if (fonts) *fonts = int(g_fonts.size());
    if (glyphs) *glyphs = total;
}

void release_fonts() {
    g_fonts.clear();  // glyphs, then faces
    release_font_files();
    // The remembered pointer would dangle once the map is cleared.
    g_last_id = -1;
    g_last = nullptr;
    g_default = g_large = g_small = 0;
    g_blank_told = false;
}

}  // namespace gfx
