/*
 * Text boxes fed from the character queue. The text is held in _data as code points with their
 * measured widths; _caret is an index from 0 to count() and _first is the first character shown.
 * On each call process_active_edit lets the box in active_edit drain the queue, and typing,
 * deleting and moving end in set_caret, which keeps the caret inside the shown range. draw works
 * out the caret's place each time but refills the layout only when _dirty is set. multiedit keeps
 * the same storage and replaces the parts that depend on lines, finding the line starts afresh
 * from the widths.
 */
#include "game/gui/exedit.h"

#include <algorithm>

#include "engine/gfx/fontres.h"
#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/win32/vlos.h"
#include "game/gui/button.h"
#include "game/gui/panel.h"
#include "game/misc/input.h"

namespace gamengine::gui {

// Holds no reference, unlike adjusted_edit, so the destructor and release have to clear it.
exedit* exedit::active_edit = nullptr;
// Holds a counted reference, taken in process_active_edit and dropped in end_adjust. Setting it by
// hand would upset the count.
exedit* exedit::adjusted_edit = nullptr;

namespace {
int g_screen_height = 768;

panel* parent_panel(uiobject* w) { return w->_parent ? w->_parent->as_panel() : nullptr; }

bool is_high_surrogate(int c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(int c) { return c >= 0xDC00 && c <= 0xDFFF; }
}  // namespace

void set_edit_screen_height(int h) { g_screen_height = h; }

std::string utf8_of(int c) {
    std::string out;
    // Surrogate halves and numbers outside Unicode become U+FFFD, so the result stays valid UTF-8.
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three-byte form: 0x20AC gives E2 82 AC.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// ---- exedit --------------------------------------------------------------------

exedit::exedit(int width, int, std::uint16_t colour, int style, int font_id) {
    _font_id = font_id ? font_id : gfx::default_font_id();
    _password = style == edit_password;
    _style = style;
    _color = colour;
    _width = width;
    create_layout(width);
    _font = gfx::find_font(_font_id);
    _line_height = _font ? _font->pixel_size + 2 * _font->edge : 0;
    // Leaves two pixels above the text, where draw places it, and two below.
    _height = _line_height + 4;
    clear();
    _rect = ui_rect{0, 0, width, _height};
    _w = width;
    _h = _height;
    grow_parent_rects(this, parent_panel(this));
    // A new box takes the keyboard at once. _no_adjust, set to 1 below, keeps this from counting
    // as the player's focus and lifting a panel.
    set_active(true);
    _star_width = gfx::get_text_width(_font, "*");
    // Half the bar's width, so the drawn bar is centred on the gap between two characters.
    _bar_half = gfx::get_text_width(_font, "|") / 2;
    _no_adjust = 1;
}

exedit::~exedit() {
    // A destroyed box must never stay the keyboard's owner.
    if (active_edit == this) active_edit = nullptr;
    if (adjusted_edit == this) adjusted_edit = nullptr;
}

const char* exedit::type_name() const { return "exedit"; }

void exedit::create_layout(int width) {
    _layout = std::make_unique<text_layout>(width);
    _layout->codes_enabled = 0;
    _layout->current_color = _layout->default_color = _color;
    _layout->reflow(width, _font_id);
}

void exedit::release_layout() {
    set_active(false);
    _layout.reset();
}

void exedit::release(int arg) {
    set_active(false);
    // Comes before _adjust_panel is reset and before the base release: the restore needs the panel
    // pointer and skips a box already released.
    if (adjusted_edit == this) restore_adjust_panel();
    _adjust_panel.reset();
    click_uiobject::release(arg);
}

// Password characters are measured as stars, so the caret and the scrolling match what is drawn.
int exedit::char_width(int code) const {
    if (_password) return _star_width;
    return gfx::get_text_width(_font, utf8_of(code).c_str());
}

void exedit::set_text(const char* text, int) {
    _font = gfx::find_font(_font_id);
    if (_layout) _layout->reflow(_width, _font_id);
    // The box is emptied even for a null text. New characters then pass through add_char and its
    // filters, so a number box given "12a3" holds "123".
    clear();
    if (!text) return;
    const std::size_t size = std::char_traits<char>::length(text);
    for (std::size_t i = 0; i < size;) {
        int code = 0;
        i += std::size_t(decode_utf8(text + i, size - i, &code));
        add_char(code);
    }
    _dirty = 1;
}

// Inserts at the caret, not at the end, and leaves the caret behind the last character accepted.
void exedit::add_text(const char* text) {
    if (!text) return;
    const std::size_t size = std::char_traits<char>::length(text);
    for (std::size_t i = 0; i < size;) {
        int code = 0;
        i += std::size_t(decode_utf8(text + i, size - i, &code));
        add_char(code);
    }
    _dirty = 1;
}

bool exedit::add_char(int code) {
    if (code <= 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // The limit counts one for codes up to 0xFF and two above, not UTF-8 bytes: with _max_count 10
    // a box holds five Chinese characters. delete_before has to give back the same cost.
    const int cost = code > 0xFF ? 2 : 1;
    if (_password && code >= 128) return false;
    // A _max_count of zero or less means no limit.
    if (_max_count > 0 && _byte_count + cost > _max_count) return false;
    if (_style == edit_number && !_password && !(code >= '0' && code <= '9')) return false;
    edit_char c;
    c.code = code;
    // Clamped to what the 16-bit field can hold; a negative width would move the sums backwards.
    c.width = std::int16_t(std::clamp(char_width(code), 0, 0x7FFF));
    _data.insert(_data.begin() + std::clamp(_caret, 0, count()), c);
    _byte_count += cost;
    // Must follow the insert, since set_caret refuses an index past count(): at the end of three
    // characters, index 4 is valid only once the fourth is in.
    set_caret(_caret + 1);
    _dirty = 1;
    return true;
}

// The pointer goes into _scratch and holds until the next get_text or the end of the box. A
// password box returns the typed characters; the stars exist only in drawing.
const char* exedit::get_text() {
    _scratch.clear();
    for (const edit_char& c : _data) _scratch += utf8_of(c.code);
    return _scratch.c_str();
}

void exedit::clear() {
    _byte_count = 0;
    _data.clear();
    _first = _last = _caret = _blink = 0;
    // A surrogate half waiting from earlier typing must not join a character typed after the
    // clear.
    _pending_high = 0;
    if (_layout) _layout->reset();
    _no_adjust = 1;
    _dirty = 1;
}

void exedit::set_font(int font_id) {
    _font_id = font_id;
    _font = gfx::find_font(font_id);
    if (_layout) _layout->reflow(_width, font_id);
}

void exedit::set_show_size(int w, int) {
    _width = w;
    if (_layout) _layout->reflow(w, _font_id);
    _rect = ui_rect{0, 0, w, _h};
    _w = w;
    grow_parent_rects(this, parent_panel(this));
    _dirty = 1;
}

void exedit::set_active(bool flag) {
    // Queued characters were meant for the previous owner, so they are dropped on a change of
    // owner. Activating the box that already has the keyboard leaves the queue alone.
    if (flag && active_edit != this) {
        if (g_Os) g_Os->test_reset_chars();
        input::queues().clear_chars();
        active_edit = this;
        // Follows the assignment because it reads the settings of active_edit.
        apply_input_method();
    } else if (!flag && active_edit == this) {
        active_edit = nullptr;
    }
}

void exedit::set_disable_context(bool flag) {
    _ime_off = flag;
    if (is_active()) apply_input_method();
}

void exedit::apply_input_method() {
    if (active_edit && g_Os) g_Os->disable_ime(active_edit->_ime_off || active_edit->_password);
}

void exedit::focus() {
    // Zero marks focus by the player, which is what lets process_active_edit lift the panel.
    _no_adjust = 0;
    set_active(true);
}

void exedit::press() {
    // Comes first because caret_from_mouse does nothing for a box without the keyboard. A box
    // already pressed still moves its caret but queues no second code.
    focus();
    caret_from_mouse();
    if (_state == 4 || _state == 3) return;
    _state = 3;
    queue_message(ui_left_down);
}

void exedit::click() { _no_adjust = 1; }

void exedit::set_hide(int state) {
    set_hide_state(state, this);
    // Showing a box gives it the keyboard; hiding it gives the keyboard up, if this box had it.
    set_active(_hide == 0);
}

void exedit::on_message(int code) {
    if (_released) return;
    // The text is emptied before the script sees the code. Unlike the base version, this one
    // doesn't raise the widget on a press.
    if (code == ui_edit_clear) clear();
    call_script(code);
}

void exedit::set_caret(int index) {
    const int n = count();
    // Bad indexes are ignored, so the arrow keys can pass _caret - 1 and _caret + 1 without
    // checks.
    if (index < 0 || index > n) return;
    _caret = index;
    // Moving to the left edge scrolls so that one character before the caret stays in view: with
    // _first 5, caret 5 gives _first 4.
    if (index <= _first) {
        _last = std::max(_last - 1, 0);
        _first = std::max(index - 1, 0);
        _dirty = 1;
    }
    // Past the right edge the shown range ends at the caret, and its start is found from the
    // widths.
    if (index > _last) {
        _last = index;
        _first = first_shown_for(index);
        _dirty = 1;
    }
}

// Walks left from the caret until the widths exceed the box. With _width 50, characters 20 wide,
// _first 0 and index 4, the sums are 20, 40, 60, so the answer is 2. Stopping at _first means the
// range only moves right here.
int exedit::first_shown_for(int index) {
    int sum = 0;
    for (int i = std::min(index, count()) - 1; i >= _first; --i) {
        sum += _data[std::size_t(i)].width;
        if (sum > _width) return i + 1;
    }
    return _first;
}

void exedit::caret_from_mouse() {
    if (!is_active()) return;
    const auto& m = input::mouse_device::instance();
    const int mx = m.x - abs_position(this).x;
    int sum = 0, i = std::clamp(_first, 0, count());
    for (; i < count(); ++i) {
        // A click inside a character puts the caret before it: with widths of 10, an offset of 14
        // gives index 1. Right of the text the caret goes to the end.
        if (sum + _data[std::size_t(i)].width > mx) break;
        sum += _data[std::size_t(i)].width;
    }
    set_caret(i);
}

// Removes the character in front of position p. Backspace passes the caret; Delete passes caret +
// 1, so the final set_caret(p - 1) leaves the caret where it was.
void exedit::delete_before(int p) {
    if (p - 1 < 0 || p - 1 >= count()) return;
    // The cost is read before the erase, while the character still exists.
    _byte_count -= _data[std::size_t(p - 1)].code > 0xFF ? 2 : 1;
    _data.erase(_data.begin() + (p - 1));
    _last = std::max(_last - 1, 0);
    _dirty = 1;
    set_caret(p - 1);
}

void exedit::process_keys() {
    if (_password && g_Os) g_Os->test_type_chars();
    // The queue gives characters as positive values, keys as negative ones, and 0 when it is
    // empty.
    for (int v = input::input_pop_char(); v != 0; v = input::input_pop_char()) {
        if (v > 0) {
            // UTF-16 pairs from the input method become one code point; a
            // lone half is dropped.
            if (is_high_surrogate(v)) {
                // Kept in the box, not in a local, so the second half may arrive in a later call.
                _pending_high = v;
                continue;
            }
            if (is_low_surrogate(v)) {
                if (!_pending_high) continue;
                // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                v = 0x10000 + ((_pending_high - 0xD800) << 10) + (v - 0xDC00);
            }
            _pending_high = 0;
            // Control characters are dropped here, since Enter, Tab and Backspace arrive as
            // negative key values. The changed code is queued even if add_char refuses the
            // character.
            if (v >= 32) {
                add_char(v);
                queue_message(ui_edit_changed);
            }
            continue;
        }
        // Windows virtual-key codes, with 512 added for Ctrl and 1024 for Alt, so -(512 + 13) is
        // Ctrl+Enter.
        switch (-v) {
            case 8:
                delete_before(_caret);
                queue_message(ui_edit_changed);
                break;
            case 46:
                delete_before(_caret + 1);
                queue_message(ui_edit_changed);
                break;
            case 37:
                set_caret(_caret - 1);
                queue_message(ui_edit_left);
                break;
            case 39:
                set_caret(_caret + 1);
                queue_message(ui_edit_right);
                break;
            case 38:
                move_line(-1);
                queue_message(ui_edit_up);
                break;
            case 40:
                move_line(1);
                queue_message(ui_edit_down);
                break;
            case 36: set_caret(0); break;
            case 35: set_caret(count()); break;
            case 13:
                // finish_adjust queues ui_edit_enter itself after putting the panel back, so the
                // script gets one Enter code on either path.
                if (adjusted_edit == this) {
                    finish_adjust();
                    click();
                } else {
                    queue_message(ui_edit_enter);
                }
                break;
            case 9: queue_message(ui_edit_tab); break;
            case 512 + 13: queue_message(ui_edit_ctrl_enter); break;
            case 1024 + 83: queue_message(ui_edit_alt_s); break;
            default: break;
        }
    }
}

void exedit::append_shown(std::string& out, const edit_char& c) const {
    if (_password)
        out += '*';
    else
        out += utf8_of(c.code);
}

void exedit::draw_caret(gfx::WCanvas* canvas, ui_point box, ui_point caret, bool found) {
    (void)found;
    if (!is_active() || any_parent_disabled(this)) return;
    // A caret behind the last character that fits is held at the box's right edge.
    caret.x = std::min(caret.x, box.x + _width);
    _caret_point = caret;
    // Blinks by counting draws: nine without the bar, then 21 with it, from 10 to 30, before the
    // count starts again.
    if (++_blink >= 10) {
        canvas->SetDrawPos(caret.x - _bar_half, caret.y);
        gfx::draw_text("|", _font, canvas, _color, 0, 0x2963);
        if (_blink >= 30) _blink = 0;
    }
    // Sent on each draw of the active box, so the input method's position follows the caret.
    if (g_Os) g_Os->set_ime_position(_ime_off || _password, _password, box.x, box.y, caret.x, caret.y);
}

void exedit::draw(gfx::WCanvas* canvas) {
    if (!_layout) return;
    const int n = count();
    if (_first > n) {
        gfx::assert_report("_begin_pos<=(int)_data.size()", __FILE__, __LINE__);
        _first = n;
    }
    const ui_point box = abs_position(this);
    const int ty = box.y + 2;
    std::string shown;
    int sum = 0;
    // Caret 0 lies before the first character, which the loop can't match, since it compares with
    // i + 1.
    bool found = _caret == 0;
    ui_point caret{box.x, ty};
    for (int i = _first; i < n; ++i) {
        const edit_char& c = _data[std::size_t(i)];
        // Stops at the first character that doesn't fit whole, so nothing is drawn past the box.
        if (sum + c.width > _width) break;
        sum += c.width;
        append_shown(shown, c);
        if (i + 1 == _caret) {
            caret.x = box.x + sum;
            found = true;
        }
    }
    if (!found) caret.x = box.x + sum;
    // The loop above runs on every draw because the caret needs its sums; the layout is refilled
    // only after a change.
    if (_dirty) {
        _layout->reset();
        _layout->add_text(shown.c_str(), shown.size());
        _dirty = 0;
    }
    _layout->draw(canvas, box.x, ty);
    _layout->tick();
    draw_caret(canvas, box, caret, found);
}

// ---- panel adjustment (micro client) -------------------------------------------

void exedit::set_adjust(panel* p, float fraction, int offset) {
    _adjust_panel = ui_ref<panel>(p);
    _adjust_fraction = fraction;
    _adjust_offset = offset;
}

// With save set, remembers the panel's position and moves the panel up or down until the box's
// bottom edge is at fraction times screen height minus offset; otherwise puts the panel back. The
// box has to lie inside the panel for its move to carry the box along.
void exedit::adjust_panel(exedit* box, bool save) {
    panel* p = box ? box->_adjust_panel.get() : nullptr;
    if (!p) return;
    if (save) {
        box->_saved_panel_pos = ui_point{p->_x, p->_y};
        // On a screen 768 high with fraction 0.5, offset 10 and a box 20 high, the box's top
        // belongs at 384 - 20 - 10 = 354. A box at 600 in a panel at 500 moves the panel to 254.
        const int y = p->_y + int(box->_adjust_fraction * float(g_screen_height) - float(box->_h) -
                                  float(box->_adjust_offset)) -
                      abs_position(box).y;
        if (y != p->_y) {
            p->_y = y;
            grow_parent_rects(p, parent_panel(p));
        }
    } else if (p->_x != box->_saved_panel_pos.x || p->_y != box->_saved_panel_pos.y) {
        p->_x = box->_saved_panel_pos.x;
        p->_y = box->_saved_panel_pos.y;
        grow_parent_rects(p, parent_panel(p));
    }
}

namespace {
void end_adjust(bool post_enter) {
    exedit* box = exedit::adjusted_edit;
    if (!box) return;
    // Cleared before the other steps, so a nested call finds nothing left to end.
    exedit::adjusted_edit = nullptr;
    if (!box->_released) {
        exedit::adjust_panel(box, false);
        if (post_enter) box->queue_message(ui_edit_enter);
    }
    // Comes last: this may be the final reference, and the box can't be touched after it.
    drop_ref(box);
}
}  // namespace

void exedit::restore_adjust_panel() { end_adjust(false); }
void exedit::finish_adjust() { end_adjust(true); }

void process_active_edit() {
    exedit* box = exedit::active_edit;
    if (!box) return;
    // Scripts run by dispatch_messages may release the box or hand the keyboard to another, so it
    // is held here and its state is checked again before the panel is lifted.
    ui_ref<exedit> hold = keep_alive(box);
    box->process_keys();
    box->dispatch_messages();
    // A box the player focused (press or focus, not merely created or
    // shown) lifts its panel once; Enter, pyui.exedit_adjust_end or the next
    // lifted box puts it back.
    if (ui_micro_client() && exedit::active_edit == box && !box->_released && exedit::adjusted_edit != box &&
        box->_no_adjust == 0) {
        // The earlier box is put back first. If both share a panel, saving before that would
        // record the lifted position as the one to return to.
        exedit::restore_adjust_panel();
        exedit::adjust_panel(box, true);
        add_ref(box);
        exedit::adjusted_edit = box;
    }
}

// ---- multiedit -----------------------------------------------------------------

multiedit::multiedit(int width, int height, std::uint16_t colour, int style, int font_id)
    : exedit(width, height, colour, style, font_id) {
    // The base constructor has sized the box for a single line, so the size is set again here.
    _height = height;
    _rect = ui_rect{0, 0, width, height};
    _w = width;
    _h = height;
    grow_parent_rects(this, parent_panel(this));
    _caret_line = 0;
    _line_lengths.assign(1, 0);
    _layout->wrap_by_line_signs = 0;
}

multiedit::~multiedit() = default;

// A newline, stored as code 10, is written as "#r": a, newline, b gives "a#rb".
const char* multiedit::get_text() {
    _scratch.clear();
    for (const edit_char& c : _data) {
        if (c.code == 10)
            _scratch += "#r";
        else
            _scratch += utf8_of(c.code);
    }
    return _scratch.c_str();
}

// The index of the first character of each line. With _width 50, five characters 20 wide give 0,
// 2, 4. The list holds at least the 0, so an empty text has one line, and a text ending in a
// newline has an empty last line.
std::vector<int> multiedit::line_starts() const {
    std::vector<int> starts{0};
    int x = 0;
    const int n = count();
    for (int i = 0; i < n; ++i) {
        const edit_char& c = _data[std::size_t(i)];
        if (c.code == 10) {
            starts.push_back(i + 1);
            x = 0;
            continue;
        }
        // The x > 0 test lets a character wider than the box stand alone on a line without an
        // empty line before it.
        if (x > 0 && x + c.width > _width) {
            starts.push_back(i);
            x = 0;
        }
        x += c.width;
    }
    return starts;
}

// Picks the last line starting at or before the index, so a caret on a wrap point belongs to the
// later line.
int multiedit::line_of(const std::vector<int>& starts, int index) const {
    int k = 0;
    for (int i = 1; i < int(starts.size()); ++i)
        if (starts[std::size_t(i)] <= index) k = i;
    return k;
}

int multiedit::visible_lines() const {
    const int step = _line_height + _layout->line_spacing;
    // Without a font the line height is 0, and one line is assumed. Otherwise, with a box 70 high,
    // lines of 16 and spacing 4, the sum is 54 / 20 + 1 = 3 lines.
    if (_line_height <= 0 || step <= 0) return 1;
    // Line k fits while k x step + line height stays within the box.
    return std::max(1, (_height - _line_height) / step + 1);
}

int multiedit::visible_end() const {
    const std::vector<int> starts = line_starts();
    const int first_line = line_of(starts, _first);
    const std::size_t end_line = std::size_t(first_line + visible_lines());
    return end_line < starts.size() ? starts[end_line] : count();
}

void multiedit::set_caret(int index) {
    const int n = count();
    if (index < 0 || index > n) return;
    _caret = index;
    const std::vector<int> starts = line_starts();
    const int line = line_of(starts, index);
    // _first may lie past the end after a deletion, so it is limited before its line is looked up.
    int first_line = line_of(starts, std::min(_first, n));
    const int shown = visible_lines();
    if (line < first_line) first_line = line;
    if (line >= first_line + shown) first_line = line - shown + 1;
    const int first = starts[std::size_t(first_line)];
    if (first != _first) _dirty = 1;
    _first = first;
    _last = visible_end();
    _caret_line = line - first_line;
    _dirty = 1;
}

void multiedit::move_line(int direction) {
    const std::vector<int> starts = line_starts();
    const int line = line_of(starts, _caret);
    const int target = line + (direction < 0 ? -1 : 1);
    if (target < 0 || target >= int(starts.size())) return;
    // The column is counted in characters, not pixels, so the caret can shift sideways where
    // widths differ.
    const int column = _caret - starts[std::size_t(line)];
    // On a wrapped line this index already belongs to the next line, so the caret has to stop one
    // earlier. With starts 0, 2, 4 and the caret at 3, moving up gives index 1.
    int end = target + 1 < int(starts.size()) ? starts[std::size_t(target + 1)] : count();
    // The caret stays before a newline that ends the target line.
    if (end > starts[std::size_t(target)] && _data[std::size_t(end - 1)].code == 10) --end;
    else if (target + 1 < int(starts.size())) end = std::max(end - 1, starts[std::size_t(target)]);
    set_caret(std::min(starts[std::size_t(target)] + column, std::max(end, starts[std::size_t(target)])));
}

void multiedit::caret_from_mouse() {
    if (!is_active()) return;
    const auto& m = input::mouse_device::instance();
    const ui_point a = abs_position(this);
    const std::vector<int> starts = line_starts();
    const int step = std::max(_line_height + _layout->line_spacing, 1);
    const int my = m.y - a.y, mx = m.x - a.x;
    const int first_line = line_of(starts, _first);
    // Above the box counts as the first shown line; below the text the clamp picks the last line.
    int line = first_line + std::max(my, 0) / step;
    line = std::clamp(line, 0, int(starts.size()) - 1);
    const int begin = starts[std::size_t(line)];
    const int end = line + 1 < int(starts.size()) ? starts[std::size_t(line + 1)] : count();
    int sum = 0, i = begin;
    for (; i < end; ++i) {
        const edit_char& c = _data[std::size_t(i)];
        // Stopping at the newline keeps the caret on the clicked line, since the index after it
        // starts the next one.
        if (c.code == 10 || sum + c.width > mx) break;
        sum += c.width;
    }
    set_caret(i);
}

void multiedit::draw(gfx::WCanvas* canvas) {
    if (!_layout) return;
    const int n = count();
    if (_first > n) {
        gfx::assert_report("_begin_pos<=(int)_data.size()", __FILE__, __LINE__);
        _first = n;
    }
    const ui_point box = abs_position(this);
    const std::vector<int> starts = line_starts();
    const int first_line = line_of(starts, _first);
    const int shown_lines = visible_lines();
    const int step = _line_height + _layout->line_spacing;
    _line_lengths.clear();
    bool found = false;
    ui_point caret{box.x, box.y};
    if (_dirty) _layout->reset();
    for (int k = 0; k < shown_lines && first_line + k < int(starts.size()); ++k) {
        const int begin = starts[std::size_t(first_line + k)];
        const int end = first_line + k + 1 < int(starts.size()) ? starts[std::size_t(first_line + k + 1)] : n;
        std::string shown;
        int x = 0;
        // A caret on a wrap point matches at the end of one line and again here on the next. The
        // later match wins, in agreement with line_of.
        if (_caret == begin) {
            caret = ui_point{box.x, box.y + k * step};
            found = true;
            _caret_line = k;
        }
        for (int i = begin; i < end; ++i) {
            const edit_char& c = _data[std::size_t(i)];
            // The newline itself isn't drawn, and a caret behind it is matched as the start of the
            // next line.
            if (c.code != 10) {
                x += c.width;
                append_shown(shown, c);
            }
            if (i + 1 == _caret && c.code != 10) {
                caret = ui_point{box.x + x, box.y + k * step};
                found = true;
                _caret_line = k;
            }
        }
        _line_lengths.push_back(end - begin);
        if (_dirty) {
            // Line breaks are decided by line_starts, so they are handed to the layout explicitly.
            if (k > 0) _layout->new_line();
            _layout->add_text(shown.c_str(), shown.size());
        }
    }
    if (_line_lengths.empty()) _line_lengths.push_back(0);
    // Cleared only after the loop, because each line tests it; clearing it sooner would leave
    // later lines out of the layout.
    _dirty = 0;
    _layout->draw(canvas, box.x, box.y);
    _layout->tick();
    draw_caret(canvas, box, caret, found);
}

}  // namespace gamengine::gui
