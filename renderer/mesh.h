#pragma once
// Grid meshes: a picture drawn as a grid of cells whose vertices a vertex
// program (named after the mesh's action) bends over time; the page turn.
#include <cstdint>
#include <string>
#include <vector>

#include "renderer/render.h"

namespace lumrend {

class mesh final : public item_drawable {
public:
    mesh(int id, int width, int height, int columns, int rows, bool flip);
    ~mesh() override;

    enum { action_none = 0, action_blink = 1, action_pageup = 2 };
    void set_action(const char* name, int seconds);
    // Advances the action by dt seconds; false when the mesh is not drawn.
    bool advance(float dt);
    void draw(window_render_gl& r, render_item& item) override;
    float action_time() const override { return duration > 0 ? elapsed / duration : 0.0f; }
    // Forgets the buffer objects (their context is going); made again at the
    // next draw.
    void drop_buffers();
    const char* vertex_name() const { return action_name.empty() ? nullptr : action_name.c_str(); }

    bool finished = false;
    int action = action_none;
    float duration = 0;
    float elapsed = 0;
    std::vector<quad_vertex> vertices;
    std::vector<uint16_t> indices;
    bool flip = false;
    unsigned vbo = 0, ibo = 0;
    int id, width, height, columns, rows;
    std::string action_name;

private:
    void blink(int offset);
};

int mesh_creategrid(int width, int height, int columns, int rows, bool flip);
mesh* find_mesh(int id);
int mesh_setaction(int id, const char* action, int seconds);
int mesh_isend(int id);
int mesh_delete(int id);
void close_mesh();
void mesh_resetdevice();

}  // namespace lumrend
