#pragma once
// Particle systems in the gravity model (emission around a source point,
// randomised life, direction, speed, size and colour; gravity, radial and
// tangential acceleration; colour and size interpolated over life), a wrap
// box that keeps rain and snow on the screen area, three presets and the
// integer ids of the exports.
#include <cstdint>
#include <vector>

#include "renderer/render.h"

namespace lumrend {

struct particle {
    float x = 0, y = 0;
    float start_x = 0, start_y = 0;
    float r = 0, g = 0, b = 0, a = 0;
    float dr = 0, dg = 0, db = 0, da = 0;
    float size = 0, dsize = 0;
    float rotation = 0, drotation = 0;
    float ttl = 0;
    float dir_x = 0, dir_y = 0;
    float radial = 0, tangential = 0;
};

struct colour4 {
    float r = 0, g = 0, b = 0, a = 0;
};

class ParticleSystem final : public item_drawable {
public:
    ParticleSystem() = default;
    ~ParticleSystem() override;

    // The system's own operations.
    virtual void update_quad(const particle& p, float x, float y, int index);
    virtual void post_step() {}
    virtual void update_no_time() { update(0); }
    virtual bool is_auto_remove() const { return auto_remove; }
    virtual void set_auto_remove(bool on) { auto_remove = on; }
    virtual void get_gravity(float* x, float* y) const;
    virtual void set_gravity(float x, float y);
    virtual float get_speed() const;
    virtual void set_speed(float v);
    virtual float get_speed_var() const;
    virtual void set_speed_var(float v);
    virtual float get_tangential_accel() const;
    virtual void set_tangential_accel(float v);
    virtual float get_tangential_accel_var() const;
    virtual void set_tangential_accel_var(float v);
    virtual float get_radial_accel() const;
    virtual void set_radial_accel(float v);
    virtual float get_radial_accel_var() const;
    virtual void set_radial_accel_var(float v);
    virtual bool get_rotation_is_dir() const;
    virtual void set_rotation_is_dir(bool on);
    virtual bool is_active() const { return active; }
    virtual int get_total_particles() const { return total; }
    virtual void set_total_particles(int n);
    // Emits and moves by dt seconds; false once auto-remove ended it.
    virtual bool update(float dt);
    virtual bool init_with_total(int n);

    void draw(window_render_gl& r, render_item& item) override;
    void drop_buffers();

    bool auto_remove = false;
    float elapsed = 0;
    float gravity_x = 0, gravity_y = 0;
    float speed = 0, speed_var = 0;
    float tangential_accel = 0, tangential_accel_var = 0;
    float radial_accel = 0, radial_accel_var = 0;
    bool rotation_is_dir = false;
    std::vector<particle> particles;
    float emit_counter = 0;
    int allocated = 0;
    bool active = true;
    int count = 0;
    float duration = 0;
    float source_x = 0, source_y = 0;
    float pos_var_x = 0, pos_var_y = 0;
    float life = 0, life_var = 0;
    float angle = 0, angle_var = 0;
    int emitter_mode = 0;
    float start_size = 0, start_size_var = 0, end_size = 0, end_size_var = 0;
    colour4 start_colour, start_colour_var, end_colour, end_colour_var;
    float start_spin = 0, start_spin_var = 0, end_spin = 0, end_spin_var = 0;
    float emission_rate = 0;
    int total = 0;
    int wrap_width = 0, wrap_height = 0;
    float wrap_offset_x = 0, wrap_offset_y = 0;
    float scale = 1.0f;
    int blend_mode = 1;
    std::vector<quad_vertex> quads;
    std::vector<uint32_t> indices;
    unsigned vbo = 0, ibo = 0;
    int id = 0;
    bool finished = false;

private:
    void init_particle(particle& p);
    bool gravity_mode(const char* what) const;
};

// The presets "rain", "snow" and "dust" over an area; other names change nothing.
void apply_particle_preset(ParticleSystem& s, const char* name, int width, int height);

int particle_create(int total, int size, int width, int height, const char* preset);
ParticleSystem* find_particle(int id);
int particle_delete(int id);
int particle_isend(int id);
void close_particle();
void particle_resetdevice();

}  // namespace lumrend
