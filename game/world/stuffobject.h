#pragma once
// stuffobject: the base of every world object scripts create. It adds to the
// registry's root class a script object that receives callbacks, a position,
// a draw-order depth, a size, a key point, an offset, hide and disable flags,
// the mouse handling of the hovered object and the result slot attribute
// reads come back through.
//
// Depths with a meaning: -10000 behind its neighbours (attached images),
// 10000 in front, 0 the default, and 1234: drawn twice by the software
// canvas, behind and in front of what stands at its height (passes 0 and 1
// of draw_pass).
//
// Main thread only.
#include <cstdint>

#include "game/misc/var.h"
#include "game/world/stuff.h"

struct _object;  // the interpreter's object
class argument;
namespace gfx {
class WCanvas;
}

namespace game::world {

using point = var_point;

// depth values with a meaning
inline constexpr int k_depth_back = -10000;
inline constexpr int k_depth_front = 10000;
inline constexpr int k_depth_twice = 1234;

// A link to an object that outlives the object: holders count the links,
// alive drops to 0 when the object is deleted.
struct self_link {
    int holders = 0;
    std::uint8_t alive = 1;
};
// Takes a link (holders + 1); null for a null link.
self_link* hold_link(self_link* link);
// Drops a link; the last holder of a dead object frees it.
void drop_link(self_link* link);

class stuffobject : public gamengine::world::stuff {
    // Where the draw order put this object's entries (plain or front, back)
    // the last time, and in which build; beside the fields the order reads.
    friend class draw_order;
    std::uint32_t draw_rank_[2] = {0, 0};
    std::uint32_t rank_stamp_[2] = {0, 0};

public:
    stuffobject();
    ~stuffobject() override;

    int init(const argument& args) override;
    void release() override;
    void on_command(int hash, const argument& args) override;

    virtual void set_pos(int x, int y);
    virtual void set_pos(point p);
    // flag 1: the bounding rectangle; 0: a drawn pixel.
    virtual bool hit_test(point p, int flag);
    virtual point get_size();
    virtual point get_center();
    virtual point get_pos();
    virtual point get_sort_pos();
    virtual point get_offset();
    virtual void draw(gfx::WCanvas* canvas);
    virtual void draw_pass(gfx::WCanvas* canvas, int pass);

    // The hovered object, once per frame: enter when it was not hovered
    // in the last frame, then press, hold and release of the world mouse's
    // buttons turn into queued "left_push", "left_click" and "right_click".
    void on_mouse_over(bool same_as_last_frame);

    // Calls a script method with no arguments; nothing without a script object.
    void script_callback(const char* method);

    _object* script_object() const { return script_; }
    self_link* self() const { return self_; }
    const var& result() const { return result_; }
    // The object's class as the fault trace names it.
    const char* trace_name() const;

    int x = 0, y = 0;
    int depth = 0;
    int w = 0, h = 0;
    int key_x = 0, key_y = 0;
    int offset_x = 0, offset_y = 0;
    std::uint8_t Hide = 0;
    std::uint8_t Disable = 0;
    int press_time = 0;

private:
    self_link* self_;
    _object* script_ = nullptr;
    mutable const char* trace_name_ = nullptr;

protected:
    var result_;
};

// Command ids of stuffobject (a name's hash and a second fixed id).
namespace cmd {
inline constexpr std::uint32_t set_pos = 0x76559CF7, set_pos_2 = 0x2EF7246A;
inline constexpr std::uint32_t hide = 0x0030DD42, hide_2 = 0xE7298C90;
inline constexpr std::uint32_t disable = 0x639E22E8, disable_2 = 0xFBA3AB4B;
inline constexpr std::uint32_t set_z = 0x068437DD, set_z_2 = 0xCB8D733C;
inline constexpr std::uint32_t get_z = 0x05DB1DD1, get_z_2 = 0xEE619444;
inline constexpr std::uint32_t is_hide = 0x7C173337, is_hide_2 = 0x347BE451;
inline constexpr std::uint32_t get_pos = 0xFB8AD5EB, get_pos_2 = 0xA3E4B2AE;
inline constexpr std::uint32_t get_size = 0x75D12F4A, get_size_2 = 0xC896361C;
inline constexpr std::uint32_t get_key = 0xFB8AC1F6, get_key_2 = 0x21BA2000;
inline constexpr std::uint32_t get_offset = 0x9074B5C3, get_offset_2 = 0xD846D17B;
inline constexpr std::uint32_t release = 0x41012807, release_2 = 0x75FEC826;
inline constexpr std::uint32_t left_push = 0x67D2B452;
inline constexpr std::uint32_t left_click = 0x91C86750, left_click_2 = 0xE59D450B;
inline constexpr std::uint32_t right_click = 0xFB0EE5A5, right_click_2 = 0x3CFB9AE7;
}  // namespace cmd

// The hit test and the draw of the frame, each under a fault trap: a
// processor fault inside writes a trace line with the object's class, id and
// "test_cover" or "draw", then goes on to the crash guard. Neither touches a
// null, unregistered or released object, nor draws without a canvas that is
// open for drawing.
bool hit_test_at(stuffobject* object, point p, int flag);
void draw_stuff(stuffobject* object, gfx::WCanvas* canvas);
// The second entry of a depth-1234 object in a software frame: pass 0
// behind, 1 in front, under the same trap.
void draw_stuff_pass(stuffobject* object, gfx::WCanvas* canvas, int pass);

// The hovered object (the one under the mouse after the last hit test).
stuffobject* hovered_object();
// The hover test's outcome for this frame: the candidate (or null). A change
// tells the previous object (when not released) on_mouse_leave; the hovered
// object then gets on_mouse_over.
void hover_object(stuffobject* candidate);

// Puts the fault trace in front of the process's crash filter (once).
void install_world_fault_trace();

// Lends a script object to the creation of a world object: registers it,
// puts its handle in the table as "PyObj", and withdraws the handle when the
// creation is over. An init that meets a "PyObj" that is not such a handle
// (a number a script wrote into its property text) fails.
class script_object_arg {
public:
    script_object_arg(argument& args, _object* object);
    ~script_object_arg();
    script_object_arg(const script_object_arg&) = delete;
    script_object_arg& operator=(const script_object_arg&) = delete;

private:
    std::int64_t handle_ = 0;
};

}  // namespace game::world
