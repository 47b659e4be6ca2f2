// Attached images, image objects and scene transitions on the registry and
// the software canvas.
#include <gtest/gtest.h>

#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxswitch.h"
#include "engine/sprite/sptcache.h"
#include "game/misc/argument.h"
#include "game/world/waddon.h"
#include "game/world/wgswitch.h"
#include "game/world/world_view.h"
#include "tests/game/world/figure_fixture.h"
#include "tests/sprite/sprite_stand_ins.h"

namespace {

using namespace game::world;
using figure_test::open_canvas;
using figure_test::palette_colour;
using sprite_test::Files;
namespace gw = gamengine::world;

// A w x h picture whose pixel (x, y) has index 1 + (x + 7 * y) % 250; key (kx, ky).
std::vector<std::uint8_t> picture(int w, int h, int kx = 0, int ky = 0) {
    // Indices stay within 1 to 250, so no pixel uses index 0. At 32 x 32 the largest is 1 + 31 + 7
    // * 31 = 249. Pixels (7, 0) and (0, 1) share index 8, so a check cannot tell those two apart.
    return figure_test::one_frame_gz(w, h, kx, ky, [](int x, int y) { return 1 + (x + 7 * y) % 250; });
}
// Repeats the formula in picture(); the two must change together, or each colour check compares
// against the wrong pixel. Pixel (4, 4) gives index 1 + 4 + 28 = 33.
std::uint16_t colour_at(int x, int y) { return palette_colour(1 + (x + 7 * y) % 250); }

class Images : public ::testing::Test {
protected:
    void SetUp() override {
        // The group has to exist before make() can add to it, and both pictures must be in the
        // file table before an object names them.
        gw::create_group();
        Files::all()["gui/pic.zgp"] = picture(32, 32);
        Files::all()["gui/small.zgp"] = picture(8, 8, 4, 4);
    }
    void TearDown() override {
        // Three ordinary frames let queued work run out, then the rest is released and one more
        // frame collects it. Objects go before the group, and the group before the sprite cache.
        for (int i = 0; i < 3; ++i) frame();
        gw::g_Group->for_each([](gw::stuff* s) { s->release(); });
        frame();
        gw::delete_group();
        sprite::sprite_cache().Clear();
        set_world_view_hooks({});
    }
    // The group keeps the object; tests only borrow the pointer, which dangles once a frame has
    // deleted it. The id 0 asks for an automatic id.
    template <class T>
    T* make(const std::string& args, int id = 0) {
        return static_cast<T*>(gw::g_Group->add(new T, id, argument(args)));
    }
    // The order matters: deferred releases come before the garbage pass, so an object released by
    // the second step can be deleted by the third in the same frame.
    static void frame() {
        gw::g_Group->execute_stuff_command();
        gw::g_Group->release_deferred();
        gw::g_Group->release_garbage();
    }
    sprite_test::Environment env_{false};
};

TEST_F(Images, DepthFromPositionType) {
    // Type 1 sorts in front, 0 behind and 2 at plain depth 0. The last row shows that a missing
    // pos_type counts as type 0.
    for (auto [args, depth] : {std::pair{"filename='gui/pic.zgp' pos_type=1", 10000},
                               {"filename='gui/pic.zgp' pos_type=0", -10000},
                               {"filename='gui/pic.zgp' pos_type=2", 0},
                               {"filename='gui/pic.zgp'", -10000}}) {
        EXPECT_EQ(make<waddon>(args)->depth, depth) << args;
        EXPECT_EQ(make<wimage>(args)->depth, depth) << args;
    }
    // The command must work out the depth again, from 0 to 10000, and not just store the new type.
    wimage* im = make<wimage>("filename='gui/pic.zgp' pos_type=2");
    im->on_command(int(addon_cmd::set_pos_type), argument("pos_type=1"));
    EXPECT_EQ(im->depth, 10000);
}

TEST_F(Images, AttachedImageFollowsItsParent) {
    world_view_hooks h;
    // A view origin other than (0, 0) separates world from canvas positions: the image at world
    // (155, 157) lands at canvas (55, 57).
    h.view_origin = [] { return point{100, 100}; };
    set_world_view_hooks(h);
    waddon* parent = make<waddon>("filename='gui/small.zgp' X=130 Y=140", 7);
    // X and Y are an offset from the parent: 130 + 5 = 135 and 140 - 3 = 137.
    wimage* im = make<wimage>("filename='gui/small.zgp' parent=7 pos_type=1 X=5 Y=-3");
    ASSERT_EQ(im->get_parent(), parent);
    EXPECT_EQ(im->get_pos(), (point{135, 137}));
    EXPECT_EQ(im->get_sort_pos(), (point{130, 140})) << "sorts on the parent's row";
    parent->set_pos(150, 160);
    EXPECT_EQ(im->get_pos(), (point{155, 157}));
    EXPECT_EQ(im->x, 5) << "its own position stays an offset";
    {
        open_canvas c(128, 128);
        im->draw(&c.canvas);
        c.render();
        EXPECT_EQ(c.at(55, 57), colour_at(4, 4)) << "key point at parent + offset - view origin";
        // The picture's key is (4, 4), so its top left pixel lies four less each way: 55 - 4 = 51
        // and 57 - 4 = 53.
        EXPECT_EQ(c.at(51, 53), colour_at(0, 0));
    }
    // The hit point is in canvas coordinates, like the drawing, so (55, 57) hits although the
    // image's world position is (155, 157).
    EXPECT_TRUE(im->hit_test({55, 57}, 0));
    EXPECT_FALSE(im->hit_test({30, 40}, 0));

    // A parent id that names nothing unlinks; a deleted parent leaves the
    // image undrawn until the dead link is dropped.
    wimage* other = make<wimage>("filename='gui/small.zgp' parent=7 X=1 Y=1");
    // Once unlinked, X and Y stop being an offset and (1, 1) is the position itself.
    other->on_command(int(addon_cmd::set_parent), argument("parent=999 pos_type=2"));
    EXPECT_EQ(other->get_parent(), nullptr);
    EXPECT_EQ(other->get_pos(), (point{1, 1}));
    parent->release();
    frame();
    // The link is checked before draw, hit_test and get_parent run, because it is expected to be
    // null after them.
    ASSERT_NE(im->parent_link, nullptr);
    EXPECT_FALSE(im->parent_link->alive);
    open_canvas c(128, 128);
    im->draw(&c.canvas);
    EXPECT_TRUE(c.canvas.commands().empty());
    // Flag 1 accepts a hit on the rectangle alone, so this is the wider test, and the dead parent
    // must still defeat it.
    EXPECT_FALSE(im->hit_test({55, 57}, 1));
    c.canvas.DropFrame();
    EXPECT_EQ(im->get_parent(), nullptr);
    EXPECT_EQ(im->parent_link, nullptr);
}

TEST_F(Images, ClipAndZoom) {
    wimage* im = make<wimage>("filename='gui/pic.zgp' X=5 Y=5");
    EXPECT_EQ(im->get_size(), (point{32, 32}));
    // The clip asks for 32 pixels from 10, but the picture ends at 32, so 22 remain. The last one
    // drawn is 5 + 21 = 26, showing picture pixel 31, and 27 stays empty.
    im->on_command(int(addon_cmd::set_clip), argument("x=10 y=10 w=32 h=32"));
    for (int round = 0; round < 2; ++round) {  // the second draw reuses the clip canvas
        open_canvas c(64, 64);
        im->draw(&c.canvas);
        c.render();
        EXPECT_EQ(c.at(5, 5), colour_at(10, 10));
        EXPECT_EQ(c.at(5 + 21, 5 + 21), colour_at(31, 31));
        EXPECT_EQ(c.at(5 + 22, 5 + 5), 0) << "past the frame";
        EXPECT_EQ(c.at(4, 5), 0);
    }
    // The clip has to go first, since the zoom checks below expect the whole picture.
    im->on_command(int(addon_cmd::clear_clip_2), argument(""));
    EXPECT_EQ(im->clip_mode, 0);

    // 64 over 32 doubles each side, so a picture pixel fills a 2 x 2 block. Pixel (3, 9) covers
    // (11, 23) to (12, 24), and the loop checks both corners of such blocks.
    im->on_command(int(addon_cmd::zoom), argument("w=64 h=64 type=3"));
    EXPECT_EQ(im->get_size(), (point{64, 64}));
    open_canvas c(80, 80);
    im->draw(&c.canvas);
    c.render();
    for (auto [fx, fy] : {std::pair{0, 0}, {3, 9}, {31, 31}, {17, 2}}) {
        EXPECT_EQ(c.at(5 + 2 * fx, 5 + 2 * fy), colour_at(fx, fy)) << fx << "," << fy;
        EXPECT_EQ(c.at(5 + 2 * fx + 1, 5 + 2 * fy + 1), colour_at(fx, fy));
    }

    // A missing file leaves the old image; a missing argument is reported.
    im->on_command(int(addon_cmd::set_image), argument("filename='gui/none.zgp'"));
    EXPECT_EQ(im->image.get()->name, "gui/pic.zgp");
    im->on_command(int(addon_cmd::set_image), argument("frame=1"));
    EXPECT_EQ(sprite_test::Events::count("assert:file|"), 1);
    // The object is still created without an image, and even the rectangle test must then miss.
    waddon* none = make<waddon>("filename='gui/none.zgp'");
    EXPECT_FALSE(none->hit_test({0, 0}, 1));
}

TEST_F(Images, DrawProxyPassesInTurn) {
    // Records the pass numbers and ignores the canvas, which is why the null canvas below does no
    // harm.
    struct two_pass : stuffobject {
        std::vector<int> passes;
        void draw_pass(gfx::WCanvas*, int pass) override { passes.push_back(pass); }
    };
    two_pass t;
    t.set_pos(3, 9);
    // Declared after its target, so it is destroyed first and its target pointer does not outlive
    // the object.
    waddon1234 proxy;
    proxy.target = &t;
    EXPECT_EQ(proxy.get_sort_pos(), (point{3, 9}));
    // The proxy itself counts its calls: the first draw passes 0 to the target and the second
    // passes 1.
    proxy.draw(nullptr);
    proxy.draw(nullptr);
    EXPECT_EQ(t.passes, (std::vector<int>{0, 1}));
    // Both objects live on the stack outside the group, so the test releases them itself; the
    // destructor reports an object that was not released.
    t.release();
    proxy.release();
}

TEST_F(Images, TransitionsRunToTheirEnd) {
    // Static storage lets the hook's lambda name the canvas without a capture, and keeps it valid
    // until TearDown resets the hooks.
    static gfx::WCanvas scene(64, 48);
    world_view_hooks h;
    h.game_canvas = [] { return &scene; };
    set_world_view_hooks(h);
    EXPECT_NE(dynamic_cast<gfx::WSwitchFade*>(make_switch(100, false).get()), nullptr) << "no page turn without OpenGL";
    EXPECT_NE(dynamic_cast<gfx::WSwitchPageUp*>(make_switch(100, true).get()), nullptr);
    EXPECT_NE(dynamic_cast<gfx::WSwitchSnow*>(make_switch(3, false).get()), nullptr);
    EXPECT_NE(dynamic_cast<gfx::WSwitchFade*>(make_switch(1, false).get()), nullptr);

    wgswitch* first = make<wgswitch>("type=0");
    EXPECT_EQ(active_switch(), first);
    wgswitch* second = make<wgswitch>("type=100");
    EXPECT_TRUE(first->released()) << "a new transition releases the running one";
    EXPECT_EQ(active_switch(), second);
    // The id is saved now because the object is deleted in the loop, after which second must not
    // be read.
    const int second_id = second->id();
    frame();

    int frames = 0;
    // The cap turns a fade that does not end into a failed check instead of a hang. Each round
    // draws first, then frame() deletes a finished transition, which clears active_switch().
    while (active_switch() && frames < 1000) {
        gfx::WCanvas canvas(64, 48);
        canvas.BeginRender();
        draw_switch(&canvas);
        canvas.SetDrawPos(0, 0);
        canvas.Render();
        ++frames;
        frame();
    }
    EXPECT_EQ(active_switch(), nullptr);
    EXPECT_GT(frames, 5);
    EXPECT_LT(frames, 1000) << "the fade ends";
    EXPECT_EQ(gw::g_Group->find(second_id), nullptr) << "deleted after its last frame";

    // Released by a script while running: drawn until its deletion clears it.
    wgswitch* third = make<wgswitch>("type=0");
    // No frame runs between release and draw, so the transition is still the active one and must
    // add canvas commands.
    third->release();
    gfx::WCanvas canvas(64, 48);
    canvas.BeginRender();
    draw_switch(&canvas);
    EXPECT_FALSE(canvas.commands().empty());
    canvas.DropFrame();
    frame();
    EXPECT_EQ(active_switch(), nullptr);
}

}  // namespace
