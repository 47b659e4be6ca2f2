/*
 * Turns a frame's queued draw commands into renderer library calls. Render walks the list from its
 * last entry to its first, passes each command that has a record copy to replay, and unpins its
 * picture; Blit2DC then ends the renderer's frame and swaps, so it belongs after Render. replay
 * picks the call by type code and falls back to a table of registered hooks. The newest canvas is
 * kept in a global, so a bitmap's dynamic texture can be released without knowing the canvas.
 */
#include "engine/gfx/gxglcanvas.h"

#include <cstdio>
#include <cstring>

#include "engine/gfx/geometry.h"
#include "engine/gfx/gxfont.h"
#include "engine/gfx/gxobject.h"
#include "platform/time.h"

namespace gfx {
namespace {

constexpr int kReplayCodes = 10;
GlReplayFn g_replay[kReplayCodes] = {};
DrawInfoStatsFn g_stats = nullptr;
SceneDrawFn g_scene = nullptr;
WGLCanvas* g_current = nullptr;

double now_ms() {
    return double(platform::perf_counter()) * 1000.0 / double(platform::perf_frequency());
}

// Milliseconds since start, truncated toward zero.
int32_t elapsed_ms(double start) { return int32_t(now_ms() - double(int64_t(start))); }

// The copy's corner on the canvas: the copy holds the negated position.
void negate(ObjectData* d) {
    // Works in place on the queued copy, so it must run once per replay: a stored x of -40 becomes
    // 40, and a second pass would turn it back.
    d->x = -d->x;
    d->y = -d->y;
}

int opacity_alpha(int style, int opacity) { return style == 3 || style == 6 ? opacity : 255; }

void release_dynamic_texture(WBitmap* bitmap) {
    if (g_current) g_current->ReleaseDynamic(bitmap->serial);
}

void replay(RendererCalls& gl, DrawCommand& c) {
    switch (c.type_code) {
        case kTypeBitmap: {
            auto* d = static_cast<BitmapData*>(c.copy);
            negate(d);
            const bmpStruct b{d->x, d->y, d->w, d->h, d->pitch, d->pixels, nullptr};
            gl.gl_render_bmp565(c.name_tag, c.serial, &b, opacity_alpha(c.style, d->opacity),
                                c.style == 4 ? 0xFF00FF : 0);
            break;
        }
        case kTypeAlphaBitmap: {
            auto* d = static_cast<AlphaData*>(c.copy);
            const bmpStruct b{-d->x, -d->y, d->w, d->h, d->pitch, d->pixels, d->channel};
            gl.gl_render_bmp565alpha32(c.name_tag, c.serial, &b, opacity_alpha(c.style, d->opacity));
            break;
        }
        case kTypeBox: {
            auto* d = static_cast<BoxData*>(c.copy);
            negate(d);
            // Style 5 is fixed at 96 out of 255 whatever the record's opacity; styles 3 and 6 use
            // the opacity, the rest are opaque.
            const int alpha = c.style == 5 ? 96 : opacity_alpha(c.style, d->opacity);
            gl.gl_render_box(reinterpret_cast<const objStruct*>(d), int(Rgb565To888(uint16_t(d->color))), alpha);
            break;
        }
        case kTypeChar: {
            auto* d = static_cast<glyph_data*>(c.copy);
            negate(d);
            gl.gl_render_font(tag_font_number(c.name_tag), c.serial, reinterpret_cast<const objStruct*>(d),
                              int(Rgb565To888(d->color)), int(Rgb565To888(d->color2)),
                              int(Rgb565To888(d->edge_color)), c.style);
            break;
        }
        case kTypeLine: {
            auto* d = static_cast<LineData*>(c.copy);
            // A zero extent becomes 1 so the box still has an area: dx 40, dy 0 is sent as 40 x 1.
            const objStruct o{-d->x, -d->y, d->dx ? d->dx : 1, d->dy ? d->dy : 1};
            gl.gl_render_box(&o, int(Rgb565To888(d->color)), 255);
            break;
        }
        case kTypeParticle: {
            auto* d = static_cast<ObjectData*>(c.copy);
            negate(d);
            const int id = reinterpret_cast<const int32_t*>(d)[4];
            gl.gl_render_particle(c.name_tag, c.serial, reinterpret_cast<const objStruct*>(d), id);
            break;
        }
        case kTypeMesh: {
            auto* d = static_cast<BitmapData*>(c.copy);
            negate(d);
            const bmpStruct b{d->x, d->y, d->w, d->h, d->pitch, d->pixels, nullptr};
            gl.gl_render_mesh(c.name_tag, c.serial, &b, d->opacity);
            break;
        }
        default:
            // Hooks get the copy with its position still negated, unlike the cases above. A hook
            // set for a code that has its own case is not reached.
            if (c.copy && c.type_code > 0 && c.type_code < kReplayCodes && g_replay[c.type_code])
                g_replay[c.type_code](gl, c);
            break;
    }
}

}  // namespace

void set_gl_replay(int type_code, GlReplayFn fn) {
    if (type_code > 0 && type_code < kReplayCodes) g_replay[type_code] = fn;
}
void set_draw_info_stats(DrawInfoStatsFn fn) { g_stats = fn; }
void set_soft_scene_drawer(SceneDrawFn fn) { g_scene = fn; }

// 12/32 of 255 is 95.6, hence 96. Style 3 ignores opacity here, while opacity_alpha passes it on.
int gl_sprite_alpha(int style, int opacity) {
    if (style == 6 || style == 9) return opacity;
    // Style 3 mixes 12/32 in software; the nearest vertex alpha is the one
    // style 8 sends.
    if (style == 3 || style == 8) return 96;
    return 255;
}

WGLCanvas::WGLCanvas(int w, int h) : WCanvas(w, h) {
    renderer_calls().gl_onscreen(w, h);
    name_tag = nullptr;
    g_current = this;
    set_dynamic_release_hook(release_dynamic_texture);
}

// A newer canvas may have taken over g_current. Only the canvas that still holds it clears the
// hook, or the newer one would stop releasing its textures.
WGLCanvas::~WGLCanvas() {
    if (g_current == this) {
        g_current = nullptr;
        set_dynamic_release_hook(nullptr);
    }
}

void WGLCanvas::Render() {
    if (!m_rendering) return;
    RendererCalls& gl = renderer_calls();
    gl.gl_renderstart();
    last_run_ = int(list_.size());
    for (size_t i = list_.size(); i-- > 0;) {
        DrawCommand& c = list_[i];
        if (c.copy) replay(gl, c);  // fills: the renderer clears at frame start
        // Dropped after the replay, which reads the record's pixel pointers, and also for commands
        // without a copy: a count left above zero makes WObject's destructor abort.
        if (c.pinned) --c.pinned->m_inBlit;
    }
    CloseFrame();
}

int WGLCanvas::Blit2DC(platform::PresentContext*, int, int) {
    RendererCalls& gl = renderer_calls();
    double t = now_ms();
    gl.gl_renderend();
    // Covers gl_renderend alone; the replay calls made in Render are not in this figure.
    render_time = elapsed_ms(t);
    t = now_ms();
    gl.gl_flipdc();
    flip_time = elapsed_ms(t);
    return kOk;
}

const char* WGLCanvas::GetDrawInfo(int kind) {
    // One buffer serves every call, so a result lasts until the next one; an unknown kind returns
    // the text left there before.
    static char text[128];
    switch (kind) {
        case 0: {
            const DrawInfoStats s = g_stats ? g_stats() : DrawInfoStats{};
            std::snprintf(text, sizeof text, "fps %d/%d sleep %03d:%02d update %d render %d flip %d", s.fps,
                          s.target_fps, s.sleeps, s.last_sleeps, update_time, render_time, flip_time);
            break;
        }
        case 1:
            renderer_calls().gl_updatetrace(text, int(sizeof text));
            break;
        case 2:
            renderer_calls().gl_graphtrace(text, int(sizeof text));
            break;
        default:
            break;
    }
    return text;
}

// The caller holds the canvas until it passes it to ReleaseSoftCanvas, which deletes it.
WCanvas* WGLCanvas::AcquireSoftCanvas() {
    auto* soft = new WCanvas(canvas_.w, canvas_.h);
    if (g_scene) g_scene(soft);
    return soft;
}

void WGLCanvas::ReleaseSoftCanvas(WCanvas* canvas) { delete canvas; }
void WGLCanvas::ReleaseDynamic(int serial) { renderer_calls().gl_release_dynamic(serial); }
void WGLCanvas::OnFullscreen(bool full) { renderer_calls().gl_onfullscreen(full); }

}  // namespace gfx
