/*
 * Collects 2D draw requests as render items and turns them into batched OpenGL draw calls at the
 * end of the frame. The draw methods take an item from a shared pool and queue it in painting
 * order; end_frame runs flush, which merges compatible quads, fills one of a ring of vertex
 * buffers and selects the program and textures. Afterwards the items return to the pool, and the
 * textures and drawables retired during the frame are deleted. GL objects exist between
 * create_render and teardown, and the ready flag keeps batches from drawing outside that span.
 * Small images share atlas pages, which gives flush more quads with the same texture to merge.
 */
#include "renderer/render.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "renderer/graph.h"
#include "renderer/image.h"
#include "renderer/os.h"
#include "renderer/shader.h"
#include "renderer/window.h"

namespace lumrend {

namespace {

// The renderer constructed last. Retiring textures and drawables goes through it.
window_render_gl* g_renderer = nullptr;

// The item pool: free items are reused before new ones are made.
std::vector<render_item*>& free_items() {
    static std::vector<render_item*> v;
    return v;
}
// Items handed out since the last end_frame. The pool owns them; a renderer's queue holds just a
// second pointer to each. Both lists belong to the file, not to one renderer.
std::vector<render_item*>& used_items() {
    static std::vector<render_item*> v;
    return v;
}

// Two nulls are equal, but null and an empty string are not.
bool same_text(const char* a, const char* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return std::strcmp(a, b) == 0;
}

bool empty_rect(const int_rect& r) { return r.x1 >= r.x2 || r.y1 >= r.y2; }

// Edges are half-open, so rectangles that merely touch do not overlap. An inverted rectangle
// overlaps nothing.
bool overlaps(const int_rect& a, const int_rect& b) {
    return std::max(a.x1, b.x1) < std::min(a.x2, b.x2) && std::max(a.y1, b.y1) < std::min(a.y2, b.y2);
}

// The empty test comes first: subtracting the INT_MAX and INT_MIN corners that flush starts with
// would overflow an int.
int64_t area(const int_rect& r) {
    return empty_rect(r) ? 0 : static_cast<int64_t>(r.x2 - r.x1) * (r.y2 - r.y1);
}

// An item's own suffix wins over the one of its texture's format. Null means neither exists.
const char* item_suffix(const render_item& it) {
    if (it.suffix) return it.suffix;
    return it.tex ? format_info(it.tex->format_type).suffix : nullptr;
}

}  // namespace

// Clears every field but saves the palette vector's allocation, so a reused item need not allocate
// it again.
void render_item::reset() {
    std::vector<float> keep = std::move(pals);
    keep.clear();
    *this = render_item{};
    pals = std::move(keep);
}

// The indices never change, so they are built once and uploaded at device creation. They are
// 16-bit, which limits a buffer to 16,384 quads. Quad q uses corners 0, 1, 2 and 3, 2, 1 counted
// from 4q.
quad_buffer::quad_buffer() {
    std::memset(vertices, 0, sizeof vertices);
    for (int q = 0; q < k_quads_per_buffer; ++q) {
        const auto a = static_cast<uint16_t>(4 * q);
        uint16_t* i = indices + 6 * q;
        i[0] = a;
        i[1] = static_cast<uint16_t>(a + 1);
        i[2] = static_cast<uint16_t>(a + 2);
        i[3] = static_cast<uint16_t>(a + 3);
        i[4] = static_cast<uint16_t>(a + 2);
        i[5] = static_cast<uint16_t>(a + 1);
    }
}

// ---- matrices -------------------------------------------------------------

void mat_ortho(float* m, float l, float r, float b, float t, float n, float f) {
    // Matrices here are column-major, with the translation in elements 12 to 14. Each pair of
    // bounds must differ, as their differences are divisors. For 800 by 600 with y downwards, m[0]
    // = 0.0025 and m[12] = -1, so x = 400 lands on 0; m[13] = 1 puts y = 0 at the top.
    std::fill(m, m + 16, 0.0f);
    m[0] = 2.0f / (r - l);
    m[5] = 2.0f / (t - b);
    m[10] = -2.0f / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    m[15] = 1.0f;
}

// Returns false and leaves m as it was when a divisor would be zero. For 60 degrees the cotangent
// of 30 gives m[5] = 1.732.
bool mat_perspective(float* m, float fovy_deg, float aspect, float n, float f) {
    const double half = fovy_deg / 2.0 * M_PI / 180.0;
    const double sine = std::sin(half);
    if (n == f || aspect == 0.0f || sine == 0.0) return false;
    const double cot = std::cos(half) / sine;
    std::fill(m, m + 16, 0.0f);
    m[0] = static_cast<float>(cot / aspect);
    m[5] = static_cast<float>(cot);
    m[10] = -(f + n) / (f - n);
    // Copies -z into w, so the later divide by w shrinks distant points.
    m[11] = -1.0f;
    m[14] = -2.0f * n * f / (f - n);
    return true;
}

// Builds side, up and backward axes as the rows of the rotation, then moves the eye to the origin.
// A zero-length vector is left at zero, not divided, so an eye equal to the centre gives a
// degenerate matrix without NaNs.
void mat_look_at(float* m, const float eye[3], const float centre[3], const float up[3]) {
    float fw[3] = {centre[0] - eye[0], centre[1] - eye[1], centre[2] - eye[2]};
    auto normalize = [](float* v) {
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (len > 0)
            for (int i = 0; i < 3; ++i) v[i] /= len;
    };
    normalize(fw);
    float s[3] = {fw[1] * up[2] - fw[2] * up[1], fw[2] * up[0] - fw[0] * up[2], fw[0] * up[1] - fw[1] * up[0]};
    normalize(s);
    // Needs no normalising: side and forward are already unit vectors at right angles.
    const float u[3] = {s[1] * fw[2] - s[2] * fw[1], s[2] * fw[0] - s[0] * fw[2], s[0] * fw[1] - s[1] * fw[0]};
    std::fill(m, m + 16, 0.0f);
    for (int i = 0; i < 3; ++i) {
        m[i * 4 + 0] = s[i];
        m[i * 4 + 1] = u[i];
        m[i * 4 + 2] = -fw[i];
    }
    m[12] = -(s[0] * eye[0] + s[1] * eye[1] + s[2] * eye[2]);
    m[13] = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
    m[14] = fw[0] * eye[0] + fw[1] * eye[1] + fw[2] * eye[2];
    m[15] = 1.0f;
}

// Computes a times b, so b is applied to a point first. The result is gathered in a local array,
// which lets out be the same matrix as a or b.
void mat_multiply(float* out, const float* a, const float* b) {
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = sum;
        }
    std::copy(r, r + 16, out);
}

// ---- director -------------------------------------------------------------

int director::logical_width() const { return m_renderer ? m_renderer->logical_width() : 0; }
int director::logical_height() const { return m_renderer ? m_renderer->logical_height() : 0; }

// The mode is cached to skip repeated GL calls, so blend state must change through here. Mode 1 is
// ordinary alpha, 2 premultiplied alpha, 3 adds colour scaled by alpha and 4 adds it unscaled.
// Another number is remembered but leaves GL as it is.
void director::set_blend_mode(int mode) {
    if (mode == m_blend) return;
    m_blend = mode;
    switch (mode) {
    case 0: glDisable(GL_BLEND); break;
    case 1: glEnable(GL_BLEND); glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
    case 2: glEnable(GL_BLEND); glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
    case 3: glEnable(GL_BLEND); glBlendFunc(GL_SRC_ALPHA, GL_ONE); break;
    case 4: glEnable(GL_BLEND); glBlendFunc(GL_ONE, GL_ONE); break;
    default: break;
    }
}

// The viewport falls back to the logical size when either side is 0. The projection uses the
// logical size in both cases, so drawing coordinates do not depend on the viewport, and y = 0 is
// the top edge.
void director::on_viewport() {
    const int lw = logical_width(), lh = logical_height();
    int w = m_viewport_w, h = m_viewport_h;
    if (w == 0 || h == 0) {
        w = lw;
        h = lh;
    }
    glViewport(0, 0, w, h);
    log_message("c++", "on_viewport %d %d", w, h);
    if (lw > 0 && lh > 0) mat_ortho(m_proj2d, 0, static_cast<float>(lw), static_cast<float>(lh), 0, -1, 1);
}

void director::set_camera_3d() {
    const int w = logical_width(), h = logical_height();
    if (h <= 0) return;
    // Places the eye so that the plane z = 0 roughly fills the view: a height of 600 gives z =
    // 518.8, and half the 60-degree view there spans about 299.5. If the projection cannot be
    // built, the old matrix stays.
    const float z = static_cast<float>(h) / 1.1566f;
    float proj[16], view[16];
    if (!mat_perspective(proj, 60.0f, static_cast<float>(w) / static_cast<float>(h), 10.0f,
                         z + static_cast<float>(h / 2)))
        return;
    const float eye[3] = {static_cast<float>(w) / 2, static_cast<float>(h) / 2, z};
    const float centre[3] = {static_cast<float>(w) / 2, static_cast<float>(h) / 2, 0};
    const float up[3] = {0, 1, 0};
    mat_look_at(view, eye, centre, up);
    mat_multiply(m_mat3d, proj, view);
}

// ---- base renderer --------------------------------------------------------

device_hooks& get_device_hooks() {
    static device_hooks h;
    return h;
}

namespace {
void close_caches() {
    get_graph().close_texture();
    if (device_hooks& h = get_device_hooks(); h.drop_buffers) h.drop_buffers();
}
}  // namespace

// The caches are closed unless term_device has run since the last creation.
bool window_render::create_device(int, int) {
    if (!m_device_lost) close_caches();
    m_device_lost = false;
    return true;
}

void window_render::term_device(bool) { m_device_lost = true; }

// ---- GL renderer ----------------------------------------------------------

window_render_gl::window_render_gl(window* w) : window_render(w), m_director(this), m_buffers(k_quad_buffers) {
    // A later renderer takes over this global, which is why the destructor clears it just when it
    // still points at itself.
    g_renderer = this;
    if (w) {
        m_width = w->width;
        m_height = w->height;
    }
}

window_render_gl::~window_render_gl() {
    teardown(false);
    for (texture* t : m_retired) delete t;
    m_retired.clear();
    for (item_drawable* d : m_retired_drawables) delete d;
    m_retired_drawables.clear();
    if (g_renderer == this) g_renderer = nullptr;
    free_item_pool();
}

window_render_gl* current_renderer() { return g_renderer; }

// Accepts null. With a renderer present, deletion may wait until the queued items that use the
// texture have been drawn.
void destroy_texture(texture* t) {
    if (!t) return;
    if (g_renderer)
        g_renderer->retire_texture(t);
    else
        delete t;
}

size_t item_pool_size() { return free_items().size() + used_items().size(); }

// No queue may be drawn after this, as its pointers would dangle.
void free_item_pool() {
    for (render_item* it : free_items()) delete it;
    for (render_item* it : used_items()) delete it;
    free_items().clear();
    used_items().clear();
}

// An attached window's current size wins over the size stored by set_size.
int window_render_gl::logical_width() const { return m_window ? m_window->width : m_width; }
int window_render_gl::logical_height() const { return m_window ? m_window->height : m_height; }

bool window_render_gl::create_device(int width, int height) {
    if (!m_device_lost) close_caches();
    m_device_lost = false;
    const bool ok = create_render();
    set_size(width, height);
    return ok;
}

// Rebuilds the GL side from nothing: old objects go first, then the context, the shaders, the
// buffers and the default state. The ready flag is set last, so a failure on the way leaves a
// renderer that queues items but draws none.
bool window_render_gl::create_render() {
    log_message("c++", "window_render_gl::_create_render...");
    teardown(true);
    log_message("c++", "window_render_gl::_create_dc");
    const bool dc = get_os() && get_os()->create_dc();
    if (!dc) {
        // Without a context and GLEW no GL object can be made; the renderer
        // stays empty and draws nothing until the device is built again.
        log_message("c++", "window_render_gl::_create_render failed");
        return false;
    }
    log_message("c++", "window_render_gl::create_shaders");
    m_shaders = new glShaderManager;
    m_shaders->get_program("default", "default", nullptr);
    m_current = nullptr;
    log_message("c++", "window_render_gl::_create_buffer ");
    // Just the index data is uploaded now; vertices are sent again with each draw.
    for (quad_buffer& b : m_buffers) {
        glGenBuffers(1, &b.vbo);
        glGenBuffers(1, &b.ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof b.indices, b.indices, GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    log_message("c++", "window_render_gl::_create_director");
    // The cached mode must be forgotten first. A new context starts with blending off, and
    // set_blend_mode would return early if the cache already held 1.
    m_director.reset_blend_mode();
    m_director.set_blend_mode(1);
    m_director.depth_test = false;
    m_director.on_viewport();
    m_ready = true;
    log_message("c++", "window_render_gl::_create_render ok");
    return true;
}

// GL objects are deleted before destroy_dc, while their context still exists. Handles and pointers
// are cleared as they go, so a second call finds nothing left to delete.
void window_render_gl::teardown(bool keep_programs) {
    log_message("c++", "window_render_gl::term_device %d", keep_programs ? 1 : 0);
    delete m_white;
    m_white = nullptr;
    for (quad_buffer& b : m_buffers) {
        if (b.vbo) glDeleteBuffers(1, &b.vbo);
        if (b.ibo) glDeleteBuffers(1, &b.ibo);
        b.vbo = b.ibo = 0;
    }
    if (m_shaders) {
        m_shaders->clear(keep_programs);
        delete m_shaders;
        m_shaders = nullptr;
    }
    m_current = nullptr;
    m_unit1_bound = false;
    m_ready = false;
    if (get_os()) get_os()->destroy_dc();
}

void window_render_gl::term_device(bool) {
    m_device_lost = true;
    teardown(false);
}

// The float copy of the view is what queue_draw clips against.
void window_render_gl::set_size(int width, int height) {
    m_width = width;
    m_height = height;
    m_view = {0, 0, width, height};
    m_viewf = {0, 0, static_cast<float>(width), static_cast<float>(height)};
    m_director.on_viewport();
}

// Copies the rectangle; null switches clipping off. It acts while queue_draw makes an item, so
// items already queued keep their old clip, and helpers such as image_quad and box do not use it.
void window_render_gl::set_clip(const float_rect* clip) {
    m_has_clip = clip != nullptr;
    if (clip) m_clip = *clip;
}

void window_render_gl::begin_frame() {
    glClear(GL_COLOR_BUFFER_BIT);
    m_ring = 0;
}

// Leaves unit 0 active, where use_program binds the main texture.
void window_render_gl::unbind_unit1() {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    m_unit1_bound = false;
}

void window_render_gl::restore_pass_state() {
    if (m_director.depth_test) {
        glDisable(GL_DEPTH_TEST);
        m_director.depth_test = false;
    }
    m_director.set_blend_mode(1);
}

// The counters are reset at the start, so after the call they describe the frame just drawn.
// Forgetting the current program makes the first item bind its program again.
void window_render_gl::end_frame() {
    m_draw_calls = 0;
    m_program_switches = 0;
    m_current = nullptr;
    if (!m_queue.empty()) flush();
    if (m_ready) {
        if (m_unit1_bound) unbind_unit1();
        restore_pass_state();
        glUseProgram(0);
    }
    m_current = nullptr;
    m_queue.clear();
    // Resetting here lets take_item hand out clean items, so callers set just the fields that
    // differ from the defaults.
    for (render_item* it : used_items()) {
        it->reset();
        free_items().push_back(it);
    }
    used_items().clear();
    // The queue has drawn: textures and drawables retired during the frame
    // can go.
    for (texture* t : m_retired) delete t;
    m_retired.clear();
    for (item_drawable* d : m_retired_drawables) delete d;
    m_retired_drawables.clear();
}

// Deletes at once when nothing is queued or being drawn, otherwise at the end of the frame. The
// waiting list is not checked for duplicates, so a drawable must be retired once only.
void window_render_gl::retire_drawable(item_drawable* d) {
    if (!d) return;
    if (m_queue.empty() && !m_flushing) {
        delete d;
        return;
    }
    m_retired_drawables.push_back(d);
}

void window_render_gl::retire_texture(texture* t) {
    if (!t) return;
    if (m_queue.empty() && !m_flushing) {
        // Forgetting the pointer lets white_texture make a new one on its next call.
        if (t == m_white) m_white = nullptr;
        delete t;
        return;
    }
    // Retiring a texture again while it waits is harmless: it enters the list once.
    if (std::find(m_retired.begin(), m_retired.end(), t) == m_retired.end()) m_retired.push_back(t);
}

// The item goes to the back of the queue, so the order of calls is the painting order. It stays
// with the pool; callers must not delete it.
render_item* window_render_gl::take_item() {
    render_item* it;
    if (!free_items().empty()) {
        it = free_items().back();
        free_items().pop_back();
    } else {
        it = new render_item;
    }
    used_items().push_back(it);
    m_queue.push_back(it);
    return it;
}

// Made on first use and kept until teardown. Null if it cannot be created; a box queued with that
// null is skipped by draw_batch.
texture_gl* window_render_gl::white_texture() {
    if (!m_white) {
        m_white = new texture_gl;
        m_white->name = "white";
        if (!m_white->create_blank(32, 32, 0, -1)) {
            delete m_white;
            m_white = nullptr;
        }
    }
    return m_white;
}

namespace {
void fill_common(render_item* it, float x, float y, int w, int h) {
    it->scale = 1.0f;
    it->x = x;
    it->y = y;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    // These whole-pixel bounds are what flush uses to decide whether items may change places.
    it->bounds = {ix, iy, ix + w, iy + h};
}
}  // namespace

// The draw rectangle supplies just the size here, and the full 0 to 1 texture range stretches the
// whole texture over it.
void window_render_gl::image_quad(int x, int y, int w, int h, texture_gl* t, int alpha) {
    render_item* it = take_item();
    fill_common(it, static_cast<float>(x), static_cast<float>(y), w, h);
    it->tex = t;
    it->draw[2] = static_cast<float>(w);
    it->draw[3] = static_cast<float>(h);
    it->has_uv = true;
    it->uv[2] = it->uv[3] = 1.0f;
    it->colour = 0xFFFFFFFF;
    it->alpha = alpha;
}

void window_render_gl::palette_quad(int x, int y, int w, int h, texture_gl* index, texture_gl* palette, int alpha) {
    image_quad(x, y, w, h, index, alpha);
    // Relies on image_quad having just queued its item at the back.
    m_queue.back()->tex2 = palette;
}

// Gives a source rectangle and no explicit coordinates, so draw_batch works out the texels. The
// draw size equals the source size, and the glyph appears unscaled.
void window_render_gl::glyph_quad(int x, int y, int w, int h, int sx, int sy, texture_gl* page, uint32_t colour) {
    render_item* it = take_item();
    fill_common(it, static_cast<float>(x), static_cast<float>(y), w, h);
    it->tex = page;
    it->draw[0] = static_cast<float>(sx);
    it->draw[1] = static_cast<float>(sy);
    it->draw[2] = static_cast<float>(sx + w);
    it->draw[3] = static_cast<float>(sy + h);
    it->has_src = true;
    it->src = {sx, sy, sx + w, sy + h};
    it->colour = colour;
    it->alpha = 255;
}

void window_render_gl::box(int x, int y, int w, int h, uint32_t colour, int alpha) {
    render_item* it = take_item();
    fill_common(it, static_cast<float>(x), static_cast<float>(y), w, h);
    // The colour tints a white texture, so filled boxes go through the same path as images.
    it->tex = white_texture();
    it->draw[0] = static_cast<float>(x);
    it->draw[1] = static_cast<float>(y);
    it->draw[2] = static_cast<float>(x + w);
    it->draw[3] = static_cast<float>(y + h);
    it->has_uv = true;
    it->uv[2] = it->uv[3] = 1.0f;
    it->colour = colour;
    it->alpha = alpha;
}

void window_render_gl::particle_item(int x, int y, int w, int h, texture_gl* t, item_drawable* system) {
    render_item* it = take_item();
    fill_common(it, static_cast<float>(x), static_cast<float>(y), w, h);
    it->tex = t;
    // The queue keeps a bare pointer, so the system must be removed through retire_drawable while
    // items may refer to it. The kind makes flush call its draw method instead of batching a quad.
    it->extra = system;
    it->kind = k_item_particle;
    it->vertex = "particle";
    it->has_uv = true;
    it->uv[2] = it->uv[3] = 1.0f;
}

void window_render_gl::mesh_item(int x, int y, int w, int h, texture_gl* t, item_drawable* mesh, const char* action) {
    render_item* it = take_item();
    fill_common(it, static_cast<float>(x), static_cast<float>(y), w, h);
    it->tex = t;
    it->extra = mesh;
    it->kind = k_item_mesh;
    // The pointer is stored without copying the text, so the action name must outlive the flush.
    it->vertex = action;
    it->has_uv = true;
    it->uv[2] = it->uv[3] = 1.0f;
}

// Clips the quad to the view and the clip rectangle and queues what remains. Returns 0 when
// queued, and -1 without a texture, with a scale that is not positive, or when less than 0.1 pixel
// is left in either direction.
int window_render_gl::queue_draw(const draw_state& s, texture_gl* t, texture_gl* t2, int_rect src, float w, float h) {
    if (!t || s.scale <= 0) return -1;
    float_rect v = m_viewf;
    if (m_has_clip) {
        v = {std::max(v.x1, m_clip.x1), std::max(v.y1, m_clip.y1), std::min(v.x2, m_clip.x2),
             std::min(v.y2, m_clip.y2)};
        if (v.x2 - v.x1 < 0.1f || v.y2 - v.y1 < 0.1f) return -1;
    }
    // For a quad at x = -10 of width 100, cx1 is 0 and the draw range becomes src.x1 + 10 to
    // src.x1 + 100. At scale 2, draw_batch later divides the 10 pixels by the scale and skips 5
    // texels.
    const float dx1 = s.x, dy1 = s.y, dx2 = s.x + w, dy2 = s.y + h;
    const float cx1 = std::max(dx1, v.x1), cy1 = std::max(dy1, v.y1);
    const float cx2 = std::min(dx2, v.x2), cy2 = std::min(dy2, v.y2);
    if (cx2 - cx1 < 0.1f || cy2 - cy1 < 0.1f) return -1;
    render_item* it = take_item();
    it->x = cx1;
    it->y = cy1;
    it->scale = s.scale;
    it->colour = s.colour;
    it->bright_r = s.bright_r;
    it->bright_g = s.bright_g;
    it->bright_b = s.bright_b;
    it->outline_colour = s.outline_colour;
    it->alpha = s.alpha;
    it->vertex = s.vertex;
    it->fragment = s.fragment;
    it->suffix = s.suffix;
    // The palette values are copied, so the caller's array need not last until the flush.
    if (s.pals) it->pals = *s.pals;
    it->tex = t;
    it->tex2 = t2;
    it->has_src = true;
    it->src = src;
    // The clipped quad in the source's frame: its texels start at the
    // source corner plus the clipped amount over the scale.
    it->draw[0] = static_cast<float>(src.x1) + (cx1 - dx1);
    it->draw[1] = static_cast<float>(src.y1) + (cy1 - dy1);
    it->draw[2] = static_cast<float>(src.x1) + (cx2 - dx1);
    it->draw[3] = static_cast<float>(src.y1) + (cy2 - dy1);
    // Explicit coordinates are taken whole, not cut along with the clipped quad.
    if (s.has_uv) {
        it->has_uv = true;
        std::copy(s.uv, s.uv + 4, it->uv);
    }
    // Rounded outwards, so a pixel that is just partly covered still counts in the overlap test.
    const int bx = static_cast<int>(std::floor(cx1)), by = static_cast<int>(std::floor(cy1));
    it->bounds = {bx, by, static_cast<int>(std::ceil(cx2)), static_cast<int>(std::ceil(cy2))};
    return 0;
}

// Without a source, the image's own size is used, while draw_batch divides by the texture's full
// size; the two may differ.
int window_render_gl::draw_textures(const draw_state& s, texture_gl* t, texture_gl* t2, const int_rect* src) {
    if (!t) return -1;
    const int_rect r = src ? *src : int_rect{0, 0, t->image_width, t->image_height};
    return queue_draw(s, t, t2, r, static_cast<float>(r.width()) * s.scale, static_cast<float>(r.height()) * s.scale);
}

int window_render_gl::draw_texture(const draw_state& s, texture_gl* t, const int_rect* src) {
    return draw_textures(s, t, nullptr, src);
}

int window_render_gl::draw_fill(const draw_state& s, float width, float height) {
    texture_gl* white = white_texture();
    if (!white) return -1;
    draw_state f = s;
    f.has_uv = true;
    f.uv[0] = f.uv[1] = 0.0f;
    f.uv[2] = f.uv[3] = 1.0f;
    // Width and height are final screen sizes: unlike in draw_textures, the scale does not
    // multiply them.
    return queue_draw(f, white, nullptr, int_rect{0, 0, 32, 32}, width, height);
}

// Draws an image from a shared atlas page when it has no palette, is at most 256 by 256 and its
// group is enabled; otherwise from a texture of its own. Both are cached by name, so pixels are
// uploaded on the first draw and a later call with the same name reuses them.
int window_render_gl::draw_atlas(const draw_state& s, image_buffer* image, const char* name, const int_rect* src) {
    if (!image || !name) return -1;
    graph& cache = get_graph();
    const int_rect whole{0, 0, image->width, image->height};
    const int_rect r = src ? *src : whole;
    const atlas_group* group = find_atlas_group(image->atlas_group);
    const int type = image->format_type >= 0 ? image->format_type : format_for_bytes(image->m_bits_pixel);
    if (m_atlas && group && group->enabled && !image->palette && type >= 0 && image->width <= 256 &&
        image->height <= 256) {
        atlas_slot* slot = cache.find_slot(name);
        if (slot) {
            cache.stamp_slot(*slot);
        } else {
            // An existing page with room is tried first, and a new one is made just when no slot
            // comes from it.
            atlas_page* page = find_atlas_page(cache.pages(), image->atlas_group, type, image->width, image->height);
            if (page) slot = alloc_atlas_slot(*page, image->width, image->height);
            if (!slot) {
                page = new_atlas_page(image->atlas_group, type, image->width, image->height);
                if (!page) return -1;
                cache.pages().push_back(page);
                slot = alloc_atlas_slot(*page, image->width, image->height);
            }
            // The slot is stored under its name after the upload has succeeded, so a failed upload
            // is not found as a finished image later.
            if (!slot || !slot->page->tex->update_rect(slot->rect.x1, slot->rect.y1, *image, nullptr)) return -1;
            cache.put_slot(name, slot);
        }
        // Shifts the source into the page: (0, 0, 16, 16) with the slot at (64, 32) becomes (64,
        // 32, 80, 48).
        const int_rect moved{r.x1 + slot->rect.x1, r.y1 + slot->rect.y1, r.x2 + slot->rect.x1, r.y2 + slot->rect.y1};
        return draw_texture(s, slot->page->tex, &moved);
    }
    texture_gl* t = cache.get_named_texture(name);
    if (!t) {
        t = new texture_gl;
        if (!upload_image(*image, *t)) {
            delete t;
            return -1;
        }
        cache.put_named_texture(t, name);
    }
    return draw_texture(s, t, &r);
}

// ---- the flush ------------------------------------------------------------

void window_render_gl::flush() {
    time_guard guard("window_render_gl::flush", __LINE__, &m_flush_ms);
    // While this is set, anything retired by a drawable's own draw method is held back instead of
    // deleted under the loop.
    m_flushing = true;
    const int64_t quarter = static_cast<int64_t>(logical_width()) * logical_height() / 4;
    const size_t n = m_queue.size();
    for (size_t i = 0; i < n; ++i) {
        render_item* it = m_queue[i];
        if (it->consumed) continue;
        // These items draw themselves and may change blending or the depth test, so the defaults
        // are restored before the next item.
        if (it->kind == k_item_particle || it->kind == k_item_mesh) {
            it->consumed = true;
            if (it->extra && m_ready) it->extra->draw(*this, *it);
            restore_pass_state();
            continue;
        }
        // Items that name their own shader are drawn alone, as are all quads when batching is off.
        if (it->fragment || it->vertex || !m_batching) {
            it->consumed = true;
            draw_batch(&it, 1);
            continue;
        }
        m_batch.clear();
        m_batch.push_back(it);
        it->consumed = true;
        const char* suffix = item_suffix(*it);
        // Encloses the items skipped so far. It starts inverted, which counts as empty and
        // overlaps nothing.
        int_rect bound{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        // Looks ahead for quads that can join this one. Joining draws a quad before those skipped,
        // so it must not overlap them. With A and C on one texture and B on another, A and C merge
        // if C lies clear of B; otherwise C is skipped too and widens the bound.
        for (size_t j = i + 1; j < n; ++j) {
            render_item* o = m_queue[j];
            if (o->consumed) continue;
            // Particles and meshes act as a barrier: no quad is moved across them.
            if (o->kind != k_item_quad) break;
            if (!o->fragment && !o->vertex && o->tex == it->tex && o->tex2 == it->tex2 &&
                o->outline_colour == it->outline_colour && same_text(item_suffix(*o), suffix) &&
                !overlaps(o->bounds, bound)) {
                o->consumed = true;
                m_batch.push_back(o);
                if (m_batch.size() == k_batch_quads) break;
                continue;
            }
            if (!empty_rect(o->bounds)) {
                if (empty_rect(bound)) {
                    bound = o->bounds;
                } else {
                    bound = {std::min(bound.x1, o->bounds.x1), std::min(bound.y1, o->bounds.y1),
                             std::max(bound.x2, o->bounds.x2), std::max(bound.y2, o->bounds.y2)};
                }
            }
            // Once the skipped items span a quarter of the screen, 120,000 pixels at 800 by 600,
            // few later quads could still pass the overlap test, so the search ends.
            if (area(bound) >= quarter) break;
        }
        draw_batch(m_batch.data(), static_cast<int>(m_batch.size()));
    }
    m_queue.clear();
    if (m_ready) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    m_flushing = false;
}

// Writes four vertices for each item and draws them in one call. Textures and uniforms come from
// the first item, which is why flush compares them before merging; position, colour and alpha
// travel in the vertices. n must not exceed the quads one buffer holds.
void window_render_gl::draw_batch(render_item* const* items, int n) {
    if (!m_ready || n <= 0) return;
    quad_buffer& b = m_buffers[static_cast<size_t>(m_ring)];
    // Buffers are used in turn, so consecutive batches do not refill the same one.
    m_ring = (m_ring + 1) % k_quad_buffers;
    const texture_gl* t = items[0]->tex;
    if (!t) return;
    const float tw = static_cast<float>(t->width), th = static_cast<float>(t->height);
    for (int k = 0; k < n; ++k) {
        const render_item& e = *items[k];
        const int sx1 = e.has_src ? e.src.x1 : 0, sy1 = e.has_src ? e.src.y1 : 0;
        float u0, v0, u1, v1;
        if (e.has_uv) {
            u0 = e.uv[0];
            v0 = e.uv[1];
            u1 = e.uv[2];
            v1 = e.uv[3];
        } else {
            // Half-texel insets (0.49 at the far edge): with nearest
            // filtering every pixel of an unscaled quad takes its own texel.
            const float fx = static_cast<float>(sx1), fy = static_cast<float>(sy1);
            // For a glyph 16 wide at sx = 64 on a page 256 wide, u0 = 64.5 / 256 and u1 = 79.51 /
            // 256, just inside its first and last texels.
            u0 = (fx + (e.draw[0] - fx) / e.scale + 0.5f) / tw;
            v0 = (fy + (e.draw[1] - fy) / e.scale + 0.5f) / th;
            u1 = (fx + (e.draw[2] - fx) / e.scale - 0.49f) / tw;
            v1 = (fy + (e.draw[3] - fy) / e.scale - 0.49f) / th;
        }
        const float x2 = e.x + (e.draw[2] - e.draw[0]);
        const float y2 = e.y + (e.draw[3] - e.draw[1]);
        // Colour is read as 0xRRGGBB. Its top byte is ignored; opacity comes from the separate
        // alpha, limited to 0 to 255.
        const auto r = static_cast<uint8_t>(e.colour >> 16), g = static_cast<uint8_t>(e.colour >> 8),
                   bl = static_cast<uint8_t>(e.colour);
        const auto a = static_cast<uint8_t>(std::clamp(e.alpha, 0, 255));
        quad_vertex* v = b.vertices + 4 * k;
        // The order is top left, bottom left, top right, bottom right, which the fixed indices
        // turn into two triangles.
        v[0] = {e.x, e.y, 1.0f, r, g, bl, a, u0, v0};
        v[1] = {e.x, y2, 1.0f, r, g, bl, a, u0, v1};
        v[2] = {x2, e.y, 1.0f, r, g, bl, a, u1, v0};
        v[3] = {x2, y2, 1.0f, r, g, bl, a, u1, v1};
    }
    glShader* p = use_program(*items[0]);
    if (!p) return;
    draw_buffer(b, n, *p);
}

void window_render_gl::draw_alone(render_item& item) {
    render_item* p = &item;
    draw_batch(&p, 1);
}

void window_render_gl::draw_buffer(quad_buffer& b, int quads, const glShader& program) {
    // The full vertex array is uploaded whatever the batch size; the index count limits what is
    // drawn.
    draw_vertices(b.vbo, b.ibo, b.vertices, 4 * k_quads_per_buffer, 6 * quads, program);
}

// Uploads the vertices and draws indexed triangles with the program already in use, so use_program
// must come first. wide_indices must match the type stored in the index buffer.
void window_render_gl::draw_vertices(unsigned vbo, unsigned ibo, const quad_vertex* v, size_t count, int indices,
                                     const glShader& program, bool wide_indices) {
    if (!vbo || !ibo || !m_ready) return;
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(quad_vertex)), v, GL_DYNAMIC_DRAW);
    const auto stride = static_cast<GLsizei>(sizeof(quad_vertex));
    // A negative location means that the shader has no such attribute. The offsets follow
    // quad_vertex: three floats of position, four colour bytes at 12, texture coordinates at 16. A
    // change to that struct must be repeated here.
    if (program.loc_position >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(program.loc_position));
        glVertexAttribPointer(static_cast<GLuint>(program.loc_position), 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(0));
    }
    if (program.loc_color >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(program.loc_color));
        // GL_TRUE scales the bytes from 0..255 to 0..1 for the shader.
        glVertexAttribPointer(static_cast<GLuint>(program.loc_color), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              reinterpret_cast<const void*>(12));
    }
    if (program.loc_texcoord >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(program.loc_texcoord));
        glVertexAttribPointer(static_cast<GLuint>(program.loc_texcoord), 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(16));
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glDrawElements(GL_TRIANGLES, indices, wide_indices ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
    ++m_draw_calls;
}

// Finds the program for the item's shader names and suffix, binds it if it differs from the
// current one, then sets the item's uniforms and main texture. Null means that nothing can be
// drawn.
glShader* window_render_gl::use_program(const render_item& item) {
    if (!m_shaders || !m_ready) return nullptr;
    const char* suffix = item_suffix(item);
    glShader* p = m_shaders->get_program(item.vertex ? item.vertex : "default",
                                         item.fragment ? item.fragment : "default", suffix);
    if (!p) return nullptr;
    if (p != m_current) {
        ++m_program_switches;
        // The second texture belonged to the previous program's item and is released before the
        // switch.
        if (m_current && m_unit1_bound) unbind_unit1();
        // A pass that switched the depth test on is over once another
        // program takes its place.
        if (m_director.depth_test && p->vertex_name != "pageup") {
            glDisable(GL_DEPTH_TEST);
            m_director.depth_test = false;
        }
        bind_program(*p, m_director);
        m_current = p;
    }
    // Runs even when the program stays the same, because uniforms differ from item to item.
    set_item_uniforms(*p, item, m_director);
    // Remembered so that the next program switch or end_frame clears unit 1.
    if (item.tex2) m_unit1_bound = true;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, item.tex ? item.tex->gl_texture : 0);
    return p;
}

}  // namespace lumrend
