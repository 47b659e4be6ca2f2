// The world mouse cursor: button states frame by frame, the cursor and its
// attachments queued on the software canvas, the cursor animation, and
// nothing drawn while the cursor's sprite is missing or unusable.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/wsprite.h"
#include "game/misc/frame_rates.h"
#include "game/world/wmouse.h"
#include "tools/zgp/zgp_writer.h"

namespace vell_test {
namespace {

using game::world::wmouse;

// The data files the sprite loader sees, keyed by the exact path it asks for. SetUp fills the map
// and TearDown empties it, so no test depends on files on disk.
std::map<std::string, std::vector<std::uint8_t>> g_files;

// A path that is not in the map returns false and leaves *out untouched, which is how
// "gui/none.zgp" comes to be a missing file.
bool read_file(const char* path, std::vector<std::uint8_t>* out) {
    const auto it = g_files.find(path);
    if (it == g_files.end()) return false;
    *out = it->second;
    return true;
}

// A sprite of one direction and the given frames, w x h, all opaque.
std::vector<std::uint8_t> sprite_file(int frames, int w, int h) {
    zgpw::GzSprite s;
    s.header.frames = static_cast<std::uint16_t>(frames);
    s.header.width = static_cast<std::int16_t>(w);
    s.header.height = static_cast<std::int16_t>(h);
    s.header.delays.assign(static_cast<size_t>(frames), 1);
    for (int i = 0; i < 256; ++i) s.palette[static_cast<size_t>(i)] = static_cast<std::uint16_t>(i * 97);
    for (int f = 0; f < frames; ++f) {
        zgpw::GzFrame fr;
        fr.present = true;
        fr.w = w, fr.h = h;
        // The f + 1 makes the pixels of each frame differ from those of the others.
        fr.pixels.assign(static_cast<size_t>(w * h), zgpw::Pixel{1, 0, static_cast<std::uint8_t>(f + 1), 0});
        s.frames.push_back(fr);
    }
    return zgpw::write_gz(s);
}

class WorldMouse : public ::testing::Test {
protected:
    void SetUp() override {
        g_files["gui/cur.zgp"] = sprite_file(4, 8, 6);
        // The attachment and the picture differ in size from each other and from the cursor, so a
        // centred position computed from the wrong sprite would show up in the expected
        // coordinates.
        g_files["gui/att.zgp"] = sprite_file(2, 20, 10);
        g_files["gui/pic.zgp"] = sprite_file(1, 30, 16);
        auto broken = sprite_file(4, 8, 6);
        broken.resize(40);  // the header whole, the frames cut off
        g_files["gui/broken.zgp"] = broken;
        gfx::set_data_file_reader(read_file);
        // The rates are globals shared with the other tests in the program, so they are kept here
        // and put back in TearDown.
        saved_[0] = org_fps, saved_[1] = cur_fps, saved_[2] = render_fps;
        org_fps = 30, cur_fps = 30, render_fps = 60;  // one logic frame per drawn frame
    }
    // The mouse lets go of its sprites first, while the caches that hold them are still filled;
    // the caches are emptied next, and only then do the reader and its files go away.
    void TearDown() override {
        mouse_.release();
        sprite::sprite_cache().Clear();
        sprite::graph_cache().Clear();
        gfx::set_data_file_reader(nullptr);
        org_fps = saved_[0], cur_fps = saved_[1], render_fps = saved_[2];
        g_files.clear();
    }
    // Draws one frame at (x, y); the queued commands' styles and positions.
    struct queued {
        int style;
        int x, y;  // where the drawable's own record lands on the canvas
    };
    // Each call uses a new canvas, so the result holds the commands of this one draw, in queue
    // order: the cursor first, then the attachment. The mouse itself lives on between calls, so
    // its animation and last position carry over.
    std::vector<queued> draw_at(int x, int y) {
        gfx::WCanvas canvas(320, 240);
        canvas.BeginRender();
        mouse_.draw(x, y, &canvas);
        std::vector<queued> out;
        for (const gfx::DrawCommand& c : canvas.commands()) {
            const auto* r = static_cast<const gfx::ObjectData*>(c.copy);
            // The record holds the negated position, so a pointer at 100 is stored as -100 and
            // turned back here. Plain numbers are copied out because the canvas ends with this
            // function.
            out.push_back({c.style, -r->x, -r->y});
        }
        canvas.DropFrame();
        return out;
    }

    wmouse mouse_;
    int saved_[3] = {};
};

TEST(WorldMouseButtons, StatesFrameByFrame) {
    // The three lists run in step: entry i of left and right is the state after update_buttons got
    // entry i of bits.
    struct row {
        const char* what;
        std::vector<int> bits;
        std::vector<int> left, right;
    };
    // Bit 1 is the left button and bit 2 the right. The states are 0 for up, 2 for the first frame
    // down, 1 for held and 3 for the frame of release. A press straight after a release goes from
    // 3 to 1, so it never passes through 2.
    const row rows[] = {
        {"one-frame press", {1, 0, 0}, {2, 3, 0}, {0, 0, 0}},
        {"three-frame press", {1, 1, 1, 0}, {2, 1, 1, 3}, {0, 0, 0, 0}},
        {"release then press at once: held, not pressed", {1, 0, 1, 1}, {2, 3, 1, 1}, {0, 0, 0, 0}},
        {"buttons apart", {2, 3, 1, 0, 0}, {0, 2, 1, 3, 0}, {2, 1, 3, 0, 0}},
        {"other bits are no button", {4, 0}, {0, 0}, {0, 0}},
    };
    for (const row& r : rows) {
        // A new mouse for each row, since the state depends on the frame before.
        wmouse m;
        EXPECT_EQ(m.left_state(), 0);
        std::vector<int> left, right;
        for (const int b : r.bits) {
            m.update_buttons(b);
            left.push_back(m.left_state());
            right.push_back(m.right_state());
        }
        EXPECT_EQ(left, r.left) << r.what;
        EXPECT_EQ(right, r.right) << r.what;
    }
}

TEST_F(WorldMouse, StartsHiddenAndAMissingCursorChangesNothing) {
    EXPECT_TRUE(mouse_.cursor_hidden());
    EXPECT_TRUE(mouse_.attachment_hidden());
    EXPECT_EQ(mouse_.last_x(), -10000);
    EXPECT_EQ(mouse_.frame_time(), 3);
    ::testing::internal::CaptureStdout();
    mouse_.set_cursor("gui/none.zgp");
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The number in the message is part of the match, so a change to the logged file name or
    // number fails here.
    EXPECT_NE(out.find("world\\wmouse.cpp(49):node err:  [code] 0"), std::string::npos) << out;
    EXPECT_TRUE(mouse_.cursor_hidden());
    EXPECT_TRUE(draw_at(5, 5).empty());
    EXPECT_EQ(mouse_.last_x(), -10000) << "no cursor: not even the position is kept";
}

TEST_F(WorldMouse, CursorAndAttachmentsAreQueuedAtThePointer) {
    mouse_.set_cursor("gui/cur.zgp");
    ASSERT_FALSE(mouse_.cursor_hidden());
    auto q = draw_at(100, 50);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].style, 1);
    EXPECT_EQ(q[0].x, 100);
    EXPECT_EQ(q[0].y, 50);
    EXPECT_EQ(mouse_.last_x(), 100);
    EXPECT_EQ(mouse_.last_y(), 50);

    struct row {
        const char* what;
        int kind;  // 0 sprite, 1 picture
        int mode;
        int style, x, y;
    };
    // Centring takes half the size off the pointer: 100 - 20/2 = 90 and 50 - 10/2 = 45 for the
    // sprite, 100 - 30/2 = 85 and 50 - 16/2 = 42 for the picture. The style tells the two kinds
    // apart in the queue.
    const row rows[] = {
        {"sprite, anchor at the pointer", 0, 1, 1, 100, 50},
        {"sprite centred (20 x 10)", 0, 2, 1, 90, 45},
        {"picture, anchor at the pointer", 1, 0, 0, 100, 50},
        {"picture centred (30 x 16)", 1, 2, 0, 85, 42},
    };
    for (const row& r : rows) {
        if (r.kind == 0)
            mouse_.set_attach("gui/att.zgp", r.mode);
        else
            mouse_.set_attach_image("gui", "pic.zgp", r.mode);
        ASSERT_FALSE(mouse_.attachment_hidden()) << r.what;
        q = draw_at(100, 50);
        ASSERT_EQ(q.size(), 2u) << r.what;
        EXPECT_EQ(q[1].style, r.style) << r.what;
        EXPECT_EQ(q[1].x, r.x) << r.what;
        EXPECT_EQ(q[1].y, r.y) << r.what;
    }
    // Two rows attached this picture one after the other, yet one reference is left: setting an
    // attachment gives back the one it replaces.
    EXPECT_EQ(sprite::graph_cache().ref_count("gui/pic.zgp"), 1);
    mouse_.set_attach("", 0);
    EXPECT_TRUE(mouse_.attachment_hidden());
    EXPECT_EQ(sprite::graph_cache().ref_count("gui/pic.zgp"), 0) << "the picture is given back";
    EXPECT_EQ(draw_at(100, 50).size(), 1u);
    mouse_.set_attach_image("", "pic.zgp", 0);
    EXPECT_TRUE(mouse_.attachment_hidden());
    mouse_.set_attach("gui/att.zgp", 0);
    mouse_.set_cursor(nullptr);
    q = draw_at(10, 10);
    ASSERT_EQ(q.size(), 1u) << "a hidden cursor still shows its attachment";
    EXPECT_EQ(q[0].x, 10);
}

TEST_F(WorldMouse, CursorAnimatesEveryFrameTimeOfLogicFrames) {
    mouse_.set_cursor("gui/cur.zgp");
    std::vector<int> frames;
    for (int i = 0; i < 13; ++i) {
        draw_at(0, 0);
        frames.push_back(mouse_.cursor_frame());
    }
    // With a frame time of 3 and one logic frame per draw, each of the four frames lasts three
    // draws. A cycle is 12 draws, and the 13th wraps to frame 0.
    EXPECT_EQ(frames, (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 0}));
    mouse_.set_cursor("gui/cur.zgp");
    EXPECT_EQ(mouse_.cursor_frame(), 0) << "a new cursor starts over";
    // Setting a cursor also forgets the last position, which the draws above had left at 0, even
    // when the path is the same as before.
    EXPECT_EQ(mouse_.last_x(), -10000);
}

TEST_F(WorldMouse, AnUnusableCursorSpriteDrawsNeitherCursorNorAttachment) {
    ::testing::internal::CaptureStdout();
    mouse_.set_cursor("gui/broken.zgp");
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(mouse_.cursor_hidden()) << "the node is there, its frames are not";
    mouse_.set_attach("gui/att.zgp", 0);
    // Unlike a hidden cursor, which still lets its attachment through, a cursor that is set but
    // has no usable frames stops the whole draw.
    EXPECT_TRUE(draw_at(100, 50).empty());
}

}  // namespace
}  // namespace vell_test
