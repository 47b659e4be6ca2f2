/*
 * Keeps grid meshes in a table by id and draws each as a textured triangle grid that changes with
 * its running action. mesh_creategrid builds the grid, mesh_setaction starts the clock, and each
 * draw advances that clock before it hands the vertices to the renderer. Blink moves vertices
 * here, while pageup only counts time, which action_time exposes as a fraction. A finished mesh
 * stays in the table until mesh_delete or close_mesh.
 */
#include "renderer/mesh.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "renderer/graph.h"
#include "renderer/os.h"
#include "renderer/shader.h"

namespace lumrend {

namespace {

std::unordered_map<int, std::unique_ptr<mesh>>& meshes() {
    static std::unordered_map<int, std::unique_ptr<mesh>> m;
    return m;
}
// Raised before use, so ids start at 1 and a deleted mesh's id is not handed out again.
int g_mesh_ids = 0;

}  // namespace

mesh::mesh(int id_, int w, int h, int cols, int rows_, bool flip_)
    : flip(flip_), id(id_), width(w), height(h), columns(cols), rows(rows_) {
    // 16-bit indices: at most 65,536 vertices. A grid that cannot be built
    // stays empty and draws nothing.
    if (cols <= 0 || rows_ <= 0 || w <= 0 || h <= 0 || int64_t(cols + 1) * (rows_ + 1) > 65536) return;
    vertices.resize(size_t(cols + 1) * size_t(rows_ + 1));
    for (int i = 0; i <= rows_; ++i)
        for (int j = 0; j <= cols; ++j) {
            // Vertices run row by row, cols + 1 to a row. In a 100 x 50 mesh of 4 columns and 2
            // rows, i = 1, j = 2 is vertex 7, at x 50, y 25, with u and v 0.5.
            quad_vertex& v = vertices[size_t(i) * size_t(cols + 1) + size_t(j)];
            v.x = static_cast<float>(w) / static_cast<float>(cols) * static_cast<float>(j);
            v.y = static_cast<float>(h) / static_cast<float>(rows_) * static_cast<float>(i);
            v.z = 0;
            v.r = v.g = v.b = v.a = 255;
            v.u = v.x / static_cast<float>(w);
            v.v = v.y / static_cast<float>(h);
        }
    indices.reserve(size_t(cols) * size_t(rows_) * 6);
    for (int k = 0; k < rows_; ++k) {
        // Flip reverses only the order in which rows are drawn; positions and texture coordinates
        // stay the same.
        const int r = flip ? rows_ - 1 - k : k;
        for (int c = 0; c < cols; ++c) {
            const auto a = static_cast<uint16_t>(r * (cols + 1) + c);
            const auto b = static_cast<uint16_t>(a + cols + 1);
            // Two triangles share the edge from a + 1 to b. With 4 columns the first cell gives 0,
            // 1, 5 and 1, 6, 5.
            const uint16_t cell[6] = {a, static_cast<uint16_t>(a + 1), b, static_cast<uint16_t>(a + 1),
                                      static_cast<uint16_t>(b + 1), b};
            indices.insert(indices.end(), cell, cell + 6);
        }
    }
}

mesh::~mesh() {
    if (vbo) glDeleteBuffers(1, &vbo);
    if (ibo) glDeleteBuffers(1, &ibo);
}

// Zeroed names make the next draw create and fill the buffers again, and keep the destructor from
// deleting them twice. The old context must still be current here.
void mesh::drop_buffers() {
    if (vbo) glDeleteBuffers(1, &vbo);
    if (ibo) glDeleteBuffers(1, &ibo);
    vbo = ibo = 0;
}

// An unknown name runs no action but is still kept, because vertex_name hands it out.
void mesh::set_action(const char* name, int seconds) {
    action_name = name ? name : "";
    action = action_name == "pageup" ? action_pageup : action_name == "blink" ? action_blink : action_none;
    duration = static_cast<float>(seconds);
    elapsed = 0;
}

// The blinds: the top edge of every row of cells moves down by `offset`
// pixels (the shared vertices of row i, i < rows; the bottom edge stays).
void mesh::blink(int offset) {
    const float row_h = static_cast<float>(height) / static_cast<float>(rows);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j <= columns; ++j) {
            quad_vertex& v = vertices[size_t(i) * size_t(columns + 1) + size_t(j)];
            // Computed from the row number, not from the previous y, so repeated calls do not add
            // up. Texture v follows y, which keeps the picture from stretching.
            v.y = static_cast<float>(i) * row_h + static_cast<float>(offset);
            v.v = v.y / static_cast<float>(height);
        }
}

bool mesh::advance(float dt) {
    elapsed += dt;
    switch (action) {
    case action_pageup:
        if (elapsed > duration) {
            finished = true;
            return false;
        }
        return true;
    case action_blink: {
        if (rows <= 0 || duration <= 0) return true;
        const float row_h = static_cast<float>(height) / static_cast<float>(rows);
        // With rows 40 pixels high and a duration of 2 s, 0.5 s gives 10 pixels; at 2 s the offset
        // is a full row and the action ends.
        const int offset = static_cast<int>(elapsed * row_h / duration);
        if (offset == 0) return true;
        if (static_cast<float>(offset) >= row_h) {
            finished = true;
            return false;
        }
        blink(offset);
        return true;
    }
    default:
        return true;
    }
}

void mesh::draw(window_render_gl& r, render_item& item) {
    // A step is at most 0.1 s, so a frame that took 700 ms does not make the action jump ahead.
    const float dt = static_cast<float>(std::min<uint32_t>(frame_delta(), 100)) / 1000.0f;
    if (!advance(dt) || !item.tex || indices.empty() || !r.ready()) return;
    if (!vbo) {
        glGenBuffers(1, &vbo);
        glGenBuffers(1, &ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        // The indices do not change after construction, so they are uploaded once; the vertices
        // are passed on at every draw.
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)),
                     indices.data(), GL_STATIC_DRAW);
    }
    glShader* p = r.use_program(item);
    if (!p) return;
    r.draw_vertices(vbo, ibo, vertices.data(), vertices.size(), static_cast<int>(indices.size()), *p);
}

int mesh_creategrid(int width, int height, int columns, int rows, bool flip) {
    const int id = ++g_mesh_ids;
    meshes()[id] = std::make_unique<mesh>(id, width, height, columns, rows, flip);
    return id;
}

mesh* find_mesh(int id) {
    const auto it = meshes().find(id);
    return it == meshes().end() ? nullptr : it->second.get();
}

int mesh_setaction(int id, const char* action, int seconds) {
    mesh* m = find_mesh(id);
    if (!m) return -1;
    m->set_action(action, seconds);
    return 0;
}

int mesh_isend(int id) {
    mesh* m = find_mesh(id);
    return m ? (m->finished ? 1 : 0) : -1;
}

int mesh_delete(int id) {
    // A mesh queued in this frame is drawn first: deletion waits for the
    // queue like a texture's does.
    const auto it = meshes().find(id);
    if (it == meshes().end()) return 0;
    // Ownership leaves the table before the entry is erased; otherwise erasing would destroy the
    // mesh at once.
    mesh* m = it->second.release();
    meshes().erase(it);
    if (window_render_gl* r = current_renderer())
        r->retire_drawable(m);
    else
        delete m;
    return 0;
}

void close_mesh() {
    log_message("c++", "close_mesh ");
    // With a renderer, each mesh is handed over and its entry becomes null; without one, clear
    // deletes the meshes.
    for (auto& [id, m] : meshes()) {
        if (window_render_gl* r = current_renderer())
            r->retire_drawable(m.release());
    }
    meshes().clear();
}

void mesh_resetdevice() {
    log_message("c++", "mesh_resetdevice ");
    for (auto& [id, m] : meshes()) m->drop_buffers();
}

}  // namespace lumrend
