/*
 * Simulates particle systems on the CPU and draws each one as a single indexed mesh of quads. A
 * system made under an integer id waits in a map until a queued render item reaches its draw call,
 * which advances the simulation by the frame time, rewrites the quads and sends them to GL. Live
 * particles stay packed at the front of the array, and quad i belongs to particle i, so the live
 * count alone says how much to draw. A system leaves the map at once when deleted, but its memory
 * goes through the renderer, since an item still in the queue may point at it.
 */
#include "renderer/particle.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "engine/zek/rand15.h"
#include "renderer/graph.h"
#include "renderer/os.h"
#include "renderer/shader.h"

namespace lumrend {

namespace {

// The map holds owning raw pointers: whoever erases an entry must first pass the system to
// retire(), or it leaks.
std::unordered_map<int, ParticleSystem*>& systems() {
    static std::unordered_map<int, ParticleSystem*> s;
    return s;
}
int g_particle_ids = 0;

// -1..1 from the seedable generator, a fresh value for every use.
float rnd() { return static_cast<float>(zek::rand15()) / 32767.0f * 2.0f - 1.0f; }
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// With a renderer present, the object is kept until the end of the frame if items are still queued
// or being drawn. Without one it is deleted on the spot.
void retire(ParticleSystem* s) {
    if (window_render_gl* r = current_renderer())
        r->retire_drawable(s);
    else
        delete s;
}

}  // namespace

ParticleSystem::~ParticleSystem() { drop_buffers(); }

// Zeroing the names makes the next draw build both buffers again. The particles are untouched, so
// a running effect continues where it was.
void ParticleSystem::drop_buffers() {
    if (vbo) glDeleteBuffers(1, &vbo);
    if (ibo) glDeleteBuffers(1, &ibo);
    vbo = ibo = 0;
}

// A wrong mode is only logged: the result is true in either case, so the accessors below still
// read or write their field. They join the check and the access with a comma operator, whose value
// is the right-hand side.
bool ParticleSystem::gravity_mode(const char*) const {
    if (emitter_mode != 0) log_message("c++", "Assert failed: %s", "Particle Mode should be Gravity");
    return true;
}

void ParticleSystem::get_gravity(float* x, float* y) const {
    gravity_mode("gravity");
    *x = gravity_x;
    *y = gravity_y;
}
void ParticleSystem::set_gravity(float x, float y) {
    gravity_mode("gravity");
    gravity_x = x;
    gravity_y = y;
}
float ParticleSystem::get_speed() const { return gravity_mode("speed"), speed; }
void ParticleSystem::set_speed(float v) { gravity_mode("speed"), speed = v; }
float ParticleSystem::get_speed_var() const { return gravity_mode("speed"), speed_var; }
void ParticleSystem::set_speed_var(float v) { gravity_mode("speed"), speed_var = v; }
float ParticleSystem::get_tangential_accel() const { return gravity_mode("t"), tangential_accel; }
void ParticleSystem::set_tangential_accel(float v) { gravity_mode("t"), tangential_accel = v; }
float ParticleSystem::get_tangential_accel_var() const { return gravity_mode("t"), tangential_accel_var; }
void ParticleSystem::set_tangential_accel_var(float v) { gravity_mode("t"), tangential_accel_var = v; }
float ParticleSystem::get_radial_accel() const { return gravity_mode("r"), radial_accel; }
void ParticleSystem::set_radial_accel(float v) { gravity_mode("r"), radial_accel = v; }
float ParticleSystem::get_radial_accel_var() const { return gravity_mode("r"), radial_accel_var; }
void ParticleSystem::set_radial_accel_var(float v) { gravity_mode("r"), radial_accel_var = v; }
bool ParticleSystem::get_rotation_is_dir() const { return gravity_mode("d"), rotation_is_dir; }
void ParticleSystem::set_rotation_is_dir(bool on) { gravity_mode("d"), rotation_is_dir = on; }

// Lowering the total below the live count removes nothing. With 50 alive and a new total of 20,
// emission pauses until expiry has brought the count under 20.
void ParticleSystem::set_total_particles(int n) {
    if (n > allocated) {
        log_message("c++", "Assert failed: %s", "Particle: resizing particle array only supported for quads");
        return;  // the array cannot grow: the capacity stays
    }
    total = n;
}

// Sizes the arrays for n particles and writes the parts of the mesh that stay constant. A negative
// n counts as 0. If memory runs out, the arrays are emptied and total is 0, so update emits
// nothing.
bool ParticleSystem::init_with_total(int n) {
    if (n < 0) n = 0;
    total = n;
    try {
        particles.assign(static_cast<size_t>(n), particle{});
        quads.assign(static_cast<size_t>(n) * 4, quad_vertex{});
        indices.resize(static_cast<size_t>(n) * 6);
    } catch (const std::bad_alloc&) {
        log_message("c++", "Particle system: not enough memory");
        particles.clear();
        quads.clear();
        indices.clear();
        total = 0;
        return false;
    }
    allocated = n;
    active = true;
    emitter_mode = 0;
    auto_remove = false;
    // Texture corners and indices are written once here; update_quad later changes just position
    // and colour. Quad 1 gets the indices 4, 5, 6 and 7, 6, 5, two triangles sharing the diagonal
    // between corners 1 and 2.
    for (int q = 0; q < n; ++q) {
        quad_vertex* v = &quads[static_cast<size_t>(q) * 4];
        v[0].u = 0, v[0].v = 0;
        v[1].u = 1, v[1].v = 0;
        v[2].u = 0, v[2].v = 1;
        v[3].u = 1, v[3].v = 1;
        // 32-bit indices: more than 16,384 particles do not wrap.
        const auto a = static_cast<uint32_t>(4 * q);
        uint32_t* i = &indices[static_cast<size_t>(q) * 6];
        i[0] = a, i[1] = a + 1, i[2] = a + 2, i[3] = a + 3, i[4] = a + 2, i[5] = a + 1;
    }
    return true;
}

// Each random property is its base plus or minus up to its variance, as rnd() gives -1 to 1. A
// life of 0 makes the rates below non-finite, but update drops such a particle in the same call,
// before they are used.
void ParticleSystem::init_particle(particle& p) {
    p.ttl = std::max(0.0f, life + life_var * rnd());
    p.x = source_x + pos_var_x * rnd();
    p.y = source_y + pos_var_y * rnd();
    colour4 s, e;
    s.r = clamp01(start_colour.r + start_colour_var.r * rnd());
    s.g = clamp01(start_colour.g + start_colour_var.g * rnd());
    s.b = clamp01(start_colour.b + start_colour_var.b * rnd());
    s.a = clamp01(start_colour.a + start_colour_var.a * rnd());
    e.r = clamp01(end_colour.r + end_colour_var.r * rnd());
    e.g = clamp01(end_colour.g + end_colour_var.g * rnd());
    e.b = clamp01(end_colour.b + end_colour_var.b * rnd());
    e.a = clamp01(end_colour.a + end_colour_var.a * rnd());
    p.r = s.r, p.g = s.g, p.b = s.b, p.a = s.a;
    // Rates are per second and reach the end colour just as life runs out: alpha going from 1 to 0
    // over 4 seconds gives da = -0.25.
    p.dr = (e.r - s.r) / p.ttl;
    p.dg = (e.g - s.g) / p.ttl;
    p.db = (e.b - s.b) / p.ttl;
    p.da = (e.a - s.a) / p.ttl;
    p.size = std::max(0.0f, start_size + start_size_var * rnd());
    // An end size of exactly -1 means that the particle keeps its starting size.
    if (end_size == -1) {
        p.dsize = 0;
    } else {
        const float end = std::max(0.0f, end_size + end_size_var * rnd());
        p.dsize = (end - p.size) / p.ttl;
    }
    p.rotation = start_spin + start_spin_var * rnd();
    p.drotation = (end_spin + end_spin_var * rnd() - p.rotation) / p.ttl;
    // Angles are in degrees and y grows downwards on the screen. A negative speed reverses the
    // direction: the rain preset's angle of -90 with speed -130 gives dir_y = +130, which falls.
    const float a = (angle + angle_var * rnd()) * 0.017453292f;
    const float v = speed + speed_var * rnd();
    p.dir_x = std::cos(a) * v;
    p.dir_y = std::sin(a) * v;
    p.radial = radial_accel + radial_accel_var * rnd();
    p.tangential = tangential_accel + tangential_accel_var * rnd();
    // The direction replaces the starting spin. The minus sign is undone by the one in
    // update_quad, so the quad turns to the angle of the velocity vector.
    if (rotation_is_dir) p.rotation = -std::atan2(p.dir_y, p.dir_x) * 57.29578f;
}

// Emits, then ages and moves the live particles, in one pass. A zero emission rate skips the first
// part, which would otherwise divide by it.
bool ParticleSystem::update(float dt) {
    if (active && emission_rate != 0) {
        const float interval = 1.0f / emission_rate;
        if (count < total) {
            emit_counter += dt;
            // Time left over carries to the next call: at 10 particles a second the interval is
            // 0.1, so a dt of 0.25 from an empty counter emits two and keeps 0.05. While the
            // system is full, no time is added.
            while (interval < emit_counter) {
                if (count < total) init_particle(particles[static_cast<size_t>(count++)]);
                emit_counter -= interval;
                if (count >= total) break;
            }
        }
        elapsed += dt;
        // A duration of -1 never ends. Otherwise emission stops here, and the particles already
        // alive live out their time.
        if (duration != -1 && elapsed > duration) {
            active = false;
            elapsed = duration;
            emit_counter = 0;
        }
    }
    for (int i = 0; i < count;) {
        particle& p = particles[static_cast<size_t>(i)];
        p.ttl -= dt;
        if (p.ttl > 0) {
            float rx = 0, ry = 0;
            // The radial direction is measured from the origin of the system's own coordinates,
            // not from source_x and source_y. A particle exactly at the origin has no direction,
            // so gravity alone acts on it.
            const float len = std::sqrt(p.x * p.x + p.y * p.y);
            if (len > 0) rx = p.x / len, ry = p.y / len;
            const float tx = -ry, ty = rx;
            const float ax = rx * p.radial + tx * p.tangential + gravity_x;
            const float ay = ry * p.radial + ty * p.tangential + gravity_y;
            p.dir_x += ax * dt;
            p.dir_y += ay * dt;
            // The position moves with the velocity just updated, so swapping these steps would
            // change the paths.
            p.x += p.dir_x * dt;
            p.y += p.dir_y * dt;
            p.r += p.dr * dt, p.g += p.dg * dt, p.b += p.db * dt, p.a += p.da * dt;
            p.size = std::max(0.0f, p.size + p.dsize * dt);
            p.rotation += p.drotation * dt;
            update_quad(p, p.x, p.y, i);
            ++i;
        } else {
            // The last live particle fills the gap and i is not advanced, so the moved one is
            // handled in this same pass. With 5 alive and number 1 expired, number 4 moves to slot
            // 1 and slot 1 runs again. Order is not kept.
            if (i != count - 1) particles[static_cast<size_t>(i)] = particles[static_cast<size_t>(count - 1)];
            --count;
            // Reached just after a removal, so a system that has not emitted anything yet does not
            // count as finished.
            if (count == 0 && auto_remove) {
                finished = true;
                return false;
            }
        }
    }
    post_step();
    return true;
}

void ParticleSystem::update_quad(const particle& p, float x, float y, int index) {
    quad_vertex* v = &quads[static_cast<size_t>(index) * 4];
    // The clamp comes before the cast because converting a float outside the byte's range is
    // undefined. Fractions are cut: 0.5 becomes 127.
    const auto byte = [](float c) { return static_cast<uint8_t>(std::clamp(c, 0.0f, 1.0f) * 255.0f); };
    for (int k = 0; k < 4; ++k) v[k].r = byte(p.r), v[k].g = byte(p.g), v[k].b = byte(p.b), v[k].a = byte(p.a);
    // Wraps the drawn position, not the particle's own. With width 800 and offset 400, x = 450
    // becomes 850 % 800 - 400 = -350. The remainder of a negative number is negative in C++, hence
    // the correction: x = -450 gives -50, then 750, then 350.
    if (wrap_width > 0) {
        int m = static_cast<int>(x + wrap_offset_x) % wrap_width;
        if (m < 0) m += wrap_width;
        x = static_cast<float>(m) - wrap_offset_x;
    }
    if (wrap_height > 0) {
        int m = static_cast<int>(y + wrap_offset_y) % wrap_height;
        if (m < 0) m += wrap_height;
        y = static_cast<float>(m) - wrap_offset_y;
    }
    const float h = p.size / 2;
    // The corner order must match the texture corners set in init_with_total. Rotation is about
    // the quad's centre.
    const float corners[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
    const float theta = -p.rotation * 0.017453292f;
    const float c = std::cos(theta), s = std::sin(theta);
    for (int k = 0; k < 4; ++k) {
        float cx = corners[k][0], cy = corners[k][1];
        if (p.rotation != 0) {
            const float rx = cx * c - cy * s, ry = cx * s + cy * c;
            cx = rx, cy = ry;
        }
        v[k].x = x + cx;
        v[k].y = y + cy;
        v[k].z = 0;
    }
}

// The wrap offsets must be set before update, which uses them while writing quads. The simulation
// advances even when there is no texture or the renderer is not ready, and it advances once for
// each queued item that draws this system.
void ParticleSystem::draw(window_render_gl& r, render_item& item) {
    wrap_offset_x = item.x / item.scale;
    wrap_offset_y = item.y / item.scale;
    scale = item.scale;
    if (!update(static_cast<float>(frame_delta()) / 1000.0f) || count == 0 || !item.tex || !r.ready()) return;
    // The index buffer is filled once for the full capacity. After a new init_with_total,
    // drop_buffers is needed for the new indices to reach GL.
    if (!vbo) {
        glGenBuffers(1, &vbo);
        glGenBuffers(1, &ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
                     indices.data(), GL_STATIC_DRAW);
    }
    if (blend_mode != 1) r.set_blend_mode(blend_mode);
    glShader* p = r.use_program(item);
    // The whole quad array is uploaded, but just six indices for each live particle are drawn. The
    // last argument selects 32-bit indices, matching the index array.
    if (p) r.draw_vertices(vbo, ibo, quads.data(), quads.size(), count * 6, *p, true);
    if (blend_mode != 1) r.set_blend_mode(1);
}

// Fields not named here, such as the colour variances and the spins, keep the values they had.
void apply_particle_preset(ParticleSystem& s, const char* name, int width, int height) {
    if (!name) return;
    const bool rain = std::strcmp(name, "rain") == 0, snow = std::strcmp(name, "snow") == 0,
               dust = std::strcmp(name, "dust") == 0;
    if (!rain && !snow && !dust) return;
    s.emitter_mode = 0;
    // Dust emits for one second at 10 a second, so roughly ten particles; rain and snow go on
    // without end.
    s.duration = dust ? 1.0f : -1.0f;
    if (rain) s.gravity_x = 10.0f, s.gravity_y = -10.0f;
    if (snow) s.gravity_x = 0.0f, s.gravity_y = 2.0f;
    if (dust) s.gravity_x = 0.0f, s.gravity_y = -10.0f;
    s.speed = rain ? -130.0f : snow ? -25.0f : 50.0f;
    s.speed_var = rain ? -50.0f : snow ? -10.0f : 10.0f;
    s.tangential_accel = dust ? 15.0f : 0.0f;
    s.tangential_accel_var = 1.0f;
    s.radial_accel = dust ? -60.0f : 0.0f;
    s.radial_accel_var = dust ? 2.0f : 1.0f;
    s.angle = dust ? 90.0f : -90.0f;
    s.angle_var = dust ? 360.0f : 5.0f;
    s.life = rain ? 3.0f : snow ? 15.0f : 4.0f;
    s.life_var = rain ? 1.0f : snow ? 15.0f : 1.0f;
    s.start_size = rain ? 12.0f : snow ? 10.0f : 20.0f;
    s.start_size_var = rain ? 4.0f : snow ? 5.0f : 10.0f;
    s.end_size = -1.0f;
    s.emission_rate = rain ? 1000.0f : 10.0f;
    if (dust) {
        s.start_colour = {0.7411765f, 0.7176471f, 0.4196078f, 1.0f};
        s.end_colour = {0, 0, 0, 0};
        s.pos_var_x = 20.0f, s.pos_var_y = 0.0f;
        s.wrap_width = s.wrap_height = 0;
        s.blend_mode = 3;
    } else {
        s.start_colour = {1, 1, 1, 1};
        s.end_colour = {1, 1, 1, 0};
        // Half the area as variance spreads new particles over the full width and height around
        // the source: 800 by 600 gives ±400 and ±300. The wrap box is 100 taller than the area.
        s.pos_var_x = static_cast<float>(width / 2), s.pos_var_y = static_cast<float>(height / 2);
        s.wrap_width = width, s.wrap_height = height + 100;
        s.blend_mode = 1;
    }
}

// Ids start at 1. The id is returned even if the arrays could not be allocated; such a system
// draws nothing.
int particle_create(int total, int, int width, int height, const char* preset) {
    const int id = ++g_particle_ids;
    if (const auto it = systems().find(id); it != systems().end()) {
        retire(it->second);
        systems().erase(it);
    }
    auto* s = new ParticleSystem;
    s->id = id;
    s->init_with_total(total);  // an array that cannot be had leaves an empty system
    s->set_auto_remove(true);
    apply_particle_preset(*s, preset, width, height);
    systems()[id] = s;
    return id;
}

ParticleSystem* find_particle(int id) {
    const auto it = systems().find(id);
    return it == systems().end() ? nullptr : it->second;
}

// The id is unknown from here on, even while the object itself waits for the end of the frame. An
// unknown id gives -1.
int particle_delete(int id) {
    const auto it = systems().find(id);
    if (it == systems().end()) return -1;
    retire(it->second);
    systems().erase(it);
    return 0;
}

// An unknown or deleted id gives 0, the same answer as a system still running.
int particle_isend(int id) {
    const ParticleSystem* s = find_particle(id);
    return s && s->finished ? 1 : 0;
}

void close_particle() {
    log_message("c++", "close_particle %d", static_cast<int>(systems().size()));
    for (auto& [id, s] : systems()) retire(s);
    systems().clear();
}

void particle_resetdevice() {
    log_message("c++", "particle_resetdevice %d", static_cast<int>(systems().size()));
    for (auto& [id, s] : systems()) s->drop_buffers();
}

}  // namespace lumrend
