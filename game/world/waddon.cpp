/*
 * Draws pictures in the world that may hang on a parent object and move with it, with a variant
 * that can be stretched or clipped. Commands and init arguments pick the picture and the parent;
 * each later draw or hit test looks the frame up again from the sprite node and adds the parent's
 * position to the object's own offset. The parent is a raw pointer paired with a held link, so
 * parent_alive() has to be asked before the pointer is followed. Stretched and clipped pictures
 * are kept between draws and rebuilt when their picture loads or the clip changes.
 */
#include "game/world/waddon.h"

#include <cstdio>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxstretch.h"
#include "engine/sprite/wsprite.h"
#include "game/gui/image.h"
#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/world/waction.h"
#include "game/world/world_view.h"

namespace game::world {

namespace {
int depth_of(int pos_type) { return pos_type == 0 ? k_depth_back : pos_type == 1 ? k_depth_front : 0; }
}  // namespace

waddon::~waddon() { drop_parent(); }

// Releases the link and clears both fields together, so a second call does nothing. The destructor
// relies on this to give back a link still held.
void waddon::drop_parent() {
    if (parent_link) drop_link(parent_link);
    parent_link = nullptr;
    parent = nullptr;
}

// A parent found to be no longer alive is let go here, so asking for it also cleans up the stale
// link.
stuffobject* waddon::get_parent() {
    if (parent_alive()) return parent;
    if (parent_link) drop_parent();
    return nullptr;
}

// Gives null while the set is not loaded or the index lies outside it, so callers must check the
// result at every use.
sprite::WSprite* waddon::image_frame(int index) const {
    return waction::layer_frame(loaded_shape(image.get()), index);
}

sprite::WSpriteCharNode* waddon::image_node(const argument& args) {
    if (!args.has("filename")) {
        gfx::assert_report("file", "world\\waddon.cpp", 47, "", "0");
        return nullptr;
    }
    const std::string name = args.get("filename").as_string();
    if (name.empty()) return nullptr;
    sprite::WSpriteCharNode* node = sprite::GetSpriteNode(false, name.c_str(), true);
    if (!node) log_printf("world", "waddon::set_image error! %s\n", name.c_str());
    return node;
}

// When no node comes back, the picture already assigned stays.
void waddon::set_image(const argument& args) {
    if (sprite::WSpriteCharNode* node = image_node(args)) image.Assign(node);
}

void waddon::set_pos_type(const argument& args) {
    pos_type = args.get("pos_type").as_int();
    depth = depth_of(pos_type);
}

namespace {
// Whether the chain of live parents from `from` (itself included) comes to
// `target`. A chain longer than any registry holds counts as reaching it, so
// the walk ends even over a loop that does not pass through `target`.
bool reaches(stuffobject* from, const stuffobject* target) {
    std::size_t steps = 0;
    for (stuffobject* o = from; o != nullptr; ++steps) {
        if (o == target) return true;
        // The step limit ends a walk caught in a loop that misses the target. Answering true makes
        // set_parent refuse such a chain.
        if (steps > (std::size_t(1) << 20)) return true;
        auto* a = dynamic_cast<waddon*>(o);
        o = a ? a->get_parent() : nullptr;
    }
    return false;
}
}  // namespace

void waddon::set_parent(const argument& args) {
    set_pos_type(args);
    stuffobject* found = nullptr;
    const int id = args.get("parent").as_int();
    // The object's own group is searched first and alone; the global group serves only when there
    // is no own group. Id 0 finds nothing and so detaches.
    if (id != 0 && _group)
        found = dynamic_cast<stuffobject*>(_group->find_live(id));
    else if (id != 0 && gamengine::world::g_Group)
        found = dynamic_cast<stuffobject*>(gamengine::world::g_Group->find_live(id));
    // Naming the current live parent again changes nothing, which spares releasing and retaking
    // the same link.
    if (found && found == parent && parent_alive()) return;
    drop_parent();
    // A parent that hangs on this object would make placed() recurse without end. If A hangs on B,
    // then giving B the parent A walks from A to B and is refused; B's old parent is already
    // dropped, so B ends with none.
    if (found && !reaches(found, this)) {
        parent = found;
        parent_link = hold_link(found->self());
    }
}

int waddon::init(const argument& args) {
    set_image(args);
    set_parent(args);
    return stuffobject::init(args);
}

void waddon::on_command(int hash, const argument& args) {
    namespace c = addon_cmd;
    switch (std::uint32_t(hash)) {
        case c::set_pos_type:
        case c::set_pos_type_2: set_pos_type(args); return;
        case c::set_image:
        case c::set_image_2: set_image(args); return;
        case c::set_parent:
        case c::set_parent_2: set_parent(args); return;
        default: stuffobject::on_command(hash, args);
    }
}

// With a live parent, x and y are an offset: (10, -20) under a parent at (100, 200) gives (110,
// 180). Without one they are the world position itself.
point waddon::placed() {
    point p{x, y};
    if (parent_alive()) {
        const point q = parent->get_pos();
        p.x += q.x, p.y += q.y;
    }
    return p;
}

point waddon::get_pos() { return placed(); }

// Sorting uses the parent's point without the offset, so a raised or shifted addon still sorts
// along with its parent.
point waddon::get_sort_pos() { return parent_alive() ? parent->get_sort_pos() : point{x, y}; }

bool waddon::hit_test(point p, int flag) {
    sprite::WSprite* f = image_frame(0);
    if (!f) return false;
    // Turns the screen point into one relative to the object: screen 50 with view origin 300 and
    // object at 320 gives 30.
    const point o = get_view_origin(), at = placed();
    return f->HitTest(p.x + o.x - at.x, p.y + o.y - at.y, flag == 1);
}

void waddon::draw(gfx::WCanvas* canvas) {
    sprite::WSprite* f = image_frame(0);
    if (!f || !canvas || parent_dead()) return;
    const point o = get_view_origin(), at = placed();
    canvas->SetDrawPos(at.x - o.x, at.y - o.y);
    canvas->Draw(f, 1);
}

// wimage ---------------------------------------------------------------------

wimage::~wimage() = default;

int wimage::init(const argument& args) {
    clip_mode = 0;
    frame_index = 0;
    clip_canvas.reset();
    built = {0, 0, 0, 0};
    zoomed.reset();
    return waddon::init(args);
}

// Frame, size and key change only when a node is found, but the clip is cleared either way.
void wimage::set_image(const argument& args) {
    if (sprite::WSpriteCharNode* node = image_node(args)) {
        frame_index = args.get("frame").as_int();
        image.Assign(node);
        w = node->width(), h = node->height();
        key_x = node->key_x(), key_y = node->key_y();
    }
    clear_clip();
}

void wimage::clear_clip() {
    clip_mode = 0;
    clip_canvas.reset();
}

namespace {
// The picture widget's limits: a script's sizes never cost more memory
// than a widget's zoom or clip may.
bool zoom_side_ok(int side) { return side >= 1 && side <= gamengine::gui::k_max_zoom_side; }
// Unlike a zoom, a clip may have a side of 0; draw() then builds no canvas and shows nothing.
bool clip_side_ok(int side) { return side >= 0 && side <= gamengine::gui::k_max_zoom_side; }
}  // namespace

void wimage::set_clip(int cx, int cy, int cw, int ch) {
    if (!clip_side_ok(cw) || !clip_side_ok(ch)) {
        log_printf("world", "wimage::set_clip refused %d x %d\n", cw, ch);
        return;
    }
    clip = {cx, cy, cw, ch};
    clip_mode = 1;
}

void wimage::on_command(int hash, const argument& args) {
    namespace c = addon_cmd;
    const auto arg = [&](const char* n) { return args.get(n).as_int(); };
    switch (std::uint32_t(hash)) {
        case c::zoom:
        case c::zoom_2: zoom(arg("w"), arg("h"), arg("type")); return;
        case c::set_clip:
        case c::set_clip_2: set_clip(arg("x"), arg("y"), arg("w"), arg("h")); return;
        case c::clear_clip:
        case c::clear_clip_2: clear_clip(); return;
        default: waddon::on_command(hash, args);
    }
}

void wimage::zoom(int zw, int zh, int type) {
    if (!zoom_side_ok(zw) || !zoom_side_ok(zh)) {
        log_printf("world", "wimage::zoom refused %d x %d\n", zw, zh);
        return;
    }
    zoom_w = zw, zoom_h = zh, zoom_type = type;
    // The former result goes first, so a zoom that fails below leaves the plain or clipped frame
    // to be drawn.
    zoomed.reset();
    sprite::WSprite* f = image_frame(frame_index);
    if (!f || parent_dead()) return;
    std::unique_ptr<gfx::WAlphaBitmap> pic(f->ToAlphaBitmap());
    if (!pic || !pic->IsValid()) return;
    gfx::WBitmap flat;
    if (flat.Create(pic->GetW(), pic->GetH(), 0xFFFF) != gfx::kOk || !flat.IsValid()) return;
    // Clears the picture's own offset so that it fills the flat bitmap from the corner before
    // stretching.
    pic->record()->x = 0, pic->record()->y = 0;
    flat.Draw(pic.get(), 0);
    zoomed.reset(gfx::StretchBitmap(flat, zw, zh));
    if (!zoomed || !zoomed->IsValid()) {
        zoomed.reset();
        return;
    }
    w = zw, h = zh;
    zoomed->record()->x = key_x;
    zoomed->record()->y = key_y;
}

void wimage::on_image_loaded() {
    // Emptying the record of the built clip makes the next draw cut it again from the newly loaded
    // frame.
    if (clip_mode) built = {0, 0, 0, 0};
    if (zoomed) zoom(zoom_w, zoom_h, zoom_type);
}

bool wimage::hit_test(point p, int flag) {
    sprite::WSprite* f = image_frame(frame_index);
    if (!f || parent_dead()) return false;
    const point o = get_view_origin(), at = placed();
    const int lx = p.x + o.x - at.x, ly = p.y + o.y - at.y;
    if (zoomed) return zoomed->HitTest(lx, ly, flag == 1);
    return f->HitTest(lx, ly, flag == 1);
}

void wimage::draw(gfx::WCanvas* canvas) {
    sprite::WSprite* f = image_frame(frame_index);
    if (!f || !canvas || parent_dead()) return;
    const point at = placed(), o = get_view_origin();
    if (pos_type != 0) draw_map_covers(canvas, f, at.x, at.y);
    // A stretched picture takes precedence, so a clip set alongside it is not drawn.
    if (zoomed) {
        canvas->SetDrawPos(at.x - o.x, at.y - o.y);
        canvas->Draw(zoomed.get(), 0);
        return;
    }
    if (clip_mode) {
        const bool same = clip.x == built.x && clip.y == built.y && clip.w == built.w && clip.h == built.h;
        // The clip canvas is reused until the rectangle changes. An empty clip or an invalid
        // canvas leaves none, so each draw comes back here and tries again.
        if (!same || !clip_canvas) {
            clip_canvas.reset();
            if (clip.w > 0 && clip.h > 0) {
                auto cc = std::make_unique<gfx::WCanvas>(clip.w, clip.h);
                if (cc->IsValid()) {
                    cc->BeginRender();
                    // The frame's pixel (clip.x, clip.y) lands on the corner.
                    cc->SetDrawPos(f->frame()->x - clip.x, f->frame()->y - clip.y);
                    cc->Draw(f, 1);
                    cc->SetDrawPos(0, 0);
                    cc->Render();
                    clip_canvas = std::move(cc);
                }
            }
            built = clip;
        }
        if (!clip_canvas) return;
        canvas->SetDrawPos(at.x - o.x, at.y - o.y);
        canvas->Draw(clip_canvas.get(), 0);
        return;
    }
    canvas->SetDrawPos(at.x - o.x, at.y - o.y);
    canvas->Draw(f, 1);
}

// waddon1234 -------------------------------------------------------------------

point waddon1234::get_sort_pos() { return target ? target->get_sort_pos() : point{x, y}; }

// Each call hands the target the present pass number and then raises it, so successive draws ask
// for successive passes. The number rises even without a target.
void waddon1234::draw(gfx::WCanvas* canvas) {
    if (target) target->draw_pass(canvas, pass);
    ++pass;
}

}  // namespace game::world
