#pragma once
// Formatted text: atoms (one glyph, one animated picture or one spacer),
// lines of atoms broken at a width limit with the line-sign rule, the
// layout that holds the lines and the state the rich-text codes change, and
// the pool that hands atoms out of chunks of 64. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sprite/sptcache.h"
#include "engine/sprite/wsprite.h"

namespace gfx {
class WCanvas;
struct FontRecord;
}  // namespace gfx

namespace gamengine::gui {

class text_layout;

class text_atom {
public:
    text_atom();
    text_atom(const text_atom&) = delete;
    text_atom& operator=(const text_atom&) = delete;
    virtual ~text_atom();
    virtual void draw(gfx::WCanvas* canvas, int x, int y);

    void reset() {
        if (picture) picture.Release();
        kind = 0;
        code_point = 0;
        font = nullptr;
        anim.current = 0;
        anim.elapsed = 0;
        width = height = ascent = 0;
        flash = underline = 0;
        link_id = 0;
        color = color2 = edge_color = flash_color = 0;
        flash_tick = -1;
    }
    void set_char(int code_point);
    bool set_picture(const char* path);
    bool is_line_sign() const;
    // A picture whose pack is loaded (not a placeholder).
    bool loaded_picture() const { return kind == 1 && loaded_picture_slow(); }

    int code_point = 0;
    int kind = 0;  // 0 glyph, 1 picture, 2 spacer
    gfx::FontRecord* font = nullptr;
    sprite::SpriteNodeRef picture;
    sprite::anim_pair anim;
    int width = 0;
    int height = 0;
    int ascent = 0;
    std::uint8_t flash = 0;
    std::uint8_t underline = 0;
    int link_id = 0;
    std::uint16_t color = 0, color2 = 0, edge_color = 0, flash_color = 0;
    int flash_tick = -1;

private:
    bool loaded_picture_slow() const;
};

struct text_line {
    std::vector<text_atom*> atoms;  // lent by the pool
    int width = 0;
    int height = 0;
    std::uint8_t hard_break = 0;

    void release_atoms();
    int link_at(int x) const;
    void draw(gfx::WCanvas* canvas, text_layout* layout, int max_atoms, int x, int y);
    void draw_clipped(gfx::WCanvas* canvas, int glyph_height, int first_atom, int max_width, text_layout* layout,
                      int x, int y);
};

struct text_size {
    int width = 0;
    int height = 0;
};

class text_layout {
public:
    explicit text_layout(int width);
    ~text_layout();
    text_layout(const text_layout&) = delete;
    text_layout& operator=(const text_layout&) = delete;

    void reflow(int width, int font_id);
    void clear_lines();
    void reset();
    void add_text(const char* utf8);
    // The same for a text that need not end in a zero byte.
    void add_text(const char* utf8, std::size_t size);
    void add_char(int code_point);
    void add_emote(int number);
    void add_picture(const char* path);
    void add_space(int width);
    void new_line();
    int append_atom(text_atom* atom);
    void draw(gfx::WCanvas* canvas, int x, int y);
    void draw_from_line(int first_line, gfx::WCanvas* canvas, int max_height, int x, int y);
    void tick();
    int link_at(int first_line, int x, int y) const;
    text_size get_text_size() const;
    text_size fit_lines(int first_line, int max_height) const;
    // The line height a line of height h counts with.
    int line_height_of(const text_line& line) const {
        return line.height <= 0 ? default_line_height : line.height;
    }
    std::size_t atom_count() const;

    std::uint8_t wrap_by_line_signs = 1;
    std::vector<std::unique_ptr<text_line>> lines;
    int width_limit = 0;
    int line_spacing = 2;
    int drawn_height = 0;
    int current_font = 0, default_font = 0;
    std::uint16_t current_color = 0xFFFF, previous_color = 0xFFFF, second_color = 0, edge_color = 0,
                  default_color = 0xFFFF, default_edge_color = 0;
    std::uint8_t flash = 0, underline = 0, pictures_enabled = 0;
    int link_id = 0;
    int flash_counter = 0;
    int tick_counter = 0;
    int max_atoms_shown = -1;
    int max_lines_shown = -1;
    int pictures_added = 0;
    std::uint8_t codes_enabled = 1;
    std::string emote_folder;
    int default_line_height = 16;

private:
    void add_glyph(gfx::FontRecord* font, int code_point);
    std::unique_ptr<text_line> make_line();
    std::vector<std::unique_ptr<text_line>> spare_lines_;
    // Draws one line within the atom limit; false once the limit is used up.
    bool draw_line_at(std::size_t index, gfx::WCanvas* canvas, int& remaining, int x, int y);
    int default_height_of_font(int font_id) const;
};

// Layout counts for the render log.
struct text_counts {
    int live_atoms = 0, created_atoms = 0;
    int live_layouts = 0, created_layouts = 0;
};
text_counts& text_object_counts();

// The pool. Atoms are handed out last in, first out.
namespace detail {
struct text_pool_state {
    std::vector<std::unique_ptr<text_atom[]>> chunks;
    std::vector<text_atom*> free_list;
};
extern text_pool_state g_text_pool;
void grow_text_pool();
}  // namespace detail

void init_text_pool();
inline text_atom* text_pool_get() {
    auto& p = detail::g_text_pool;
    if (p.free_list.empty()) detail::grow_text_pool();
    text_atom* a = p.free_list.back();
    p.free_list.pop_back();
    return a;
}
inline void text_pool_put(text_atom* atom) {
    if (!atom) return;
    atom->reset();
    detail::g_text_pool.free_list.push_back(atom);
}
void clear_text_pool();
void release_text_pool();
int text_pool_chunks();
std::size_t text_pool_free();

// The line signs: characters that never start a line.
void set_line_signs(const char* utf8);
void clear_line_signs();
bool is_line_sign_code(int code_point);

std::uint16_t flash_color(int distance, std::uint16_t color);
constexpr std::uint16_t rgb_to_565(std::uint32_t rgb) {
    return std::uint16_t(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}

// One code point of a UTF-8 text of `size` bytes at `text`: the bytes it
// takes (at least 1 while size > 0). An invalid, overlong, surrogate or cut
// sequence gives U+FFFD for its first byte only, so the valid text after it
// is kept; code points above U+FFFF are valid. Never reads past size.
int decode_utf8(const char* text, std::size_t size, int* code_point);

// Micro-client mode: emotes 200 and above come from the mobile folder.
void set_micro_client_emotes(bool on);

}  // namespace gamengine::gui
