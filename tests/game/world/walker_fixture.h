#pragma once
// Shared pieces of the walker and warrior tests: figure sprites made by the
// zgp writer, a registry and a map holder with an obstacle grid written by
// the map writer, the script calls recorded in order, and frames stepped on
// a fake clock (the frame rates set by hand).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sprite/sptcache.h"
#include "game/map/gamemap.h"
#include "game/misc/argument.h"
#include "game/misc/frame_rates.h"
#include "game/world/figure_calls.h"
#include "game/world/stuff.h"
#include "game/world/stuff_factory.h"
#include "game/world/waction.h"
#include "game/world/world_view.h"
#include "tests/game/world/figure_fixture.h"
#include "tests/sprite/sprite_stand_ins.h"
#include "tools/map/map_writer.h"

namespace walker_test {

// "<id>:<method>(<ints>)" for every script call, in order.
inline std::vector<std::string>& calls() {
    static std::vector<std::string> v;
    return v;
}
inline std::vector<std::vector<game::world::point>>& traces() {
    static std::vector<std::vector<game::world::point>> v;
    return v;
}
inline int& frame_number() {
    static int n = 0;
    return n;
}
inline void record(game::world::stuffobject* o, const char* name, const char* format, int a, int b, int c) {
    std::string s = std::to_string(o ? o->id() : 0) + ":" + name + "(";
    const std::string f = format;
    if (f == "(i)") s += std::to_string(a);
    if (f == "(ii)") s += std::to_string(a) + "," + std::to_string(b);
    if (f == "(iii)") s += std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
    calls().push_back(s + ")");
}
inline const game::world::figure_call_hooks k_recorder{
    record, [](const std::vector<game::world::point>& r) { traces().push_back(r); },
    [] { return frame_number(); }};

// Calls whose method is name, in order.
inline std::vector<std::string> calls_of(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& c : calls())
        if (c.find(":" + name + "(") != std::string::npos) out.push_back(c);
    return out;
}

class FigureWorld : public ::testing::Test {
protected:
    void SetUp() override {
        saved_[0] = org_fps, saved_[1] = cur_fps, saved_[2] = render_fps;
        set_rate(30);
        calls().clear();
        traces().clear();
        frame_number() = 0;
        game::world::set_figure_call_hooks(&k_recorder);
        game::world::set_hero_id(0);
        figure_test::gz_spec s;
        s.frames = 3;
        sprite_test::Files::all()["shape/char/0012/stand.zgp"] = figure_test::gz_file(s);
        s.frames = 4;
        sprite_test::Files::all()["shape/char/0012/walk.zgp"] = figure_test::gz_file(s);
        s.frames = 4;
        sprite_test::Files::all()["shape/char/0012/bow.zgp"] = figure_test::gz_file(s);
        for (const char* a : {"attack.zgp", "magic.zgp", "hit.zgp", "die.zgp", "guard.zgp", "defend.zgp"}) {
            s.frames = 6;
            sprite_test::Files::all()[std::string("shape/char/0012/") + a] = figure_test::gz_file(s);
        }
        gamengine::world::create_group();
        game::map::g_map = new game::map::gamemap;
        game::map::g_map->set_screen_size(640, 480);
    }
    void TearDown() override {
        gamengine::world::release_garbage();
        gamengine::world::delete_group();
        delete game::map::g_map;
        game::map::g_map = nullptr;
        game::world::set_figure_call_hooks(nullptr);
        game::world::set_world_view_hooks({});
        game::world::set_hero_id(0);
        sprite::sprite_cache().Clear();
        org_fps = saved_[0], cur_fps = saved_[1], render_fps = saved_[2];
    }
    // The target rate; the drawn rate keeps up with it, so the fps scale is
    // 30 / fps.
    static void set_rate(int fps) {
        org_fps = 30;
        cur_fps = fps;
        render_fps = fps + 1;
    }
    // An obstacle grid of w x h cells from the obstacle file writer; blocked
    // is row-major, non-zero blocked.
    static void load_obstacles(int w, int h, const std::vector<std::uint8_t>& blocked) {
        const std::vector<std::uint8_t> bytes = maptool::write_blk(w, h, blocked);
        ASSERT_EQ(game::map::g_map->obstacles().load_blk_bytes(1001, bytes.data(), bytes.size()), 0);
    }
    template <class T>
    static T* make(const char* type, const std::string& props) {
        auto* s = game::world::create_stuff_by_type(argument(props), type);
        EXPECT_NE(s, nullptr) << type << " " << props;
        return dynamic_cast<T*>(s);
    }
    // One frame of the world: updates, then the commands queued before.
    static void frame() {
        ++frame_number();
        gamengine::world::execute_stuff_command();
        gamengine::world::release_deferred();
        gamengine::world::release_garbage();
    }
    static void command(game::world::stuffobject* o, std::uint32_t id, const std::string& args = "") {
        o->on_command(int(id), argument(args));
    }
    // The pixels a figure paints on a 320 x 320 canvas (0: it shows nothing).
    static int drawn_pixels(game::world::stuffobject* o) {
        figure_test::open_canvas cv(320, 320);
        o->draw(&cv.canvas);
        cv.render();
        int n = 0;
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 320; ++x) n += cv.at(x, y) != 0;
        return n;
    }

    sprite_test::Environment env_{false};
    int saved_[3] = {};
};

}  // namespace walker_test
