/*
 * Breaks rich text into lines of atoms (glyphs, pictures and spacers), draws them and finds the
 * link at a point. add_text sends plain characters to add_glyph and "#" codes to parse_code, which
 * calls back into the layout; new atoms reach their line through append_atom, which does the
 * wrapping. Atoms are borrowed from one pool shared by all layouts and go back when lines are
 * cleared, while emptied line records stay with their layout for reuse. tick() drives picture
 * animation and flashing, and the draw calls read the result.
 */
#include "game/gui/text_layout.h"

#include <utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "engine/gfx/fontres.h"
#include "engine/gfx/geometry.h"
#include "engine/gfx/gxcanvas.h"
#include "game/gui/text_code.h"
#include "game/misc/logs.h"

namespace gamengine::gui {

namespace {

constexpr int k_chunk_atoms = 64;

detail::text_pool_state& pool() { return detail::g_text_pool; }

std::unordered_set<int>& line_signs() {
    static std::unordered_set<int> s;
    return s;
}

bool g_micro_client_emotes = false;

// The edge adds to the top and the bottom: size 14 with edge 1 gives 16, which is also the height
// assumed without a font.
int font_line_height(const gfx::FontRecord* f) { return f ? f->pixel_size + 2 * f->edge : 16; }

}  // namespace

text_counts& text_object_counts() {
    static text_counts c;
    return c;
}

void set_micro_client_emotes(bool on) { g_micro_client_emotes = on; }

// ---- UTF-8 ----------------------------------------------------------------

int decode_utf8(const char* text, std::size_t size, int* code_point) {
    // The result is the number of bytes consumed. It is 0 only for empty input, so a caller's loop
    // advances with each call.
    if (size == 0) {
        *code_point = 0;
        return 0;
    }
    const char* it = text;
    std::uint32_t cp = 0;
    if (utf8::internal::validate_next(it, text + size, cp) == utf8::internal::UTF8_OK) {
        *code_point = int(cp);
        return int(it - text);
    }
    // The invalid lead and the continuation bytes it claims become one
    // replacement character; whatever follows is read afresh.
    const auto lead = static_cast<unsigned char>(text[0]);
    // For the bytes E4 BD followed by "A", the lead claims three bytes but only two belong to it:
    // both become one U+FFFD, and "A" is read next. A stray continuation byte counts as one.
    const std::size_t want = lead >= 0xC0 && lead < 0xF8 ? (lead < 0xE0 ? 2u : lead < 0xF0 ? 3u : 4u) : 1u;
    std::size_t n = 1;
    while (n < want && n < size && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    *code_point = 0xFFFD;
    return int(n);
}

// ---- atoms ----------------------------------------------------------------

text_atom::text_atom() {
    // The pool builds atoms in whole chunks, so these figures follow the pool's size rather than
    // the length of the shown text.
    ++text_object_counts().live_atoms;
    ++text_object_counts().created_atoms;
}

text_atom::~text_atom() { --text_object_counts().live_atoms; }

// The font must be set first, since the width is taken from it.
void text_atom::set_char(int cp) {
    code_point = cp;
    kind = 0;
    GAME_ASSERT(font != nullptr, "_text_font!=0");
    width = gfx::glyph_advance(font, cp);
}

bool text_atom::set_picture(const char* path) {
    sprite::WSpriteCharNode* node = sprite::GetSpriteNode(false, path, false);
    // The atom is still unchanged here, so the caller can hand it back to the pool.
    if (!node) return false;
    picture.Release();
    picture.Assign(node);
    kind = 1;
    code_point = 1;
    width = node->width();
    height = node->height();
    // The part above the baseline: a picture 20 high with key_y 4 has ascent 16, and 4 pixels hang
    // below the line.
    ascent = height - node->key_y();
    return true;
}

bool text_atom::loaded_picture_slow() const { return picture && !picture->IsDefault() && picture->Char(); }

bool text_atom::is_line_sign() const {
    // Pictures have a code_point too, so they are ruled out before the lookup.
    if (loaded_picture()) return false;
    return is_line_sign_code(code_point);
}

void text_atom::draw(gfx::WCanvas* canvas, int x, int y) {
    // Spacers (kind 2) match neither branch: they take up width and draw nothing.
    if (kind == 0) {
        if (!font) return;
        canvas->SetDrawPos(x, y);
        gfx::draw_char(font, code_point, canvas, flash ? flash_color : color, color2, edge_color);
    } else if (kind == 1) {
        sprite::WSpriteChar* c = picture ? picture->Char() : nullptr;
        if (!c) return;
        // The frame comes from the atom's own animation state, so two atoms with the same picture
        // can show different frames.
        if (sprite::WSprite* s = c->GetFrameSprite(anim.current)) {
            canvas->SetDrawPos(x, y);
            canvas->Draw(s, 0);
        }
    }
}

// ---- the pool ---------------------------------------------------------------

void init_text_pool() {
    // Destroying the chunks destroys the atoms themselves, so both lists are emptied together, and
    // no line may still hold atoms at this point.
    pool().chunks.clear();
    pool().free_list.clear();
}

namespace detail {
text_pool_state g_text_pool;

void grow_text_pool() {
    auto& p = g_text_pool;
    // Chunks are separate allocations: when the vector grows, the atoms stay where they are and
    // the pointers held by lines and the free list remain valid.
    p.chunks.push_back(std::make_unique<text_atom[]>(k_chunk_atoms));
    text_atom* chunk = p.chunks.back().get();
    // The chunk's first atom goes out first.
    for (int i = k_chunk_atoms - 1; i >= 0; --i) p.free_list.push_back(&chunk[i]);
}
}  // namespace detail

void clear_text_pool() {
    pool().free_list.clear();
    pool().chunks.clear();
}

// Clearing alone keeps the capacity of both vectors; this also asks for that memory to be given
// back.
void release_text_pool() {
    clear_text_pool();
    pool().chunks.shrink_to_fit();
    pool().free_list.shrink_to_fit();
}

int text_pool_chunks() { return int(pool().chunks.size()); }
std::size_t text_pool_free() { return pool().free_list.size(); }

// ---- line signs ---------------------------------------------------------------

void clear_line_signs() { line_signs().clear(); }

// Replaces the whole set rather than adding to it; null leaves it empty. A character listed twice
// counts once.
void set_line_signs(const char* utf8) {
    clear_line_signs();
    if (!utf8) return;
    const std::size_t size = std::strlen(utf8);
    for (std::size_t i = 0; i < size;) {
        int cp = 0;
        i += std::size_t(decode_utf8(utf8 + i, size - i, &cp));
        line_signs().insert(cp);
    }
}

bool is_line_sign_code(int cp) {
    const auto& s = line_signs();
    // The check for an empty set avoids a hash lookup per atom when no signs are set.
    return !s.empty() && s.count(cp) != 0;
}

std::uint16_t flash_color(int d, std::uint16_t c) {
    // d = 0 leaves the colour as it is, and a larger d moves it further away.
    const int k = 32 - d;
    int r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
    // Dark colours are moved towards white and others towards black, so both visibly pulse. At d =
    // 16, k is 16: black becomes (16, 32, 16) and white (15, 31, 15).
    if (r <= 8 && g <= 16 && b <= 8) {
        r = 31 - (31 - r) * k / 32;
        g = 63 - (63 - g) * k / 32;
        b = 31 - (31 - b) * k / 32;
    } else {
        r = r * k / 32;
        g = g * k / 32;
        b = b * k / 32;
    }
    return std::uint16_t((std::clamp(r, 0, 31) << 11) | (std::clamp(g, 0, 63) << 5) | std::clamp(b, 0, 31));
}

// ---- lines --------------------------------------------------------------------

void text_line::release_atoms() {
    for (text_atom* a : atoms) text_pool_put(a);
    atoms.clear();
    width = 0;
}

int text_line::link_at(int x) const {
    if (x < 0 || x >= width) return 0;
    int sum = 0;
    for (const text_atom* a : atoms) {
        sum += a->width;
        // An atom covers its left edge but not its right: with two atoms 10 wide, x = 9 hits the
        // first and x = 10 the second.
        if (sum > x) return a->link_id;
    }
    return 0;
}

namespace {

// A stretch of neighbouring underlined atoms, drawn as one line. `start` is relative to the line's
// left edge, and the colour is that of the first atom.
struct underline_run {
    bool open = false;
    int start = 0;
    std::uint16_t color = 0;
};

void close_run(gfx::WCanvas* canvas, underline_run& run, int x, int pen, int baseline) {
    if (!run.open) return;
    run.open = false;
    const int length = pen - (x + run.start);
    // A stretch of zero width draws nothing.
    if (length <= 0) return;
    gfx::WLine line(length, run.color);
    canvas->SetDrawPos(x + run.start, baseline);
    canvas->Draw(&line, 0);
}

void prepare_flash(text_atom* a, const text_layout* layout) {
    // The colour is worked out once per flash step, however often the atom is drawn in between.
    if (!a->flash || a->flash_tick == layout->flash_counter) return;
    const int c = layout->flash_counter;
    a->flash_tick = c;
    // Makes a wave out of the counter 0..31: the distance falls from 15 to 0 at count 15, then
    // climbs to 16 at count 31.
    a->flash_color = flash_color(c > 15 ? c - 15 : 15 - c, a->color);
}

void track_underline(gfx::WCanvas* canvas, underline_run& run, const text_atom* a, int x, int pen, int baseline) {
    if (a->underline) {
        // A change of colour inside a run does not start a new one.
        if (!run.open) run = underline_run{true, pen - x, a->color};
    } else {
        close_run(canvas, run, x, pen, baseline);
    }
}

}  // namespace

void text_line::draw(gfx::WCanvas* canvas, text_layout* layout, int max_atoms, int x, int y) {
    // The baseline is the lower edge of the line; atoms of different heights are placed upwards
    // from it.
    const int baseline = y + layout->line_height_of(*this);
    int pen = x;
    underline_run run;
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        // max_atoms is the index of the last atom drawn, not a count: 0 draws one atom, and a
        // negative value draws the whole line.
        if (max_atoms >= 0 && int(k) > max_atoms) break;
        text_atom* a = atoms[k];
        // Must come before pen moves on, so that a run ends at the left edge of the first atom
        // without underline.
        track_underline(canvas, run, a, x, pen, baseline);
        if (a->loaded_picture()) {
            a->draw(canvas, pen, baseline - a->ascent);
        } else {
            prepare_flash(a, layout);
            a->draw(canvas, pen, baseline - a->height);
        }
        pen += a->width;
    }
    // Draws the underline still open at the end of the line or at the atom limit.
    close_run(canvas, run, x, pen, baseline);
}

void text_line::draw_clipped(gfx::WCanvas* canvas, int glyph_height, int first_atom, int max_width,
                             text_layout* layout, int x, int y) {
    const int baseline = y + layout->line_height_of(*this);
    int pen = x;
    int running = 0;
    underline_run run;
    for (std::size_t k = std::size_t(std::max(first_atom, 0)); k < atoms.size(); ++k) {
        text_atom* a = atoms[k];
        running += a->width;
        // An atom is drawn only if it fits completely, counting from first_atom: with widths of 10
        // and a limit of 25, two are shown.
        if (running > max_width) break;
        track_underline(canvas, run, a, x, pen, baseline);
        if (a->loaded_picture()) {
            a->draw(canvas, pen, baseline - a->ascent);
        } else {
            prepare_flash(a, layout);
            // The common glyph_height replaces the atom's own height, so glyphs of different fonts
            // start at the same top edge.
            a->draw(canvas, pen, baseline - glyph_height);
        }
        pen += a->width;
    }
    close_run(canvas, run, x, pen, baseline);
}

// ---- the layout ---------------------------------------------------------------

text_layout::text_layout(int width) {
    ++text_object_counts().live_layouts;
    ++text_object_counts().created_layouts;
    current_font = default_font = gfx::default_font_id();
    default_line_height = default_height_of_font(current_font);
    width_limit = -1;  // so that the first reflow takes the width
    reflow(width, 0);
    max_atoms_shown = -1;
    pictures_added = 0;
}

text_layout::~text_layout() {
    // The lines hold plain pointers and do not free atoms, so they have to be given back to the
    // pool here.
    clear_lines();
    --text_object_counts().live_layouts;
}

int text_layout::default_height_of_font(int font_id) const { return font_line_height(gfx::find_font(font_id)); }

void text_layout::reflow(int width, int font_id) {
    // A font id of 0 means "keep the present font"; nothing is moved when neither width nor font
    // changes.
    if (width == width_limit && (font_id == 0 || font_id == current_font)) return;
    if (font_id != 0) current_font = default_font = font_id;
    if (current_font == 0) current_font = gfx::default_font_id();
    default_line_height = default_height_of_font(current_font);
    width_limit = width;
    // The old lines are moved aside first because append_atom and new_line write to `lines`. Atoms
    // are reused and keep their font, colours and link.
    std::vector<std::unique_ptr<text_line>> old = std::move(lines);
    lines.clear();
    for (auto& line : old) {
        for (text_atom* a : line->atoms) append_atom(a);
        // Only hard breaks are replayed. Breaks that came from wrapping at the old width are
        // dropped and found afresh for the new one.
        if (line->hard_break) new_line();
        line->atoms.clear();  // the atoms moved on; the record is spare
        spare_lines_.push_back(std::move(line));
    }
}

void text_layout::clear_lines() {
    // The line records are kept for the next text, with their arrays' room.
    for (auto& line : lines) {
        line->release_atoms();
        spare_lines_.push_back(std::move(line));
    }
    lines.clear();
}

std::unique_ptr<text_line> text_layout::make_line() {
    std::unique_ptr<text_line> line;
    if (spare_lines_.empty()) {
        line = std::make_unique<text_line>();
    } else {
        line = std::move(spare_lines_.back());
        spare_lines_.pop_back();
    }
    // The atoms array is not cleared here, so a record may join spare_lines_ only once it is
    // empty, as reflow and clear_lines take care of.
    line->width = 0;
    line->hard_break = 0;
    line->height = default_line_height;
    return line;
}

// Pen state set by codes otherwise lasts from one add_text to the next; this ends it. The current
// font is kept unless it is 0.
void text_layout::reset() {
    current_color = previous_color = default_color;
    edge_color = default_edge_color;
    flash = underline = 0;
    link_id = 0;
    clear_lines();
    if (current_font == 0) current_font = default_font;
}

void text_layout::add_text(const char* utf8) {
    if (!utf8) return;
    add_text(utf8, std::strlen(utf8));
}

void text_layout::add_text(const char* text, std::size_t size) {
    if (!text) return;
    // Counts the pictures of this call only.
    pictures_added = 0;
    // The font is looked up again only when a code changes it.
    int font_id = current_font;
    gfx::FontRecord* font = gfx::find_font(font_id);
    std::size_t i = 0;
    while (i < size && text[i] != 0) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '#' && codes_enabled) {
            // A negative result means the "#" was the last character, and it is dropped. A code
            // must be complete within one call: "ab#" followed by "r" shows an "r" and breaks no
            // line.
            const int r = parse_code(*this, text + i + 1, size - i - 1);
            if (r < 0) break;
            i += 1 + std::size_t(r);
            continue;
        }
        int cp = byte;
        if (byte < 0x80)
            ++i;
        else
            i += std::size_t(decode_utf8(text + i, size - i, &cp));
        if (current_font != font_id) font = gfx::find_font(font_id = current_font);
        add_glyph(font, cp);
    }
}

void text_layout::add_char(int cp) { add_glyph(gfx::find_font(current_font), cp); }

void text_layout::add_glyph(gfx::FontRecord* f, int cp) {
    text_atom* a = text_pool_get();
    // Atoms have to come back from the pool with their font cleared.
    GAME_ASSERT(a->font == nullptr, "_text_font==0");
    a->font = f;
    a->color = current_color;
    a->color2 = second_color;
    a->edge_color = edge_color;
    a->flash = flash;
    a->underline = underline;
    a->link_id = link_id;
    // set_char, with the advance table read in place for known glyphs.
    a->code_point = cp;
    a->kind = 0;
    // The table holds the width plus one, and 0 stands for a glyph not in it: an entry of 9 means
    // width 8. A 0 goes through set_char.
    if (f && std::size_t(cp) < f->advances.size() && f->advances[std::size_t(cp)] != 0)
        a->width = f->advances[std::size_t(cp)] - 1;
    else
        a->set_char(cp);
    a->height = font_line_height(f);
    append_atom(a);
}

void text_layout::add_picture(const char* path) {
    // Counted even if the picture cannot be loaded, in which case no atom is added.
    ++pictures_added;
    text_atom* a = text_pool_get();
    a->link_id = link_id;
    if (path && a->set_picture(path))
        append_atom(a);
    else
        text_pool_put(a);
}

void text_layout::add_emote(int number) {
    // Without a folder the code is swallowed: neither a picture nor its number appears.
    if (emote_folder.empty()) return;
    ++pictures_added;
    const char* folder = g_micro_client_emotes && number >= 200 ? "guisource/mobile/emote/" : emote_folder.c_str();
    char path[512];
    // Numbers are padded to three digits in the file name, so emote 7 is "007.zgp" in the folder.
    std::snprintf(path, sizeof path, "%s%03d%s", folder, number, ".zgp");
    text_atom* a = text_pool_get();
    a->link_id = link_id;
    if (a->set_picture(path)) {
        append_atom(a);
        return;
    }
    text_pool_put(a);
    // The reader sees "#" and the number.
    add_char('#');
    char digits[16];
    // No padding here: "#007" without a picture is shown as "#7".
    std::snprintf(digits, sizeof digits, "%d", number);
    for (const char* d = digits; *d; ++d) add_char(*d);
}

void text_layout::add_space(int width) {
    // A spacer takes the height of the current font, so it can hold a line open by itself, and it
    // is given no link.
    text_atom* a = text_pool_get();
    a->kind = 2;
    a->width = width;
    a->height = font_line_height(gfx::find_font(current_font));
    append_atom(a);
}

void text_layout::new_line() {
    // In an empty layout the first call only creates the first line, so a leading "#r" puts no
    // blank line above the text.
    if (!lines.empty()) lines.back()->hard_break = 1;
    lines.push_back(make_line());
}

int text_layout::append_atom(text_atom* atom) {
    if (lines.empty()) new_line();
    text_line* l = lines.back().get();
    // The first atom of a line is accepted even if it is wider than the limit, as a fresh line
    // would not help. An exact fit stays: at width 90 with limit 100, an atom of 10 remains and
    // one of 11 wraps.
    if (!l->atoms.empty() && l->width + atom->width > width_limit) {
        // A line sign, such as a full stop, may stick out past the edge so that it does not begin
        // the next line. That holds for one sign; a second one in a row wraps.
        const bool keep = wrap_by_line_signs && atom->is_line_sign() && !l->atoms.back()->is_line_sign();
        if (!keep) {
            // Bypasses new_line() on purpose: hard_break stays 0, which tells reflow that this
            // break may go.
            lines.push_back(make_line());
            l = lines.back().get();
        }
    }
    l->atoms.push_back(atom);
    l->width += atom->width;
    if (atom->loaded_picture()) {
        // A picture raises the line by its ascent only; what hangs below the baseline adds no
        // height.
        l->height = std::max(l->height, atom->ascent);
        return atom->ascent;
    }
    l->height = std::max({l->height, default_line_height, atom->height});
    return atom->height;
}

bool text_layout::draw_line_at(std::size_t index, gfx::WCanvas* canvas, int& remaining, int x, int y) {
    // The typewriter limit counts atoms: a limit of n shows exactly n of
    // them, whatever lines they are spread over.
    if (max_atoms_shown < 0) {
        lines[index]->draw(canvas, this, -1, x, y);
        return true;
    }
    if (remaining <= 0) return false;
    // With a limit of 5 and lines of 3 and 4 atoms, the first line gets 2 as its last index and
    // leaves 2; the second gets 1 and shows two atoms. The result tells the caller whether to go
    // on.
    lines[index]->draw(canvas, this, remaining - 1, x, y);
    remaining -= int(lines[index]->atoms.size());
    return remaining > 0;
}

void text_layout::draw(gfx::WCanvas* canvas, int x, int y) {
    int remaining = max_atoms_shown;
    int n = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!draw_line_at(i, canvas, remaining, x, y)) break;
        y += line_spacing + line_height_of(*lines[i]);
        ++n;
        // A line limit of 0 or less means no limit.
        if (max_lines_shown > 0 && n >= max_lines_shown) break;
    }
}

void text_layout::draw_from_line(int first, gfx::WCanvas* canvas, int max_height, int x, int y) {
    drawn_height = 0;
    int remaining = max_atoms_shown;
    int n = 0;
    for (std::size_t i = std::size_t(std::max(first, 0)); i < lines.size(); ++i) {
        const int h = line_height_of(*lines[i]);
        // Only whole lines are shown. For lines of 16 with spacing 2 and a height of 40, the lines
        // end at 16 and 34; the third would end at 52 and is left out.
        if (drawn_height + h > max_height) break;
        drawn_height += h + line_spacing;
        if (!draw_line_at(i, canvas, remaining, x, y)) break;
        y += line_spacing + h;
        ++n;
        if (max_lines_shown > 0 && n >= max_lines_shown) break;
    }
}

void text_layout::tick() {
    const int before = tick_counter++;
    // Acts on every second call, so a full flash cycle of 32 steps takes 64 calls.
    if (before < 1) return;
    tick_counter = 0;
    for (auto& line : lines)
        for (text_atom* a : line->atoms)
            if (a->loaded_picture()) a->picture->Char()->Animate(a->anim, 0);
    flash_counter = (flash_counter + 1) % 32;
}

int text_layout::link_at(int first, int x, int y) const {
    // y is measured from the top of line `first`, not from the start of the text.
    if (x < 0 || x >= width_limit || y < 0) return 0;
    int sum = 0;
    for (std::size_t i = std::size_t(std::max(first, 0)); i < lines.size(); ++i) {
        // The spacing below a line belongs to that line, so there are no dead strips between
        // lines.
        sum += line_spacing + line_height_of(*lines[i]);
        if (sum > y) return lines[i]->link_at(x);
    }
    return 0;
}

text_size text_layout::get_text_size() const {
    text_size s;
    if (lines.empty()) return s;  // nothing laid out: no height, never a negative one
    for (const auto& line : lines) {
        s.width = std::max(s.width, line->width);
        s.height += line_spacing + line_height_of(*line);
    }
    // There is one gap fewer than there are lines.
    s.height -= line_spacing;
    return s;
}

text_size text_layout::fit_lines(int first, int max_height) const {
    text_size s;
    for (std::size_t i = std::size_t(std::max(first, 0)); i < lines.size(); ++i) {
        s.width = std::max(s.width, lines[i]->width);
        const int h = line_height_of(*lines[i]);
        s.height += h;
        // Follows the same fitting rule as draw_from_line. Unlike get_text_size, the spacing after
        // the last fitting line stays in: lines of 16 with spacing 2 in a height of 40 give 36.
        if (s.height > max_height) {
            s.height -= h;
            break;
        }
        s.height += line_spacing;
    }
    return s;
}

std::size_t text_layout::atom_count() const {
    std::size_t n = 0;
    for (const auto& line : lines) n += line->atoms.size();
    return n;
}

}  // namespace gamengine::gui
