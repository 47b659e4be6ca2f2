/*
 * Shows sprite-pack frames as a button or an animation. The button's press, click and disable pick
 * a picture from the state as it is before the base class changes it, and process_mouse corrects
 * the picture after the base state machine has run. The animation moves on inside draw, either
 * through the pack's own Animate or through a timer stretched over a set time, so it stands still
 * while it isn't drawn. Both build their path with pack_path, take the pack from GetSpriteNode and
 * check frame numbers before use, so an empty pack draws nothing and takes no mouse.
 */
#include "game/gui/button.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/wpalproject.h"
#include "game/gui/image.h"
#include "game/misc/trace_time.h"

namespace gamengine::gui {

namespace {
// Buttons hand this to HitTest, and exedit.cpp reads it to decide whether a focused box lifts its
// panel; animate passes false to HitTest instead.
bool g_micro_client = false;

sprite::WSpriteChar* char_of(const sprite::SpriteNodeRef& ref) { return ref ? ref->Char() : nullptr; }

int frames_of(const sprite::SpriteNodeRef& ref) {
    sprite::WSpriteChar* c = char_of(ref);
    return c ? c->frame_count() : 0;
}

// The range check here lets callers pass a frame number kept from an earlier pack: they get null
// and skip drawing.
sprite::WSprite* sprite_of(const sprite::SpriteNodeRef& ref, int frame) {
    sprite::WSpriteChar* c = char_of(ref);
    if (!c || frame < 0 || frame >= c->frame_count()) return nullptr;
    return c->GetSprite(frame, 0);
}

// A frame number needs frame + 1 frames in the pack.
bool usable(int frame, int count) { return frame >= 0 && frame < count; }

// A null sprite leaves *r as it was, so an empty _rect stays empty and the next get_rect tries
// again.
void rect_of(sprite::WSprite* s, ui_rect* r) {
    if (!s) return;
    gfx::Rect g{};
    s->GetRect(&g);
    *r = ui_rect{g.x, g.y, g.w, g.h};
}
}  // namespace

void set_ui_micro_client(bool on) { g_micro_client = on; }
bool ui_micro_client() { return g_micro_client; }

bool pack_path(const char* file_name, const char* folder, std::string* out) {
    out->clear();
    if (folder && *folder) {
        *out = folder;
        *out += "/";
    }
    *out += file_name ? file_name : "";
    // Leaves room for the terminator: 511 characters pass, 512 fail. Folder "ui" with file
    // "ok.zgp" gives "ui/ok.zgp", 9 characters. The path is written to out even when the answer is
    // false.
    return out->size() < 512;
}

// ---- button --------------------------------------------------------------------

button::button(const char* file_name, const char* folder) {
    if (file_name && *file_name)
        load_pack(file_name, folder);
    else
        set_hide(-1);
}

button::~button() = default;
const char* button::type_name() const { return "button"; }
int button::frame_count() const { return frames_of(_pack); }

bool button::load_pack(const char* file_name, const char* folder) {
    // The old pack goes first, so a failed load can't leave the earlier picture in place.
    _pack.Release();
    std::string path;
    sprite::WSpriteCharNode* node = pack_path(file_name, folder, &path)
                                        ? sprite::GetSpriteNode(false, path.c_str(), true)
                                        : nullptr;
    _pack.Assign(node);
    if (!node) {
        gfx::assert_report("_node", __FILE__, __LINE__, file_name ? file_name : "", folder ? folder : "");
        set_hide(-1);
        return false;
    }
    // A default node or a pack without frames counts as a failed load even though a node came
    // back.
    if (node->IsDefault() || frame_count() == 0) {
        set_hide(-1);
        return false;
    }
    _frame = 0;
    // The widget's size is that of frame 0; showing another frame later doesn't change _w and _h.
    if (sprite::WSprite* s = sprite_of(_pack, 0)) {
        _w = s->GetW();
        _h = s->GetH();
    }
    return true;
}

void button::set_image(const char* file_name, const char* folder) {
    if (load_pack(file_name, folder)) set_hide(2);
}

// A number the pack lacks is ignored and the current picture stays, so packs with fewer than four
// pictures work with the same calls.
void button::show_frame(int f) {
    if (usable(f, frame_count())) _frame = f;
}

void button::press() {
    // Must run before the base press, which sets _state to 3 and would make this test fail.
    if (has_frames() && _state != 4 && _state != 3) show_frame(1);
    click_uiobject::press();
}

void button::click() {
    // On a normal release _state is still 3 here, so the over picture comes from on_mouse_state,
    // called by process_mouse after the base has set state 2.
    if (has_frames() && _state == 2) show_frame(2);
    click_uiobject::click();
}

// Flag 1 means the state changed. State 2 shows frame 2, state 3 frame 1 and state 0 frame 0;
// state 4 is left out because disable has already chosen the picture.
void button::on_mouse_state(int flag, ui_mouse_event*) {
    if (flag != 1 || !has_frames() || _state == 4) return;
    show_frame(_state == 2 ? 2 : _state == 3 ? 1 : 0);
}

void button::disable(bool flag) {
    if (flag == (_state == 4)) return;
    if (has_frames()) show_frame(flag ? 3 : 0);
    click_uiobject::disable(flag);
}

bool button::can_hover() { return has_frames() && _state != 4; }

// Despite the name, p is relative to the widget: callers subtract _x and _y first. The sprite of
// _frame decides, not _rect.
bool button::is_cover_abs(ui_point p) {
    if (!has_frames() || _state == 4) return false;
    sprite::WSprite* s = sprite_of(_pack, _frame);
    return s && s->HitTest(p.x, p.y, g_micro_client);
}

ui_rect* button::get_rect() {
    // Measured on the first request and then kept, whatever frame is shown later.
    if (_rect.empty_value() && has_frames()) rect_of(sprite_of(_pack, _frame), &_rect);
    return &_rect;
}

int button::process_mouse(int flags, ui_mouse_event* event, ui_point point) {
    if (has_frames() && _state != 4) {
        // Compared across the whole base call, because one event can move the state twice:
        // entering with the left button down goes 0, 2, 3, and the picture follows the final 3.
        const int before = _state;
        const int r = click_uiobject::process_mouse(flags, event, point);
        on_mouse_state(before != _state ? 1 : 0, event);
        return r;
    }
    return is_cover_abs(ui_point{point.x - _x, point.y - _y}) ? flags & ~1 : flags;
}

// _play_frame isn't reset, so blinking resumes on the picture where it stopped.
void button::play(bool on) {
    _playing = on;
    _play_count = 0;
}

void button::set_selected(bool on, int frame) {
    _selected = on;
    _selected_frame = usable(frame, frame_count()) ? frame : 0;
}

void button::draw_frame(gfx::WCanvas* canvas, int f, int dx, int dy) {
    sprite::WSprite* s = sprite_of(_pack, f);
    if (!s) return;
    const ui_point p = abs_position(this);
    canvas->SetDrawPos(p.x + dx, p.y + dy);
    canvas->Draw(s, 1);
}

// Blinking wins over the selected picture, and the selected picture over the one for the mouse
// state.
void button::draw(gfx::WCanvas* canvas) {
    const int n = frame_count();
    if (n == 0) return;
    if (_playing) {
        if (n >= 2) {
            draw_frame(canvas, _play_frame, 0, 0);
            // Each picture stays for five draws: the count runs 1 to 5, then returns to 0 while
            // the XOR swaps frame 0 and frame 1.
            if (++_play_count > 4) {
                _play_count = 0;
                _play_frame ^= 1;
            }
        } else {
            draw_frame(canvas, _frame, 0, 0);
        }
        return;
    }
    if (_selected) {
        draw_frame(canvas, _selected_frame, 0, 0);
        return;
    }
    // Packs of one or two pictures show a press by shifting the picture one pixel right and down.
    if (n < 3 && _state == 3) {
        draw_frame(canvas, _frame, 1, 1);
        return;
    }
    draw_frame(canvas, _frame, 0, 0);
}

// ---- animate -------------------------------------------------------------------

animate::animate(const char* file_name, const char* folder) {
    animate::set_image(file_name, folder);
    // Has to follow set_image, since the default play time is the frame count of the loaded pack.
    _play_time = frame_count();
    _end_frame = _speed = _speed_count = 0;
}

animate::~animate() = default;
const char* animate::type_name() const { return "animate"; }
sprite::WSpriteChar* animate::pack() const { return char_of(_pack); }
int animate::frame_count() const { return frames_of(_pack); }
int animate::total_time() const { return pack() ? pack()->GetTotalTime() : 0; }

// Without a node the old pack is kept and the widget gets hide state 1. Playback rewinds in both
// cases.
void animate::set_image(const char* file_name, const char* folder) {
    std::string path;
    sprite::WSpriteCharNode* node = (file_name && *file_name && pack_path(file_name, folder, &path))
                                        ? sprite::GetSpriteNode(false, path.c_str(), true)
                                        : nullptr;
    _elapsed = _timer = 0;
    _finished = 0;
    _frame = 0;
    if (node) {
        _pack.Assign(node);
        _key_x = node->key_x();
        _key_y = node->key_y();
        _w = node->width();
        _h = node->height();
        // A new pack has its own banks: the old shifted palette no longer fits.
        _pal_data.clear();
        set_hide(2);
    } else {
        set_hide(1);
    }
}

// Doesn't rewind: playback goes on from the current frame. With once set, draw calls finish when
// the run wraps.
void animate::play(bool once) {
    _finished = 0;
    _play_once = once;
}

// Freezes on the frame, because draw doesn't advance while _finished is set. No ui_animation_done
// is posted; that belongs to finish.
bool animate::set_frame(int frame) {
    if (!usable(frame, frame_count())) return false;
    _frame = std::int16_t(frame);
    _finished = 1;
    return true;
}

// Differs from set_frame in that playback carries on from the chosen frame.
bool animate::set_cur_frame(int frame) {
    if (!usable(frame, frame_count())) return false;
    _frame = std::int16_t(frame);
    _finished = 0;
    return true;
}

void animate::set_end_frame(int frame) {
    const int total = total_time();
    if (frame >= total) frame = total - 1;
    _end_frame = std::max(frame, 0);
    _finished = 0;
}

// A positive t is the length of a run in logic frames; zero or less goes back to the pack's own
// delays.
void animate::set_play_time(int t) {
    if (t > 0) {
        _timed = 1;
        _play_time = t;
    } else {
        _timed = 0;
        _play_time = frame_count();
    }
}

void animate::set_speed(int speed) {
    _speed = std::max(speed, 0);
    _speed_count = 0;
}

void animate::draw_frame(gfx::WCanvas* canvas) {
    sprite::WSprite* s = sprite_of(_pack, _frame);
    if (!s) return;
    const ui_point p = abs_position(this);
    canvas->SetDrawPos(p.x, p.y);
    if (!_pal_data.empty() && s->frame()) {
        // The frame gets a bare pointer into _pal_data, not a copy, so the fields are set again
        // before each recoloured draw.
        s->frame()->alt_palette = _pal_data.data();
        s->frame()->alt_palette_id = _pal_serial;
        s->frame()->opacity = _pal_alpha;
        canvas->Draw(s, 9);
    } else {
        canvas->Draw(s, 1);
    }
}

void animate::finish() {
    // Set so that later draws take the standing branch, which keeps the message to one per run
    // until playback is started again.
    _finished = 1;
    post_message(this, ui_animation_done);
}

void animate::advance_timed(gfx::WCanvas* canvas) {
    draw_frame(canvas);
    const float scale = get_fps_scale();
    _timer += scale;
    // The margin absorbs rounding in the summed scale. Setting the timer to exactly 0 is also how
    // draw recognises the end of a run.
    if (float(_play_time) - 0.001f <= _timer) _timer = 0;
    // The timer already counts logic frames: the fps scale applies once.
    const float n = float(frame_count());
    // With 5 frames over a play time of 10, timer 3 gives 3 / 10 * 5 = 1.5, so frame 1.
    _frame = std::int16_t(_timer / float(_play_time) * n);
    if (n - 0.001f <= float(_frame)) _frame = 0;
}

void animate::draw(gfx::WCanvas* canvas) {
    sprite::WSpriteChar* c = pack();
    if (!c || c->frame_count() == 0 || _pack->IsDefault()) return;
    if (_finished) {
        draw_frame(canvas);
        return;
    }
    if (_frame >= c->frame_count() || _frame < 0) _frame = 0;
    // Holds the end frame: with _end_frame 4 in an 8-frame pack, Animate moves on to 5 and the
    // next draw pulls it back to 4.
    if (_end_frame > 0 && _frame >= _end_frame) _frame = std::int16_t(std::min(_end_frame, c->frame_count() - 1));
    if (_timed && _play_time > 0) {
        advance_timed(canvas);
        if (_play_once && _timer == 0.0f) finish();
        return;
    }
    draw_frame(canvas);
    // Speed 3 holds the frame for two draws and advances on the third; 0 and 1 advance on every
    // draw.
    const bool step = _speed <= 0 || (++_speed_count % _speed) == 0;
    if (step) {
        sprite::anim_pair pair{_frame, _elapsed};
        c->Animate(pair, 0);
        _frame = pair.current;
        _elapsed = pair.elapsed;
    }
    // Only an advance can wrap the pack: a drawn frame that does not advance
    // (slowed by _speed) stands on frame 0 too before the run has played.
    if (step && _play_once && _frame == 0 && _elapsed == 0.0f) finish();
}

void animate::set_pal(int packed) {
    sprite::WSpriteChar* c = pack();
    if (!c || c->frame_count() == 0 || !c->palette()) return;
    // Each part is stored with an offset: 0xB46414 holds 180, 100 and 20, which come out as 0, 0,
    // 0, meaning no change.
    const int hue = (packed >> 16) - 180, saturation = ((packed >> 8) & 0xFF) - 100, brightness = (packed & 0xFF) - 20;
    if (hue == 0 && saturation == 0 && brightness == 0) {
        _pal_data.clear();
        return;
    }
    const int banks = std::max(int(c->header.banks), 1);
    if (_pal_data.empty()) {
        _pal_data.assign(std::size_t(256) * std::size_t(banks), 0);
        _pal_alpha = 255;
    }
    const sprite::ColorMatrix& m = sprite::MakeColorMatrix(hue, saturation, brightness);
    const std::uint16_t* src = c->palette();
    for (int i = 0; i < 256; ++i) _pal_data[std::size_t(i)] = sprite::TransformColor565(src[i], m, 0xFFFF, 0);
    // The first 256 colours are recoloured once and copied to the other banks, so 3 banks give 768
    // entries with the same colours in each.
    for (int b = 1; b < banks; ++b) std::copy_n(_pal_data.begin(), 256, _pal_data.begin() + 256 * b);
    // A second recolouring reuses the same buffer at the same address, so the new serial is what
    // tells the two tables apart.
    _pal_serial = next_palette_serial();
}

bool animate::is_cover_abs(ui_point p) {
    if (!pack() || _pack->IsDefault()) return false;
    sprite::WSprite* s = sprite_of(_pack, _frame);
    return s && s->HitTest(p.x, p.y, false);
}

ui_rect* animate::get_rect() {
    if (_rect.empty_value() && frame_count() > 0) rect_of(sprite_of(_pack, _frame), &_rect);
    return &_rect;
}

}  // namespace gamengine::gui
