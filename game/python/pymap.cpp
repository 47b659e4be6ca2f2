// The module pymap: the scripts load maps, move and steer the view, preload
// blocks, query and change the obstacle grid and ask for paths, all on the
// map holder g_map. Pixel coordinates from the scripts are held to a range
// far beyond any map side, cell coordinates are checked against the grid,
// and a blank map's size must fit an obstacle grid before it is made.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "game/map/gamemap.h"
#include "game/map/mapdata.h"
#include "game/map/pathfind.h"
#include "game/misc/frame_pacing.h"
#include "game/misc/logs.h"
#include "game/python/app_host.h"
#include "game/python/modules.h"

namespace {

using game::map::g_map;

// Source name given to the assert reports of this module.
constexpr const char* k_source = "python\\pymap";
// Pixel coordinates beyond any map (a map side is at most 655360 pixels);
// holding them here keeps the cell arithmetic of the map far from overflow.
constexpr int k_coord_limit = 1 << 24;
// The farthest a patrol search walks (cells).
constexpr int k_patrol_limit = 1 << 16;

// The "I" format takes negative numbers without a range check: -5 arrives as 4294967291 and the
// cast turns it back into -5. Larger values are held, so 20000000 becomes 16777216.
int coord(unsigned int v) { return std::clamp(static_cast<int>(v), -k_coord_limit, k_coord_limit); }

// A memory scope open for the whole method, closed on every way out.
struct scope {
    // Must be bound to a named local, as the methods do; a nameless temporary would close the
    // scope at once.
    explicit scope(const char* name) : s(log_memory_begin(name, false)) {}
    ~scope() { log_memory_end(s); }
    memory_scope s;
};


// Only reports an id below 1000; the callers go on and try to load it.
void report_map_id(unsigned int map_id, int line) {
    if (map_id >= 1000) return;
    const std::string text = std::to_string(map_id);
    assert_report(text.c_str(), "0", k_source, line, "map_id >= 1000");
}

PyObject* load_map(PyObject*, PyObject* args) {
    const scope sc("game::pymap::load_map");
    unsigned int map_id = 0;
    if (!PyArg_ParseTuple(args, "I", &map_id)) return nullptr;
    report_map_id(map_id, 18);
    if (g_map == nullptr) Py_RETURN_NONE;
    g_map->load(static_cast<int>(map_id));
    hold_render_fps();
    Py_RETURN_NONE;
}

// A blank map of this size must fit an obstacle grid.
bool blank_size_ok(unsigned int w, unsigned int h) {
    // The comparison is unsigned, so a negative size from a script wraps to a huge one and is
    // refused. Bounding each side first also keeps the product below small.
    if (w > unsigned(game::map::kMaxMapSide) || h > unsigned(game::map::kMaxMapSide)) return false;
    // Sides are rounded up to whole cells of 20 pixels, then the border is added at both ends:
    // 1000 pixels give 50 cells and 1001 give 51, each plus twice kBorder. The 64-bit arithmetic
    // keeps the product from overflowing an int.
    const std::int64_t cells = ((std::int64_t(w) + 19) / 20 + 2 * game::map::kBorder) *
                               ((std::int64_t(h) + 19) / 20 + 2 * game::map::kBorder);
    return cells <= game::map::kMaxBlkCells;
}

// Returns 1 only when the map itself loaded. If that fails, a blank map of the given size is made
// and the result stays 0, as it does when the size is refused and only reported.
PyObject* load_mapex(PyObject*, PyObject* args) {
    const scope sc("game::pymap::load_mapex");
    unsigned int map_id = 0, w = 0, h = 0;
    if (!PyArg_ParseTuple(args, "III", &map_id, &w, &h)) return nullptr;
    report_map_id(map_id, 50);
    if (g_map == nullptr) return PyLong_FromLong(0);
    int result = 0;
    if (g_map->load(static_cast<int>(map_id))) {
        result = 1;
    } else if (blank_size_ok(w, h)) {
        g_map->load_mapex(static_cast<int>(map_id), static_cast<int>(w), static_cast<int>(h));
    } else {
        assert_report_2num(static_cast<int>(w), static_cast<int>(h), k_source, 60, "map size");
    }
    hold_render_fps();
    // The size given by the script is compared with the active map's; a mismatch is printed and
    // changes neither the map nor the result.
    if (const game::map::mapdata_normal* d = g_map->active()) {
        if (d->get_width() != static_cast<int>(w) || d->get_height() != static_cast<int>(h))
            std::printf("\n\nERROR! map size not match real %d %d scene.xls %d %d\n\n", d->get_width(),
                        d->get_height(), static_cast<int>(w), static_cast<int>(h));
    }
    return PyLong_FromLong(result);
}

// Looks a size up by map id and needs no map holder, unlike get_map_size, which describes the
// active map. An id whose lookup fails gives (0, 0).
PyObject* get_mapsize(PyObject*, PyObject* args) {
    const scope sc("game::pymap::py_get_mapsize");
    unsigned int map_id = 0;
    if (!PyArg_ParseTuple(args, "I", &map_id)) return nullptr;
    int w = 0, h = 0;
    if (!game::map::get_map_size(static_cast<int>(map_id), &w, &h)) w = h = 0;
    return Py_BuildValue("(ii)", w, h);
}

PyObject* find_patrol_pos(PyObject*, PyObject* args) {
    unsigned int x = 0, y = 0, range = 0;
    if (!PyArg_ParseTuple(args, "III", &x, &y, &range)) return nullptr;
    // The search needs an obstacle grid, so a holder without one gives None, just like no holder.
    if (g_map == nullptr || !g_map->obstacles().grid_set()) Py_RETURN_NONE;
    // All negative ranges collapse to -1, while a range of 100000 is cut to 65536.
    const int r = std::clamp(static_cast<int>(range), -1, k_patrol_limit);
    const game::map::map_point p = g_map->find_patrol_pos(coord(x), coord(y), r);
    return Py_BuildValue("(ii)", p.x, p.y);
}

PyObject* move_to(PyObject*, PyObject* args) {
    unsigned int x = 0, y = 0;
    if (!PyArg_ParseTuple(args, "II", &x, &y)) return nullptr;
    if (g_map) g_map->move_to({coord(x), coord(y)});
    Py_RETURN_NONE;
}

PyObject* quest(PyObject*, PyObject* args) {
    unsigned int x = 0, y = 0;
    if (!PyArg_ParseTuple(args, "II", &x, &y)) return nullptr;
    if (g_map) g_map->update_blocks(coord(x), coord(y));
    Py_RETURN_NONE;
}

PyObject* set_obs(PyObject*, PyObject* args) {
    unsigned int x0 = 0, y0 = 0, x1 = 0, y1 = 0, value = 0;
    if (!PyArg_ParseTuple(args, "IIIII", &x0, &y0, &x1, &y1, &value)) return nullptr;
    if (g_map == nullptr) Py_RETURN_NONE;
    // Cells: the pixel limit is more than enough.
    g_map->obstacles().set_obs(coord(x0), coord(y0), coord(x1), coord(y1), static_cast<int>(value));
    Py_RETURN_NONE;
}

PyObject* clear_mouse_push(PyObject*, PyObject*) {
    if (g_map) {
        g_map->hold_counter = 1;
        g_map->press_counter = 0;
    }
    Py_RETURN_NONE;
}

// None means there is no map holder, while (0, 0) can also be a real view position.
PyObject* get_map_position(PyObject*, PyObject*) {
    if (g_map == nullptr) Py_RETURN_NONE;
    if (script_game_mode() == 3) return Py_BuildValue("(ii)", 0, 0);  // the war map is shown
    return Py_BuildValue("(ii)", g_map->view.x, g_map->view.y);
}

PyObject* get_map_size(PyObject*, PyObject*) {
    if (g_map == nullptr || g_map->active() == nullptr) Py_RETURN_NONE;
    return Py_BuildValue("(ii)", g_map->active()->get_width(), g_map->active()->get_height());
}

// Takes pixel positions and returns a list of (column, row) cells. The list is empty when the
// search returns no path.
PyObject* get_path(PyObject*, PyObject* args) {
    unsigned int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int flag = 0;
    if (!PyArg_ParseTuple(args, "IIIIi", &x0, &y0, &x1, &y1, &flag)) return nullptr;
    if (g_map == nullptr) Py_RETURN_NONE;
    // Negative pixels would wrap into the cell remainders; the grid's
    // border is where they belong.
    const auto px = [](unsigned int v) { return std::max(coord(v), 0); };
    const game::map::path_cell* p = g_map->get_path(px(x0), px(y0), px(x1), px(y1));
    PyObject* out = PyList_New(0);
    if (out == nullptr) return nullptr;
    const game::map::path_finding& grid = g_map->obstacles();
    // The path is an array ended by a (0, 0) cell. This bound, one more than the number of grid
    // cells, stops the walk even if no end mark turns up.
    const std::int64_t bound = std::int64_t(grid.width()) * grid.height() + 1;
    for (std::int64_t n = 0; p && (p->column != 0 || p->row != 0) && n < bound; ++p, ++n) {
        PyObject* cell = Py_BuildValue("(ii)", p->column, p->row);
        // The list takes its own reference to each cell, so ours is dropped on success as well as
        // on failure. The cell may be null here, hence Py_XDECREF.
        if (cell == nullptr || PyList_Append(out, cell) != 0) {
            Py_XDECREF(cell);
            Py_DECREF(out);
            return nullptr;
        }
        Py_DECREF(cell);
    }
    return out;
}

// Shared by the three switches below. The argument is parsed before the field is tested, so a
// wrong type raises an error even without a map, while a valid flag is then ignored.
PyObject* set_flag(PyObject* args, bool* field) {
    int flag = 0;
    if (!PyArg_ParseTuple(args, "i", &flag)) return nullptr;
    if (field) *field = flag != 0;
    Py_RETURN_NONE;
}

PyObject* hero_always_center(PyObject*, PyObject* args) {
    // The member's address is taken only when the holder exists; null tells set_flag there is
    // nothing to set.
    return set_flag(args, g_map ? &g_map->always_centre : nullptr);
}
PyObject* follow_hero(PyObject*, PyObject* args) { return set_flag(args, g_map ? &g_map->follow : nullptr); }
PyObject* set_enable_draw_cell(PyObject*, PyObject* args) {
    return set_flag(args, g_map ? &g_map->draw_cells_on : nullptr);
}

PyObject* follow_npc(PyObject*, PyObject* args) {
    int id = 0;
    if (!PyArg_ParseTuple(args, "i", &id)) return nullptr;
    // Only the id is stored: it is not checked against any npc, and the follow flag stays as it
    // was.
    if (g_map) g_map->follow_id = id;
    Py_RETURN_NONE;
}

// Grid cell of a map cell from the script, or false when it lies so far
// outside that it cannot be near the grid.
bool grid_cell(int column, int row, int* c, int* r) {
    // The grid has a border around the map, so map cell 0 is grid cell kBorder. Adding in 64 bits
    // keeps a column near the int limit from overflowing.
    const std::int64_t gc = std::int64_t(column) + game::map::kBorder;
    const std::int64_t gr = std::int64_t(row) + game::map::kBorder;
    // Passing this test does not mean the cell is inside the grid; is_block still checks the
    // bounds itself. On false, c and r are left untouched.
    if (gc < -k_coord_limit || gc > k_coord_limit || gr < -k_coord_limit || gr > k_coord_limit) return false;
    *c = static_cast<int>(gc);
    *r = static_cast<int>(gr);
    return true;
}

PyObject* is_block(PyObject*, PyObject* args) {
    int column = 0, row = 0;
    if (!PyArg_ParseTuple(args, "ii", &column, &row)) return nullptr;
    int c = 0, r = 0;
    int result = 0;
    if (g_map && grid_cell(column, row, &c, &r)) {
        const game::map::path_finding& grid = g_map->obstacles();
        // The order matters: the grid must exist and the cell lie inside it before cell() reads
        // it. Anything outside gives 0, so 0 does not prove that a cell can be walked on.
        result = grid.grid_set() && c >= 0 && r >= 0 && c < grid.width() && r < grid.height() &&
                         grid.cell(c, r) == game::map::kCellBlocked
                     ? 1
                     : 0;
    }
    return PyLong_FromLong(result);
}

PyObject* find_nearest_notblock(PyObject*, PyObject* args) {
    int column = 0, row = 0;
    if (!PyArg_ParseTuple(args, "ii", &column, &row)) return nullptr;
    int c = 0, r = 0;
    if (g_map == nullptr || !grid_cell(column, row, &c, &r)) Py_RETURN_NONE;
    // c and r go in as the starting cell and come back as the one found, with 10 as the search
    // limit.
    if (!g_map->obstacles().find_nearest_notblock(&c, &r, 10)) Py_RETURN_NONE;
    // Back from grid cells to map cells, undoing the shift made by grid_cell.
    return Py_BuildValue("(ii)", c - game::map::kBorder, r - game::map::kBorder);
}

// get_mapsize takes a map id, while get_map_size takes no arguments and raises an error if given
// one. The null entry ends the table and must stay last.
PyMethodDef k_methods[] = {
    {"load_map", load_map, METH_VARARGS, ""},
    {"load_mapex", load_mapex, METH_VARARGS, ""},
    {"get_mapsize", get_mapsize, METH_VARARGS, ""},
    {"find_patrol_pos", find_patrol_pos, METH_VARARGS, ""},
    {"move_to", move_to, METH_VARARGS, ""},
    {"quest", quest, METH_VARARGS, ""},
    {"set_obs", set_obs, METH_VARARGS, ""},
    {"clear_mouse_push", clear_mouse_push, METH_VARARGS, ""},
    {"get_map_position", get_map_position, METH_NOARGS, ""},
    {"get_map_size", get_map_size, METH_NOARGS, ""},
    {"get_path", get_path, METH_VARARGS, ""},
    {"hero_always_center", hero_always_center, METH_VARARGS, ""},
    {"follow_hero", follow_hero, METH_VARARGS, ""},
    {"follow_npc", follow_npc, METH_VARARGS, ""},
    {"set_enable_draw_cell", set_enable_draw_cell, METH_VARARGS, ""},
    {"is_block", is_block, METH_VARARGS, ""},
    {"find_nearest_notblock", find_nearest_notblock, METH_VARARGS, ""},
    {nullptr, nullptr, 0, nullptr},
};

// The -1 tells Python that the module keeps its state in globals, so it does not support
// sub-interpreters.
PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pymap", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The map holder may still be null at import, because the methods that use it test it on each
// call.
PyObject* PyInit_pymap() { return PyModule_Create(&k_module); }
