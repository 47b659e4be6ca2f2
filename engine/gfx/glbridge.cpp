#include "engine/gfx/glbridge.h"

namespace gfx {
namespace {

// No renderer: nothing is registered and every mesh id is unknown.
class NoRenderer final : public RendererCalls {
public:
    int gl_regist_font(int, int, int, int) override { return 0; }
    int gl_mesh_creategrid(int, int, int, int, bool) override { return 0; }
    int gl_mesh_setaction(int, const char*, int) override { return -1; }
    int gl_mesh_isend(int) override { return -1; }
    int gl_mesh_delete(int) override { return 0; }
};

NoRenderer g_none;
RendererCalls* g_calls = &g_none;

}  // namespace

void set_renderer_calls(RendererCalls* calls) { g_calls = calls ? calls : &g_none; }
RendererCalls& renderer_calls() { return *g_calls; }

}  // namespace gfx
