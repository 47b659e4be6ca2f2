// Scriptable world objects without scripts: the command table, creation
// arguments, the draw order of every depth, the hit test of overlapping
// objects, the guarded hit test and draw, and the self link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/gfx/gxcanvas.h"
#include "game/world/draw_order.h"
#include "platform/crash.h"
#include "tests/game/world/world_fixture.h"
#include "tests/support/faults.h"

namespace vell_test {
namespace {

using namespace game::world;

// Adds nothing to WorldTest; it gives these tests a suite name of their own and a base for
// Overlap.
class Objects : public WorldTest {};

TEST_F(Objects, CommandTableByNameAndSecondId) {
    probe* o = make(1, "X=1 Y=2 Hide=0 Disable=0");
    // Each pair of values differs from the others, so a getter that reads the wrong fields shows
    // up in the result text.
    o->w = 30, o->h = 40, o->key_x = 5, o->key_y = 6, o->offset_x = 7, o->offset_y = 8;
    struct row {
        const char* name;     // the command name, or null to send the id alone
        std::uint32_t id;     // the fixed id (the name's hash when there is a name)
        const char* args;
        const char* result;   // the result's text afterwards
    };
    // The rows run in order on one object, and each expected text depends on the rows before it.
    // Setters leave the last answer standing: set_pos moves the object to (10,-20), yet the text
    // stays "(1,2)" until the next getter. Hide=5 reads back as 1. A row moved or inserted changes
    // what later rows should expect.
    const row rows[] = {
        {nullptr, 0, "", ""},  // before any answer: none
        {"get_pos", cmd::get_pos, "", "(1,2)"},
        {"set_pos", cmd::set_pos, "X=10 Y=-20", "(1,2)"},  // sets no result
        {nullptr, cmd::get_pos_2, "", "(10,-20)"},
        {nullptr, cmd::set_pos_2, "X=3 Y=4", "(10,-20)"},
        {"get_pos", cmd::get_pos, "", "(3,4)"},
        {"hide", cmd::hide, "Hide=5", "(3,4)"},
        {"is_hide", cmd::is_hide, "", "1"},
        {nullptr, cmd::hide_2, "Hide=0", "1"},
        {nullptr, cmd::is_hide_2, "", "0"},
        {"set_z", cmd::set_z, "Z=1234", "0"},
        {"get_z", cmd::get_z, "", "1234"},
        {nullptr, cmd::set_z_2, "Z=-10000", "1234"},
        {nullptr, cmd::get_z_2, "", "-10000"},
        {"get_size", cmd::get_size, "", "(30,40)"},
        {nullptr, cmd::get_size_2, "", "(30,40)"},
        {"get_key", cmd::get_key, "", "(5,6)"},
        {nullptr, cmd::get_key_2, "", "(5,6)"},
        {nullptr, cmd::get_offset, "", "(7,8)"},
        {nullptr, cmd::get_offset_2, "", "(7,8)"},
        {"no_such_attribute", 0, "", "(7,8)"},  // unanswered: the previous answer stays
        {"disable", cmd::disable, "Disable=1", "(7,8)"},
    };
    for (const row& r : rows) {
        // Ids are unsigned in the table but commands take an int, so a large id may turn negative
        // here; the check below casts back before it compares.
        const int hash = r.name ? hash_string(r.name) : static_cast<int>(r.id);
        // A name with id 0 has no fixed id to match, as with the unknown attribute, so only the
        // others are compared.
        if (r.name && r.id != 0) {
            ASSERT_EQ(static_cast<std::uint32_t>(hash), r.id) << r.name;
        }
        // The first row must not be sent: command 0 releases the object. It checks the state
        // before any answer instead.
        if (r.name == nullptr && r.id == 0) {
            EXPECT_EQ(o->result().type, var::type_none);
            continue;
        }
        o->on_command(hash, argument(r.args));
        EXPECT_STREQ(o->result().as_string(), r.result) << (r.name ? r.name : "") << " " << std::hex << r.id;
    }
    // These two were set by rows whose own text shows nothing of them: Disable by the last row,
    // and the depth by set_z_2, read back by get_z_2.
    EXPECT_EQ(o->Disable, 1);
    EXPECT_EQ(o->depth, -10000);
    // The ids that name no attribute: the callbacks and the releases.
    EXPECT_EQ(static_cast<std::uint32_t>(hash_string("left_push")), cmd::left_push);
    EXPECT_EQ(static_cast<std::uint32_t>(hash_string("left_click")), cmd::left_click);
    EXPECT_EQ(static_cast<std::uint32_t>(hash_string("right_click")), cmd::right_click);
    EXPECT_EQ(static_cast<std::uint32_t>(hash_string("release")), cmd::release);
}

TEST_F(Objects, EveryReleaseCommandReleases) {
    // Each command gets a new object, since one already released would pass whatever the command
    // did.
    for (const int hash : {0, static_cast<int>(cmd::release), static_cast<int>(cmd::release_2)}) {
        probe* o = make(0);
        o->on_command(hash, argument());
        EXPECT_TRUE(o->released()) << hash;
    }
}

TEST_F(Objects, CreationArguments) {
    // Hide=2 is stored as 1, as the command does with Hide=5, so later code can rely on 0 or 1.
    probe* o = make(0, "X=-5 Y=7 Hide=2 Disable=1 Z=99");
    EXPECT_EQ(o->get_pos(), (point{-5, 7}));
    EXPECT_EQ(o->Hide, 1);
    EXPECT_EQ(o->Disable, 1);
    EXPECT_EQ(o->depth, 0) << "Z is not a creation argument";
    EXPECT_EQ(o->script_object(), nullptr);
    // A number written into the property text is no script object.
    EXPECT_EQ(make(0, "PyObj=12345"), nullptr);
    // PyObj=0 names no object and creation goes on, while the nonzero number above makes it fail
    // and return null.
    EXPECT_NE(make(0, "PyObj=0"), nullptr) << "none is allowed";
}

// Four objects over one another at y 100, one of each depth with a meaning.
class Overlap : public Objects {
protected:
    // The base sets up the group that make() needs. All four objects share y 100 and the same 50 x
    // 50 rectangle, so depth alone decides their order.
    void SetUp() override {
        Objects::SetUp();
        for (const int depth : {-10000, 0, 10000, 1234}) {
            probe* o = make(0, "X=0 Y=100");
            o->depth = depth;
            o->w = 50, o->h = 50;
            by_depth[depth] = o;
        }
    }
    // Which pixel boxes are solid at the test point (25, 125).
    void solid(const std::vector<int>& depths) {
        // Empties all four pixel boxes first, so a call does not depend on the one before it. The
        // rectangles from w and h stay, which keeps a rectangle hit possible without a pixel hit.
        for (auto& [d, o] : by_depth) o->px0 = o->py0 = o->px1 = o->py1 = 0;
        for (const int d : depths) {
            // The depth must be one of the four from SetUp; any other would insert a null pointer
            // in the map and the next line would write through it.
            probe* o = by_depth[d];
            o->px0 = 0, o->py0 = 100, o->px1 = 50, o->py1 = 150;
        }
    }
    // Borrowed pointers, keyed by the depth at creation. The group owns the objects.
    std::map<int, probe*> by_depth;
    draw_order order;
};

TEST_F(Overlap, SortKeysOfEveryDepthAndTheTwiceDrawnObject) {
    // The second argument is true for the software renderer, which gives the depth 1234 object two
    // entries, and false for GL, which gives it one.
    order.build(*group_, true);
    std::vector<std::pair<std::int64_t, int>> got;
    for (const draw_entry& e : order.entries()) got.emplace_back(e.key, e.pass);
    // A key is y * 10000 + depth, largest first: 100 * 10000 + 10000 = 1010000. The object at 1234
    // appears at 1000000 + 1234 and at 1000000 - 1234 = 998766. Pass -1 marks an entry drawn once.
    const std::vector<std::pair<std::int64_t, int>> want = {
        {1010000, -1}, {1001234, 0}, {1000000, -1}, {998766, 1}, {990000, -1}};
    EXPECT_EQ(got, want) << "software: depth 1234 in front (pass 0) and behind (pass 1) of depth 0";
    // The mark is 1 even for the object with two entries. While it is set the garbage pass does
    // not delete the object, so entries keep valid pointers until clear().
    for (auto& [d, o] : by_depth) EXPECT_EQ(o->m_inDraw, 1) << d;
    order.clear();
    for (auto& [d, o] : by_depth) EXPECT_EQ(o->m_inDraw, 0) << d;

    order.build(*group_, false);
    ASSERT_EQ(order.entries().size(), 4u) << "with the GL renderer drawn once";
    // The single GL entry keeps the front key, in second place, with no entry at 998766.
    EXPECT_EQ(order.entries()[1].key, 1001234);
    EXPECT_EQ(order.entries()[1].pass, -1);
    order.clear();
}

TEST_F(Overlap, EqualKeysKeepRegistrationOrderAndDepthBreaksTiesOfARow) {
    probe* a = make(0, "X=0 Y=300");
    probe* b = make(0, "X=0 Y=300");
    probe* c = make(0, "X=0 Y=300");
    // Raises b's key from 3000000 to 3005000, ahead of a and c, which tie at 3000000 and so stay
    // in the order they were made.
    b->depth = 5000;
    order.build(*group_, true);
    std::vector<probe*> at300;
    // The order also holds the four objects from SetUp, so the three under test are filtered out
    // of it.
    for (const draw_entry& e : order.entries())
        if (e.object == a || e.object == b || e.object == c) at300.push_back(static_cast<probe*>(e.object));
    EXPECT_EQ(at300, (std::vector<probe*>{b, a, c}));
    order.clear();
}

TEST_F(Overlap, HitTestOfOverlappingObjects) {
    struct row {
        const char* what;
        std::vector<int> solid;     // depths hit on a pixel
        std::vector<int> disabled;
        std::vector<int> hidden;
        point at;
        // 1 can stand for none because no object here has that depth.
        int winner;                 // depth of the picked object; 1 = none
    };
    // Entries are tried from the largest key down. The first pixel hit wins, and if there is none,
    // the first rectangle hit does. In the second row 10000 and 1234 are hit on their rectangles
    // only, so the search goes on to the pixel hit at depth 0.
    const row rows[] = {
        {"all solid: the front one", {-10000, 0, 10000, 1234}, {}, {}, {25, 125}, 10000},
        {"front rectangle only: the pixel hit behind wins", {0, -10000}, {}, {}, {25, 125}, 0},
        {"twice-drawn object's front entry before depth 0", {1234, 0}, {}, {}, {25, 125}, 1234},
        {"only the back one solid", {-10000}, {}, {}, {25, 125}, -10000},
        {"no pixel hit: the first rectangle hit", {}, {}, {}, {25, 125}, 10000},
        {"a disabled front object is passed over", {10000, 1234}, {10000}, {}, {25, 125}, 1234},
        {"a hidden one is not in the order", {10000, 0}, {}, {10000}, {25, 125}, 0},
        {"all disabled: nothing", {0}, {-10000, 0, 10000, 1234}, {}, {25, 125}, 1},
        {"outside every rectangle", {-10000, 0, 10000, 1234}, {}, {}, {60, 125}, 1},
    };
    for (const row& r : rows) {
        solid(r.solid);
        for (auto& [d, o] : by_depth) {
            // Both flags are written for each object in each row, so nothing carries over; the
            // last row leaves all four enabled and visible for the checks after the loop.
            o->Disable = std::find(r.disabled.begin(), r.disabled.end(), d) != r.disabled.end();
            o->Hide = std::find(r.hidden.begin(), r.hidden.end(), d) != r.hidden.end();
        }
        // Built after the flags are set, because a hidden object is left out at build time, while
        // a disabled one is passed over during the pick.
        order.build(*group_, true);
        stuffobject* picked = order.pick(r.at);
        order.clear();
        // Handled apart because by_depth[1] would insert a null pointer, and the loops over the
        // map in the next round would follow it.
        if (r.winner == 1)
            EXPECT_EQ(picked, nullptr) << r.what;
        else
            EXPECT_EQ(picked, by_depth[r.winner]) << r.what;
    }
    // hit_test_at itself: the flag reaches the object's test; nothing for
    // what the frame may not touch.
    solid({0});
    probe* o = by_depth[0];
    EXPECT_TRUE(hit_test_at(o, {25, 125}, 0));
    // This object's pixel box is empty, so flag 0 misses and flag 1 hits on the rectangle.
    EXPECT_FALSE(hit_test_at(by_depth[10000], {25, 125}, 0));
    EXPECT_TRUE(hit_test_at(by_depth[10000], {25, 125}, 1));
    EXPECT_FALSE(hit_test_at(nullptr, {25, 125}, 1));
    o->release();
    EXPECT_FALSE(hit_test_at(o, {25, 125}, 1)) << "released";
}

TEST_F(Overlap, DrawsOnlyWhatIsLiveOnAnOpenCanvas) {
    gfx::WCanvas canvas(64, 64);
    probe* twice = by_depth[1234];
    order.build(*group_, true);
    order.draw(&canvas);  // not open: nothing
    for (auto& [d, o] : by_depth) EXPECT_EQ(o->draws, 0) << d;
    canvas.BeginRender();
    // Its entry is already in the order, so draw() must look at the release state of each object
    // and not trust what build() saw.
    by_depth[0]->release();  // released after the sort: not drawn
    order.draw(&canvas);
    // A null canvas draws nothing, so the count for depth 10000 stays at 1 and does not reach 2.
    draw_stuff(by_depth[10000], nullptr);
    canvas.DropFrame();
    order.clear();
    EXPECT_EQ(by_depth[10000]->draws, 1);
    EXPECT_EQ(by_depth[-10000]->draws, 1);
    EXPECT_EQ(by_depth[0]->draws, 0);
    // The object drawn twice gets draw_pass calls and no plain draw, so its two entries show in
    // passes and not in draws.
    EXPECT_EQ(twice->draws, 0);
    EXPECT_EQ(twice->passes, (std::vector<int>{0, 1})) << "front pass first in the walk";
}

// The order starts from the last build's ranks; whatever happened between
// builds, it must equal a sort from scratch.
TEST_F(Objects, DrawOrderFromLastFramesRanksEqualsAFreshSort) {
    // A fixed seed makes a failure come back in the same frame with the same objects.
    std::mt19937 rng(99);
    std::vector<probe*> all;
    for (int i = 0; i < 300; ++i) all.push_back(make(0));
    // Depth 0 fills three of the seven places, so ties stay common; 77 stands for a depth with no
    // special treatment.
    const int depths[] = {0, 0, 0, 10000, -10000, 1234, 77};
    // Builds the expected order with no memory of earlier frames. The walk over the group gives
    // registration order, and the stable sort keeps it among equal keys.
    const auto reference = [&](bool software) {
        std::vector<std::pair<std::int64_t, stuffobject*>> out;  // stable by registration
        group_->for_each([&](gamengine::world::stuff* s) {
            auto* o = static_cast<probe*>(s);
            if (o->released() || o->Hide) return;
            // Same rule as in build(): at y 100 this gives the keys 1001234 and 998766, and with
            // GL the first alone.
            if (software && o->depth == 1234) {
                out.emplace_back(draw_key(o->y, 1234), o);
                out.emplace_back(draw_key(o->y, -1234), o);
            } else {
                out.emplace_back(draw_key(o->y, o->depth), o);
            }
        });
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Depth-10000 objects take their places in registration order.
        std::vector<size_t> front;
        std::vector<std::pair<std::int64_t, stuffobject*>> moved;
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i].second->depth == 10000) front.push_back(i), moved.push_back(out[i]);
        // The places stay and their occupants change. If places 2 and 5 hold serials 9 and 4,
        // serial 4 moves to place 2 and 9 to place 5. Each keeps its own key, so the keys of the
        // finished list need not fall from start to end.
        std::stable_sort(moved.begin(), moved.end(),
                         [](const auto& a, const auto& b) { return a.second->serial() < b.second->serial(); });
        for (size_t k = 0; k < front.size(); ++k) out[front[k]] = moved[k];
        return out;
    };
    // Two separate orders, so that building one can be shown to leave the other's ranks and
    // entries alone.
    draw_order main_order, snapshot;
    for (int frame = 0; frame < 60; ++frame) {
        for (probe* o : all) {
            // Of 100 rolls, 40 move an object by -3 to 3, 2 make it jump, 2 change its depth, 1
            // toggles Hide, 1 releases it and 54 leave it alone. The order thus stays nearly
            // sorted, as between real frames.
            const int roll = static_cast<int>(rng() % 100);
            if (roll < 40) o->y += static_cast<int>(rng() % 7) - 3;          // walking
            else if (roll < 42) o->y = static_cast<int>(rng() % 2000);     // jumped
            else if (roll < 44) o->depth = depths[rng() % 7];
            else if (roll < 45) o->Hide = !o->Hide;
            else if (roll < 46) o->release();
        }
        // In frames 5, 15 and so on to 55 every y is new, so last frame's ranks are of almost no
        // help.
        if (frame % 10 == 5)
            for (probe*& o : all) o->y = static_cast<int>(rng() % 2000);  // a new scene
        for (int i = 0; i < 5; ++i) all.push_back(make(0, "Y=" + std::to_string(rng() % 2000)));
        // Released objects leave the list before the garbage pass deletes them; otherwise the next
        // frame would write through dangling pointers.
        std::erase_if(all, [](probe* o) { return o->released(); });
        group_->release_garbage();
        // Frames 3, 10, 17 and so on build for GL, so the number of entries for depth 1234 objects
        // changes between builds.
        const bool software = frame % 7 != 3;
        main_order.build(*group_, software);
        // main_order still holds its entries here and is compared afterwards, so the snapshot must
        // not disturb them.
        if (frame % 4 == 0) {  // another order built in between (a snapshot)
            snapshot.build(*group_, true);
            snapshot.clear();
        }
        const auto want = reference(software);
        // Stops on a size mismatch, since the loop below indexes both lists up to the expected
        // length.
        ASSERT_EQ(main_order.entries().size(), want.size()) << frame;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(main_order.entries()[i].key, want[i].first) << frame << " " << i;
            ASSERT_EQ(main_order.entries()[i].object, want[i].second) << frame << " " << i;
        }
        // Resets the marks, so that the next frame's garbage pass can delete what is released by
        // then.
        main_order.clear();
    }
}

TEST_F(Objects, FaultInADrawOrHitTestNamesTheObjectThenReachesTheCrashGuard) {
    // This style runs the test program again for the child instead of going on in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process. Standard output is joined to standard error because EXPECT_EXIT
    // matches its pattern against standard error alone.
    const auto child = [this](bool in_draw) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        platform::crash::set_unhandled_filter(stand_in_crash_guard);
        // A second live object, so that the report has to pick out 42 and not just any object.
        make(41);
        probe* o = make(42);
        gfx::WCanvas canvas(32, 32);
        canvas.BeginRender();
        if (in_draw) {
            o->fault_on_draw = true;
            draw_stuff(o, &canvas);
        } else {
            o->fault_on_hit = true;
            hit_test_at(o, {0, 0}, 1);
        }
        // If the fault were swallowed, the child would end here with code 0, and the
        // KilledBySignal check would fail.
        std::_Exit(0);  // never resumes
    };
    // The pattern fixes the order too: the line naming the operation and object 42 must come
    // before the crash guard's text.
    EXPECT_EXIT(child(true), testing::KilledBySignal(SIGSEGV),
                "world\\\\stuffobject.cpp\\(67\\):[^\n]*probe draw 42\n(.|\n)*crash guard reached");
    EXPECT_EXIT(child(false), testing::KilledBySignal(SIGSEGV),
                "world\\\\stuffobject.cpp\\(67\\):[^\n]*probe test_cover 42\n(.|\n)*crash guard reached");
}

TEST_F(Objects, SelfLinkOutlivesTheObject) {
    probe* o = make(0);
    // Takes a hold of the test's own, without which the link would be freed together with the
    // object.
    self_link* link = hold_link(o->self());
    EXPECT_EQ(link->alive, 1);
    o->release();
    group_->release_garbage();
    EXPECT_EQ(link->alive, 0) << "held: marked dead, not freed";
    // The link must not be read after this, as no holder is left.
    drop_link(link);  // the last holder frees it (the sanitizer checks)
    probe* p = make(0);
    p->release();
    group_->release_garbage();  // no holder: freed with the object
}

}  // namespace
}  // namespace vell_test
