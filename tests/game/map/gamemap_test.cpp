// The map holder: prefetch and fill of the 3 x 3 grid, the view following a
// point across block edges, cache trimming, map changes and file arrival,
// cover tests, the view rules and the mouse events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/gfx/geometry.h"
#include "game/map/gamemap.h"
#include "game/map/warmap.h"
#include "platform/sync.h"
#include "tests/game/map/map_fixture.h"

using namespace game::map;

namespace {

std::vector<std::pair<int, int>> as_cells(const std::vector<int>& idx, int cols) {
    std::vector<std::pair<int, int>> out;
    for (int i : idx) out.push_back({i % cols, i / cols});
    return out;
}

using cells = std::vector<std::pair<int, int>>;

// The prefetch requests of one update_blocks from `from` to `to` on a
// 10 x 10-block map whose file has not arrived (blank blocks, no decoding).
cells prefetch(gamemap& m, map_point from, map_point to) {
    m.update_blocks(from.x, from.y);
    m.cache().stop_loader();  // keep the requests queued and visible
    m.cache().clear();
    m.cache().requested.clear();
    m.last_origin = from;
    m.update_blocks(to.x, to.y);
    cells out = as_cells(m.cache().requested, 10);
    m.cache().start_loader();
    return out;
}

int64_t g_now = 1000000;
int64_t fake_now() { return g_now; }

}  // namespace

TEST(MapView, PrefetchTable) {
    gamemap m;
    ASSERT_TRUE(m.load_mapex(500, 6400, 4800));
    const int x = 5 * 640 + 100, y = 2 * 480 + 200;  // sub-area 3 of block (5, 2)
    EXPECT_EQ(prefetch(m, {x + 9, y}, {x, y}), (cells{{4, 2}, {4, 3}, {4, 4}, {4, 5}, {5, 5}}));
    EXPECT_EQ(prefetch(m, {x + 9, y + 5}, {x, y}), (cells{{4, 2}, {4, 3}, {4, 4}, {4, 1}, {5, 1}}));
    EXPECT_EQ(prefetch(m, {x - 9, y}, {x, y}), cells{});  // moving right in area 3
    // Sub-area 1 (top middle) of block (5, 2) moving up and right, up and left.
    const int tx = 5 * 640 + 300, ty = 2 * 480 + 50;
    EXPECT_EQ(prefetch(m, {tx - 3, ty + 3}, {tx, ty}), (cells{{5, 1}, {6, 1}, {7, 1}, {8, 1}, {8, 2}}));
    EXPECT_EQ(prefetch(m, {tx + 3, ty + 3}, {tx, ty}), (cells{{5, 1}, {6, 1}, {7, 1}, {4, 1}, {4, 2}}));
    // Sub-area 0 asks for the row above in every call unless moving left.
    EXPECT_EQ(prefetch(m, {5 * 640 + 5, 2 * 480 + 5}, {5 * 640 + 5, 2 * 480 + 5 + 0}).size(), 0u);
    m.cache().requested.clear();
    m.last_origin = {5 * 640 + 10, 2 * 480 + 9};
    m.update_blocks(5 * 640 + 10, 2 * 480 + 10);  // moving down only, area 0
    EXPECT_EQ(as_cells(m.cache().requested, 10), (cells{{6, 1}, {7, 1}}));
    // Sub-area 8 at the map's bottom-right corner: blocks outside are skipped.
    EXPECT_EQ(prefetch(m, {9 * 640 + 500, 9 * 480 + 400}, {9 * 640 + 501, 9 * 480 + 401}), cells{});
    // The same origin twice: no second prefetch.
    m.cache().requested.clear();
    m.update_blocks(x, y);
    m.update_blocks(x, y);
    EXPECT_LE(m.cache().requested.size(), 5u);
    const size_t once = m.cache().requested.size();
    m.update_blocks(x, y);
    EXPECT_EQ(m.cache().requested.size(), once);
}

TEST(MapView, GridAroundTheOrigin) {
    gamemap m;
    ASSERT_TRUE(m.load_mapex(501, 1000, 500));
    m.view = {-1, -1};
    m.update_blocks(-1, -1);  // in block (-1, -1): first row and column outside
    for (int s : {0, 1, 2, 3, 6}) EXPECT_EQ(m.grid_block(s), nullptr) << s;
    ASSERT_NE(m.grid_block(4), nullptr);
    EXPECT_EQ(m.grid_block(4)->block_index, 0);
    EXPECT_EQ(m.grid_block(5)->block_index, 1);
    EXPECT_EQ(m.grid_block(7)->block_index, 2);
    EXPECT_EQ(m.grid_block(8)->block_index, 3);
    EXPECT_EQ(m.grid_pos(4).x, 0);
    EXPECT_EQ(m.grid_pos(8).y, 480);
    EXPECT_EQ(m.grid_pos(0).x, -640);
    // A pending map gives blank blocks.
    EXPECT_EQ(m.grid_block(4)->Row(0)[0], 0);
    m.set_screen_size(1024, 768);
    EXPECT_EQ(m.clamp_view({10, 10}), (map_point{-24, -268}));
    ASSERT_TRUE(m.load_mapex(502, 800, 600));
    EXPECT_EQ(m.clamp_view({10, 10}), (map_point{-224, -168}));
    EXPECT_EQ(m.clamp_view({-50, 5000}), (map_point{-224, -168}));
}

// The view follows a point across block edges: each new column of blocks
// is asked of the loader before the view reaches it, the grid always holds
// the blocks under the view, and its pixels are the file's.
TEST(MapView, FollowingAcrossBlockEdges) {
    map_fixture::opener_reset reset;
    maptool::map_source_data src;
    src.width = 2600;  // 5 x 3 blocks, neither side a multiple of the block
    src.height = 1300;
    src.masks.push_back({1200, 400, 150, 150, map_fixture::striped(150, 150), {}});
    maptool::fill_blocks(src, [](int, int) { return 0; });
    map_fixture::serve_map(maptool::write_map(src));
    gamemap m;
    m.set_screen_size(640, 480);
    ASSERT_TRUE(m.load(900));
    int first = 0, later = 0, changes = 0;
    bool filled = false;
    int last_bx = -1;
    size_t seen = 0;
    for (int x = 0; x <= 1960; x += 7) {
        m.move_to({x, 300});
        m.update_view();
        (filled ? later : first) += m.sync_decodes();
        filled = true;
        const int bx = m.view.x / 640, by = m.view.y / 480;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const mapblock* b = m.grid_block(3 * r + c);
                const bool inside = bx + c < 5 && by + r < 3;
                ASSERT_EQ(b != nullptr, inside);
                if (b) {
                    ASSERT_EQ(b->block_index, (by + r) * 5 + bx + c);
                    ASSERT_EQ(m.grid_pos(3 * r + c).x, (bx + c) * 640);
                }
            }
        if (bx != last_bx) {
            ++changes;
            last_bx = bx;
        }
        // Give the loader the time a few frames would.
        const auto& req = m.cache().requested;
        for (; seen < req.size(); ++seen)
            for (int t = 0; t < 5000 && !m.cache().holds(900, req[seen]); ++t) platform::sleep_ms(1);
    }
    EXPECT_EQ(changes, 4);
    // The first fill decodes the nine blocks itself; every later column was
    // asked of the loader before the view reached it.
    EXPECT_EQ(first, 9);
    EXPECT_EQ(later, 0);
    const auto& req = m.cache().requested;
    for (int col : {3, 4}) EXPECT_NE(std::find(req.begin(), req.end(), col), req.end()) << col;
    // Pixels of a grid block equal a decode of the file.
    mapdata_normal d;
    int err = 0;
    ASSERT_TRUE(d.open(900, &err));
    mapblock fresh;
    ASSERT_EQ(load_block(&fresh, &d, 8, true), 0);
    const mapblock* b8 = m.grid_block(3);  // view in block (3, 0)
    ASSERT_NE(b8, nullptr);
    ASSERT_EQ(b8->block_index, 8);
    for (int y = 0; y < 480; y += 37) EXPECT_EQ(std::memcmp(b8->Row(y), fresh.Row(y), 1280), 0);
    // Cover tests are rectangle tests over the masks of the grid blocks: the
    // mask at (1200..1349, 400..549) crosses the edge of columns 1 and 2.
    m.move_to({700, 100});
    m.update_view();
    EXPECT_TRUE(m.is_covered(1210, 410));
    EXPECT_TRUE(m.is_covered(1300, 500));
    EXPECT_FALSE(m.is_covered(1190, 410));
    EXPECT_FALSE(m.is_covered(1300, 560));
}

TEST(MapCache, TrimRule) {
    mapcache::set_clock(fake_now);
    mapcache c;
    for (int i = 0; i < 16; ++i) {
        auto b = std::make_unique<mapblock>();
        b->map_id = 1;
        b->block_index = i;
        c.insert(std::move(b));
    }
    g_now += 3600;
    c.trim();
    EXPECT_EQ(c.size(), 16u);  // 16 blocks: nothing goes, however old
    auto b = std::make_unique<mapblock>();
    b->map_id = 1;
    b->block_index = 16;
    c.insert(std::move(b));
    g_now += 30;
    ASSERT_NE(c.find(1, 3), nullptr);  // stamped now
    g_now -= 30;
    c.find(1, 16);                      // stamped 30 s before the trim
    g_now += 30;
    c.find(1, 4);
    g_now -= 31;
    c.find(1, 5);  // 31 s before
    g_now += 31;
    c.trim();
    EXPECT_NE(c.find(1, 3), nullptr);
    EXPECT_NE(c.find(1, 16), nullptr);  // exactly 30 s: stays
    EXPECT_NE(c.find(1, 4), nullptr);
    EXPECT_EQ(c.find(1, 5), nullptr);
    EXPECT_EQ(c.find(1, 0), nullptr);
    EXPECT_EQ(c.size(), 3u);
    mapcache::set_clock(nullptr);
}

// A cached block that is requested again counts as used: the trim keeps it.
TEST(MapCache, ARequestStampsTheCachedBlock) {
    map_fixture::opener_reset reset;
    map_fixture::serve_map(maptool::write_map(map_fixture::small_map()));
    mapdata_normal d;
    int err = 0;
    ASSERT_TRUE(d.open(1001, &err));
    mapcache::set_clock(fake_now);
    mapcache c;
    for (int i = 0; i < 17; ++i) {
        auto b = std::make_unique<mapblock>();
        b->map_id = 1001;
        b->block_index = i;
        c.insert(std::move(b));
    }
    g_now += 40;
    c.request(3, &d);
    EXPECT_TRUE(c.requested.empty()) << "cached: nothing queued";
    c.trim();
    EXPECT_EQ(c.size(), 1u);
    EXPECT_NE(c.find(1001, 3), nullptr);
    mapcache::set_clock(nullptr);
}

TEST(MapCache, LoaderHandlesRequestsAndStops) {
    map_fixture::opener_reset reset;
    map_fixture::serve_map(maptool::write_map(map_fixture::small_map()));
    mapdata_normal d;
    int err = 0;
    ASSERT_TRUE(d.open(1001, &err));
    mapcache c;
    c.start_loader();
    c.start_loader();  // reported; the running loader stays
    EXPECT_TRUE(mapcache::loader_running());
    for (int i = 0; i < 4; ++i) c.request(i, &d);
    for (int t = 0; t < 2000 && c.size() < 4; ++t) platform::sleep_ms(1);
    ASSERT_EQ(c.size(), 4u);
    mapblock* b2 = c.find(1001, 2);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(b2->cells[5], (2 << 4) | 1);  // (5 + 2) % 7 == 0
    c.requested.clear();
    c.request(2, &d);  // cached: nothing queued
    EXPECT_TRUE(c.requested.empty());
    // Step mode holds the loader back until the fill ends.
    c.drop_map(1001);
    c.begin_fill();
    c.request(0, &d);
    platform::sleep_ms(150);
    EXPECT_EQ(c.size(), 0u);
    c.end_fill();
    for (int t = 0; t < 2000 && c.size() < 1; ++t) platform::sleep_ms(1);
    EXPECT_EQ(c.size(), 1u);
    // A go left from that fill does not open the next one.
    c.begin_fill();
    c.request(1, &d);
    platform::sleep_ms(150);
    EXPECT_EQ(c.size(), 1u);
    c.end_fill();
    c.clear();
    EXPECT_FALSE(mapcache::loader_running());
    EXPECT_EQ(c.size(), 0u);
}

// A map whose file arrives late: blank blocks first; the arrival drops them
// and nothing stale survives, while the loader keeps working.
TEST(MapHolder, FileArrivesLate) {
    map_fixture::opener_reset reset;
    set_file_opener([](const std::string&, bool) { return std::unique_ptr<map_source>(); });
    gamemap m;
    m.set_screen_size(640, 480);
    EXPECT_FALSE(m.load(1001));
    ASSERT_TRUE(m.load_mapex(1001, 1000, 500));
    EXPECT_EQ(m.active()->pending.load(), -1);
    for (int x = 0; x < 400; x += 10) {
        m.move_to({x, x / 2});
        m.update_view();
    }
    ASSERT_NE(m.grid_block(0), nullptr);
    EXPECT_EQ(m.grid_block(0)->Row(100)[100], 0);  // blank
    map_fixture::serve_map(maptool::write_map(map_fixture::small_map()));
    m.on_map_file_ready(1001);
    EXPECT_EQ(m.active()->pending.load(), 0);
    EXPECT_EQ(m.grid_block(0), nullptr);  // the grid no longer points at dropped blocks
    m.update_view();
    ASSERT_NE(m.grid_block(0), nullptr);
    EXPECT_NE(m.grid_block(0)->Row(100)[100], 0);
    for (int i = 0; i < 4; ++i) {
        mapblock* b = m.cache().find(1001, i);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->cells[size_t((7 - i) % 7)] & 1, 1) << i;  // decoded, not blank
    }
}

// Threads: the loader decodes while the main thread moves the view, fills,
// trims, drops and changes maps.
TEST(MapHolder, LoaderBesideTheMainThread) {
    map_fixture::opener_reset reset;
    maptool::map_source_data src;
    src.width = 2000;
    src.height = 1500;
    maptool::fill_blocks(src, [](int b, int k) { return (k == b) ? 1 : 0; });
    const auto big = maptool::write_map(src);
    const auto small = maptool::write_map(map_fixture::small_map());
    set_file_opener([&](const std::string& path, bool) {
        if (path == "scene/0001.map") return memory_source(big);
        if (path == "scene/0002.map") return memory_source(small);
        return std::unique_ptr<map_source>();
    });
    gamemap m;
    m.set_screen_size(640, 480);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(m.load(1 + round % 2));
        for (int s = 0; s < 60; ++s) {
            m.move_to({(s * 23) % 1500, (s * 17) % 1100});
            m.update_view();
            if (s % 20 == 7) m.on_map_file_ready(m.active()->map_id());
            for (int slot = 0; slot < 9; ++slot)
                if (const mapblock* b = m.grid_block(slot)) {
                    ASSERT_EQ(b->map_id, m.active()->map_id());
                }
        }
    }
    ASSERT_TRUE(m.load(1));  // back to the previous map: no file read needed
}

TEST(MapHolder, SelectCurrentAndPrevious) {
    map_fixture::opener_reset reset;
    map_fixture::serve_map(maptool::write_map(map_fixture::small_map()));
    gamemap m;
    ASSERT_TRUE(m.load(10));
    m.update_blocks(0, 0);
    const size_t cached = m.cache().size();
    ASSERT_GT(cached, 0u);
    ASSERT_TRUE(m.load(10));  // the current map: cache kept
    EXPECT_EQ(m.cache().size(), cached);
    ASSERT_TRUE(m.load(11));
    mapdata_normal* eleven = m.current();
    set_file_opener([](const std::string&, bool) { return std::unique_ptr<map_source>(); });
    ASSERT_TRUE(m.load(10));  // the previous map: swapped back, nothing read
    EXPECT_EQ(m.previous(), eleven);
    EXPECT_EQ(m.current()->map_id(), 10);
    EXPECT_EQ(m.cache().size(), 0u);
}

TEST(MapHolder, FollowRules) {
    struct world : map_world {
        int x = 0, y = 0;
        bool live = true;
        int hero_id() const override { return 7; }
        bool object_pos(int id, int* ox, int* oy) const override {
            if (!live || (id != 7 && id != 9)) return false;
            *ox = x;
            *oy = y;
            return true;
        }
    } w;
    gamemap m;
    ASSERT_TRUE(m.load_mapex(3, 20000, 20000));
    m.set_screen_size(1000, 800);
    w.x = 5500;
    w.y = 5400;
    m.move_to({5000, 5000});
    m.active_move_to(2, &w, 30);  // target equals the view: settled
    EXPECT_EQ(m.settled, (map_point{5000, 5000}));
    w.x += 49;
    m.active_move_to(2, &w, 30);
    EXPECT_EQ(m.view, (map_point{5000, 5000}));
    w.x += 1;
    m.active_move_to(2, &w, 30);
    EXPECT_EQ(m.view, (map_point{5002, 5000}));  // 50 / 30 rounded away from 0
    w.x += 250;                                   // a 300-pixel gap closes by 10
    m.view = {5000, 5000};
    m.active_move_to(2, &w, 30);
    EXPECT_EQ(m.view, (map_point{5010, 5000}));
    m.active_move_to(3, &w, 30);  // war map state: no movement
    EXPECT_EQ(m.view, (map_point{5010, 5000}));
    m.follow_id = 12;  // gone: back to the hero
    m.active_move_to(2, &w, 30);
    EXPECT_EQ(m.follow_id, -1);
    m.always_centre = true;
    m.active_move_to(2, &w, 30);
    EXPECT_EQ(m.view, (map_point{w.x - 500, w.y - 400}));
}

TEST(MapHolder, MouseEvents) {
    static std::vector<std::string> calls;
    gamemap::set_script_call([](void*, const char* method) { calls.push_back(method); });
    gamemap m;
    int obj = 0;
    m.script_object = &obj;
    std::vector<std::string> seen;
    auto frame = [&](bool over, int left, int right = 0) {
        m.mouse_message(over, {left, right});
        seen.push_back(m.pending_event);
        m.py_message();
    };
    frame(true, 2);  // enter and press in one frame: the press wins
    for (int i = 0; i < 6; ++i) frame(true, 1);
    frame(true, 3);
    for (int i = 0; i < 7; ++i) frame(true, 0);
    frame(true, 0, 3);
    frame(true, 0);
    frame(false, 0);
    frame(false, 0);
    frame(true, 0);
    // After the release the hold counter starts at press counter - 1 (6):
    // "on_left_hold" at once and every third frame after.
    const std::vector<std::string> want = {"on_left_click", "", "on_left_hold", "", "", "on_left_hold", "",
                                           "on_left_up", "on_left_hold", "", "", "on_left_hold", "", "",
                                           "on_left_hold", "on_right_click", "", "on_mouse_leave", "",
                                           "on_mouse_enter"};
    EXPECT_EQ(seen, want);
    std::vector<std::string> delivered;
    for (const auto& s : want)
        if (!s.empty()) delivered.push_back(s);
    EXPECT_EQ(calls, delivered);
    m.script_object = nullptr;  // no script object: dropped
    frame(false, 0);
    EXPECT_TRUE(m.pending_event.empty());
    gamemap::set_script_call(nullptr);
}

TEST(WarMap, MissingPictureAndEvent) {
    static std::vector<int> downloads;
    static std::vector<std::string> calls;
    warmap::set_download_hook([](int id) { downloads.push_back(id); });
    warmap::set_module_call([](const char* mod, const char* fn) { calls.push_back(std::string(mod) + "." + fn); });
    warmap w(1024, 768);
    w.create(nullptr, 0, 5);
    EXPECT_EQ(w.id(), 5);
    EXPECT_EQ(w.picture(), nullptr);
    EXPECT_EQ(downloads, std::vector<int>{5});
    w.pending_event = "on_left_upwar";
    w.py_message();
    EXPECT_EQ(calls, std::vector<std::string>{"gamemap.on_left_upwar"});
    EXPECT_TRUE(w.pending_event.empty());
    // Id 0 composes the world map's blocks (no frame image here).
    gamemap m;
    ASSERT_TRUE(m.load_mapex(4, 2000, 2000));
    m.update_blocks(0, 0);
    w.create(&m, 0, 0);
    EXPECT_EQ(w.canvas()->name_tag, std::string(gfx::kDynamicTag));
    warmap::set_download_hook(nullptr);
    warmap::set_module_call(nullptr);
}

// What the map queues: its visible blocks, the cell overlay, and the cover
// masks under a figure whose anchor stands on a covering pixel.
TEST(MapHolder, DrawQueue) {
    map_fixture::opener_reset reset;
    map_fixture::serve_map(maptool::write_map(map_fixture::small_map()));
    gamemap m;
    m.set_screen_size(640, 480);
    ASSERT_TRUE(m.load(1001));
    m.view = {300, 10};
    m.update_blocks(300, 10);
    gfx::WCanvas canvas(640, 480);
    auto count = [&](int type, int style) {
        return std::count_if(canvas.commands().begin(), canvas.commands().end(),
                             [&](const gfx::DrawCommand& c) { return c.type_code == type && c.style == style; });
    };
    canvas.BeginRender();
    m.draw(&canvas);
    EXPECT_EQ(count(gfx::kTypeBitmap, 0), 4);  // blocks 0..3 reach into the view
    canvas.DropFrame();
    canvas.BeginRender();
    m.draw_cells_on = true;
    m.draw_cells(&canvas);
    // Marked cells: (k + b) % 7 == 0; count those inside the view.
    int want = 0;
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 768; ++k) {
            const int x = (b % 2) * 640 + (k % 32) * 20 + 1 - 300, y = (b / 2) * 480 + (k / 32) * 20 + 1 - 10;
            if ((k + b) % 7 == 0 && x < 640 && y < 480 && x + 18 > 0 && y + 18 > 0) ++want;
        }
    EXPECT_EQ(int(canvas.commands().size()), want);
    canvas.DropFrame();
    // A figure 20 x 40 with its anchor at (610, 400): mask 0's first row
    // there occludes; the mask is clipped to the figure and queued in style 1.
    gfx::WBox figure(20, 40, 0xffff);
    canvas.BeginRender();
    m.draw_cover_masks(&canvas, &figure, 610, 400);
    EXPECT_EQ(count(gfx::kTypeMask, 1), 1);
    const sprite::MaskData* md = m.grid_block(0)->masks[0].mask->mask();
    EXPECT_EQ(md->draw_w, 20);
    EXPECT_EQ(md->draw_h, 40);
    canvas.DropFrame();
    m.clear_mask_marks();
    EXPECT_EQ(md->draw_w, 101);
    EXPECT_EQ(md->draw_h, 97);
    canvas.BeginRender();
    m.draw_cover_masks(&canvas, &figure, 610, 401);  // odd row: in front of the figure
    EXPECT_EQ(count(gfx::kTypeMask, 1), 0);
    canvas.DropFrame();
}
