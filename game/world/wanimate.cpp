/*
 * Shows a sprite pack in the world, runs its frames, recolours or fades it and reports its
 * footprint as an obstacle. Commands enter through on_command and change the shared state: frame
 * pair, direction, alphas and shifted palette. shown() turns that state into one frame and a map
 * position for draw and draw_pass, while update moves the frames during a play_once run. Methods
 * that need the pack ask pack() for it and do nothing, or answer 0 or false, until it is loaded,
 * so a command such as set_frame sent too early is lost, not kept for later.
 */
#include "game/world/wanimate.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/furniture.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/wpalproject.h"
#include "game/map/gamemap.h"
#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/python/gamepy.h"
#include "game/world/world_view.h"

namespace game::world {

wanimate::wanimate() = default;

wanimate::~wanimate() { palette.reset(); }

int wanimate::init(const argument& args) {
    pair = {};
    direction = 0;
    pause = false;
    alpha = 255;
    palette_alpha = 255;
    play_once_on = 0;
    set_image(args);
    set_parent(args);
    return stuffobject::init(args);
}

// A second call returns at once. animate_step also comes here when a mode 1 run ends.
void wanimate::release() {
    if (released()) return;
    palette.reset();
    palette_banks = 0;
    stuffobject::release();
}

// A missing or empty "filename" or a failed lookup keeps the old image, size and key point, but
// the animation has by then gone back to its start.
void wanimate::set_image(const argument& args) {
    pair = {};
    if (!args.has("filename")) {
        gfx::assert_report("file", "world\\wanimate", 40);
        return;
    }
    const std::string name = args.get("filename").as_string();
    if (name.empty()) return;
    sprite::WSpriteCharNode* node = sprite::GetSpriteNode(false, name.c_str(), true);
    if (!node) {
        log_printf("world", "wanimate::set_image error! %s", name.c_str());
        return;
    }
    image.Assign(node);
    w = node->width(), h = node->height();
    key_x = node->key_x(), key_y = node->key_y();
    offset_x = offset_y = 0;
    // A new pack has its own banks: the old shifted palette no longer fits.
    palette.reset();
    palette_banks = 0;
}

int wanimate::get_dir_count() {
    const set_geometry s = pack();
    return s ? s.directions : 0;
}

// A direction outside the pack is ignored, not clamped as set_frame does: with 4 directions, 0 to
// 3 are taken and 4 changes nothing.
void wanimate::set_direction(const argument& args) {
    const set_geometry s = pack();
    if (!s) return;
    const int d = args.get("direction").as_int();
    if (d >= 0 && d < s.directions) direction = d;
}

void wanimate::set_alpha(int value) {
    alpha = std::clamp(value, 0, 255);
    // Kept equal to alpha because draw uses this value in its place while a shifted palette is on.
    palette_alpha = alpha;
}

void wanimate::play_once(int mode) {
    if (!pack()) return;
    play_once_on = 1;
    play_once_mode = mode;
}

void wanimate::set_frame(int value) {
    const set_geometry s = pack();
    if (!s) return;
    // Negative frames are taken as the first one.
    pair.current = std::int16_t(std::clamp(value, 0, s.frames - 1));
    pair.elapsed = 0.0f;
}

void wanimate::set_pal(int color) {
    const set_geometry s = pack();
    if (!s) return;
    // color packs three values, each with an offset that stands for "no change": hue from bit 16
    // up (180), saturation in bits 8 to 15 (100), brightness in bits 0 to 7 (20). So 0xB46414 is
    // neutral and brings back the pack's own palette, and 0xC86414 gives a hue of 200 - 180 = 20
    // with the rest unchanged.
    const int hue = (color >> 16) - 180, saturation = ((color >> 8) & 0xFF) - 100, brightness = (color & 0xFF) - 20;
    if (hue == 0 && saturation == 0 && brightness == 0) {
        palette.reset();
        palette_banks = 0;
        return;
    }
    const std::uint16_t* own = s.set->palette();
    if (!own) return;
    const int banks = std::max<int>(1, s.set->header.banks);
    if (!palette || palette_banks != banks) {
        palette = std::make_unique<std::uint16_t[]>(size_t(banks) * 256);
        palette_banks = banks;
        palette_alpha = alpha;
    }
    std::fill(palette.get(), palette.get() + size_t(banks) * 256, std::uint16_t(0));
    const sprite::ColorMatrix& matrix = sprite::MakeColorMatrix(hue, saturation, brightness);
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = sprite::TransformColor565(own[i], matrix, 0xFFFF, 0);
    // The shifted first 256 colours are repeated for each further bank, so a pack with 3 banks
    // gets 768 entries and a pixel's bank does not alter its colour.
    for (int b = 1; b < banks; ++b) std::memcpy(palette.get() + 256 * b, palette.get(), 256 * sizeof(std::uint16_t));
    // From the counter the packs' own palettes take theirs: the renderer
    // caches palettes by this number, and one from another counter could
    // name a pack's palette and be drawn in its place.
    palette_id = sprite::next_palette_id();
}

// The footprint comes from frame 0, whatever frame is showing, and is worked out afresh on each
// call. Nothing remembers what was added, so a removal covers the same ground only if image,
// position and direction are what they were at the adding.
void wanimate::furniture(int type, bool block) {
    const set_geometry s = pack();
    sprite::WSprite* first = waction::layer_frame(s, 0);
    if (!first || !first->frame()) return;
    const sprite::SpriteFrameData& f = *first->frame();
    const point key = get_center(), pos = get_pos();
    // Moves footprint corners from frame to map coordinates. With the key point at x 50 and the
    // object at x 400, ox is 350, and a corner at x 10 lands on 360.
    const int ox = pos.x - key.x, oy = pos.y - key.y;
    sprite::furniture_poly q{};
    bool to_script = false, to_grid = false;
    switch (type) {
        case 1:
            q = sprite::GetFurniturePolyEdges(f);
            // The same mirroring as type 3's, taken in 64 bits: the edges'
            // fourth corner may lie far out.
            if (direction == 1) sprite::MirrorFurniturePoly(q);
            to_script = to_grid = true;
            break;
        case 2: sprite::GetFurniturePolyCorners(f); return;
        case 3:
            q = sprite::GetFurniturePolyBox(f);
            if (direction == 1) sprite::MirrorFurniturePoly(q);
            to_script = true;
            break;
        case 4:
            q = sprite::GetFurniturePolyEdges(f);
            to_grid = true;
            break;
        default: return;
    }
    if (to_script)
        run_function("furniture", "set_furniture_block", "", nullptr, "(iiiiiiiii)", block ? 1 : 0, q.x0 + ox,
                     q.y0 + oy, q.x1 + ox, q.y1 + oy, q.x2 + ox, q.y2 + oy, q.x3 + ox, q.y3 + oy);
    // The grid takes the bare corners and the offset apart, whereas the script call above gets
    // them already added.
    if (to_grid && game::map::g_map)
        game::map::g_map->obstacles().mark_quad({q.x0, q.y0}, {q.x1, q.y1}, {q.x2, q.y2}, {q.x3, q.y3}, ox, oy,
                                                block);
}

// Mode 0 never ends by itself: the frames loop. Other modes end when the pair is back at frame 0
// with no time elapsed, and mode 1 then releases the object too. The test follows Animate because
// a run may also start from that same state. A pack that is not loaded ends the run in any mode.
bool wanimate::animate_step() {
    const set_geometry s = pack();
    if (!s) return false;
    if (!pause) s.set->Animate(pair, 0);
    if (play_once_mode == 0) return true;
    if (pair.current != 0 || pair.elapsed != 0.0f) return true;
    if (play_once_mode == 1) release();
    return false;
}

void wanimate::update() {
    if (!play_once_on) return;
    if (animate_step()) return;
    // Cleared before the script is called, so that a play_once started from on_end_play is not
    // wiped out afterwards.
    play_once_on = 0;
    if (_object* so = script_object()) run_method(so, "on_end_play", "", nullptr, "()");
}

void wanimate::on_command(int hash, const argument& args) {
    namespace c = animate_cmd;
    const auto arg = [&](const char* n) { return args.get(n).as_int(); };
    switch (std::uint32_t(hash)) {
        case c::add_furniture: furniture(arg("type"), true); return;
        case c::del_furniture: furniture(arg("type"), false); return;
        case c::set_direction:
        case c::set_direction_2: set_direction(args); return;
        case c::set_alpha:
        case c::set_alpha_2: set_alpha(arg("alpha")); return;
        case c::play_animate:
        case c::play_animate_2: play_once(arg("play_once")); return;
        case c::set_frame:
        case c::set_frame_2: set_frame(arg("frame")); return;
        case c::get_amount_frame:
        case c::get_amount_frame_2: {
            const set_geometry s = pack();
            result_ = var::from_int(s ? s.frames : 0);
            return;
        }
        case c::set_pal:
        case c::set_pal_2: set_pal(arg("color")); return;
        case c::get_direction:
        case c::get_direction_2: result_ = var::from_int(get_dir_count()); return;
        case c::pause_animate:
        case c::pause_animate_2: pause = arg("pause") != 0; return;
        default: waddon::on_command(hash, args);
    }
}

sprite::WSprite* wanimate::shown(point* at) {
    const set_geometry s = pack();
    if (!s || parent_dead()) return nullptr;
    *at = placed();
    // Frames are stored direction after direction: with 8 frames each, direction 2 and frame 3
    // give index 19.
    sprite::WSprite* f = waction::layer_frame(s, s.frames * direction + pair.current);
    return f && f->frame() ? f : nullptr;
}

void wanimate::draw(gfx::WCanvas* canvas) {
    point p;
    sprite::WSprite* f = canvas ? shown(&p) : nullptr;
    if (!f) return;
    if (pos_type != 0) draw_map_covers(canvas, f, p.x, p.y);
    const point o = get_view_origin();
    canvas->SetDrawPos(p.x - o.x, p.y - o.y);
    sprite::SpriteFrameData* rec = f->frame();
    // The shifted palette is only used while it has every bank the pack's pixels may name.
    const set_geometry s = pack();
    if (palette && palette_banks >= std::max<int>(1, s.set->header.banks)) {
        const auto* old_pal = rec->alt_palette;
        const int old_id = rec->alt_palette_id, old_opacity = rec->opacity;
        // The record belongs to the pack, which other objects may be showing, so palette, id and
        // opacity are lent to it for this one Draw and then put back. An early return between the
        // two would leave this object's colours in the pack.
        rec->alt_palette = palette.get(), rec->alt_palette_id = palette_id, rec->opacity = palette_alpha;
        canvas->Draw(f, 9);
        rec->alt_palette = old_pal, rec->alt_palette_id = old_id, rec->opacity = old_opacity;
    } else if (alpha == 255) {
        canvas->Draw(f, 1);
    } else if (f->picture.IsValid()) {
        // A frame with a valid picture is faded through the picture's bitmap, other frames through
        // their record. Either way the old opacity is restored after the draw.
        gfx::BitmapData* b = f->picture.bmp();
        const int old = b->opacity;
        b->opacity = alpha;
        canvas->Draw(&f->picture, 6);
        b->opacity = old;
    } else {
        const int old = rec->opacity;
        rec->opacity = alpha;
        canvas->Draw(f, 6);
        rec->opacity = old;
    }
}

void wanimate::draw_pass(gfx::WCanvas* canvas, int which) {
    point p;
    sprite::WSprite* f = canvas ? shown(&p) : nullptr;
    if (!f) return;
    // Covers belong to pass 0 alone, so that drawing both passes does not put them down twice.
    if (pos_type != 0 && which == 0) draw_map_covers(canvas, f, p.x, p.y);
    const point o = get_view_origin();
    canvas->SetDrawPos(p.x - o.x, p.y - o.y);
    canvas->Draw(f, which == 0 ? 11 : 10);
}

bool wanimate::hit_test(point p, int flag) {
    const set_geometry s = pack();
    if (!s || parent_dead()) return false;
    const point o = get_view_origin(), at = placed();
    sprite::WSprite* f = waction::layer_frame(s, pair.current);
    if (!f) return false;
    // The point is in view coordinates: adding the view origin makes it a map point, and taking
    // off the object's place makes it relative to the sprite. With x 100, origin 500 and object at
    // 560, the frame is tested at 40.
    return f->HitTest(p.x + o.x - at.x, p.y + o.y - at.y, flag == 1);
}

}  // namespace game::world
