/*
 * Plays a show or hide effect on a panel by drawing a picture of it in its place.
 * attach_panel_transform or a command's instance ties the panel to the transform, and
 * render_panel_snapshot makes the picture shot_. start hides the panel; each update then runs
 * step, which builds copy_ afresh from shot_, sets the opacity and moves the object, until finish
 * settles the panel's hide state and releases the transform. The transform holds a reference on
 * the panel, the panel a bare back pointer, so both links must be undone together.
 */
#include "game/uiworld/ui_transform.h"

#include <algorithm>
#include <cstdlib>

#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxstretch.h"
#include "game/gui/panel.h"
#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/python/handles.h"
#include "game/world/stuff.h"

namespace game::world {

namespace gui = gamengine::gui;

namespace {

constexpr std::uint16_t k_snapshot_grey = 0x6B6D;

int width_of(const gfx::WBitmap* b) { return b && b->bmp() ? b->bmp()->w : 0; }
int height_of(const gfx::WBitmap* b) { return b && b->bmp() ? b->bmp()->h : 0; }

// The panel behind a script's handle: a widget that is a panel, or a root.
gui::panel* panel_from_handle(std::int64_t h) {
    auto& handles = gamepy::engine_handles();
    if (auto* w = handles.find_as<gui::uiobject>(h, gamepy::object_kind::widget)) return w->as_panel();
    if (auto* root = handles.find_as<gui::panel_top>(h, gamepy::object_kind::root_panel)) return root;
    return nullptr;
}

// Reads an int property and checks its range; a value outside is refused
// with a line that names the property.
bool ranged(const argument& args, const char* command, const char* name, int lo, int hi, int* out) {
    const int v = args.get(name).as_int();
    if (v < lo || v > hi) {
        log_printf("world", "uitransform %s: %s %d is outside %d..%d, refused\n", command, name, v, lo, hi);
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

gfx::WAlphaBitmap* render_panel_snapshot(gui::panel* p) {
    if (!p) return nullptr;
    const std::uint8_t hide = p->_hide;
    // Hide states 0 and 255 stay as they are; with another value the panel is shown just for the
    // render, and the old value is put back at the end.
    if (hide != 0 && hide != 255) p->_hide = 0;
    int w = 0, h = 0;
    if (p->_w > 0) {
        w = std::min(p->_w, ui_transform::k_own_max_side);
        h = std::min(p->_h, ui_transform::k_own_max_side);
    } else {
        const gui::ui_rect* r = p->get_rect();
        w = std::min(r->w, ui_transform::k_rect_max_w);
        h = std::min(r->h, ui_transform::k_rect_max_h);
    }
    gfx::WAlphaBitmap* out = nullptr;
    if (w > 0 && h > 0) {
        gfx::WAlphaCanvas canvas(w, h);
        if (canvas.IsValid()) {
            // Widgets draw at their absolute positions: for the render the
            // panel stands at the screen's corner, so the picture's corner is
            // the panel's absolute position.
            const gui::ui_point at = gui::abs_position(p);
            p->_x -= at.x;
            p->_y -= at.y;
            canvas.BeginRender();
            // The loop runs over a copy of the list, so a child that changes _children while
            // rendering cannot upset it. The canvas runs its queue from the back: the panel,
            // queued after its children, lands beneath them, and the first child ends on top.
            for (gui::uiobject* c : std::vector<gui::uiobject*>(p->_children)) c->render(&canvas);
            p->uiobject::render(&canvas);
            canvas.Clear(0);  // queued last: runs first
            canvas.SetDrawPos(0, 0);
            canvas.Render();
            p->_x += at.x;
            p->_y += at.y;
            auto* shot = new gfx::WAlphaBitmap();
            if (shot->Create(w, h) == gfx::kOk) {
                canvas.CopyTo(*shot);
                for (int y = 0; y < h; ++y) {
                    std::uint16_t* row = shot->Row(y);
                    for (int x = 0; x < w; ++x)
                        if (row[x] == k_snapshot_grey) row[x] = gfx::kColorKey;
                }
                out = shot;
            } else {
                delete shot;
            }
        }
    }
    p->_hide = hide;
    return out;
}

ui_transform::ui_transform() = default;

ui_transform::~ui_transform() {
    copy_.reset();
    shot_.reset();
    unlink_panel();
}

int ui_transform::init(const argument& args) {
    keep = 0;
    anchor = 4;
    frames = alpha_type = zoom_type = clip_type = 0;
    alpha = 255;
    paused = running = 0;
    step_index = 0;
    return stuffobject::init(args);
}

void ui_transform::unlink_panel() {
    // panel_ is emptied first and the reference goes last, since dropping it may delete the panel.
    // A back pointer to another transform is left alone.
    gui::panel* p = std::exchange(panel_, nullptr);
    if (!p) return;
    if (p->_transform == this) p->_transform = nullptr;
    gui::drop_ref(p);
}

void ui_transform::set_instance(gui::panel* p) {
    if (p == panel_) return;
    // The new panel is held before the old one goes, in case the old one's deletion would take it
    // along. The back pointer is not set here; attach_panel_transform does that.
    if (p) gui::add_ref(p);
    unlink_panel();
    panel_ = p;
}

void ui_transform::rebuild_snapshot() {
    if (!panel_) return;
    // A panel tied only through a command's instance has no back pointer through which to announce
    // its end, so its released mark is checked here and in step.
    if (panel_->_released) {
        unlink_panel();
        return;
    }
    copy_.reset();
    shot_.reset(render_panel_snapshot(panel_));
    const gui::ui_point at = gui::abs_position(panel_);
    set_pos(at.x, at.y);
    if (running) {
        // A new picture while the effect runs: the steps go on from it.
        start_x = x, start_y = y;
        width = width_of(shot_.get()), height = height_of(shot_.get());
    }
}

void ui_transform::draw_snapshot(gfx::WCanvas* canvas) {
    gfx::WAlphaBitmap* b = bitmap();
    if (released() || Hide || !canvas || !b || !b->IsValid()) return;
    canvas->SetDrawPos(x, y);
    // A whole-bitmap alpha below 255 needs the opacity style.
    canvas->Draw(b, b->alpha()->opacity >= 255 ? 0 : 6);
}

void ui_transform::panel_going(gui::panel* p) {
    if (p && p == panel_) {
        // Cleared before the release below, whose unlink_panel would otherwise drop the reference
        // a second time.
        panel_ = nullptr;
        if (p->_transform == this) p->_transform = nullptr;
        // While the panel releases itself it holds itself; in its destructor
        // the count is spent already.
        if (p->m_ref > 1) gui::drop_ref(p);
    }
    release();
}

gfx::WAlphaBitmap* ui_transform::take_bitmap() {
    std::unique_ptr<gfx::WAlphaBitmap> b = copy_ ? std::move(copy_) : std::move(shot_);
    copy_.reset();
    shot_.reset();
    return b.release();
}

void ui_transform::release() {
    if (released()) return;
    stuffobject::release();
    copy_.reset();
    shot_.reset();
    unlink_panel();
}

void ui_transform::start(int n, int hide) {
    frames = n;
    hide_value = hide;
    if (n != 0) {
        if (panel_ && panel_->_hide != 1 && panel_->_hide != 255) panel_->_hide = 1;
        // A start over a running effect goes on from the picture last drawn and the place where it
        // stood, not from the full snapshot.
        if (copy_) shot_ = std::move(copy_);
        start_x = x, start_y = y;
        width = width_of(shot_.get()), height = height_of(shot_.get());
        running = 1;
        step_index = 0;
        // The first step runs at once, so the picture stands in for the panel just hidden. Without
        // a picture step fails, and finish settles the panel's state in this same call.
        update();
        return;
    }
    if (panel_) gui::set_hide_state(hide_value, panel_);
    release();
}

void ui_transform::finish() {
    running = 0;
    if (!keep && panel_) gui::set_hide_state(hide_value, panel_);
    release();
}

void ui_transform::update() {
    if (!running || released()) return;
    if (!step()) finish();
}

bool ui_transform::step() {
    copy_.reset();
    const int i = step_index;
    // With 10 frames the steps are 0 to 9, the first of them inside start, and the tenth update
    // after it ends the effect. A pause ends it too rather than holding it. Past this line frames
    // is at least 1, so the divisions below cannot be by zero.
    if (i >= frames || paused) return false;
    if (panel_ && panel_->_released) {
        unlink_panel();
        return false;
    }
    if (!shot_ || !shot_->IsValid()) return false;
    // trunc(s * side) with s = i / frames (growing, opening) or 1 - i / frames
    // (shrinking, closing), in exact integer arithmetic: 70 % of 40 is 28,
    // where a floating-point s would give 27.
    const auto part = [&](int type, int side) {
        // 64 bits are needed: start takes up to 2^20 frames and a side may be 4096, which multiply
        // to 2^32.
        const std::int64_t n = type == 1 ? i : frames - i;
        return int(n * side / frames);
    };
    // Zoom wins over clip when both are set; the fade further down joins either.
    if (zoom_type == 1 || zoom_type == 2) {
        copy_.reset(gfx::StretchAlphaBitmap(*shot_, part(zoom_type, width), part(zoom_type, height)));
    } else if (clip_type == 1 || clip_type == 2) {
        const int rw = part(clip_type, width), rh = part(clip_type, height);
        // At full size the subtraction gives -1, which max turns into 0.
        const int dx = std::max(width - rw - 1, 0), dy = std::max(height - rh - 1, 0);
        struct cut {
            int x, y, w, h;
        };
        // Each cut comes from the side opposite to where the picture is pinned, so the panel seems
        // to slide out from that edge or corner. Width 100 at step 3 of 10, opening, gives rw 30
        // and dx 69: anchor 0 cuts from column 69 and the strip is drawn at the left edge. Anchor
        // 8 has no cut, so the whole picture is drawn.
        const cut cuts[8] = {{dx, 0, rw, height}, {0, dy, width, rh}, {0, 0, rw, height}, {0, 0, width, rh},
                             {dx, dy, rw, rh},    {0, dy, rw, rh},    {0, 0, rw, rh},      {dx, 0, rw, rh}};
        if (anchor >= 0 && anchor < 8) {
            const cut& c = cuts[anchor];
            copy_.reset(shot_->CopyRect(c.x, c.y, c.w, c.h));
        }
    }
    gfx::WAlphaBitmap* b = bitmap();
    if (gfx::AlphaData* a = b->alpha()) {
        a->opacity = alpha;
        // Whole steps: alpha 255 over 10 frames gives 25, so step 9 stands at 225 when fading in
        // and at 30 when fading out.
        const int per = alpha / frames;
        if (alpha_type == 1) a->opacity = i * per;
        if (alpha_type == 2) a->opacity = alpha - i * per;
    }
    const int W = width_of(b), H = height_of(b);
    int nx = start_x, ny = start_y;
    // Keeps the anchored edge or corner in place while the size changes. Width 100 shrunk to 40
    // moves right by 60 for anchor 2, by 30 for the centre and not at all for anchor 4.
    switch (anchor) {
        case 0: ny = start_y + (height - H) / 2; break;
        case 1: nx = start_x + (width - W) / 2; break;
        case 2: nx = start_x + width - W, ny = start_y + (height - H) / 2; break;
        case 3: nx = start_x + (width - W) / 2, ny = start_y + height - H; break;
        case 4: break;
        case 5: nx = start_x + width - W; break;
        case 6: nx = start_x + width - W, ny = start_y + height - H; break;
        case 7: ny = start_y + height - H; break;
        default: nx = start_x + width / 2 - W / 2, ny = start_y + height / 2 - H / 2; break;
    }
    set_pos(nx, ny);
    ++step_index;
    return true;
}

void ui_transform::on_command(int hash, const argument& args) {
    namespace c = transform_cmd;
    // Released, only the attribute reads of the base still reach it.
    if (released()) return stuffobject::on_command(hash, args);
    // A panel's script handle is 64 bits wide: a number in property text
    // keeps only 32 of them, so scripts give it quoted ('4294967297').
    const var& instance = args.get("instance");
    const std::int64_t h = instance.type == var::type_string ? std::strtoll(instance.as_string(), nullptr, 10)
                                                             : std::int64_t(instance.as_intptr());
    // A command of any kind may bring an instance, which is bound and photographed before the
    // command runs, so start finds its picture ready. A handle of 0 keeps the present panel.
    if (h != 0) {
        if (gui::panel* p = panel_from_handle(h)) {
            set_instance(p);
            rebuild_snapshot();
        } else {
            log_printf("world", "uitransform: instance %lld is no live panel\n", static_cast<long long>(h));
        }
    }
    int v = 0;
    switch (std::uint32_t(hash)) {
        case c::stop:
        case c::stop_2:
            // With frames at 0 the next update of a running effect fails in step, and keep makes
            // finish leave the panel hidden as start left it.
            keep = 1;
            frames = 0;
            return;
        case c::start:
        case c::start_2: {
            int n = 0, hide = 0;
            if (ranged(args, "start", "frame", 0, 1 << 20, &n) && ranged(args, "start", "hide", -1, 2, &hide))
                start(n, hide);
            return;
        }
        case c::key:
        case c::key_2:
            if (ranged(args, "key", "key", 0, 8, &v)) anchor = v;
            return;
        case c::clip:
        case c::clip_2:
            // The first non-zero type stays until init clears it; the zoom and alpha types follow
            // the same rule.
            if (ranged(args, "clip", "type", 0, 2, &v) && clip_type == 0) clip_type = v;
            return;
        case c::alpha:
        case c::alpha_2:
            if (ranged(args, "alpha", "alpha", 0, 255, &v)) alpha = v;
            return;
        case c::alpha_type:
        case c::alpha_type_2:
            if (ranged(args, "alpha type", "type", 0, 2, &v) && alpha_type == 0) alpha_type = v;
            return;
        case c::zoom:
        case c::zoom_2:
            if (ranged(args, "zoom", "type", 0, 2, &v) && zoom_type == 0) zoom_type = v;
            return;
        default: stuffobject::on_command(hash, args);
    }
}

bool attach_panel_transform(gui::panel* p, int id) {
    if (!p) return false;
    // The old transform goes first, so a failed lookup below leaves the panel with none.
    // _transform is a void pointer: it must be stored and cast back as ui_transform*.
    if (void* old = std::exchange(p->_transform, nullptr)) {
        auto* t = static_cast<ui_transform*>(old);
        t->pause();
        t->panel_going(p);
    }
    using gamengine::world::g_Group;
    auto* t = g_Group ? dynamic_cast<ui_transform*>(g_Group->find_live(id)) : nullptr;
    if (!t) return false;
    t->set_instance(p);
    p->_transform = t;
    t->rebuild_snapshot();
    return true;
}

void install_panel_transform_calls() {
    gui::set_transform_refresh([](void* t) { static_cast<ui_transform*>(t)->rebuild_snapshot(); });
    gui::set_transform_draw([](void* t, gfx::WCanvas* c) { static_cast<ui_transform*>(t)->draw_snapshot(c); });
    gui::set_transform_going([](void* t, gui::panel* p) { static_cast<ui_transform*>(t)->panel_going(p); });
}

}  // namespace game::world
