/*
 * Draws and animates a figure put together from up to nine sprite layers that mostly share one
 * frame number. shape_path, action_name and each layer's index give the file paths; load_layer
 * fetches the sprites and apply_palette builds their colours. The main layer's geometry governs
 * direction, start frame and timing, so most setters do nothing until it is loaded. After a set
 * changes, set_dir with force recomputes the start frame. advance moves the frame, and the draw
 * and hit test methods read it. At the end come the hero's covered drawing and the conversion of
 * vectors to directions.
 */
#include "game/world/waction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <span>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/sprite/wpalproject.h"
#include "engine/sprite/wsprite.h"
#include "game/misc/trace_time.h"
#include "game/world/wcreature.h"
#include "game/world/world_view.h"

namespace game::world {
namespace {

constexpr const char* kSource = "world\\waction.cpp";

// Indexed by layer number, as are the paths in sprite_path and the number lists below.
const char* const kLayerNames[k_layer_count] = {"主角", "", "武器", "马", "马头", "骑马", "坐骑特效", "法宝", "法宝2"};

// Layers in the order they are drawn, on foot and riding. The riding list leaves out 0 and 2, body
// and weapon, because the rider layer 5 stands in for the figure.
constexpr int kDrawUnmounted[] = {2, 8, 0, 7, 1};
constexpr int kDrawMounted[] = {6, 8, 4, 5, 3, 7, 1};
constexpr int kHitUnmounted[] = {2, 0};
constexpr int kHitMounted[] = {5, 3, 4};
constexpr int kCoveredUnmounted[] = {2, 0};
constexpr int kCoveredMounted[] = {4, 5, 3};
// Leaves out layer 1, the shadow, which set_action loads separately and only when the shadow flag
// is set.
constexpr int kLoadOrder[] = {3, 0, 2, 7, 5, 6, 4, 8};

int g_hero_id = 0;  // no hero set up

void report(const char* expr, int line, const std::string& message, const std::string& code = "0") {
    gfx::assert_report(expr, kSource, line, message.c_str(), code.c_str());
}

// Results longer than 511 bytes are cut off, paths included.
std::string format(const char* f, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

// A null layer gives an empty geometry, which tests false like that of a set not loaded, so
// callers need a single check.
set_geometry shape_of(const action_layer* l) { return l ? loaded_shape(l->sprite.get()) : set_geometry{}; }

}  // namespace

// Yields a geometry only when the frames it promises exist. With 8 directions of 6 frames the file
// must hold at least 48, and total becomes 48; a direction count below 1 is taken as 1.
set_geometry loaded_shape(const sprite::WSpriteCharNode* node) {
    set_geometry s;
    if (!node || node->load_result != 0) return s;
    sprite::WSpriteChar* set = node->Char();
    // A placeholder of a file still being fetched holds no frames of its own.
    if (!set || !set->IsValid()) return s;
    const int dirs = std::max<int>(1, set->header.directions);
    const int frames = set->header.frames;
    // A header that promises more frames than the file holds, or none per
    // direction, is refused here once for every caller.
    if (frames <= 0 || int64_t(dirs) * frames > set->frame_count()) return s;
    s.set = set;
    s.directions = dirs;
    s.frames = frames;
    s.total = dirs * frames;
    return s;
}

// The single way to a frame by number: an empty geometry or an index outside 0 to total - 1 gives
// null, so callers test the pointer and not the range.
sprite::WSprite* waction::layer_frame(const set_geometry& s, int index) {
    if (!s || index < 0 || index >= s.total) return nullptr;
    return s.set->GetFrameSprite(index);
}

// Body and shadow exist from the start, and index -1 marks them as present without a part number.
// Elsewhere index 0 means that the layer shows nothing.
waction::waction() {
    for (int n : {0, 1}) {
        layers_[n] = std::make_unique<action_layer>();
        layers_[n]->index = -1;
    }
    load_layer(layer_body);
}

waction::~waction() = default;

action_layer* waction::ensure_layer(int n) {
    if (n < 0 || n >= k_layer_count) return nullptr;
    if (!layers_[n]) layers_[n] = std::make_unique<action_layer>();
    return layers_[n].get();
}

bool waction::mounted() const {
    const action_layer* m = layers_[layer_mount].get();
    return m && m->index != 0;
}

set_geometry waction::main_shape() const { return shape_of(layers_[main_layer()].get()); }
bool waction::is_loaded() const { return bool(main_shape()); }

// Rounds a four-digit ending down to a multiple of ten, so that variants of a figure share one
// riding shape: an ending of 0123 becomes 0120. Values below 100 or above 1000, such as 0057 or
// 1234, and endings with other characters leave the path as it is.
std::string waction::rider_path(const std::string& path) {
    if (path.size() < 4) return path;
    const std::string tail = path.substr(path.size() - 4);
    if (!std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) return path;
    const int n = std::stoi(tail);
    if (n < 100 || n > 1000) return path;
    return path.substr(0, path.size() - 4) + format("%04d", n / 10 * 10);
}

// With action "run.zgp" and index 12, the weapon is "<shape>/12/run.zgp", the mount
// "shape/char/40012/run.zgp" and its head "shape/char/40012/arun.zgp". Layers 7 and 8 ignore the
// action and use their stand files, which is why draw_layer gives them a frame count of their own.
std::string waction::sprite_path(int n) const {
    const action_layer* l = layer(n);
    const int i = l ? l->index : 0;
    const char* p = shape_path.c_str();
    const char* a = action_name.c_str();
    switch (n) {
        case 0: return format("%s/%s", p, a);
        case 1: return i == 1 ? "shape/shadow_horse.zgp" : "shape/shadow.zgp";
        case 2: return format("%s/%02d/%s", p, i, a);
        case 3: return format("shape/char/4%04d/%s", i, a);
        case 4: return format("shape/char/4%04d/a%s", i, a);
        case 5: return format("%s/r%s", rider_path(shape_path).c_str(), a);
        case 6: return format("shape/effect/4%04d/%s", i, a);
        case 7: return format("shape/char/5%04d/stand.zgp", i);
        case 8: return format("shape/char/5%04d/astand.zgp", i);
        default: return {};
    }
}

// An empty result means the layer has no colour project; apply_palette then clears its variants.
std::string waction::palette_path(int n) const {
    const action_layer* l = layer(n);
    const int i = l ? l->index : 0;
    switch (n) {
        case 0:
        case 5: return format("%s/pal.pp", shape_path.c_str());
        case 2: return format("%s/%02d/pal.pp", shape_path.c_str(), i);
        case 3:
        case 4: return format("shape/char/4%04d/pal.pp", i);
        case 6: return format("shape/effect/4%04d/pal.pp", i);
        default: return {};
    }
}

// Parts are drawn with the main layer's frame number, so a part with another total would show the
// wrong pictures and is dropped. Quiet mode silences the report but still drops the part, and the
// same text is reported once.
void waction::check_frame_count(int n) {
    action_layer* l = layer(n);
    const set_geometry main = main_shape();
    const set_geometry mine = shape_of(l);
    if (!main || !mine || mine.total == main.total) return;
    l->sprite.Release();
    if (quiet_resource_mode()) return;
    static std::set<std::string> reported;
    const std::string text = format("角色%s,帧数%d, %s:%s,帧数%d不一致", main.set->name.c_str(), main.total,
                                    kLayerNames[n], mine.set->name.c_str(), mine.total);
    if (reported.insert(text).second) report("0", 476, text);
}

// True means there was nothing to load or a node was assigned. It does not promise a usable
// sprite: the node may still be a placeholder, and the frame count check may have dropped it
// again.
bool waction::load_layer(int n) {
    action_layer* l = layer(n);
    if (shape_path.empty() || action_name.empty() || !l) return false;
    // Released before the index test, so that setting an index to 0 and loading is also the way to
    // take a part off.
    l->sprite.Release();
    if (l->index == 0) return true;
    const std::string path = sprite_path(n);
    sprite::WSpriteCharNode* node = sprite::GetSpriteNode(n == layer_body, path.c_str(), true);
    if (!node) return false;
    l->sprite.Assign(node);
    // Layers 2 to 6 follow the main layer's frames; the shadow and layers 7 and 8 are exempt
    // because their frames are chosen differently.
    if (n >= 2 && n <= 6 && is_loaded()) check_frame_count(n);
    return true;
}

// Returns true only when a colour project was applied. Otherwise the variants are reset to 0 and
// drawing falls back to the level palette or the set's own colours.
bool waction::apply_palette(int n) {
    action_layer* l = layer(n);
    if (!is_loaded() || !l) return false;
    const set_geometry s = shape_of(l);
    // Allocated ahead of both places below that write a level palette; each of them runs under the
    // same two conditions, mode 6 and a loaded set.
    if (l->mode == 6 && s && !l->level_palette) l->level_palette = std::make_unique<std::uint16_t[]>(k_palette_colors);
    const std::string pp = palette_path(n);
    if (pp.empty() || l->index == 0) {
        std::fill(std::begin(l->variants), std::end(l->variants), 0);
        l->palette_made = 0;
        return false;
    }
    sprite::WPalProject project;
    if (s && sprite::ApplyPalProject(*s.set, project, pp.c_str())) {
        const int banks = s.set->header.banks;
        if (!quiet_resource_mode() && project.part_count() != banks)
            report("data->GetPalNum()==data.GetSprite()->GetPalNumByProject()", 426, pp,
                   format("%s n1 %d n2 %d", action_name.c_str(), banks, project.part_count()));
        const auto& parts = project.parts();
        for (int i = 0; i < std::min(banks, 7); ++i) {
            if (parts.empty()) {
                l->variants[i] = 0;
                continue;
            }
            // When the project has fewer parts than the set has banks, the extra banks are limited
            // by part 0. A variant outside its part's count goes back to 0: with 4 variants, 3
            // stays and 4 becomes 0.
            const int count = parts[size_t(i < int(parts.size()) ? i : 0)].num;
            if (l->variants[i] < 0 || l->variants[i] >= count) l->variants[i] = 0;
        }
        if (!l->palette) l->palette = std::make_unique<std::uint16_t[]>(k_palette_colors);
        l->palette_made = 1;
        project.MakePalette(std::span<const int>(l->variants, 7), std::span<std::uint16_t>(l->palette.get(), k_palette_colors));
        // A fresh id goes with the new contents, since the buffer keeps its address and a pointer
        // alone would not show that the colours changed.
        l->palette_id = sprite::next_palette_id();
        if (l->mode == 6) {
            project.MakePaletteLevel(std::span<const int>(l->variants, 7),
                                     std::span<std::uint16_t>(l->level_palette.get(), k_palette_colors), l->level);
            l->level_palette_id = sprite::next_palette_id();
        }
        return true;
    }
    std::fill(std::begin(l->variants), std::end(l->variants), 0);
    l->palette_made = 0;
    if (l->mode == 6 && s) s.set->MakeLevelPalette(l->level, l->level_palette.get(), &l->level_palette_id);
    return false;
}

// The range is the whole set, not the current direction: with 8 directions of 6, frames 0 to 47
// pass, and 48 is reported and becomes 0. Without a loaded main set the number is stored
// unchecked.
void waction::checked_frame(int f) {
    current_frame = f;
    const set_geometry s = main_shape();
    if (s && (f < 0 || f >= s.total)) {
        report("0", 62, std::to_string(f));
        current_frame = 0;
        frame_counter = 0;
    }
}

void waction::set_frame(int position) {
    // Positions come from scripts: outside the direction they are refused by
    // the frame check instead of pointing past the set.
    checked_frame(start_frame + position);
}

// Does not ask whether the main set is loaded, unlike set_part_index; set_horse relies on that to
// take a mount off a figure that never loaded.
void waction::give_index(int n, int index) {
    action_layer* l = ensure_layer(n);
    if (!l) return;
    l->index = index;
    load_layer(n);
    if (index != 0) apply_palette(n);
}

void waction::set_part_index(int n, int index) {
    if (!is_loaded() || n < 0 || n >= k_layer_count) return;
    // For the mount effect 1 to 9 act as a plain "on": the effect takes the mount's own index, and
    // therefore stays empty while the mount's index is 0.
    if (n == layer_mount_effect && index >= 1 && index <= 9) {
        const action_layer* m = layer(layer_mount);
        if (!m) return;
        index = m->index;
    }
    give_index(n, index);
}

void waction::set_color_project(int n, int mode, int a, int b) {
    if (!is_loaded() || n < 0 || n >= k_layer_count) return;
    // Colouring the mount colours its head in the same pass, as they are separate layers of one
    // animal; for other layers the second target is -1 and ends the loop.
    for (int target : {n, n == layer_mount ? int(layer_mount_head) : -1}) {
        if (target < 0) break;
        // Kept even when no weapon layer exists, so that set_horse can colour the weapon again
        // after dismounting.
        if (target == layer_weapon) weapon_mode = mode, weapon_a = a, weapon_b = b;
        if (target == n && (mode < 0 || mode > 7)) report("pal_flag>=0 && pal_flag <=7", 312, std::to_string(mode));
        action_layer* l = layer(target);
        if (!l) continue;
        l->mode = std::uint8_t(mode);
        if (mode == 7) {
            // The variants come packed one per byte: a = 0x01020304 and b = 0x05060000 give 1, 2,
            // 3, 4, 5, 6, and the seventh is left alone. If either argument is -1, the present
            // variants are kept and the palette is only rebuilt.
            if (a != -1 && b != -1) {
                const auto ua = std::uint32_t(a), ub = std::uint32_t(b);
                const int v[6] = {int(ua >> 24), int((ua >> 16) & 0xFF), int((ua >> 8) & 0xFF), int(ua & 0xFF),
                                  int(ub >> 24), int((ub >> 16) & 0xFF)};
                std::copy(v, v + 6, l->variants);
            }
            l->palette_made = std::any_of(std::begin(l->variants), std::end(l->variants), [](int x) { return x != 0; });
        } else {
            l->level = std::uint8_t(a & 0xFF);
        }
        apply_palette(target);
    }
}

// Changes the mount first and the dependent layers after it, so that a mount without a sprite can
// be undone before weapon, rider or shadow have been touched.
void waction::set_horse(int m, int offset) {
    // Getting off always works, so that a figure whose mount never showed
    // gets its own shape back.
    if (!is_loaded() && !(m == 0 && mounted())) return;
    const action_layer* before = layer(layer_mount);
    const int old_mount = before ? before->index : 0;
    give_index(layer_mount, m);
    if (m != 0 && !layer(layer_mount)->sprite.get()) {
        // No sprite of this mount exists (one still on its way has its
        // placeholder): riding it would show nothing at all, so the figure
        // keeps the mount it had.
        give_index(layer_mount, old_mount);
        return;
    }
    rider_offset = offset;
    if (m != 0) {
        // The weapon is hidden while riding, but remembered_weapon keeps its index for the way
        // back.
        if (layer(layer_weapon)) give_index(layer_weapon, 0);
        give_index(layer_mount_head, m);
    } else {
        if (remembered_weapon) {
            give_index(layer_weapon, remembered_weapon);
            if (weapon_mode >= 0) set_color_project(layer_weapon, weapon_mode, weapon_a, weapon_b);
        }
        give_index(layer_mount_head, 0);
    }
    // The rider's file does not depend on this index; a nonzero value merely marks the layer as
    // shown, and other methods read it as "riding".
    give_index(layer_rider, m);
    if (action_layer* sh = layer(layer_shadow)) {
        // 1 selects the horse's shadow file and -1 the ordinary one; both are nonzero, so the
        // shadow remains visible.
        sh->index = m != 0 ? 1 : -1;
        if (shadow_flag) load_layer(layer_shadow);
    }
    // Mounting and dismounting can change which set is the main one, and with it the frames per
    // direction, so the start frame must be worked out again.
    set_dir(direction, true);
}

void waction::set_fabao(int index) {
    set_part_index(layer_treasure, index);
    set_part_index(layer_treasure2, index);
    set_dir(direction, true);
}

// A null or empty name keeps the current action, whereas a null path clears the shape path, after
// which load_layer refuses every layer. The sprites are loaded again even when nothing changed;
// palettes are rebuilt only on a change.
void waction::set_action(const char* name, const char* path, int) {
    const std::string new_path = path ? path : "";
    const bool named = name && *name;
    const bool changed = new_path != shape_path || (named && action_name != name);
    if (named) action_name = name;
    if (action_name.empty()) return;
    // Stored before the first load_layer call, because the paths are built from shape_path and
    // action_name.
    shape_path = new_path;
    skip = 0;
    if (shadow_flag && !shape_of(layer(layer_shadow))) load_layer(layer_shadow);
    // Rewinds to the first frame of the direction, so that set_dir below carries position 0 over
    // into the new set.
    checked_frame(start_frame);
    for (int n : kLoadOrder)
        if (layer(n) && load_layer(n) && changed) apply_palette(n);
    const set_geometry s = main_shape();
    if (s) {
        elapsed = 0;
        const set_geometry body = shape_of(layer(layer_body));
        frame_ratio = body ? body.frames / body.directions : s.frames / s.directions;
        set_dir(direction, true);
        checked_frame(current_frame);
    }
}

// Turns while keeping the place in the animation: with 6 frames per direction, frame 15 of
// direction 2 is position 3, and turning to 5 gives start 30 and frame 33. Without a loaded main
// set the new direction is not stored.
void waction::set_dir(int dir, bool force) {
    if (dir == -1) dir = direction;
    if (dir < 0 || dir >= 8) report("_dir >= 0 && _dir < 8", 105, std::to_string(dir));
    if (dir == direction && !force) return;
    const set_geometry s = main_shape();
    if (!s) return;
    if (dir < 0) dir = 0;
    // Sets with fewer directions wrap around: 6 becomes 2 in a set of four, and anything becomes 0
    // in a set of one. The wrapped value is what direction keeps.
    if (dir >= s.directions) dir %= s.directions;
    const int pos = std::clamp(current_frame - start_frame, 0, s.frames - 1);
    direction = dir;
    start_frame = dir * s.frames;
    checked_frame(start_frame + pos);
    // The frame shown after a turn gets its full delay.
    elapsed = 0;
}

// Fully opaque selects draw mode 1 and anything less 6; draw_layer tests for 6 to choose its
// blend.
int waction::set_alpha(int a) {
    alpha = std::clamp(a, 0, 255);
    draw_mode = alpha == 255 ? 1 : 6;
    return draw_mode;
}

// Moves at most one frame per call and returns true when a step runs past the end of the
// direction. It then wraps, or with hold stays on the last frame, in which case later steps return
// true again.
bool waction::advance(bool hold) {
    if (skip > 0) {
        --skip;
        return false;
    }
    const set_geometry s = main_shape();
    if (!s) return false;
    elapsed += get_fps_scale();
    int pos = current_frame - start_frame;
    if (start_frame != direction * s.frames) {
        report("_start_frame == get_start_frame()", 203, std::to_string(start_frame),
               std::to_string(direction * s.frames));
        start_frame = direction * s.frames;
    }
    if (pos < 0 || pos >= s.frames) {
        report("ani >= 0 && ani < _image.GetFrames()", 205, shape_path,
               format("%s n1 %d n2 %d", action_name.c_str(), pos, s.frames));
        pos = std::clamp(pos, 0, s.frames - 1);
        current_frame = start_frame + pos;
    }
    const auto& delays = s.set->delays();
    // A negative delay in a file counts as none: the frame is shown once.
    const int raw = size_t(pos) < delays.size() ? delays[size_t(pos)] : 1;
    const int delay = std::max(raw, 0) * std::max(speed, 0);
    // The step comes about half a unit early, so rounding does not cost a whole tick. With delay 3
    // it needs more than 2.501: at a scale of 1 the third call steps, and at 0.9 the third call
    // steps at 2.7.
    if (!(float(delay) - 0.5f + 0.001f < elapsed)) return false;
    // Subtracts the delay instead of clearing, so the remainder, such as -0.3 in the case of 2.7,
    // lengthens or shortens the next frame and the average speed holds.
    elapsed -= float(delay);
    const int last = start_frame + s.frames - 1;
    if (!reverse) {
        ++current_frame;
        // Runs on past the end of the direction, so layers 7 and 8 keep moving while the figure is
        // held on its last frame.
        ++frame_counter;
        if (current_frame <= last) return false;
        checked_frame(hold ? last : start_frame);
        return true;
    }
    --current_frame;
    --frame_counter;
    if (current_frame >= start_frame) return false;
    checked_frame(hold ? start_frame : last);
    return true;
}

// The rider sits rider_offset away from the mount's position. While riding, the two treasure
// layers follow the rider and are placed 33 less in y.
int waction::layer_y(int n, int y) const {
    if (n == layer_rider) return y + rider_offset;
    if (n == layer_treasure || n == layer_treasure2) {
        const action_layer* r = layer(layer_rider);
        if (r && r->index != 0) return y + rider_offset - 33;
    }
    return y;
}

void waction::draw_layer(gfx::WCanvas* canvas, int n, int x, int y, int style, std::uint32_t now) {
    action_layer* l = layer(n);
    if (!l || l->index == 0) return;
    const set_geometry s = shape_of(l);
    if (!s) return;
    // Stamped before the frame is looked up, so the set counts as used even if this frame turns
    // out to be missing.
    s.set->last_use = now;
    int f = current_frame;
    if (n == layer_treasure || n == layer_treasure2) {
        const int per = s.frames;
        // The counter falls below zero when the action plays in reverse, so the remainder is taken
        // twice: -1 with 8 frames gives -1, then 7.
        f = per * direction + ((frame_counter % per) + per) % per;
    }
    // Mode 7 without a palette means the set's own colours. In that case a set with a single
    // picture shows it for all directions, and a set with one picture per direction is indexed by
    // direction instead of the figure's frame.
    const bool own_colours = !l->palette_made && l->mode == 7;
    if (own_colours) {
        if (s.total == 1)
            f = 0;
        else if (s.frames == 1)
            f = direction;
    }
    sprite::WSprite* frame = layer_frame(s, f);
    if (!frame || !frame->frame()) return;
    sprite::SpriteFrameData* rec = frame->frame();
    const std::uint16_t* pal = nullptr;
    int pal_id = 0;
    int blit = style;
    if (l->palette_made && l->mode == 7) {
        pal = l->palette.get(), pal_id = l->palette_id;
        if (draw_mode == 6) blit = 9;
    } else if (!own_colours) {
        pal = l->level_palette.get(), pal_id = l->level_palette_id;
    } else {
        blit = draw_mode;
    }
    // A level palette never made draws in the set's own colours.
    if (!pal && blit != 1 && blit != 6) pal = rec->palette, pal_id = s.set->palette_id();
    l->alpha_copy[0] = alpha, l->alpha_copy[1] = pal_id, l->alpha_copy[2] = pal_id;
    // The record belongs to the sprite set and not to this figure, so the palette and opacity are
    // put in just for this Draw and restored right after; otherwise they would show up wherever
    // else the set is drawn.
    const auto* old_pal = rec->alt_palette;
    const int old_id = rec->alt_palette_id, old_opacity = rec->opacity;
    if (pal) rec->alt_palette = pal, rec->alt_palette_id = pal_id;
    rec->opacity = alpha;
    canvas->SetDrawPos(x, layer_y(n, y));
    canvas->Draw(frame, blit);
    rec->alt_palette = old_pal, rec->alt_palette_id = old_id, rec->opacity = old_opacity;
}

void waction::draw(gfx::WCanvas* canvas, int x, int y) {
    if (hidden || !canvas || !is_loaded()) return;
    const int style = fine_style ? 12 : 5;
    const std::uint32_t now = sprite::now_ms();  // the cache ages the packs by it
    if (mounted())
        for (int n : kDrawMounted) draw_layer(canvas, n, x, y, style, now);
    else
        for (int n : kDrawUnmounted) draw_layer(canvas, n, x, y, style, now);
}

// Tests the layers that make up the figure itself; shadow, effect and treasures do not catch the
// mouse.
bool waction::hit_test(point p, int flag) {
    if (!is_loaded()) return false;
    const auto test = [&](int n) {
        const action_layer* l = layer(n);
        if (!l || l->index == 0) return false;
        sprite::WSprite* f = layer_frame(shape_of(l), current_frame);
        // The rider is drawn at y + rider_offset, so the point is moved the opposite way before
        // the test.
        const int py = n == layer_rider ? p.y - rider_offset : p.y;
        return f && f->HitTest(p.x, py, flag == 1);
    };
    if (mounted()) return std::any_of(std::begin(kHitMounted), std::end(kHitMounted), test);
    return std::any_of(std::begin(kHitUnmounted), std::end(kHitUnmounted), test);
}

point waction::get_frame_size() {
    sprite::WSprite* f = layer_frame(main_shape(), current_frame);
    return f ? point{f->GetW(), f->GetH()} : point{0, 0};
}

point waction::get_key_point() {
    sprite::WSprite* f = layer_frame(main_shape(), current_frame);
    if (!f || !f->frame()) return {0, 0};
    return {f->frame()->x, f->frame()->y};
}

gfx::Rect waction::get_frame_rect() {
    gfx::Rect r{0, 0, 0, 0};
    if (hidden) return r;
    if (sprite::WSprite* f = layer_frame(main_shape(), current_frame)) f->GetRect(&r);
    return r;
}

int waction::get_direction_count() {
    const set_geometry s = main_shape();
    return s ? s.directions : 1;
}

// Uses the same positions as draw for the layers it passes on, with the rider shifted by
// rider_offset. A layer without a sprite drops out because its frame is null.
void waction::draw_covers(gfx::WCanvas* canvas, int x, int y) {
    if (hidden || !canvas || !is_loaded()) return;
    const auto cover = [&](int n, int dy, int f) {
        const action_layer* l = layer(n);
        if (!l) return;
        if (sprite::WSprite* fr = layer_frame(shape_of(l), f)) draw_map_covers(canvas, fr, x, y + dy);
    };
    const action_layer* r = layer(layer_rider);
    if (r && r->index != 0) {
        cover(layer_rider, rider_offset, current_frame);
        cover(layer_mount, 0, current_frame);
        cover(layer_mount_head, 0, current_frame);
    } else {
        cover(layer_body, 0, current_frame);
        cover(layer_weapon, 0, current_frame);
    }
    const set_geometry sh = shape_of(layer(layer_shadow));
    if (sh) {
        // The shadow has its own geometry: with one direction it uses frame 0, with one frame per
        // direction the direction number, and otherwise the figure's frame.
        const int f = sh.directions < 2 ? 0 : sh.frames == 1 ? direction : current_frame;
        cover(layer_shadow, 0, f);
    }
}

// For a sprite that arrived after it was requested: palettes could not be built against the
// placeholder, so each layer holding this node gets its palette now. The forced set_dir follows
// because frames per direction may only now be known.
void waction::on_sprite_loaded(const sprite::WSpriteCharNode* node) {
    if (!node) return;
    for (int n = 0; n < k_layer_count; ++n)
        if (layer(n) && layer(n)->sprite.get() == node) apply_palette(n);
    set_dir(direction, true);
}

// Returns a new object that the caller owns, or null when nothing is loaded. Body and weapon are
// copied with their colours; mount, rider, effect and treasures are not, so the copy stands on
// foot.
wplayer_action* waction::clone() {
    if (!is_loaded()) return nullptr;
    auto* c = new wplayer_action;
    // Cleared before set_action, which would otherwise load a shadow for the copy.
    c->shadow_flag = 0;
    c->set_action(action_name.c_str(), shape_path.c_str());
    // Copied after set_action, since that call rewinds the frame and recomputes the start.
    c->current_frame = current_frame;
    c->direction = direction;
    c->frame_ratio = frame_ratio;
    c->start_frame = start_frame;
    // The inverse of the unpacking in set_color_project: variants 1 to 6 become 0x01020304 and
    // 0x05060000. Each variant is cut to 8 bits, and the seventh is not carried over.
    const auto pack = [](const int* v, int* a, int* b) {
        *a = int((std::uint32_t(v[0] & 0xFF) << 24) | (std::uint32_t(v[1] & 0xFF) << 16) |
                 (std::uint32_t(v[2] & 0xFF) << 8) | std::uint32_t(v[3] & 0xFF));
        *b = int((std::uint32_t(v[4] & 0xFF) << 24) | (std::uint32_t(v[5] & 0xFF) << 16));
    };
    int a = 0, b = 0;
    pack(layer(layer_body)->variants, &a, &b);
    c->set_color_project(layer_body, 7, a, b);
    const action_layer* w = layer(layer_weapon);
    if (w && w->index > 0) {
        // The weapon layer has to exist before it is coloured, because set_color_project passes
        // over missing layers.
        c->set_part_index(layer_weapon, w->index);
        pack(w->variants, &a, &b);
        c->set_color_project(layer_weapon, 7, a, b);
    }
    return c;
}

// Takes the key point from the first of rider, mount and body that is shown and has a frame, so a
// rider still being loaded falls back to the mount. The body is tried whatever its index.
point wplayer_action::get_key_point() {
    if (!is_loaded()) return {0, 0};
    for (int n : {int(layer_rider), int(layer_mount), int(layer_body)}) {
        const action_layer* l = layer(n);
        if (n != layer_body && (!l || l->index == 0)) continue;
        sprite::WSprite* f = layer_frame(shape_of(l), current_frame);
        if (f && f->frame()) return {f->frame()->x, f->frame()->y};
        if (n == layer_body) break;
    }
    return {0, 0};
}

// While riding, the weapon is only remembered and set_horse puts it in hand on dismounting. The
// stored colour mode is reset to -1, so the previous weapon's colours are not applied to the new
// one.
void wplayer_action::set_weapon(int index) {
    remembered_weapon = index;
    weapon_mode = -1;
    const action_layer* r = layer(layer_rider);
    if (r && r->index != 0) return;
    if (!is_loaded()) return;
    give_index(layer_weapon, index);
}

// Draws the figure's own layers without shadow, effect or treasures. Style 3 is used by default
// and style 8 when the layer has a palette made; as in draw_layer, the record's palette is
// restored after each Draw.
void wplayer_action::draw_covered(gfx::WCanvas* canvas, int x, int y) {
    if (hidden || !canvas || !is_loaded()) return;
    const action_layer* r = layer(layer_rider);
    const bool riding = r && r->index != 0;
    const auto one = [&](int n) {
        action_layer* l = layer(n);
        if (!l || l->index == 0) return;
        const set_geometry s = shape_of(l);
        sprite::WSprite* f = layer_frame(s, current_frame);
        if (!f || !f->frame()) return;
        sprite::SpriteFrameData* rec = f->frame();
        const auto* old_pal = rec->alt_palette;
        const int old_id = rec->alt_palette_id;
        int style = 3;
        if (l->palette_made && l->palette) {
            rec->alt_palette = l->palette.get(), rec->alt_palette_id = l->palette_id;
            style = 8;
        }
        canvas->SetDrawPos(x, layer_y(n, y));
        canvas->Draw(f, style);
        rec->alt_palette = old_pal, rec->alt_palette_id = old_id;
    };
    if (riding)
        for (int n : kCoveredMounted) one(n);
    else
        for (int n : kCoveredUnmounted) one(n);
}

void set_hero_id(int id) { g_hero_id = id; }
int hero_id() { return g_hero_id; }

// Does nothing for a hidden hero or one whose action is not a wplayer_action. World coordinates
// become canvas coordinates by subtracting the view origin: x 500 with origin 300 draws at 200.
void draw_covered_hero(wcreature* hero, gfx::WCanvas* canvas) {
    if (!hero || hero->Hide || !hero->action) return;
    auto* pa = dynamic_cast<wplayer_action*>(hero->action.get());
    if (!pa) return;
    const point o = get_view_origin();
    pa->draw_covered(canvas, hero->x - o.x, hero->y - o.y);
}

// Divides the circle into 32 sectors, with the angle in ten-thousandths of a radian, so 62800 is a
// full turn and 1962 about one sector. (0, 1) gives 8831 / 1962 = 4. (1, 0) gives -6876 / 1962 =
// -3, which the mask wraps to 29.
int direction_sector(int a, int b) {
    const float angle = std::atan2(float(a), float(b));
    const int t = int(10000.0f * angle);
    return ((8831 - t) % 62800) / 1962 & 31;
}

// Groups four sectors per direction, starting one sector early: 31 and 0 to 2 give 0, 3 to 6 give
// 4, 7 to 10 give 1. Around the circle the directions run 0, 4, 1, 5, 2, 6, 3, 7, so 4 to 7 lie
// between the first four.
int sector_to_direction(int s) { return ((s + 1) % 32) / 8 + (((s + 1) % 8) / 4) * 4; }

}  // namespace game::world
