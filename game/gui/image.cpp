/*
 * Shows one picture, either borrowed from the graph cache or an owned bitmap, and keeps derived
 * copies of it: clipped, grey, zoomed and recoloured. The setters build these copies ahead of
 * time, and draw shows the first one present in a fixed order instead of combining them. Loading a
 * new picture drops every copy, but the grey flag stays and is applied to the next file. The key
 * point read from the picture ties the copies together: each is placed so that it appears where
 * the original would.
 */
#include "game/gui/image.h"

#include <algorithm>

#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxstretch.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/wpalproject.h"
#include "engine/sprite/wsprite.h"
#include "game/gui/panel.h"

namespace gamengine::gui {

namespace {
int g_palette_serial = 1;

panel* parent_panel(uiobject* w) { return w->_parent ? w->_parent->as_panel() : nullptr; }

// Accepts a null or empty object, so the result of a copy that failed can be passed on unchecked.
void place_at(gfx::WObject* o, int x, int y) {
    if (o && o->data) {
        o->record()->x = x;
        o->record()->y = y;
    }
}
}  // namespace

// Each palette built by set_pal takes the next number, and draw hands it over with the palette as
// alt_palette_id.
int next_palette_serial() { return g_palette_serial++; }

image::image(const char* file_name, const char* folder) { image::set_image(file_name, folder); }

image::~image() { drop_pictures(); }

const char* image::type_name() const { return "image"; }

void image::drop_gray() {
    if (!_gray_is_sub) _gray_data.reset();
    _gray_data.reset();
    _gray_is_sub = false;
}

// While _gray_is_sub is set, the grey picture is _sub_data itself and _gray_data is empty, so the
// flag has to go together with the clipped copy.
void image::drop_sub() {
    if (_gray_is_sub) _gray_is_sub = false;
    _sub_data.reset();
    _sub_source.reset();
}

void image::drop_pictures() {
    if (_picture) {
        // An owned bitmap is deleted, while a cached graph is given back to the cache; _own_bitmap
        // must therefore always match where _picture came from.
        if (_own_bitmap)
            delete _picture;
        else
            sprite::release_graph(_picture);
        _picture = nullptr;
        _own_bitmap = 0;
    }
    drop_gray();
    drop_sub();
    _zoom_data.reset();
    _pal_data.clear();
    _alpha = 255;
}

// Needs a picture. Drawing subtracts the key point, so the rectangle starts at its negative: key
// 10, 5 on a 64 by 32 picture gives -10, -5, 64, 32.
void image::set_own_rect() {
    _w = _picture->GetW();
    _h = _picture->GetH();
    _rect = ui_rect{-_key_x, -_key_y, _w, _h};
    grow_parent_rects(this, parent_panel(this));
}

// The old picture goes before the name is checked, so an empty name or a failed load leaves the
// image without one.
void image::set_image(const char* file_name, const char* folder) {
    drop_pictures();
    if (!file_name || !*file_name) {
        set_hide(-1);
        return;
    }
    _path = file_name;
    _type = sprite::get_graph_type(file_name);
    _own_bitmap = 0;
    _picture = sprite::get_graph(file_name, folder);
    if (!_picture || !_picture->data) {
        // A graph without data still came from the cache and has to be given back.
        if (_picture) sprite::release_graph(_picture);
        _picture = nullptr;
        set_hide(-1);
        return;
    }
    if (_gray) make_gray();
    _key_x = _picture->record()->x;
    _key_y = _picture->record()->y;
    set_own_rect();
    // The grey copy was made before the key point was known.
    if (_gray_data && !_gray_is_sub) place_at(_gray_data.get(), _key_x, _key_y);
    set_hide(2);
}

// Takes ownership of the bitmap and deletes it later. The previous one is dropped first, so the
// bitmap already held must not be passed in again. Null just empties the image.
void image::set_bitmap(gfx::WAlphaBitmap* bitmap) {
    drop_pictures();
    if (!bitmap) return;
    _own_bitmap = 1;
    _picture = bitmap;
    _type = sprite::kGraphTga;
    _key_x = _key_y = 0;
    place_at(bitmap, 0, 0);
    set_own_rect();
    set_hide(2);
}

// False means no picture or a size over the limit. True does not promise a copy: when none could
// be made, _sub_data stays empty and draw goes on to the other forms. _w, _h and _rect keep their
// values, which frame::set_size relies on.
bool image::clip(ui_rect rect) {
    if (!_picture) return false;
    // Sizes come from scripts: a copy is never made larger than a zoom may be.
    if (rect.w > k_max_zoom_side || rect.h > k_max_zoom_side) return false;
    // Asking again for the same rectangle costs nothing. A caller that needs a fresh copy must
    // drop _sub_data first, as set_gray and reapply_effects do.
    if (_sub_data && rect.x == _sub_rect.x && rect.y == _sub_rect.y && rect.w == _sub_rect.w && rect.h == _sub_rect.h)
        return true;
    drop_sub();
    switch (_type) {
        case sprite::kGraphBmp:
        case sprite::kGraphJpg: {
            auto view = std::make_unique<gfx::WBitmap>();
            static_cast<gfx::WBitmap*>(_picture)->SubBitmap(view.get(), rect.x, rect.y, rect.w, rect.h);
            _sub_data = std::move(view);
            break;
        }
        case sprite::kGraphZgp: {
            // A sprite has to be decoded into a bitmap before a rectangle can be copied from it;
            // the key point is then zeroed so that the rectangle counts from the top left pixel.
            _sub_source.reset(static_cast<sprite::WSprite*>(_picture)->ToAlphaBitmap());
            if (_sub_source) {
                place_at(_sub_source.get(), 0, 0);
                _sub_data.reset(_sub_source->CopyRect(rect.x, rect.y, rect.w, rect.h));
            }
            break;
        }
        case sprite::kGraphTga:
            _sub_data.reset(static_cast<gfx::WAlphaBitmap*>(_picture)->CopyRect(rect.x, rect.y, rect.w, rect.h));
            break;
        default:
            break;
    }
    // draw subtracts the key point of the picture itself, so the copy must not carry one of its
    // own.
    if (_sub_data) place_at(_sub_data.get(), 0, 0);
    _sub_rect = rect;
    // A grey sprite stays grey when it is clipped: the clipped copy is
    // greyed and serves as the grey copy.
    if (_gray && _type == sprite::kGraphZgp && _sub_data) {
        _gray_data.reset();
        gfx::GreyBitmap(_sub_data->bmp(), _sub_data->GetW(), _sub_data->GetH());
        _gray_is_sub = true;
    }
    return true;
}

// Paints the source over white and returns a bitmap of the size of _picture, with key point 0, 0.
// Null when the bitmap cannot be created; both callers check for it.
std::unique_ptr<gfx::WBitmap> image::flatten(gfx::WObject* source) const {
    auto flat = std::make_unique<gfx::WAlphaBitmap>();
    const int w = _picture->GetW(), h = _picture->GetH();
    if (flat->Create(w, h) != gfx::kOk || !flat->data) return nullptr;
    for (int y = 0; y < h; ++y) {
        std::fill_n(flat->Row(y), w, std::uint16_t(0xFFFF));
        std::fill_n(flat->AlphaRow(y), w, std::uint8_t(32));
    }
    // Pixel 0, 0 of the source lands on 0, 0 whatever its key point.
    place_at(flat.get(), source->record()->x, source->record()->y);
    flat->Draw(source, 0);
    place_at(flat.get(), 0, 0);
    return flat;
}

// Returns false only for a refused size, and the old zoomed copy then survives. True also covers
// the cases where there was nothing to scale.
bool image::zoom(int width, int height, int mode) {
    if (width < 1 || height < 1 || width > k_max_zoom_side || height > k_max_zoom_side) return false;
    _zoom_data.reset();
    if (!_picture) return true;
    _zoom_mode = mode;
    // Scaling starts from the grey copy when there is one, because draw shows the zoomed copy
    // without greying it.
    gfx::WBitmap* grey = (_gray && gray_data()) ? static_cast<gfx::WBitmap*>(gray_data()) : nullptr;
    if (_type == sprite::kGraphZgp) {
        std::unique_ptr<gfx::WAlphaBitmap> temp;
        gfx::WAlphaBitmap* source = grey ? dynamic_cast<gfx::WAlphaBitmap*>(grey) : nullptr;
        if (!source) {
            temp.reset(static_cast<sprite::WSprite*>(_picture)->ToAlphaBitmap());
            source = temp.get();
        }
        if (!source || !source->data) return true;
        // The source may be the lasting grey copy, so its key point is zeroed only for the scaling
        // and then put back.
        const int ox = source->record()->x, oy = source->record()->y;
        place_at(source, 0, 0);
        if (mode != 0)
            _zoom_data.reset(gfx::StretchBilinear(*source, width, height));
        else
            _zoom_data.reset(gfx::StretchAlphaBitmap(*source, width, height));
        place_at(source, ox, oy);
    } else {
        std::unique_ptr<gfx::WBitmap> flat = flatten(grey ? grey : _picture);
        if (!flat) return true;
        if (mode != 0)
            _zoom_data.reset(gfx::StretchBilinear(*static_cast<gfx::WAlphaBitmap*>(flat.get()), width, height));
        else
            _zoom_data.reset(gfx::StretchBitmap(*flat, width, height));
    }
    // From here _w and _h hold the zoomed size; reapply_effects reads them to repeat the zoom, and
    // release_zoom sets them back to the picture's own.
    _w = width;
    _h = height;
    _rect = ui_rect{0, 0, width, height};
    grow_parent_rects(this, parent_panel(this));
    place_at(_zoom_data.get(), _key_x, _key_y);
    return true;
}

void image::release_zoom() {
    _zoom_data.reset();
    if (_picture) set_own_rect();
}

// Without a clipped copy the whole picture is greyed into _gray_data. With one, a sprite's clipped
// copy is greyed in place, which loses its colours, and other types are left as they are.
void image::make_gray() {
    if (!_picture) return;
    if (!_gray_is_sub) _gray_data.reset();
    if (!_sub_data) {
        if (_type == sprite::kGraphZgp) {
            std::unique_ptr<gfx::WAlphaBitmap> g(static_cast<sprite::WSprite*>(_picture)->ToAlphaBitmap());
            if (g && g->data) {
                gfx::GreyBitmap(g->bmp(), g->GetW(), g->GetH());
                place_at(g.get(), _key_x, _key_y);
                _gray_data = std::move(g);
            }
        } else if (std::unique_ptr<gfx::WBitmap> flat = flatten(_picture)) {
            _gray_data.reset(gfx::MakeGreyBitmap(*flat));
            place_at(_gray_data.get(), _key_x, _key_y);
        }
        _gray_is_sub = false;
    } else if (_type == sprite::kGraphZgp) {
        gfx::GreyBitmap(_sub_data->bmp(), _sub_data->GetW(), _sub_data->GetH());
        _gray_is_sub = true;
    }
}

// Only the steps from 0 to 1 and from 1 to 0 do work. Turning grey off leaves a full size grey
// copy in memory, which draw ignores while _gray is 0.
void image::set_gray(int flag) {
    const int old = _gray;
    _gray = flag;
    if (old == 0 && flag == 1) {
        make_gray();
    } else if (old == 1 && flag == 0 && _gray_is_sub) {
        // The clipped copy was greyed in place, so its colours can only come back by cutting it
        // from the picture again. Dropping _sub_data keeps clip from returning early on the same
        // rectangle.
        const ui_rect saved = _sub_rect;
        _sub_rect = ui_rect{};
        _gray_is_sub = false;
        _sub_data.reset();
        clip(saved);
    }
}

void image::set_alpha(int alpha) {
    _alpha = std::clamp(alpha, 0, 255);
    // The palette draw reads _pal_alpha, so both values are set here to keep a recoloured sprite
    // in step.
    _pal_alpha = _alpha;
}

void image::set_pal(int packed) {
    if (!_picture) return;
    // Hue sits above bit 16, saturation in bits 8 to 15 and brightness in the low byte, each with
    // an offset so that negative changes fit. Hue 210, saturation 100 and brightness 20 give a
    // change of 30, 0, 0; 180, 100 and 20 change nothing and remove the palette.
    const int hue = (packed >> 16) - 180, saturation = ((packed >> 8) & 0xFF) - 100, brightness = (packed & 0xFF) - 20;
    if (hue == 0 && saturation == 0 && brightness == 0) {
        _pal_data.clear();
        return;
    }
    if (_type != sprite::kGraphZgp) return;
    const sprite::SpriteFrameData* f = static_cast<sprite::WSprite*>(_picture)->frame();
    if (!f || !f->palette) return;
    // One transformed bank, repeated for every bank the frame may read, so
    // that a frame of a later bank never reads past the palette.
    const int banks = std::max(f->banks, 1);
    _pal_data.assign(std::size_t(256) * std::size_t(banks), 0);
    _pal_alpha = _alpha;
    const sprite::ColorMatrix& m = sprite::MakeColorMatrix(hue, saturation, brightness);
    for (int i = 0; i < 256; ++i) _pal_data[std::size_t(i)] = sprite::TransformColor565(f->palette[i], m, 0xFFFF, 0);
    for (int b = 1; b < banks; ++b) std::copy_n(_pal_data.begin(), 256, _pal_data.begin() + 256 * b);
    _pal_serial = next_palette_serial();
}

// Rebuilds the copies that exist, in order of dependence: the clipped one, then the grey one, and
// the zoomed one last because it is scaled from the grey.
void image::reapply_effects() {
    if (_sub_data) {
        const ui_rect saved = _sub_rect;
        _sub_rect.w = _sub_rect.h = 0;
        const bool grey_sub = _gray_is_sub;
        _gray_is_sub = false;
        _sub_data.reset();
        clip(saved);
        if (grey_sub && _gray) make_gray();
    }
    if (gray_data() && !_gray_is_sub) make_gray();
    if (_zoom_data) zoom(_w, _h, _zoom_mode);
    refresh_parent_transforms(parent_panel(this));
}

// The order is clipped, zoomed, grey, recoloured, plain, and the first match ends the draw. Hence
// a clipped image ignores its zoom, and _alpha has no effect on the first three.
void image::draw(gfx::WCanvas* canvas) {
    if (!_picture) return;
    const ui_point p = abs_position(this);
    if (_sub_data) {
        int x = p.x - _key_x, y = p.y - _key_y;
        // With _real_coord the piece stays where it sat in the picture, otherwise it moves to the
        // picture's corner. At position 100, 100 with key 10, 5 and a rectangle starting at 20, 0
        // it is drawn at 110, 95 or at 90, 95.
        if (_real_coord) x += _sub_rect.x, y += _sub_rect.y;
        canvas->SetDrawPos(x, y);
        canvas->Draw(_sub_data.get(), 0);
        return;
    }
    canvas->SetDrawPos(p.x, p.y);
    if (_zoom_data) {
        canvas->Draw(_zoom_data.get(), 0);
        return;
    }
    if (_gray && _gray_data) {
        canvas->Draw(_gray_data.get(), 0);
        return;
    }
    if (!_pal_data.empty() && _type == sprite::kGraphZgp) {
        sprite::SpriteFrameData* f = static_cast<sprite::WSprite*>(_picture)->frame();
        // These fields live in the sprite's frame and not in the image, so they are written again
        // before each recoloured draw. The palette memory stays owned by _pal_data.
        f->alt_palette = _pal_data.data();
        f->alt_palette_id = _pal_serial;
        f->opacity = _pal_alpha;
        canvas->Draw(_picture, 9);
        return;
    }
    if (_alpha == 255) {
        canvas->Draw(_picture, 0);
        return;
    }
    switch (_type) {
        case sprite::kGraphZgp: {
            auto* s = static_cast<sprite::WSprite*>(_picture);
            // A sprite with a valid picture is drawn through that, and its opacity has to be set
            // there; otherwise the frame carries it.
            if (s->picture.IsValid()) {
                s->picture.alpha()->opacity = _alpha;
                canvas->Draw(&s->picture, 6);
            } else {
                s->frame()->opacity = _alpha;
                canvas->Draw(_picture, 6);
            }
            break;
        }
        case sprite::kGraphTga:
            static_cast<gfx::WBitmap*>(_picture)->bmp()->opacity = _alpha;
            canvas->Draw(_picture, 6);
            break;
        default:
            static_cast<gfx::WBitmap*>(_picture)->bmp()->opacity = _alpha;
            canvas->Draw(_picture, 3);
            break;
    }
}

// Sprites answer through HitTest on the zoomed copy or the picture, other types through the base
// class.
bool image::is_cover_abs(ui_point p) {
    if (_type == sprite::kGraphZgp && _picture) {
        if (_zoom_data) return _zoom_data->HitTest(p.x, p.y, false);
        // Adding the key point turns p into picture coordinates, in which _sub_rect is given: with
        // key 10, 5 the point 0, 0 is pixel 10, 5. Points in the part cut away are not covered.
        if (!_sub_data || _sub_rect.contains(ui_point{p.x + _key_x, p.y + _key_y}))
            return _picture->HitTest(p.x, p.y, false);
        return false;
    }
    return click_uiobject::is_cover_abs(p);
}

}  // namespace gamengine::gui
