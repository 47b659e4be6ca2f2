// The scripts' world and map modules driven from embedded Python: objects
// created, commanded, queried and released by id, a map written by the map
// writer loaded and steered, frames stepped by hand and checked on the
// canvas's pixels, the callbacks that arrive; then every method with good
// arguments, wrong types, stale ids and values out of range.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/gfx/gxcanvas.h"
#include "engine/win32/main.h"
#include "game/map/gamemap.h"
#include "game/map/map_file.h"
#include "game/misc/argument.h"
#include "game/python/modules.h"
#include "game/world/draw_order.h"
#include "game/world/stuff.h"
#include "game/world/stuff_factory.h"
#include "game/world/stuffobject.h"
#include "tests/game/map/map_fixture.h"
#include "tests/game/python/script_fixture.h"
#include "tools/map/map_writer.h"

namespace vell_test {
namespace {

using gamengine::world::g_Group;
using game::map::g_map;
using namespace game::world;

// A solid box of colour C: drawn and hit as the rectangle X, Y, W, H; the
// attribute "get_name" answers its property N.
class tbox : public stuffobject {
public:
    int init(const argument& a) override {
        if (const int r = stuffobject::init(a); r != 0) return r;
        w = a.get("W").as_int();
        h = a.get("H").as_int();
        name_ = a.get("N").as_string();
        if (w > 0 && h > 0) {
            pixels_ = std::make_unique<gfx::WBitmap>(w, h);
            pixels_->Create(w, h, static_cast<std::uint16_t>(a.get("C").as_int()));
        }
        return 0;
    }
    void on_command(int hash, const argument& a) override {
        if (hash == hash_string("get_name")) {
            result_ = var::from_string(name_);
            return;
        }
        stuffobject::on_command(hash, a);
    }
    bool hit_test(point p, int) override { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
    void draw(gfx::WCanvas* canvas) override {
        if (!pixels_) return;
        canvas->SetScenePos(x, y);
        canvas->Draw(pixels_.get(), 0);
    }

private:
    std::string name_;
    std::unique_ptr<gfx::WBitmap> pixels_;
};

constexpr int k_map_id = 1001;
constexpr int k_map_w = 1300, k_map_h = 1000;  // 65 x 50 cells

// Map 1001 (1300 x 1000) and its obstacle file: cells (10..12, 5) blocked.
void serve_map_and_blk() {
    maptool::map_source_data m;
    m.width = k_map_w;
    m.height = k_map_h;
    maptool::fill_blocks(m, [](int, int) { return 0; });
    const std::vector<std::uint8_t> map_bytes = maptool::write_map(m);
    std::vector<std::uint8_t> cells(65 * 50, 0);
    for (int c = 10; c <= 12; ++c) cells[5 * 65 + c] = 1;
    const std::vector<std::uint8_t> blk_bytes = maptool::write_blk(65, 50, cells);
    game::map::set_file_opener([=](const std::string& path, bool) -> std::unique_ptr<game::map::map_source> {
        if (path.find("1001.map") != std::string::npos) return game::map::memory_source(map_bytes);
        if (path.find("1001.blk") != std::string::npos) return game::map::memory_source(blk_bytes);
        return nullptr;
    });
}

class WorldMapModules : public ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        register_stuff_type("tbox", []() -> gamengine::world::stuff* { return new tbox; });
        serve_map_and_blk();
        g_ExitRequest = false;
        ASSERT_EQ(start(), 0);
        gamengine::world::create_group();
        g_map = new game::map::gamemap;
        g_map->set_screen_size(640, 480);
        game::map::gamemap::set_script_call([](void* object, const char* method) {
            run_method(static_cast<PyObject*>(object), method, nullptr, nullptr, "()");
        });
        ASSERT_TRUE(run("import pymap, pyworld\nevents = []\n"
                        "class MapObj:\n"
                        "    def on_mouse_enter(self): events.append('map:enter')\n"
                        "    def on_left_click(self): events.append('map:click')\n"
                        "    def on_right_click(self): events.append('map:right')\n"
                        "class Obj:\n"
                        "    def __init__(self, n): self.n = n\n"
                        "    def on_release(self): events.append(self.n + ':release')\n"
                        "def t(f):\n"
                        "    try:\n"
                        "        return repr(f())\n"
                        "    except Exception as e:\n"
                        "        return type(e).__name__\n"));
    }
    void TearDown() override {
        g_ExitRequest = false;
        gamengine::world::release_garbage();
        gamengine::world::delete_group();
        ScriptHost::TearDown();  // the interpreter ends first: the map lets its script object go
        delete g_map;
        g_map = nullptr;
        game::map::gamemap::set_script_call(nullptr);
        game::map::set_file_opener({});
    }
    // One frame as the frame loop runs it: commands, the view, the draw of
    // the objects over the map, the mouse over the map and its event, then
    // the deletion after the frame.
    void frame(game::map::map_mouse mouse = {}) {
        gamengine::world::execute_stuff_command();
        g_map->update_view();
        canvas_.BeginRender();
        canvas_.canvas().x1 = g_map->view.x;
        canvas_.canvas().y1 = g_map->view.y;
        order_.build(*g_Group, true);
        order_.draw(&canvas_);
        g_map->draw(&canvas_);
        canvas_.SetDrawPos(0, 0);  // the present position: the draws were placed from it
        canvas_.Render();
        order_.clear();
        g_map->mouse_message(true, mouse);
        g_map->py_message();
        gamengine::world::release_deferred();
        gamengine::world::release_garbage();
    }
    std::uint16_t pixel(int x, int y) const { return canvas_.Row(y)[x]; }
    // The map's own pixel under screen point (x, y).
    std::uint16_t map_pixel(int x, int y) const {
        const int mx = g_map->view.x + x, my = g_map->view.y + y;
        for (int slot = 0; slot < 9; ++slot) {
            const game::map::mapblock* b = g_map->grid_block(slot);
            if (!b) continue;
            const int bx = mx - (g_map->grid_pos(slot).x), by = my - (g_map->grid_pos(slot).y);
            if (bx >= 0 && by >= 0 && bx < 640 && by < 480) return b->Row(by)[bx];
        }
        ADD_FAILURE() << "no block under " << x << "," << y;
        return 0;
    }
    std::string take_events() {
        const std::string out = eval("events");
        EXPECT_TRUE(run("events.clear()"));
        return out;
    }

    gfx::WCanvas canvas_{640, 480};
    draw_order order_;
};

TEST_F(WorldMapModules, ObjectsOverALoadedMapDrawnSteeredAndReleased) {
    ASSERT_TRUE(run("pymap.load_map(1001)\npyworld.set_map_obj(MapObj())\npymap.move_to(0, 0)\n"
                    "a = pyworld.create_stuff('tbox', \"ID=5 X=100 Y=100 W=40 H=30 C=63488 N='first'\", Obj('a'))\n"
                    "b = pyworld.create_stuff('tbox', \"X=300 Y=200 W=20 H=20 C=2016 N='second'\", Obj('b'))\n"));
    EXPECT_EQ(eval("pymap.get_map_size()"), "(1300, 1000)");
    EXPECT_EQ(eval("a[1]"), "5");
    const int b_id = std::stoi(eval("b[1]"));
    EXPECT_NE(b_id, 5);
    // The first element is the registry's handle, not an address.
    EXPECT_EQ(g_Group->find_live_handle(std::stoll(eval("a[0]"))), g_Group->find_live(5));

    frame({2, 0});
    EXPECT_EQ(take_events(), "['map:click']");
    EXPECT_EQ(eval("pymap.get_map_position()"), "(0, 0)");
    EXPECT_EQ(pixel(100, 100), 0xF800);
    EXPECT_EQ(pixel(139, 129), 0xF800);
    EXPECT_EQ(pixel(300, 200), 0x07E0);
    EXPECT_EQ(pixel(140, 100), map_pixel(140, 100));
    EXPECT_EQ(pixel(5, 470), map_pixel(5, 470));

    // The view moves; a is moved by a queued command, b at once.
    ASSERT_TRUE(run("pymap.move_to(200, 100)\n"
                    "pyworld.create_command(5, 'set_pos', 'X=250 Y=150', 0)\n"
                    "pyworld.do_command(b[1], 'set_pos', 'X=600 Y=400')\n"));
    EXPECT_EQ(eval("pyworld.get_attr(5, 'get_pos', '')"), "(100, 100)") << "queued, not run yet";
    EXPECT_EQ(eval("pyworld.get_attr(b[1], 'get_pos', '')"), "(600, 400)");
    frame();
    EXPECT_EQ(eval("pymap.get_map_position()"), "(200, 100)");
    EXPECT_EQ(eval("pyworld.get_attr(5, 'get_pos', '')"), "(250, 150)");
    EXPECT_EQ(eval("pyworld.get_attr(5, 'get_name', '')"), "first");
    EXPECT_EQ(pixel(50, 50), 0xF800);    // a at (250, 150) - (200, 100)
    EXPECT_EQ(pixel(400, 300), 0x07E0);  // b at (600, 400)
    EXPECT_EQ(pixel(100, 100), map_pixel(100, 100));
    EXPECT_EQ(take_events(), "[]");

    // Cover tests are rectangle tests in map pixels; unknown ids are left out.
    EXPECT_EQ(eval("pyworld.get_cover_object(255, 155, [b[1], 5, 999, 'x'])"), "[5]");
    EXPECT_EQ(eval("pyworld.get_cover_object(10, 10, [5])"), "[]");

    // A second object under id 5 replaces the first, whose script is told.
    ASSERT_TRUE(run("a2 = pyworld.create_stuff('tbox', \"ID=5 X=0 Y=0 W=4 H=4 C=31 N='again'\", Obj('a2'))"));
    EXPECT_EQ(eval("a2[1]"), "5");
    EXPECT_EQ(take_events(), "['a:release']");
    EXPECT_EQ(eval("pyworld.get_attr(5, 'get_name', '')"), "again");
    frame();
    EXPECT_EQ(pixel(50, 50), map_pixel(50, 50)) << "the replaced object is gone";

    // Released by the script: told at once, deleted after the frame, then
    // every method reports the id and answers None.
    ASSERT_TRUE(run("pyworld.release_stuff(b[1], 'b')"));
    EXPECT_EQ(take_events(), "['b:release']");
    EXPECT_EQ(eval("pyworld.get_attr(b[1], 'get_name', '')"), "second") << "released, not yet deleted";
    EXPECT_EQ(eval("pyworld.get_cover_object(605, 405, [b[1]])"), "[]");
    frame();
    EXPECT_EQ(pixel(400, 300), map_pixel(400, 300));
    const std::string out = console_of("r = pyworld.get_attr(b[1], 'get_pos', '')");
    EXPECT_EQ(eval("r"), "None");
    EXPECT_NE(out.find("pyworld.get_attr error! " + std::to_string(b_id) + " get_pos"), std::string::npos) << out;
    EXPECT_NE(out.find("w err: get_pos [code] " + std::to_string(b_id)), std::string::npos) << out;

    // Events from the map keep coming to the object last set.
    ASSERT_TRUE(run("class Other:\n    def on_right_click(self): events.append('other:right')\n"
                    "pyworld.set_map_obj(Other())\n"));
    frame({0, 3});
    EXPECT_EQ(take_events(), "['other:right']");
}

TEST_F(WorldMapModules, ObstaclesAndPathsOfTheLoadedMap) {
    ASSERT_TRUE(run("pymap.load_map(1001)"));
    EXPECT_EQ(eval("pymap.is_block(10, 5)"), "1");
    EXPECT_EQ(eval("pymap.is_block(9, 5)"), "0");
    EXPECT_EQ(eval("(pymap.is_block(-1, 0), pymap.is_block(-2, 0), pymap.is_block(-3, 0))"), "(1, 1, 0)");
    EXPECT_EQ(eval("pymap.is_block(64, 49)"), "0");
    EXPECT_EQ(eval("(pymap.is_block(65, 0), pymap.is_block(66, 0), pymap.is_block(67, 0))"), "(1, 1, 0)");
    // The nearest free cell is never the given one.
    const std::string near = eval("pymap.find_nearest_notblock(20, 20)");
    EXPECT_NE(near, "(20, 20)");
    EXPECT_NE(near, "None");
    EXPECT_EQ(eval("pymap.find_nearest_notblock(11, 5)"), "(10, 4)");
    // Start cell alone; cells of the path are grid cells (map cells + 2).
    EXPECT_EQ(eval("pymap.get_path(10, 10, 10, 10, 0)"), "[(2, 2)]");
    ASSERT_TRUE(run("p = pymap.get_path(210, 60, 210, 140, 0)"));  // from cell (10, 3) to (10, 7)
    EXPECT_EQ(eval("p[0]"), "(12, 5)");
    EXPECT_EQ(eval("p[-1]"), "(12, 9)");
    EXPECT_EQ(eval("all(not pymap.is_block(c - 2, r - 2) for c, r in p)"), "True");
    // The wall is opened, and closed again, through the module.
    const std::string out = console_of("pymap.set_obs(10, 5, 12, 5, 0)");
    EXPECT_NE(out.find("path_finding::set_obs 10,5,12,5,0"), std::string::npos) << out;
    EXPECT_EQ(eval("pymap.is_block(11, 5)"), "0");
    EXPECT_EQ(eval("pymap.get_path(210, 60, 210, 140, 0)[1][0]"), "12") << "straight through";
    ASSERT_TRUE(run("pymap.set_obs(0, 0, 1, 1, -1)"));
    EXPECT_EQ(eval("(pymap.is_block(0, 0), pymap.is_block(1, 1), pymap.is_block(2, 2))"), "(1, 1, 0)");
    // A patrol point stays on the map's free cells.
    ASSERT_TRUE(run("pp = pymap.find_patrol_pos(400, 400, 3)"));
    EXPECT_EQ(eval("pp is not None and not pymap.is_block(pp[0] // 20, pp[1] // 20)"), "True");
}

TEST_F(WorldMapModules, LoadsWithAndWithoutTheFileAndTheirReports) {
    // Present but of another size: loaded with its own size, the mismatch printed.
    std::string out = console_of("r = pymap.load_mapex(1001, 1300, 1024)");
    EXPECT_EQ(eval("r"), "1");
    EXPECT_NE(out.find("ERROR! map size not match real 1300 1000 scene.xls 1300 1024"), std::string::npos) << out;
    EXPECT_EQ(eval("pymap.get_mapsize(1001)"), "(1300, 1000)");
    // Without a file: a blank map of the given size that waits for it.
    EXPECT_EQ(eval("pymap.load_mapex(2002, 1280, 960)"), "0");
    EXPECT_EQ(eval("pymap.get_map_size()"), "(1280, 960)");
    EXPECT_EQ(eval("pymap.get_mapsize(2002)"), "(0, 0)");
    EXPECT_EQ(eval("pymap.get_path(10, 10, 10, 10, 0)"), "[(2, 2)]") << "the blank map's grid is free";
    // A blank size no obstacle grid could hold is refused, not allocated.
    out = console_of("r = pymap.load_mapex(3003, 4000000, 4000000)");
    EXPECT_EQ(eval("r"), "0");
    EXPECT_NE(out.find("map size err"), std::string::npos) << out;
    EXPECT_LE(std::int64_t(g_map->obstacles().width()) * g_map->obstacles().height(), game::map::kMaxBlkCells);
    // A map id below 1000 is reported and loaded all the same.
    out = console_of("pymap.load_map(999)");
    EXPECT_NE(out.find("map_id >= 1000 err: 999"), std::string::npos) << out;
    // Quitting: commands do nothing and report nothing.
    ASSERT_TRUE(run("o = pyworld.create_stuff('stuffobject', 'X=1 Y=2', None)"));
    g_ExitRequest = true;
    out = console_of("pyworld.create_command(o[1], 'hide', 'Hide=1', 0)\npyworld.create_command(12345, 'hide', '', 0)\n"
                     "pyworld.do_command(o[1], 'set_pos', 'X=9 Y=9')\npyworld.do_command(12345, 'x', '')\n");
    EXPECT_EQ(out.find("error!"), std::string::npos) << out;
    EXPECT_EQ(g_Group->pending_commands(), 0u);
    EXPECT_EQ(eval("pyworld.get_attr(o[1], 'get_pos', '')"), "(1, 2)");
    g_ExitRequest = false;
    // An unknown type: None and the line with the type name.
    out = console_of("r = pyworld.create_stuff('nosuchtype', 'ID=7', None)");
    EXPECT_EQ(eval("r"), "None");
    EXPECT_NE(out.find("pyworld.create_stuff error! nosuchtype"), std::string::npos) << out;
}

// Every method of the two modules: good arguments, wrong types, ids of
// objects that are gone or never were, and values out of range. Nothing
// raises but a wrong argument tuple, and nothing crashes.
TEST_F(WorldMapModules, EveryMethodWithGoodWrongStaleAndOutOfRangeArguments) {
    ASSERT_TRUE(run("pymap.load_map(1001)\n"
                    "live = pyworld.create_stuff('tbox', \"X=10 Y=10 W=5 H=5 N='live'\", Obj('l'))[1]\n"
                    "gone = pyworld.create_stuff('tbox', 'ID=900 X=10 Y=10 W=5 H=5', Obj('g'))[1]\n"
                    "pyworld.release_stuff(gone, 'gone')\n"));
    frame();  // gone is deleted now
    struct method_case {
        const char* method;
        const char* call;
        const char* want;  // repr of the result, or the exception's class
    };
    const method_case cases[] = {
        {"create_stuff", "pyworld.create_stuff('tbox', 'W=1 H=1', None)[1] > 0", "True"},
        {"create_stuff", "pyworld.create_stuff(1, '', None)", "TypeError"},
        {"create_stuff", "pyworld.create_stuff('tbox', '')", "TypeError"},
        {"create_stuff", "pyworld.create_stuff('tbox', 'ID=-5 W=1', None)[1] > 0", "True"},
        {"release_stuff", "pyworld.release_stuff(gone, 'x')", "None"},
        {"release_stuff", "pyworld.release_stuff(2**40, 'x')", "OverflowError"},
        {"release_stuff", "pyworld.release_stuff('1', 'x')", "TypeError"},
        {"create_command", "pyworld.create_command(live, 'hide', 'Hide=0', 0)", "None"},
        {"create_command", "pyworld.create_command(gone, 'hide', '', 0)", "None"},
        {"create_command", "pyworld.create_command(live, 'hide', '')", "TypeError"},
        {"do_command", "pyworld.do_command(live, 'set_z', 'Z=3')", "None"},
        {"do_command", "pyworld.do_command(-1, 'set_z', 'Z=3')", "None"},
        {"do_command", "pyworld.do_command(live, None, '')", "TypeError"},
        {"set_map_obj", "pyworld.set_map_obj(None)", "None"},
        {"set_map_obj", "pyworld.set_map_obj()", "TypeError"},
        {"get_attr", "pyworld.get_attr(live, 'get_z', '')", "3"},
        {"get_attr", "pyworld.get_attr(live, 'get_name', '')", "'live'"},
        {"get_attr", "pyworld.get_attr(live, 'no_such_attr', '')", "'live'"},  // the previous answer
        {"get_attr", "pyworld.get_attr(gone, 'get_pos', '')", "None"},
        {"get_attr", "pyworld.get_attr(live, 'get_pos')", "TypeError"},
        {"get_cover_object", "pyworld.get_cover_object(12, 12, [])", "None"},
        {"get_cover_object", "pyworld.get_cover_object(12, 12, [live, gone, 2**80, -1, None])", "[live]"},
        {"get_cover_object", "pyworld.get_cover_object(12, 12, (live,))", "TypeError"},
        {"get_cover_object", "pyworld.get_cover_object('a', 12, [live])", "TypeError"},
        {"load_map", "pymap.load_map(1001)", "None"},
        {"load_map", "pymap.load_map('1001')", "TypeError"},
        {"load_map", "pymap.load_map(4242)", "None"},
        {"load_mapex", "pymap.load_mapex(1001, 1300, 1000)", "1"},
        {"load_mapex", "pymap.load_mapex(1001, 1300)", "TypeError"},
        {"get_mapsize", "pymap.get_mapsize(1001)", "(1300, 1000)"},
        {"get_mapsize", "pymap.get_mapsize(0)", "(0, 0)"},
        {"get_mapsize", "pymap.get_mapsize([])", "TypeError"},
        {"find_patrol_pos", "pymap.find_patrol_pos(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF) is None", "False"},
        {"find_patrol_pos", "pymap.find_patrol_pos(100, 100, 0x7FFFFFFF) is None", "False"},
        {"find_patrol_pos", "pymap.find_patrol_pos(1, 2)", "TypeError"},
        {"move_to", "pymap.move_to(0xFFFFFFFF, 0x80000000)", "None"},
        {"move_to", "(pymap.move_to(100000, 100000), pymap.get_map_position())[1]", "(660, 520)"},
        {"get_map_position",
         "(__import__('pyapp').switch_game_func(3), pymap.get_map_position(), __import__('pyapp').switch_game_func(1))[1]",
         "(0, 0)"},  // while the war map is shown
        {"move_to", "pymap.move_to(1.5, 2)", "TypeError"},
        {"quest", "pymap.quest(0x7FFFFFFF, 0x80000000)", "None"},
        {"quest", "pymap.quest(640, 480)", "None"},
        {"quest", "pymap.quest()", "TypeError"},
        {"set_obs", "pymap.set_obs(0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0, 0)", "None"},
        {"set_obs", "pymap.set_obs(1, 2, 3, 4)", "TypeError"},
        {"clear_mouse_push", "pymap.clear_mouse_push(1, 'anything')", "None"},
        {"get_map_position", "pymap.get_map_position(1)", "TypeError"},
        {"get_map_size", "pymap.get_map_size()", "(1300, 1000)"},
        {"get_map_size", "pymap.get_map_size(1)", "TypeError"},
        {"get_path", "pymap.get_path(0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 5, 0)[0]", "(2, 2)"},
        {"get_path", "pymap.get_path(10, 10, 30, 10, 0)", "[(2, 2), (3, 2)]"},
        {"get_path", "pymap.get_path(1, 2, 3, 4, 'x')", "TypeError"},
        {"hero_always_center", "pymap.hero_always_center(2**31 - 1)", "None"},
        {"hero_always_center", "pymap.hero_always_center('on')", "TypeError"},
        {"follow_hero", "pymap.follow_hero(0)", "None"},
        {"follow_hero", "pymap.follow_hero(2**31)", "OverflowError"},
        {"follow_npc", "pymap.follow_npc(-1)", "None"},
        {"follow_npc", "pymap.follow_npc(None)", "TypeError"},
        {"set_enable_draw_cell", "pymap.set_enable_draw_cell(1)", "None"},
        {"set_enable_draw_cell", "pymap.set_enable_draw_cell()", "TypeError"},
        {"is_block", "pymap.is_block(-2**31, 2**31 - 1)", "0"},
        {"is_block", "pymap.is_block(2**31 - 1, 2**31 - 1)", "0"},
        {"is_block", "pymap.is_block(1)", "TypeError"},
        {"find_nearest_notblock", "pymap.find_nearest_notblock(2**31 - 1, -2**31)", "None"},
        {"find_nearest_notblock", "pymap.find_nearest_notblock(-12, 5)", "None"},
        {"find_nearest_notblock", "pymap.find_nearest_notblock(0, 0)", "(1, 0)"},
        {"find_nearest_notblock", "pymap.find_nearest_notblock('0', 0)", "TypeError"},
    };
    std::set<std::string> covered;
    for (const method_case& c : cases) {
        covered.insert(c.method);
        std::string want = c.want;
        if (want == "[live]") want = "[" + eval("live") + "]";
        EXPECT_EQ(eval(std::string("t(lambda: ") + c.call + ")"), want) << c.call;
        EXPECT_FALSE(PyErr_Occurred()) << c.call;
    }
    // The table covers every method the modules have.
    for (const char* module : {"pyworld", "pymap"}) {
        ASSERT_TRUE(run(std::string("names = [n for n in dir(") + module + ") if not n.startswith('_')]"));
        const std::string names = eval("' '.join(names)");
        std::istringstream in(names);
        for (std::string n; in >> n;) EXPECT_TRUE(covered.count(n)) << module << "." << n << " not in the table";
    }
    EXPECT_EQ(eval("len([n for n in dir(pyworld) if not n.startswith('_')])"), "7");
    EXPECT_EQ(eval("len([n for n in dir(pymap) if not n.startswith('_')])"), "17");
    // The registry held through all of it; the live object answers still.
    EXPECT_EQ(eval("pyworld.get_attr(live, 'get_pos', '')"), "(10, 10)");
}

// Without a map holder the map methods answer None, 0 or their fixed value.
TEST_F(WorldMapModules, WithoutAMapHolder) {
    delete g_map;
    g_map = nullptr;
    EXPECT_EQ(eval("(pymap.load_map(1001), pymap.load_mapex(1001, 1, 1), pymap.get_map_position(), "
                   "pymap.get_map_size(), pymap.get_path(0, 0, 1, 1, 0), pymap.is_block(0, 0), "
                   "pymap.find_nearest_notblock(0, 0), pymap.find_patrol_pos(0, 0, 1), pymap.move_to(1, 1), "
                   "pymap.quest(1, 1), pymap.set_obs(0, 0, 1, 1, 1), pymap.clear_mouse_push(), "
                   "pymap.follow_npc(3), pymap.follow_hero(1), pymap.hero_always_center(1), "
                   "pymap.set_enable_draw_cell(1), pyworld.set_map_obj(MapObj()))"),
              "(None, 0, None, None, None, 0, None, None, None, None, None, None, None, None, None, None, None)");
    EXPECT_EQ(eval("pymap.get_mapsize(1001)"), "(1300, 1000)") << "reads the file alone";
    g_map = new game::map::gamemap;
}

}  // namespace
TEST_F(WorldMapModules, AMapMadeAfterTheScriptsNamedItsReceiverTakesIt) {
    // The scripts may name the map's receiver before the game makes its map.
    delete g_map;
    g_map = nullptr;
    ASSERT_TRUE(run("class Early:\n    pass\nearly = Early()\npyworld.set_map_obj(early)\n"));
    g_map = new game::map::gamemap;
    g_map->set_screen_size(640, 480);
    EXPECT_EQ(g_map->script_object, nullptr);
    pyworld_attach_map_object();
    ASSERT_NE(g_map->script_object, nullptr);
    EXPECT_EQ(eval("early is not None"), "True");
    PyObject* early = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "early");
    EXPECT_EQ(g_map->script_object, early);
}

}  // namespace vell_test
