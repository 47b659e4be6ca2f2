#pragma once
// The OpenGL canvas: queues, culls and pins as the software canvas does, but
// Render replays the frame's commands as renderer library calls, one per
// command by type code, and Blit2DC ends the renderer's frame and swaps.
#include <cstdint>

#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxcanvas.h"

namespace gfx {

// Replay of a type code whose record belongs to a module above the core
// (sprite frames 4, cover masks 6); null removes it.
using GlReplayFn = void (*)(RendererCalls& gl, DrawCommand& command);
void set_gl_replay(int type_code, GlReplayFn fn);

// Frame figures for GetDrawInfo(0): frames in the last second, target rate,
// 1 ms sleeps in the last second, sleeps of the latest wait.
struct DrawInfoStats {
    int fps = 0, target_fps = 0, sleeps = 0, last_sleeps = 0;
};
using DrawInfoStatsFn = DrawInfoStats (*)();
void set_draw_info_stats(DrawInfoStatsFn fn);

// Software canvases for the snapshot of the current scene: the frame loop
// draws the scene into the canvas (null: the canvas stays as made).
using SceneDrawFn = void (*)(WCanvas* canvas);
void set_soft_scene_drawer(SceneDrawFn fn);

// Vertex alpha of a sprite frame drawn with style in OpenGL mode.
int gl_sprite_alpha(int style, int opacity);
// Whether the style draws with the alternate palette.
inline bool sprite_uses_alt_palette(int style) { return style == 5 || style == 8 || style == 9 || style == 12; }

class WGLCanvas : public WCanvas {
public:
    WGLCanvas(int w, int h);
    ~WGLCanvas() override;

    void Render() override;
    int Blit2DC(platform::PresentContext* dc, int x, int y) override;
    const char* GetDrawInfo(int kind) override;
    WCanvas* AcquireSoftCanvas() override;
    void ReleaseSoftCanvas(WCanvas* canvas) override;
    void ReleaseDynamic(int serial) override;
    void OnFullscreen(bool full) override;

    int32_t update_time = 0;
    int32_t render_time = 0;
    int32_t flip_time = 0;
};

}  // namespace gfx
