#pragma once
// The calls the 2D core makes into the OpenGL renderer library. The renderer
// installs its table with set_renderer_calls; until then every call is
// answered as the library answers an unknown id (and registration does
// nothing), so the software path runs alone. Tests install a recorder.
namespace gfx {

class RendererCalls {
public:
    virtual ~RendererCalls() = default;
    // Registers a renderer font number with its glyph cell size
    // (width + extra, height + extra); a number seen before is ignored.
    virtual int gl_regist_font(int font, int extra, int width, int height) = 0;
    // A grid mesh of cols x rows cells over a width x height picture; new id.
    virtual int gl_mesh_creategrid(int width, int height, int cols, int rows, bool flip) = 0;
    // Starts an animation ("pageup" turns the page in duration seconds); -1 for an unknown id.
    virtual int gl_mesh_setaction(int id, const char* action, int duration) = 0;
    // 1 once the mesh's action has run, 0 before, -1 for an unknown id.
    virtual int gl_mesh_isend(int id) = 0;
    virtual int gl_mesh_delete(int id) = 0;
};

// Null puts the stand-in back.
void set_renderer_calls(RendererCalls* calls);
RendererCalls& renderer_calls();

}  // namespace gfx
