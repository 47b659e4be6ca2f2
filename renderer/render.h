#pragma once
// The renderer of the window: draw items queued during the frame and drawn
// at its end in batches of quads that share texture and program, the quad
// buffers they go through, and the director (viewport, projections, blend).
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "renderer/texture.h"

namespace lumrend {

class window_render_gl;
class glShader;
class glShaderManager;
struct window;
struct render_item;

// 24-byte vertex shared by quads, particle systems and meshes.
struct quad_vertex {
    float x, y, z;
    uint8_t r, g, b, a;
    float u, v;
};
static_assert(sizeof(quad_vertex) == 24);

// A particle system or mesh queued as one item; drawn whole by its owner.
class item_drawable {
public:
    virtual ~item_drawable() = default;
    virtual void draw(window_render_gl& renderer, render_item& item) = 0;
    // Elapsed time over duration, for the programs that animate (0..1).
    virtual float action_time() const { return 0.0f; }
};

enum item_kind { k_item_quad = 0, k_item_particle = 10, k_item_mesh = 11 };

struct render_item {
    float x = 0, y = 0;
    float scale = 1.0f;
    uint32_t colour = 0;
    int bright_r = 0, bright_g = 0, bright_b = 0;
    uint32_t outline_colour = 0;
    int alpha = 0;
    const char* fragment = nullptr;
    std::vector<float> pals;
    const char* vertex = nullptr;
    item_drawable* extra = nullptr;
    const char* suffix = nullptr;
    texture_gl* tex = nullptr;
    texture_gl* tex2 = nullptr;
    bool has_src = false;
    int_rect src;
    bool has_uv = false;
    float uv[4] = {0, 0, 0, 0};
    float draw[4] = {0, 0, 0, 0};
    int_rect bounds;
    int kind = 0;
    bool consumed = false;

    // Back to the zeroed state, keeping the palette list's storage.
    void reset();
};

// What the draw-state operations build an item from.
struct draw_state {
    float x = 0, y = 0;
    float scale = 1.0f;
    uint32_t colour = 0xFFFFFFFF;
    int bright_r = 0, bright_g = 0, bright_b = 0;
    uint32_t outline_colour = 0;
    int alpha = 255;
    const char* vertex = nullptr;
    const char* fragment = nullptr;
    const char* suffix = nullptr;
    const std::vector<float>* pals = nullptr;
    bool has_uv = false;
    float uv[4] = {0, 0, 0, 0};
};

struct float_rect {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

constexpr int k_quad_buffers = 256;
constexpr int k_quads_per_buffer = 64;
constexpr int k_batch_quads = 32;

struct quad_buffer {
    quad_vertex vertices[4 * k_quads_per_buffer];
    uint16_t indices[6 * k_quads_per_buffer];
    unsigned vbo = 0;
    unsigned ibo = 0;
    quad_buffer();
};

class director {
public:
    explicit director(window_render_gl* r) : m_renderer(r) {}
    // GL state for blend modes 0..4 (1 is the renderer's normal mode).
    void set_blend_mode(int mode);
    // Forgets the stored mode (the GL state is unknown, a new context).
    void reset_blend_mode() { m_blend = -1; }
    int blend_mode() const { return m_blend; }
    // Viewport from the stored size or the window's logical size, and the
    // 2D projection over the logical size.
    void on_viewport();
    void set_viewport_size(int w, int h) {
        m_viewport_w = w;
        m_viewport_h = h;
    }
    int viewport_w() const { return m_viewport_w; }
    int viewport_h() const { return m_viewport_h; }
    // The page-turn camera: perspective times look-at into the 3D matrix.
    void set_camera_3d();
    const float* projection_2d() const { return m_proj2d; }
    const float* matrix_3d() const { return m_mat3d; }
    int logical_width() const;
    int logical_height() const;

    // Set while a pass has switched the depth test on.
    bool depth_test = false;

private:
    window_render_gl* m_renderer;
    int m_blend = -1;
    float m_proj2d[16] = {};
    float m_mat3d[16] = {};
    int m_viewport_w = 0;
    int m_viewport_h = 0;
};

// Column-major 4 x 4 helpers as fixed-function GL defines them.
void mat_ortho(float* m, float l, float r, float b, float t, float n, float f);
// False (m untouched) for near == far, a zero aspect or a zero field of view.
bool mat_perspective(float* m, float fovy_deg, float aspect, float n, float f);
void mat_look_at(float* m, const float eye[3], const float centre[3], const float up[3]);
void mat_multiply(float* out, const float* a, const float* b);

// Where a rebuild of the device reaches the particle and mesh owners
// (installed by them; nothing by default). The cache's textures are closed
// through the cache itself.
struct device_hooks {
    void (*drop_buffers)() = nullptr;
};
device_hooks& get_device_hooks();

class window_render {
public:
    explicit window_render(window* w) : m_window(w) {}
    virtual ~window_render() = default;
    virtual texture* new_texture() = 0;
    virtual bool create_device(int width, int height);
    virtual void set_size(int width, int height) = 0;
    virtual void term_device(bool keep_programs);
    virtual void begin_frame() = 0;
    virtual void end_frame() = 0;
    virtual int draw_textures(const draw_state& s, texture_gl* t, texture_gl* t2, const int_rect* src) = 0;
    virtual int draw_atlas(const draw_state& s, image_buffer* image, const char* name, const int_rect* src) = 0;
    virtual int draw_fill(const draw_state& s, float width, float height) = 0;
    virtual int draw_texture(const draw_state& s, texture_gl* t, const int_rect* src) = 0;

    window_render(const window_render&) = delete;
    window_render& operator=(const window_render&) = delete;

    window* get_window() const { return m_window; }
    bool device_lost() const { return m_device_lost; }

protected:
    window* m_window;
    bool m_device_lost = true;
};

class window_render_gl final : public window_render {
public:
    explicit window_render_gl(window* w);
    ~window_render_gl() override;

    texture* new_texture() override { return new texture_gl; }
    bool create_device(int width, int height) override;
    void set_size(int width, int height) override;
    // Marks the device lost, then tears it down with the programs' objects.
    void term_device(bool keep_programs) override;
    void begin_frame() override;
    void end_frame() override;
    int draw_textures(const draw_state& s, texture_gl* t, texture_gl* t2, const int_rect* src) override;
    int draw_atlas(const draw_state& s, image_buffer* image, const char* name, const int_rect* src) override;
    int draw_fill(const draw_state& s, float width, float height) override;
    int draw_texture(const draw_state& s, texture_gl* t, const int_rect* src) override;

    // Builds the GL device: context, default program, buffers, director.
    bool create_render();
    // Tears it down; keep_programs leaves the program objects to the
    // context that is about to go.
    void teardown(bool keep_programs);

    // Queueing operations of the draw exports.
    void image_quad(int x, int y, int w, int h, texture_gl* t, int alpha);
    void palette_quad(int x, int y, int w, int h, texture_gl* index, texture_gl* palette, int alpha);
    void glyph_quad(int x, int y, int w, int h, int sx, int sy, texture_gl* page, uint32_t colour);
    void box(int x, int y, int w, int h, uint32_t colour, int alpha);
    void particle_item(int x, int y, int w, int h, texture_gl* t, item_drawable* system);
    void mesh_item(int x, int y, int w, int h, texture_gl* t, item_drawable* mesh, const char* action);

    // A texture that queued items may still use is deleted once the queue
    // has drawn; otherwise at once.
    void retire_texture(texture* t);
    size_t retired_pending() const { return m_retired.size(); }
    // The same for a particle system or mesh that queued items may draw.
    void retire_drawable(item_drawable* d);

    // Programs: the one for an item (bound, uniforms set, unit 0 bound).
    glShader* use_program(const render_item& item);
    void set_blend_mode(int mode) { m_director.set_blend_mode(mode); }
    director& get_director() { return m_director; }
    glShaderManager* shaders() { return m_shaders; }
    texture_gl* white_texture();

    // Draws the vertex array of one buffer as `quads` quads with the
    // current program.
    void draw_buffer(quad_buffer& b, int quads, const glShader& program);
    // Uploads `count` vertices into `vbo` and draws `indices` 16-bit indices
    // of `ibo` as triangles with the current program; one draw call.
    void draw_vertices(unsigned vbo, unsigned ibo, const quad_vertex* v, size_t count, int indices,
                       const glShader& program, bool wide_indices = false);
    // True once the device is built and GL can be called.
    bool ready() const { return m_ready; }
    void note_unit1_bound() { m_unit1_bound = true; }

    int logical_width() const;
    int logical_height() const;
    int draw_calls() const { return m_draw_calls; }
    int program_switches() const { return m_program_switches; }
    double last_flush_ms() const { return m_flush_ms; }
    size_t queued() const { return m_queue.size(); }
    void set_clip(const float_rect* clip);
    // Batching off draws every quad with a call of its own (for comparison).
    void set_batching(bool on) { m_batching = on; }
    void set_atlas(bool on) { m_atlas = on; }
    // Items are always queued and drawn at the end of the frame.
    bool queue_mode() const { return m_queue_mode; }

private:
    render_item* take_item();
    void flush();
    void draw_batch(render_item* const* items, int n);
    void draw_alone(render_item& item);
    int queue_draw(const draw_state& s, texture_gl* t, texture_gl* t2, int_rect src, float w, float h);
    void unbind_unit1();
    void restore_pass_state();


    bool m_queue_mode = true;
    bool m_atlas = true;
    int m_width = 0, m_height = 0;
    int_rect m_view;
    float_rect m_viewf;
    bool m_has_clip = false;
    float_rect m_clip;
    director m_director;
    glShaderManager* m_shaders = nullptr;
    glShader* m_current = nullptr;
    texture_gl* m_white = nullptr;
    std::vector<render_item*> m_queue;
    std::vector<quad_buffer> m_buffers;
    int m_ring = 0;
    double m_flush_ms = 0;
    int m_draw_calls = 0;
    int m_program_switches = 0;
    bool m_batching = true;
    bool m_flushing = false;
    bool m_unit1_bound = false;
    bool m_ready = false;
    std::vector<texture*> m_retired;
    std::vector<item_drawable*> m_retired_drawables;
    std::vector<render_item*> m_batch;
};

// The renderer of the window record, or null.
window_render_gl* current_renderer();
// Deletes a texture through the current renderer (deferred while queued).
void destroy_texture(texture* t);

// Items in the pool (free and used), for tests of its reuse.
size_t item_pool_size();
void free_item_pool();

}  // namespace lumrend
