// The widgets screens are made of, drawn on the software canvas against
// hand-computed pixels: labels and boxes, pictures and their effects,
// buttons and animations over zgp packs, borders and the nine-part frame,
// rich labels with links and emotes, and edit boxes fed from the input
// queues with a stand-in OS layer for the input method.
//
// Fonts come from the Debian package fonts-dejavu-core (as in the text
// tests); pictures are made here: 16-bit BMPs and zgp packs written by the
// project's own zgp writer, served from memory as game files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/gfx/fontres.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/wpalproject.h"
#include "engine/win32/vlos.h"
#include "game/gui/button.h"
#include "game/gui/exedit.h"
#include "game/gui/frame.h"
#include "game/gui/image.h"
#include "game/gui/label.h"
#include "game/gui/rich_label.h"
#include "game/misc/frame_rates.h"
#include "game/misc/input.h"
#include "game/misc/trace_time.h"
#include "game/python/gamepy.h"
#include "tests/game/gui/ui_fixture.h"
#include "tests/game/gui/solid_packs.h"
#include "tests/support/dejavu.h"
#include "tools/zgp/zgp_writer.h"

using namespace gamengine::gui;

namespace {

using vell_test::dejavu_reader;
using vell_test::kDejaVu;

std::map<std::string, std::vector<uint8_t>>& files() {
    static std::map<std::string, std::vector<uint8_t>> f;
    return f;
}

bool memory_reader(const char* path, std::vector<uint8_t>* out) {
    auto it = files().find(path);
    if (it == files().end()) return false;
    *out = it->second;
    return true;
}

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// A 16-bit BMP holding the RGB565 pixels as they are (rows top first here).
std::vector<uint8_t> bmp565(int w, int h, const std::vector<uint16_t>& px) {
    const int row = (2 * w + 3) & ~3;
    std::vector<uint8_t> v;
    v.push_back('B');
    v.push_back('M');
    put32(v, uint32_t(54 + row * h));
    put32(v, 0);
    put32(v, 54);
    put32(v, 40);
    put32(v, uint32_t(w));
    put32(v, uint32_t(h));
    put16(v, 1);
    put16(v, 16);
    for (int i = 0; i < 6; ++i) put32(v, 0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) put16(v, px[size_t(y * w + x)]);
        for (int k = 2 * w; k < row; ++k) v.push_back(0);
    }
    return v;
}

// A stand-in of the OS layer that records the edit boxes' calls.
class recording_os : public vlos {
public:
    void sleep(int) override {}
    void present() override {}
    void reset_screen(bool, bool) override {}
    void test_reset_chars() override { ++resets; }
    bool test_type_chars() override { return ++typed, true; }
    void disable_ime(bool off) override { ime_off.push_back(off); }
    void set_ime_position(bool off, bool password, int, int, int cx, int cy) override {
        if (off || password) return;
        if (!positions.empty() && positions.back().x == cx && positions.back().y == cy) return;
        positions.push_back(ui_point{cx, cy});
    }
    int resets = 0, typed = 0;
    std::vector<bool> ime_off;
    std::vector<ui_point> positions;
};

class Widgets : public vell_test::UiTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        UiTest::SetUp();
        gfx::release_fonts();
        gfx::set_font_file_reader(dejavu_reader);
        gfx::init_font();
        font_ = gfx::find_font(gfx::default_font_id());
        ASSERT_NE(font_, nullptr);
        files().clear();
        gfx::set_data_file_reader(memory_reader);
        old_os_ = g_Os;
        g_Os = &os_;
        gamengine::input::queues().reset();
        org_fps = 30, cur_fps = 30, render_fps = 31;  // fps scale 1
        base_live_ = counts().live;
    }
    void TearDown() override {
        exedit::active_edit = nullptr;
        clear_leave_object();
        clear_posted_messages();
        sprite::graph_cache().Clear();
        sprite::sprite_cache().Clear();
        gfx::set_data_file_reader(nullptr);
        g_Os = old_os_;
        gfx::release_fonts();
        gfx::set_font_file_reader(nullptr);
        set_last_mouse_position(ui_point{0, 0});
        UiTest::TearDown();
        EXPECT_EQ(counts().live, base_live_) << "widgets leaked or freed twice";
    }
    // Renders one widget on a fresh canvas cleared to `bg`.
    void paint(uiobject* w, uint16_t bg = 0x0000) {
        canvas_.BeginRender();
        w->render(&canvas_);
        canvas_.Clear(bg);
        canvas_.Render();
    }
    uint16_t px(int x, int y) const { return canvas_.Row(y)[x]; }
    // Bounding box of the pixels that differ from bg: x0, y0, x1, y1 (inclusive).
    std::vector<int> bounds(uint16_t bg = 0) const {
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (int y = 0; y < canvas_.GetH(); ++y)
            for (int x = 0; x < canvas_.GetW(); ++x)
                if (px(x, y) != bg) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        return {x0, y0, x1, y1};
    }
    // Every pixel of the rectangle has colour c.
    ::testing::AssertionResult solid(int x, int y, int w, int h, uint16_t c) const {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                if (px(i, j) != c)
                    return ::testing::AssertionFailure()
                           << "pixel " << i << "," << j << " is " << std::hex << px(i, j) << " not " << c;
        return ::testing::AssertionSuccess();
    }
    int tw(const char* text) const { return gfx::get_text_width(font_, text); }
    template <class T>
    ui_ref<T> hold(T* w) {
        return ui_ref<T>(w);
    }

    gfx::FontRecord* font_ = nullptr;
    gfx::WCanvas canvas_{64, 48};
    recording_os os_;
    vlos* old_os_ = nullptr;
    int base_live_ = 0;
};

// ---- labels and boxes -----------------------------------------------------------

TEST_F(Widgets, RectLabelAlignsItsTextInsideTheRectangle) {
    const int th = font_->pixel_size + 2 * font_->edge;
    const int w = tw("ab");
    struct Case {
        int mode;
        int x, y;
    } cases[] = {{0, 0, 0}, {1, (60 - w) / 2, (40 - th) / 2}, {3, 0, (40 - th) / 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto l = hold(new rect_label(60, 40, "ab", 0xFFFF, 0));
        l->align(c.mode);
        EXPECT_EQ(l->_x_offset, c.x);
        EXPECT_EQ(l->_y_offset, c.y);
        paint(l.get());
        // The glyphs lie inside the text box placed at the offsets.
        const auto b = bounds();
        EXPECT_GE(b[0], c.x);
        EXPECT_LE(b[2], c.x + w);
        EXPECT_GE(b[1], c.y);
        EXPECT_LE(b[3], c.y + th);
        EXPECT_LE(b[0], c.x + 2);  // "a" starts at the pen
    }
    // Mode 2 keeps the offsets of the mode before; a text wider than the
    // rectangle centres at 0 and is drawn whole.
    auto l = hold(new rect_label(60, 40, "ab", 0xFFFF, 0));
    l->align(1);
    l->align(2);
    EXPECT_EQ(l->_x_offset, (60 - w) / 2);
    l->set_text("a much wider text than sixty", 0);
    l->align(1);
    EXPECT_EQ(l->_x_offset, 0);
    EXPECT_EQ(l->get_text_size().x, 60);
    EXPECT_EQ(l->_w, 60);
    // A plain label is as large as its text.
    auto plain = hold(new label("ab", 0xFFFF, 0));
    EXPECT_EQ(plain->_w, w);
    EXPECT_EQ(plain->_h, th);
}

TEST_F(Widgets, ClickableLabelHighlightsWhilePressedAndDrawsOffset) {
    auto l = hold(new clickable_label("I", 0x001F, 0));
    l->_x = 10, l->_y = 10;
    paint(l.get());
    const auto normal = bounds();
    bool blue = false;
    for (int y = normal[1]; y <= normal[3]; ++y)
        for (int x = normal[0]; x <= normal[2]; ++x) blue |= (px(x, y) & 0x1F) > 16 && (px(x, y) >> 11) < 4;
    EXPECT_TRUE(blue);
    l->press();
    EXPECT_EQ(l->inner()->_color, 0xF800);
    paint(l.get());
    const auto pressed = bounds();
    EXPECT_EQ(pressed[0], normal[0] + 1);
    EXPECT_EQ(pressed[1], normal[1] + 1);
    l->click();
    EXPECT_EQ(l->_state, 2);
    EXPECT_EQ(l->inner()->_color, 0xF800);  // kept until the mouse leaves
    l->_state = 0;
    l->on_mouse_state(1, nullptr);
    EXPECT_EQ(l->inner()->_color, 0x001F);
    EXPECT_EQ(l->_rect.w, tw("I"));
}

TEST_F(Widgets, BoxFillsItsRectangleSolidOrTranslucent) {
    auto b = hold(new box(5, 3, 0x07E0));
    b->_x = 2, b->_y = 4;
    paint(b.get());
    EXPECT_TRUE(solid(2, 4, 5, 3, 0x07E0));
    EXPECT_EQ(bounds(), (std::vector<int>{2, 4, 6, 6}));
    b->set_alpha(128);
    paint(b.get(), 0xFFFF);
    const uint16_t mixed = px(3, 5);
    EXPECT_NE(mixed, 0x07E0);
    EXPECT_NE(mixed, 0xFFFF);
    b->set_size(-4, 2);
    EXPECT_EQ(b->_w, -4);
    EXPECT_EQ(b->_box.box()->w, 0);
}

// ---- images ---------------------------------------------------------------------

class Images : public Widgets {
protected:
    void SetUp() override {
        Widgets::SetUp();
        if (IsSkipped()) return;
        // 4 x 3: red, green, blue, white on each row, the middle row shifted.
        pixels_ = {0xF800, 0x07E0, 0x001F, 0xFFFF,  //
                   0x07E0, 0x001F, 0xFFFF, 0xF800,  //
                   0x001F, 0xFFFF, 0xF800, 0x07E0};
        files()["ui/pic.bmp"] = bmp565(4, 3, pixels_);
        files()["ui/pack.zgp"] = solid_pack(1, 3, 2, {0xF800}, 1, 1);
    }
    std::vector<uint16_t> pixels_;
};

uint16_t grey(uint16_t v) {
    const uint32_t g = (38 * (v >> 11) + 37 * ((v >> 5) & 63) + 16 * (v & 31)) >> 6;
    return uint16_t(((g >> 1) << 11) | (g << 5) | (g >> 1));
}

TEST_F(Images, BitmapDrawsClipsZoomsAndGreys) {
    auto im = hold(new image("pic.bmp", "ui"));
    ASSERT_NE(im->picture(), nullptr);
    EXPECT_EQ(im->_type, 0);
    EXPECT_FALSE(im->hidden());
    im->_x = 5, im->_y = 6;
    paint(im.get());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(px(5 + x, 6 + y), pixels_[size_t(y * 4 + x)]) << x << "," << y;

    // Clip (1, 1, 2, 2): the part drawn at the picture's place, or where it
    // lies in the picture with real coordinates.
    ASSERT_TRUE(im->clip(ui_rect{1, 1, 2, 2}));
    gfx::WObject* first = im->sub_data();
    ASSERT_TRUE(im->clip(ui_rect{1, 1, 2, 2}));
    EXPECT_EQ(im->sub_data(), first);  // built once
    paint(im.get());
    EXPECT_EQ(bounds(), (std::vector<int>{5, 6, 6, 7}));
    EXPECT_EQ(px(5, 6), 0x001F);
    EXPECT_EQ(px(6, 7), 0xF800);
    im->_real_coord = 1;
    paint(im.get());
    EXPECT_EQ(bounds(), (std::vector<int>{6, 7, 7, 8}));
    EXPECT_EQ(px(6, 7), 0x001F);
    EXPECT_EQ(im->_rect.w, 4);  // the click rectangle stays the picture's
    EXPECT_FALSE(im->clip(ui_rect{0, 0, 1 << 30, 2}));  // a script's size: refused
    EXPECT_NE(im->sub_data(), nullptr);

    // set_image drops the clip; zoom 8 x 6 doubles every pixel.
    im->set_image("pic.bmp", "ui");
    EXPECT_EQ(im->sub_data(), nullptr);
    ASSERT_TRUE(im->zoom(8, 6, 0));
    EXPECT_EQ(im->_rect.w, 8);
    EXPECT_EQ(im->_rect.h, 6);
    paint(im.get());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(px(5 + x, 6 + y), pixels_[size_t((y / 2) * 4 + x / 2)]) << x << "," << y;
    im->release_zoom();
    EXPECT_EQ(im->_w, 4);
    EXPECT_EQ(im->_rect.w, 4);
    // Sizes from scripts outside 1..8192 are refused.
    for (auto [w, h] : {std::pair{0, 5}, {5, -1}, {100000, 5}, {5, 1 << 30}}) {
        EXPECT_FALSE(im->zoom(w, h, 1));
        EXPECT_EQ(im->zoom_data(), nullptr);
    }

    // Grey: each pixel by the full-brightness grey rule.
    im->set_gray(1);
    paint(im.get());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(px(5 + x, 6 + y), grey(pixels_[size_t(y * 4 + x)])) << x << "," << y;
    EXPECT_EQ(grey(0xF800), 0x4A49);
    // The grey setting survives a new picture.
    im->set_image("pic.bmp", "ui");
    EXPECT_NE(im->gray_data(), nullptr);
    im->set_gray(0);
    paint(im.get());
    EXPECT_EQ(px(5, 6), 0xF800);
}

TEST_F(Images, MissingPictureHidesAndLocksUntilALoadWorks) {
    auto im = hold(new image("", "ui"));
    EXPECT_EQ(im->_hide, 255);
    im->set_hide(0);
    EXPECT_EQ(im->_hide, 255);
    im->set_image("nothing.bmp", "ui");
    EXPECT_EQ(im->_hide, 255);
    EXPECT_FALSE(im->clip(ui_rect{0, 0, 1, 1}));
    im->set_image("pic.bmp", "ui");
    EXPECT_EQ(im->_hide, 0);
    // A PNG cannot be clipped: true, and nothing changes.
    files()["ui/a.png"] = [] {
        std::vector<uint8_t> out;
        const uint32_t rgba[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
        zgpw::encode_png(rgba, 2, 2, &out);
        return out;
    }();
    im->set_image("a.png", "ui");
    ASSERT_NE(im->picture(), nullptr);
    EXPECT_TRUE(im->clip(ui_rect{0, 0, 1, 1}));
    EXPECT_EQ(im->sub_data(), nullptr);
}

TEST_F(Images, SpritePaletteShiftGreyClipAndPixelHits) {
    auto im = hold(new image("pack.zgp", "ui"));
    ASSERT_NE(im->picture(), nullptr);
    EXPECT_EQ(im->_type, 1);
    EXPECT_EQ(im->_key_x, 1);
    im->_x = 10, im->_y = 10;
    paint(im.get());
    EXPECT_TRUE(solid(9, 9, 3, 2, 0xF800));
    EXPECT_EQ(bounds(), (std::vector<int>{9, 9, 11, 10}));
    // Hue +120 degrees, saturation and brightness kept.
    const int packed = ((120 + 180) << 16) | (100 << 8) | 20;
    im->set_pal(packed);
    ASSERT_FALSE(im->pal_data().empty());
    const uint16_t shifted = sprite::TransformColor565(0xF800, sprite::MakeColorMatrix(120, 0, 0), 0xFFFF, 0);
    EXPECT_NE(shifted, 0xF800);
    const int serial = im->_pal_serial;
    paint(im.get());
    // Drawn at the palette alpha 255, which the blitter takes as 31 of 32.
    EXPECT_TRUE(solid(9, 9, 3, 2, gfx::Blend565(0x0000, shifted, 31)));
    im->set_pal(packed);
    EXPECT_EQ(im->_pal_serial, serial + 1);
    im->set_pal((180 << 16) | (100 << 8) | 20);  // all 0: the own palette again
    EXPECT_TRUE(im->pal_data().empty());
    // The pixels decide hits, relative to the key point.
    EXPECT_TRUE(im->is_cover_abs(ui_point{-1, -1}));
    EXPECT_TRUE(im->is_cover_abs(ui_point{1, 0}));
    EXPECT_FALSE(im->is_cover_abs(ui_point{2, 0}));
    // Grey on, then clip: the clipped copy is grey; grey off rebuilds colour.
    im->set_gray(1);
    im->clip(ui_rect{0, 0, 2, 1});
    EXPECT_EQ(im->gray_data(), im->sub_data());
    paint(im.get());
    const uint16_t half_grey = px(9, 9);
    EXPECT_NE(half_grey, 0xF800);
    EXPECT_EQ(bounds(), (std::vector<int>{9, 9, 10, 9}));
    im->set_gray(0);
    paint(im.get());
    EXPECT_TRUE(solid(9, 9, 2, 1, 0xF800));
    // A bitmap has no palette to shift.
    auto bm = hold(new image("pic.bmp", "ui"));
    bm->set_pal(packed);
    EXPECT_TRUE(bm->pal_data().empty());
}

TEST_F(Images, HandedBitmapAndEffectsBuiltAgain) {
    auto im = hold(new image("pic.bmp", "ui"));
    im->clip(ui_rect{0, 0, 2, 1});
    im->set_gray(1);
    ASSERT_TRUE(im->zoom(2, 2, 0));
    gfx::WObject* old_zoom = im->zoom_data();
    // A downloaded picture replaced the placeholder: every effect is built
    // again from it, with the same settings.
    im->reapply_effects();
    EXPECT_NE(im->zoom_data(), nullptr);
    EXPECT_NE(im->zoom_data(), old_zoom);
    EXPECT_EQ(im->_w, 2);
    EXPECT_EQ(im->_sub_rect.w, 2);
    EXPECT_NE(im->sub_data(), nullptr);
    // A handed-over bitmap belongs to the widget (freed with it).
    auto* bm = new gfx::WAlphaBitmap();
    ASSERT_EQ(bm->Create(2, 2), gfx::kOk);
    for (int y = 0; y < 2; ++y) {
        std::fill_n(bm->Row(y), 2, uint16_t(0x07E0));
        std::fill_n(bm->AlphaRow(y), 2, uint8_t(32));
    }
    im->set_bitmap(bm);
    EXPECT_EQ(im->_type, 3);
    EXPECT_EQ(im->_own_bitmap, 1);
    EXPECT_EQ(im->zoom_data(), nullptr);
    im->set_gray(0);
    im->_x = 1, im->_y = 1;
    paint(im.get());
    EXPECT_TRUE(solid(1, 1, 2, 2, 0x07E0));
    EXPECT_EQ(bounds(), (std::vector<int>{1, 1, 2, 2}));
}

// ---- buttons and animations -----------------------------------------------------

const std::vector<uint16_t> kFrameColours = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xF81E,
                                             0x8410, 0x4208, 0xC618, 0x0010};

TEST_F(Widgets, ButtonShowsItsStateFrames) {
    files()["b/four.zgp"] = solid_pack(4, 3, 3, kFrameColours);
    files()["b/two.zgp"] = solid_pack(2, 3, 3, kFrameColours);
    auto b = hold(new button("four.zgp", "b"));
    ASSERT_EQ(b->frame_count(), 4);
    EXPECT_EQ(b->_w, 3);
    b->_x = 4, b->_y = 4;
    struct Step {
        const char* what;
        void (*act)(button*);
        uint16_t colour;
    } steps[] = {
        {"normal", [](button*) {}, 0xF800},
        {"over, second frame", [](button* w) { w->_state = 2; w->on_mouse_state(1, nullptr); }, 0x001F},
        {"pressed", [](button* w) { w->press(); }, 0x07E0},
        {"released: pressed picture until the next over frame", [](button* w) { w->click(); }, 0x07E0},
        {"over again", [](button* w) { w->on_mouse_state(1, nullptr); }, 0x001F},
        {"disabled", [](button* w) { w->disable(true); }, 0xFFE0},
        {"enabled", [](button* w) { w->disable(false); }, 0xF800},
        {"selected past the end selects 0", [](button* w) { w->set_selected(true, 4); }, 0xF800},
        {"selected 2", [](button* w) { w->set_selected(true, 2); }, 0x001F},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act(b.get());
        SCOPED_TRACE(b->_frame);
        paint(b.get());
        EXPECT_TRUE(solid(4, 4, 3, 3, s.colour));
        EXPECT_EQ(bounds(), (std::vector<int>{4, 4, 6, 6}));
    }
    EXPECT_EQ(codes(), "");
    // A two-frame pack: pressed shows frame 1 one pixel right and down;
    // hovering never changes the picture.
    auto two = hold(new button("two.zgp", "b"));
    two->_state = 2;
    two->on_mouse_state(1, nullptr);
    EXPECT_EQ(two->_frame, 0);
    two->_state = 0;
    two->press();
    paint(two.get());
    EXPECT_TRUE(solid(1, 1, 3, 3, 0x07E0));
    EXPECT_EQ(bounds(), (std::vector<int>{1, 1, 3, 3}));
    // Blinking alternates frames 0 and 1 every 5 drawn frames.
    two->_state = 0;
    two->play(true);
    std::string seen;
    for (int i = 0; i < 12; ++i) {
        paint(two.get());
        seen += px(0, 0) == 0xF800 ? '0' : '1';
    }
    EXPECT_EQ(seen, "000001111100");
    // A missing pack leaves the button hidden and locked.
    auto none = hold(new button("none.zgp", "b"));
    EXPECT_EQ(none->_hide, 255);
    auto empty = hold(new button("", "b"));
    EXPECT_EQ(empty->_hide, 255);
}

TEST_F(Widgets, AnimationPlaysTimedOnceAndChecksFrames) {
    files()["a/ten.zgp"] = solid_pack(10, 2, 2, kFrameColours);
    auto a = hold(scripted(new animate("ten.zgp", "a"), "anim"));
    ASSERT_EQ(a->frame_count(), 10);
    auto frame_sequence = [&](int frames) {
        std::vector<int> seen;
        for (int i = 0; i < frames; ++i) {
            paint(a.get());
            seen.push_back(int(std::find(kFrameColours.begin(), kFrameColours.end(), px(0, 0)) - kFrameColours.begin()));
        }
        return seen;
    };
    // Timed over 30 logic frames at fps scale 1: 3 drawn frames per picture.
    a->set_play_time(30);
    const std::vector<int> seen = frame_sequence(33);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(seen[size_t(i)], i % 30 / 3) << i;
    // At fps scale 2 each drawn frame counts two logic frames: the run takes
    // 15 drawn frames (the scale applies once, not twice).
    a->set_cur_frame(0);
    a->_timer = 0;
    org_fps = 30, cur_fps = 15, render_fps = 16;
    ASSERT_EQ(get_fps_scale(), 2.0f);
    const std::vector<int> fast = frame_sequence(16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(fast[size_t(i)], 2 * i % 30 / 3) << i;
    org_fps = 30, cur_fps = 30, render_fps = 31;

    // Played once by the delays: 2063 once, after the wrap, then it stands.
    a->set_play_time(0);
    a->set_cur_frame(0);
    a->play(true);
    frame_sequence(12);
    dispatch_posted_messages();
    EXPECT_EQ(codes(), "anim:2063");
    EXPECT_EQ(a->_finished, 1);
    frame_sequence(3);
    dispatch_posted_messages();
    EXPECT_EQ(codes(), "");
    // Slowed down: the end is reported after the slowed run, never before it
    // has played (frames it does not advance stand on frame 0 too).
    PyObject* handle = PyObject_GetAttrString(a->script_object(), "handle");
    ASSERT_NE(handle, nullptr);
    const std::string h = std::to_string(PyLong_AsLongLong(handle));
    Py_DECREF(handle);
    for (const int speed : {100, 2}) {
        SCOPED_TRACE(speed);
        a->set_cur_frame(0);
        ASSERT_TRUE(run("import pyui\npyui.set_animate_speed(" + h + ", " + std::to_string(speed) + ")\npyui.animate_play(" + h +
                        ", 1)"));
        frame_sequence(speed == 2 ? 19 : 99);
        dispatch_posted_messages();
        EXPECT_EQ(codes(), "") << "not played yet";
        if (speed != 2) continue;
        frame_sequence(6);
        dispatch_posted_messages();
        EXPECT_EQ(codes(), "anim:2063");
    }
    ASSERT_TRUE(run("import pyui\npyui.set_animate_speed(" + h + ", 0)"));
    // Frame numbers from scripts outside the pack are refused.
    EXPECT_FALSE(a->set_frame(10));
    EXPECT_FALSE(a->set_frame(-1));
    EXPECT_FALSE(a->set_cur_frame(32767));
    EXPECT_TRUE(a->set_frame(4));
    EXPECT_EQ(frame_sequence(2), (std::vector<int>{4, 4}));
    a->set_end_frame(1000);
    EXPECT_EQ(a->_end_frame, a->total_time() - 1);
    // A missing pack hides (not locked) and keeps the old one.
    a->set_image("gone.zgp", "a");
    EXPECT_EQ(a->_hide, 1);
    EXPECT_EQ(a->frame_count(), 10);
}

// ---- borders and frames ---------------------------------------------------------

TEST_F(Widgets, BorderAndArcborderPlaceTheirBoxes) {
    auto b = hold(new border(3, 20, 10, 0x07E0, 0xF800));
    b->_x = 1, b->_y = 2;
    paint(b.get());
    EXPECT_TRUE(solid(4, 5, 14, 4, 0x07E0));
    EXPECT_TRUE(solid(1, 2, 20, 3, 0xF800));
    EXPECT_TRUE(solid(1, 9, 20, 3, 0xF800));
    EXPECT_TRUE(solid(1, 2, 3, 10, 0xF800));
    EXPECT_TRUE(solid(18, 2, 3, 10, 0xF800));
    EXPECT_EQ(bounds(), (std::vector<int>{1, 2, 20, 11}));
    b->set_border_size(3, 4, 4);
    EXPECT_EQ(b->_fill.box()->w, 0);
    EXPECT_EQ(b->_fill.box()->h, 0);
    b->set_alpha(0);
    EXPECT_FALSE(b->is_cover_abs(ui_point{1, 1}));

    auto a = hold(new arcborder(10, 10, 0x07E0, 0xF800));
    a->_alpha = 255;
    paint(a.get());
    EXPECT_EQ(bounds(), (std::vector<int>{0, 0, 10, 10}));
    EXPECT_TRUE(solid(10, 3, 1, 4, 0xF800));  // the right edge in column 10
    EXPECT_TRUE(solid(3, 10, 4, 1, 0xF800));  // the bottom edge in row 10
    EXPECT_EQ(px(0, 0), 0x0000);              // rounded corner
    EXPECT_EQ(px(0, 4), 0xF800);
    EXPECT_EQ(px(5, 5), 0x07E0);
}

TEST_F(Widgets, NinePartFrameCoversAnOddSize) {
    // Corners 3 x 2, edges 3 wide or 2 high, all larger than needed: the
    // middle pieces are cut, not stretched.
    const char* names[9] = {"left_top", "top", "right_top", "left", "bg", "right", "left_bottom", "bottom",
                            "right_bottom"};
    const int sizes[9][2] = {{3, 2}, {40, 2}, {3, 2}, {3, 40}, {40, 40}, {3, 40}, {3, 2}, {40, 2}, {3, 2}};
    for (int i = 0; i < 9; ++i)
        files()[std::string("skin/frame/11/") + names[i] + ".zgp"] =
            solid_pack(1, sizes[i][0], sizes[i][1], {kFrameColours[size_t(i)]});
    auto f = hold(new frame());
    f->set_size(17, 13);
    f->_x = 2, f->_y = 3;
    paint(f.get());
    // Columns 0-2, 3-13, 14-16; rows 0-1, 2-10, 11-12 (at 2, 3).
    const int cx[3] = {2, 5, 16}, cw[3] = {3, 11, 3};
    const int ry[3] = {3, 5, 14}, rh[3] = {2, 9, 2};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(names[r * 3 + c]);
            EXPECT_TRUE(solid(cx[c], ry[r], cw[c], rh[r], kFrameColours[size_t(r * 3 + c)]));
        }
    EXPECT_EQ(bounds(), (std::vector<int>{2, 3, 18, 15}));
    // Smaller than its corners: negative middle sizes reach the clip as they
    // are and draw nothing there.
    f->set_size(4, 3);
    paint(f.get());
    EXPECT_LE(bounds()[2], 2 + 3 + 3);
}

// ---- rich labels ----------------------------------------------------------------

TEST_F(Widgets, RichLabelLinkClickReachesTheScriptWithItsId) {
    // The label on a root panel, with the mouse as the frame hands it over:
    // a press and a release at a point, then the frame's draw.
    panel_top* root_panel = new panel_top("g_GamePanel");
    add_ref(root_panel);
    auto root = hold(root_panel);
    auto* r = scripted(new rich_label(200, 0xFFFF, 0), "chat");
    r->_x = 10, r->_y = 5;
    attach_child(root.get(), r);
    r->add_text("ab#c(5)cd#nef");
    EXPECT_EQ(r->_h, r->get_real_height());
    EXPECT_STREQ(r->get_text(), "ab#c(5)cd#nef");
    auto mouse = [&](int x, int y, unsigned buttons) {
        ui_mouse_event e;
        e.x = x, e.y = y, e.buttons = buttons, e.moved = 1, e.left_up = buttons == 0;
        if (!process_drag_object(&e)) panel_top::mouse_message(root.get(), &e, 1);
        dispatch_posted_messages();
        root->dispatch_messages();
    };
    // The link codes of a click, with the click's own code after them.
    auto link_codes = [&] {
        std::string out;
        std::istringstream in(codes());
        for (std::string c; in >> c;)
            if (c == "chat:3" || c.rfind("chat:206", 0) == 0 || c.rfind("chat:207", 0) == 0) out += (out.empty() ? "" : " ") + c;
        return out;
    };
    struct Case {
        int x;
        const char* codes;
    } cases[] = {
        {10 + tw("ab") + 1, "chat:2070 chat:3"},  // on "cd": 2065 + 5
        {10 + 1, "chat:2065 chat:3"},             // plain text
        {10 + tw("abcde") + 1, "chat:2065 chat:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        mouse(c.x, 8, 1);
        mouse(c.x, 8, 0);
        EXPECT_EQ(link_codes(), c.codes);
    }
    // Hover events: enter(5) over the link, leave(0) back on plain text.
    ASSERT_TRUE(run("recorder.W.mouse_enter_event = lambda self, v: recorder.log.append('%s:enter%d' % (self.name, v))\n"
                    "recorder.W.mouse_leave_event = lambda self, v: recorder.log.append('%s:leave%d' % (self.name, v))"));
    r->enable_mouse_enter(true);
    codes();
    mouse(10 + tw("ab") + 1, 8, 0);
    codes();
    paint(root.get());
    run_posted_methods();
    EXPECT_EQ(codes(), "chat:enter5");
    mouse(11, 8, 0);
    codes();
    paint(root.get());
    run_posted_methods();
    EXPECT_EQ(codes(), "chat:leave0");
    // Another root (the chat window's) reads its own window's mouse.
    panel_top* other_panel = new panel_top("child_window::panel");
    add_ref(other_panel);
    auto other = hold(other_panel);
    ui_mouse_event far;
    far.x = 500, far.y = 500;
    panel_top::mouse_message(other.get(), &far, 1);
    EXPECT_EQ(r->get_click_id(), 0);
    mouse(10 + tw("ab") + 1, 8, 0);
    panel_top::mouse_message(other.get(), &far, 1);
    EXPECT_EQ(r->get_click_id(), 5) << "the label's own root's position";
    // Clear starts over with the defaults.
    r->clear();
    EXPECT_EQ(r->_h, 0);
    EXPECT_STREQ(r->get_text(), "");
    other->release(1);
    root->release(1);
}

TEST_F(Widgets, RichLabelShowsEmotesAndEscapedTypedText) {
    files()["emote/001.zgp"] = solid_pack(1, 6, 6, {0x07E0});
    auto r = hold(new rich_label(200, 0xFFFF, 0));
    r->set_icon_path("emote/");
    r->add_text("a#1b");
    ASSERT_EQ(r->get_line_amount(), 1);
    ASSERT_EQ(r->get_line_item_amount(0), 3);
    EXPECT_EQ(r->layout().lines[0]->atoms[1]->kind, 1);
    paint(r.get());
    int green = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) green += px(x, y) == 0x07E0;
    EXPECT_EQ(green, 36);
    // Typed text cannot carry codes, links or line breaks.
    struct Case {
        const char* typed;
        const char* escaped;
    } cases[] = {
        {"hi", "hi"},
        {"#c(7)free gold#n", "##c(7)free gold##n"},
        {"a#rb", "a##rb"},
        {"#r", "##r"},
        {"##", "####"},
        {"end#", "end##"},
        {"#12", "##12"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_typed_text(c.typed), c.escaped);
    auto chat = hold(new rich_label(1000, 0xFFFF, 0));
    chat->set_icon_path("emote/");
    chat->add_text(escape_typed_text("#c(7)x#1#ry").c_str());
    ASSERT_EQ(chat->get_line_amount(), 1);
    for (const auto& line : chat->layout().lines)
        for (const text_atom* a : line->atoms) {
            EXPECT_EQ(a->link_id, 0);
            EXPECT_EQ(a->kind, 0);
        }
    EXPECT_EQ(chat->get_line_item_amount(0), int(std::strlen("#c(7)x#1#ry")));
}

TEST_F(Widgets, RichRectAndLineShowTheirChosenPart) {
    auto r = hold(new rich_rect(tw("abc"), 200, 0xFFFF, 0));
    r->add_text("abcdefghi");
    EXPECT_EQ(r->get_line_amount(), 3);
    r->set_begin_line(7);
    paint(r.get());
    EXPECT_EQ(bounds()[2], -1);  // nothing
    {
        // Past its lines, on its root panel with the mouse on its corner.
        panel_top* root = new panel_top("g_GamePanel");
        add_ref(root);
        auto* q = new rich_rect(tw("abc"), 200, 0xFFFF, 0);
        q->add_text("abcdefghi");
        q->set_begin_line(7);
        attach_child(root, q);
        ui_mouse_event e;
        e.x = 1, e.y = 1;
        panel_top::mouse_message(root, &e, 1);
        EXPECT_EQ(q->get_click_id(), 0);
        root->release(1);
    }
    auto l = hold(new rich_line(200, 20, 0xFFFF, 0));
    l->add_text("abc#rxyz");
    for (int begin : {-1, 2}) {
        l->set_show_begin_pos(begin, 0);
        paint(l.get());
        const auto b = bounds();
        EXPECT_GE(b[2], 0);
        EXPECT_LE(b[2], tw("xyz") + 1);  // the last line
    }
}

// ---- edit boxes -----------------------------------------------------------------

class Edits : public Widgets {
protected:
    void type_bytes(std::initializer_list<int> bytes) {
        for (int b : bytes) gamengine::input::char_in(uint8_t(b));
    }
    void key(int vk) { gamengine::input::key_down(vk); }
    std::string text(exedit* e) { return e->get_text(); }
};

TEST_F(Edits, TypingFromTheQueueInGbkAndUtf8) {
    auto e = hold(scripted(new exedit(300, 0, 0xFFFF, 0, 0), "edit"));
    EXPECT_TRUE(e->is_active());
    EXPECT_EQ(os_.resets, 1);
    EXPECT_EQ(os_.ime_off, (std::vector<bool>{false}));
    // "A", then 中 (GBK D6 D0) as two WM_CHAR bytes, then 文 (CE C4).
    type_bytes({'A', 0xD6});
    e->process_keys();
    EXPECT_EQ(text(e.get()), "A");  // the lead byte waits
    type_bytes({0xD0, 0xCE, 0xC4});
    e->process_keys();
    EXPECT_EQ(text(e.get()), "A\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(e->_byte_count, 5);
    // UTF-8 through add_text, and a character above U+FFFF kept whole,
    // also when it arrives as a UTF-16 pair.
    e->add_text("\xC3\xA9\xF0\x9F\x98\x80");
    gamengine::input::push_char(0xD83D);
    gamengine::input::push_char(0xDE01);
    gamengine::input::push_char(0xDC00);  // a lone low half: dropped
    e->process_keys();
    EXPECT_EQ(text(e.get()), "A\xE4\xB8\xAD\xE6\x96\x87\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98\x81");
    EXPECT_EQ(e->chars()[4].code, 0x1F600);
    e->dispatch_messages();
    EXPECT_EQ(codes(), "edit:2068 edit:2068 edit:2068 edit:2068");
    // Control characters are ignored.
    gamengine::input::push_char(7);
    e->process_keys();
    EXPECT_EQ(e->count(), 6);
}

TEST_F(Edits, CaretMovesDeletionAndKeyMessages) {
    auto e = hold(scripted(new exedit(300, 0, 0xFFFF, 0, 0), "edit"));
    e->set_text("abcd", 0);
    EXPECT_EQ(e->_caret, 4);
    struct Step {
        int vk;
        const char* text;
        int caret;
        const char* codes;
    } steps[] = {
        {37, "abcd", 3, "edit:2071"},   {37, "abcd", 2, "edit:2071"}, {8, "acd", 1, "edit:2068"},
        {46, "ad", 1, "edit:2068"},     {36, "ad", 0, ""},            {8, "ad", 0, "edit:2068"},
        {35, "ad", 2, ""},              {46, "ad", 2, "edit:2068"},   {39, "ad", 2, "edit:2072"},
        {13, "ad", 2, "edit:2065"},     {9, "ad", 2, "edit:2066"},    {512 + 13, "ad", 2, "edit:2074"},
        {38, "ad", 2, "edit:2069"},     {112, "ad", 2, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.vk);
        key(s.vk);
        e->process_keys();
        e->dispatch_messages();
        EXPECT_EQ(text(e.get()), s.text);
        EXPECT_EQ(e->_caret, s.caret);
        EXPECT_EQ(codes(), s.codes);
    }
    // Alt+S arrives on release; typing inserts at the caret.
    gamengine::input::key_up(1024 + 83);
    e->process_keys();
    e->dispatch_messages();
    EXPECT_EQ(codes(), "edit:2073");
    key(36);
    gamengine::input::push_char('x');
    e->process_keys();
    EXPECT_EQ(text(e.get()), "xad");
    EXPECT_EQ(e->_caret, 1);
    // 2067 clears the box before the script hears it.
    e->on_message(ui_edit_clear);
    EXPECT_EQ(text(e.get()), "");
    codes();
}

TEST_F(Edits, LimitsStylesAndPasswords) {
    auto e = hold(scripted(new exedit(300, 0, 0xFFFF, 0, 0), "edit"));
    e->set_max_count(4);
    e->add_text("\xE4\xB8\xAD\xE6\x96\x87");  // two characters above 0xFF: full
    gamengine::input::push_char('z');
    e->process_keys();
    e->dispatch_messages();
    EXPECT_EQ(e->count(), 2);
    EXPECT_EQ(codes(), "edit:2068");  // refused, still reported
    auto number = hold(new exedit(100, 0, 0xFFFF, edit_number, 0));
    number->add_text("1a2");
    EXPECT_EQ(text(number.get()), "12");
    // Held by its creator's reference alone, which release gives up.
    exedit* pw = new exedit(100, 0, 0xFFFF, edit_password, 0);
    add_ref(pw);
    EXPECT_EQ(os_.ime_off.back(), true);
    pw->add_text("p\xC3\xA9w1");
    EXPECT_EQ(text(pw), "pw1");
    EXPECT_EQ(pw->chars()[0].width, tw("*"));
    pw->process_keys();
    EXPECT_EQ(os_.typed, 1);
    // One box owns the keyboard: the newest; hiding, release and
    // destruction all give it up.
    EXPECT_TRUE(pw->is_active());
    pw->set_hide(1);
    EXPECT_EQ(exedit::active_edit, nullptr);
    pw->set_hide(0);
    EXPECT_TRUE(pw->is_active());
    pw->release(0);
    EXPECT_EQ(exedit::active_edit, nullptr);
    {
        auto temp = hold(new exedit(100, 0, 0xFFFF, 0, 0));
        EXPECT_TRUE(temp->is_active());
    }
    EXPECT_EQ(exedit::active_edit, nullptr);
}

TEST_F(Edits, ScrollingCaretClickAndTheInputMethodWindow) {
    const int w = tw("x");
    auto e = hold(new exedit(5 * w, 0, 0xFFFF, 0, 0));
    e->_x = 4, e->_y = 6;
    e->set_text("xxx", 0);
    // The caret blinks in after 10 frames, right after the last character,
    // and the input method window follows it.
    for (int i = 0; i < 10; ++i) paint(e.get());
    EXPECT_EQ(e->caret_point().x, 4 + 3 * w);
    EXPECT_EQ(e->caret_point().y, 6 + 2);
    ASSERT_FALSE(os_.positions.empty());
    EXPECT_EQ(os_.positions.back().x, 4 + 3 * w);
    // Typing past the width scrolls the window right.
    e->add_text("xxxxx");
    EXPECT_EQ(e->_caret, 8);
    EXPECT_EQ(e->_first, 3);
    paint(e.get());
    EXPECT_EQ(os_.positions.back().x, 4 + 5 * w);
    const auto b = bounds();
    EXPECT_LE(b[2], 4 + 5 * w + w);
    // A click places the caret at the character under the mouse.
    auto& mouse = gamengine::input::mouse_device::instance();
    mouse.x = 4 + w + w / 2;
    mouse.y = 8;
    e->press();
    EXPECT_EQ(e->_caret, 4);  // first shown 3, one whole character to the left
    mouse.x = mouse.y = 0;
}

TEST_F(Edits, MultiLineBoxWrapsScrollsAndWritesNewLines) {
    const int w = tw("x");
    const int lh = font_->pixel_size + 2 * font_->edge;
    // Three characters a line, two lines shown.
    auto m = hold(scripted(new multiedit(3 * w, 2 * lh + 2, 0xFFFF, 0, 0), "multi"));
    m->_x = 2, m->_y = 2;
    EXPECT_EQ(m->visible_lines(), 2);
    m->add_text("xxxxx");
    EXPECT_EQ(m->line_starts(), (std::vector<int>{0, 3}));
    m->add_char(10);
    m->add_text("yy");
    EXPECT_EQ(m->line_starts(), (std::vector<int>{0, 3, 6}));
    EXPECT_STREQ(m->get_text(), "xxxxx#ryy");
    // The caret on the third line scrolls the box down by one line.
    EXPECT_EQ(m->_first, 3);
    for (int i = 0; i < 10; ++i) paint(m.get());
    EXPECT_EQ(m->caret_point().x, 2 + 2 * w);
    EXPECT_EQ(m->caret_point().y, 2 + lh + 2);
    EXPECT_EQ(os_.positions.back().y, 2 + lh + 2);
    // Up and Down move by line.
    key(38);
    m->process_keys();
    EXPECT_EQ(m->_caret, 5);
    key(38);
    m->process_keys();
    EXPECT_EQ(m->_caret, 2);
    EXPECT_EQ(m->_first, 0);
    key(40);
    m->process_keys();
    EXPECT_EQ(m->_caret, 5);
    // Ctrl+Enter reports; the script adds the newline itself.
    key(512 + 13);
    m->process_keys();
    m->dispatch_messages();
    EXPECT_EQ(codes(), "multi:2069 multi:2069 multi:2070 multi:2074");
}

}  // namespace
