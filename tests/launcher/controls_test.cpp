// The skin's controls and the composed face, the labels, the dialog layout
// and the game-running probe.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "launcher/dialog_layout.h"
#include "launcher/label.h"
#include "launcher/standard_dialog.h"
#include "launcher/translucent.h"
#include "platform/ipc.h"
#include "tests/launcher/gtk_env.h"

using namespace launcher;
using launcher_test::rgba;
using launcher_test::surface_pixel;

namespace {

// Stands in for the dialog and only counts the requests, so a test can tell a change that needs
// drawing from one that does not.
struct counting_listener : IRenderListener {
    int requests = 0;
    void RequestRender(CTranslucentWnd*) override { ++requests; }
};

// Colours of the skin's pictures (tools/make_launcher_skin.py).
const rgba normal_c{0x30, 0x60, 0xC0, 255}, disabled_c{0x60, 0x60, 0x60, 255}, hover_c{0x40, 0xA0, 0xF0, 255},
    pressed_c{0x20, 0x30, 0x80, 255};
const rgba body_c{0x10, 0x18, 0x30, 255}, bar_bg_c{0x28, 0x28, 0x30, 255}, fill_c{0x20, 0xC0, 0x40, 255};

TEST(Pictures, ResourcesLoadByNumberAndMissingOnesAreNull) {
    set_resource_dir(VELL_SKIN_DIR);
    png_ptr face = load_png_resource(159);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->width(), 960);
    EXPECT_EQ(face->height(), 600);
    EXPECT_EQ(surface_pixel(face->surface, 0, 0).a, 0);  // outside the rounded frame
    EXPECT_EQ(surface_pixel(face->surface, 480, 20).a, 128);
    EXPECT_FALSE(load_png_resource(240));  // the pay button's "99" pictures are not in the skin
    EXPECT_FALSE(load_png_resource(0));
}

TEST(Button, StateImagesFollowTheirOrderAndFallBackToNormal) {
    set_resource_dir(VELL_SKIN_DIR);
    counting_listener l;
    CTranslucentButton b;
    b.Create(3, {10, 10, 1, 1});
    // The 1 x 1 size given to Create is only a placeholder: a successful SetImages replaces it
    // with the size of the normal picture and keeps the position.
    ASSERT_TRUE(b.SetImages(219, 222, 221, 220));
    EXPECT_EQ(b.rect().w, 75);  // sized to the normal picture
    EXPECT_EQ(b.rect().h, 26);
    // Attached after the pictures are set, so that the count below holds only the requests caused
    // by input and enabling.
    b.SetRenderListener(&l);

    b.OnMouseMove();
    EXPECT_EQ(b.current_image(), CTranslucentButton::hover);
    b.OnLButtonDown();
    EXPECT_EQ(b.current_image(), CTranslucentButton::pressed);
    b.OnLButtonUp(true);
    EXPECT_EQ(b.current_image(), CTranslucentButton::hover);
    b.OnMouseLeave();
    b.EnableWindow(false);
    EXPECT_EQ(b.current_image(), CTranslucentButton::disabled);
    // One request for each change: move, press, release inside, leave, disable.
    EXPECT_EQ(l.requests, 5);

    // Without a hover picture a hovered button keeps its normal one and asks
    // for nothing.
    CTranslucentButton plain;
    plain.Create(1, {0, 0, 1, 1});
    ASSERT_TRUE(plain.SetImages(208));
    counting_listener l2;
    plain.SetRenderListener(&l2);
    plain.OnMouseMove();
    EXPECT_EQ(plain.current_image(), CTranslucentButton::normal);
    EXPECT_EQ(l2.requests, 0);
    // A normal picture that cannot be loaded makes SetImages fail, whether the number is 0 or one
    // the skin lacks.
    EXPECT_FALSE(plain.SetImages(0));
    EXPECT_FALSE(plain.SetImages(240));
}

TEST(Button, ReleaseOutsideClearsHoverAndOnlyCheckStylesToggle) {
    set_resource_dir(VELL_SKIN_DIR);
    int clicks = 0;
    CTranslucentButton push;
    push.Create(1, {0, 0, 1, 1});
    push.SetImages(219, 222, 221, 220);
    push.SetClick([&] { ++clicks; });
    push.OnMouseMove();
    push.OnLButtonDown();
    // The argument tells whether the pointer was still over the button. A release outside cancels
    // the press: no click, no toggle, and the hover state goes too.
    push.OnLButtonUp(false);
    EXPECT_FALSE(push.hover_state());
    EXPECT_FALSE(push.checked_state());
    EXPECT_EQ(clicks, 0);
    push.OnMouseMove();
    push.OnLButtonDown();
    push.OnLButtonUp(true);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(push.checked_state());

    // Each style goes through the same steps: unchecked, release inside checks it, release outside
    // keeps it checked, the next release inside unchecks it. No pictures are set, so toggling does
    // not depend on them.
    for (int style : {2, 3, 4, 9}) {
        CTranslucentButton check;
        check.SetButtonStyle(style);
        check.OnLButtonDown();
        check.OnLButtonUp(true);
        EXPECT_TRUE(check.checked_state()) << style;
        check.OnLButtonDown();
        check.OnLButtonUp(false);
        EXPECT_TRUE(check.checked_state()) << "outside leaves it, style " << style;
        check.OnLButtonDown();
        check.OnLButtonUp(true);
        EXPECT_FALSE(check.checked_state()) << style;
    }
    // A disabled button does not click.
    push.EnableWindow(false);
    // The count is still 1 from the release inside above, so any click from the disabled button
    // would show as 2.
    push.OnLButtonDown();
    push.OnLButtonUp(true);
    EXPECT_EQ(clicks, 1);
}

TEST(ProgressBar, PositionsOutsideTheRangeAndRepeatsAskForNothing) {
    counting_listener l;
    CTranslucentProgressBar bar;
    bar.SetRange(0, 100);
    bar.SetRenderListener(&l);
    // The result says whether the position is acceptable, not whether anything changed: 40 gives
    // true both times, but only the first asks for a redraw. 101 and -1 are refused and leave the
    // bar at 40.
    EXPECT_TRUE(bar.SetPos(40));
    EXPECT_EQ(l.requests, 1);
    EXPECT_FALSE(bar.SetPos(101));
    EXPECT_FALSE(bar.SetPos(-1));
    EXPECT_TRUE(bar.SetPos(40));
    EXPECT_EQ(bar.GetPos(), 40);
    EXPECT_EQ(l.requests, 1);
}

// A dialog without a companion, its face composed with a button, a bar and a
// hidden button.
struct test_dialog : CTranslucentDialog {
    CTranslucentButton shown, hidden;
    CTranslucentProgressBar bar;
    // With no companion window, only the composed face and its children are under test.
    CStandardDialog* CreateStandardDialog() override { return nullptr; }
    // Both buttons grow to 75 x 26 with their pictures, so the shown one covers x 100 to 174 and
    // the hidden one x 300 to 374, each with y 100 to 125. The pixels probed at (130, 110) and
    // (330, 110) lie inside them.
    void InitChildWindows() override {
        shown.Create(1, {100, 100, 1, 1});
        shown.SetImages(219, 222, 221, 220);
        hidden.Create(2, {300, 100, 1, 1}, false);
        hidden.SetImages(219, 222, 221, 220);
        bar.Create(3, {100, 300, 270, 16});
        bar.SetRange(0, 100);
        bar.SetImages(169, 206);
        for (CTranslucentWnd* w : std::initializer_list<CTranslucentWnd*>{&shown, &hidden, &bar}) {
            // Makes the dialog the listener, so that a change in a child marks the face for
            // redrawing; AddChild puts the child among those drawn and reached by the pointer.
            w->SetRenderListener(this);
            AddChild(w);
        }
    }
};

TEST(Composition, FaceChildrenAndHiddenChildrenAtKnownPixels) {
    REQUIRE_GTK();
    test_dialog d;
    ASSERT_TRUE(d.Create());
    d.AfterInitDialog();
    ASSERT_NE(d.composed(), nullptr);
    // Fetched once and read after each update, so the test relies on UpdateView drawing into the
    // same surface.
    cairo_surface_t* s = d.composed();
    EXPECT_EQ(surface_pixel(s, 0, 0).a, 0);
    EXPECT_EQ(surface_pixel(s, 480, 20), (rgba{0x10, 0x20, 0x50, 128}));
    EXPECT_EQ(surface_pixel(s, 50, 300), body_c);
    EXPECT_EQ(surface_pixel(s, 130, 110), normal_c);
    EXPECT_EQ(surface_pixel(s, 330, 110), body_c) << "a hidden child is never drawn";
    // Bar at 50 %: the fill (266 x 12, centred in the 270 x 16 background)
    // covers its left half.
    d.bar.SetPos(50);
    EXPECT_TRUE(d.render_requested());
    // A change in a child only sets the request; the pixels change when UpdateView runs. This is
    // why an update stands between each input and its check below.
    d.UpdateView();
    EXPECT_FALSE(d.render_requested());
    EXPECT_EQ(surface_pixel(s, 100, 300), bar_bg_c);
    EXPECT_EQ(surface_pixel(s, 102 + 1, 302 + 6), fill_c);
    // The fill starts at 100 + (270 - 266) / 2 = 102, and half of 266 is 133 pixels, so it covers
    // x 102 to 234. 102 + 132 = 234 is the last filled column; 102 + 134 = 236 is background
    // again.
    EXPECT_EQ(surface_pixel(s, 102 + 132, 308), fill_c);
    EXPECT_EQ(surface_pixel(s, 102 + 134, 308), bar_bg_c);
    EXPECT_EQ(surface_pixel(s, 102 + 200, 308), bar_bg_c);

    // Pointer input reaches the button under it.
    d.on_motion(130, 110);
    d.UpdateView();
    EXPECT_EQ(surface_pixel(s, 130, 110), hover_c);
    d.on_press(130, 110);
    d.UpdateView();
    EXPECT_EQ(surface_pixel(s, 130, 110), pressed_c);
    // The pointer is far from the button, yet the pressed button must still hear of the release,
    // or it would stay drawn as pressed. It returns to normal, not to hover.
    d.on_release(500, 500);
    d.UpdateView();
    EXPECT_EQ(surface_pixel(s, 130, 110), normal_c);
    d.shown.EnableWindow(false);
    d.UpdateView();
    EXPECT_EQ(surface_pixel(s, 130, 110), disabled_c);
}

TEST(Composition, WindowShowsThePictureOpaqueWithoutACompositor) {
    REQUIRE_GTK();
    test_dialog d;
    ASSERT_TRUE(d.Create());
    d.AfterInitDialog();
    gtk_widget_show_all(d.window());
    ASSERT_TRUE(launcher_test::pump_until([&] { return gtk_widget_get_mapped(d.window()); }, 5000));
    // Being mapped does not mean being painted; the loop runs on so that the drawing is done
    // before the window is read back.
    launcher_test::pump_for(300);
    EXPECT_FALSE(d.per_pixel_alpha());  // Xvfb runs no compositor
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(d.window()), 0, 0, 960, 600);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(launcher_test::pixbuf_pixel(shot, 0, 0), (rgba{0, 0, 0, 255}));
    // Colour {0x10, 0x20, 0x50} with alpha 128 over black is roughly halved: 0x50 is 80, and 80 *
    // 128 / 255 gives 40, which is 0x28.
    EXPECT_EQ(launcher_test::pixbuf_pixel(shot, 480, 20), (rgba{0x08, 0x10, 0x28, 255}));  // half over black
    EXPECT_EQ(launcher_test::pixbuf_pixel(shot, 50, 300), body_c);
    EXPECT_EQ(launcher_test::pixbuf_pixel(shot, 130, 110), normal_c);
    g_object_unref(shot);
}

TEST(Layout, TemplateUnitsBecomePixels) {
    // The height is points * dpi / 72, rounded and made negative: 8 * 96 / 72 = 10.67 gives -11, 9
    // * 96 / 72 gives -12, 8 * 120 / 72 = 13.33 gives -13.
    EXPECT_EQ(font_height_for(8, 96), -11);
    EXPECT_EQ(font_height_for(9, 96), -12);
    EXPECT_EQ(font_height_for(8, 120), -13);
    const base_units b{6, 13};
    // Horizontal units are quarters of the base width and vertical ones eighths of the base
    // height: 236 * 6 / 4 = 354, 180 * 6 / 4 = 270, and 10 * 13 / 8 = 16.25 becomes 16.
    const wnd_rect r = to_pixels({1001, 236, 289, 180, 10}, b);
    EXPECT_EQ(r.x, 354);
    EXPECT_EQ(r.y, 470);  // 289 * 13 / 8 = 469.6
    EXPECT_EQ(r.w, 270);
    EXPECT_EQ(r.h, 16);

    // A template that sets no font falls back to a fixed face, size and weight. A negative point
    // size counts by its magnitude, so -9 gives 9.
    dialog_template no_font;
    no_font.set_font = false;
    const dialog_font_choice f = template_font(no_font);
    EXPECT_EQ(f.face, "Tahoma");
    EXPECT_EQ(f.points, 8);
    EXPECT_EQ(f.weight, 400);
    dialog_template odd;
    odd.face = "X";
    odd.points = -9;
    EXPECT_EQ(template_font(odd).points, 9);

    // The walk places the template's items in order and stops at the first
    // missing control.
    dialog_font_record rec;
    std::vector<int> placed;
    // The callback's false result ends the walk after 1010, but the load still succeeds and the
    // record holds its units and client size.
    ASSERT_TRUE(load_dialog_font(rec, 156, 96, [&](int id, const wnd_rect&, const PangoFontDescription*) {
        placed.push_back(id);
        return id != 1010;
    }));
    EXPECT_EQ(placed, (std::vector<int>{1007, 1010}));
    EXPECT_GT(rec.units.x, 0);
    EXPECT_GT(rec.units.y, 0);
    // The width depends on the font that was really found, so the expected value is worked out
    // from the measured units: 588 template units, rounded to the nearest pixel.
    EXPECT_EQ(rec.client_w, static_cast<int>(588 * rec.units.x / 4.0 + 0.5));
    // Gives back what the load took; held tells whether the record still owns it. The unknown
    // template number below fails to load.
    restore_dialog_font(rec);
    EXPECT_FALSE(rec.held);
    EXPECT_FALSE(load_dialog_font(rec, 999, 96, nullptr));
}

TEST(Label, TransparencyFlashingAndGradient) {
    REQUIRE_GTK();
    CLabel l;
    l.Create(1018, "正在更新", 100, 12);
    l.SetBackgroundColors(rgb(0x16, 0x02, 0x01)).SetForegroundColor(0xFFFFFF);
    // Two separate states: the window style stays transparent while the painting flag goes off,
    // and the painting flag decides whether the background is filled.
    l.MakeTransparent(false);
    EXPECT_TRUE(l.transparent_style());
    EXPECT_FALSE(l.transparent());
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 12);
    {
        cairo_t* cr = cairo_create(s);
        // Without text, the pixel in the middle can only show the background.
        l.ChangeText("");
        l.paint(cr, 100, 12);
        cairo_destroy(cr);
    }
    EXPECT_EQ(surface_pixel(s, 50, 6), (rgba{0x16, 0x02, 0x01, 255})) << "keeps painting its background";
    l.MakeTransparent(true);
    {
        cairo_t* cr = cairo_create(s);
        // Wipes the earlier painting back to alpha 0; otherwise the old background would still be
        // there and hide that the transparent label fills nothing.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_destroy(cr);
        cr = cairo_create(s);
        l.paint(cr, 100, 12);
        cairo_destroy(cr);
    }
    EXPECT_EQ(surface_pixel(s, 50, 6).a, 0) << "a transparent label fills nothing";

    // Flashing starts in the off phase, and a timer tick switches to the text colour. The timer
    // handler is called directly, so nothing waits for real time.
    l.BlinkText(true);
    EXPECT_TRUE(l.flashing());
    EXPECT_EQ(l.drawn_text_colour(), rgb(0x16, 0x02, 0x01)) << "off phase: the background's colour";
    l.on_flash_timer();
    EXPECT_EQ(l.drawn_text_colour(), 0xFFFFFFu);
    l.BlinkText(false);
    EXPECT_FALSE(l.flashing());
    EXPECT_EQ(l.drawn_text_colour(), 0xFFFFFFu) << "stopping leaves the text shown";

    CLabel g;
    // The 200 pixels are painted as 100 bands of 2. A band's share is band * 256 / 100 in whole
    // numbers: band 50 gives 128, and 200 * 128 / 256 = 100; band 99 gives 253 and so 197, which
    // means the end colour itself is not quite reached.
    g.SetBackgroundColors(rgb(0, 0, 0), rgb(200, 0, 0), true);
    cairo_surface_t* gs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 4);
    cairo_t* cr = cairo_create(gs);
    g.paint(cr, 200, 4);
    cairo_destroy(cr);
    EXPECT_EQ(surface_pixel(gs, 0, 1).r, 0);
    EXPECT_EQ(surface_pixel(gs, 100, 1).r, 100);  // band 50 of 100
    EXPECT_EQ(surface_pixel(gs, 199, 1).r, 197);  // band 99: 200 * 253 / 256; it reaches the edge
    cairo_surface_destroy(gs);
    cairo_surface_destroy(s);
}

TEST(Label, ClicksNotifyOrOpenTheirLink) {
    REQUIRE_GTK();
    CLabel l;
    l.Create(7, "http://127.0.0.1:1/forum", 10, 10);
    // click returns the address it opens, and an empty string when it opens nothing. A plain label
    // opens nothing even if its text is an address.
    EXPECT_EQ(l.click(), "");
    l.MakeOpenLink(true);
    EXPECT_EQ(l.click(), "http://127.0.0.1:1/forum");
    // A set target goes before the label's text for links. The mail link below ignores it and is
    // built from the text, so "/forum" comes back.
    l.SetLinkTarget("http://127.0.0.1:1/other");
    EXPECT_EQ(l.click(), "http://127.0.0.1:1/other");
    l.MakeMailLink(true);
    EXPECT_EQ(l.click(), "mailto:http://127.0.0.1:1/forum");
    int got_id = 0, got_code = 0;
    // The handler captures nothing and gets a single pointer, so both results travel through this
    // pair, which must outlive the click.
    std::pair<int*, int*> out{&got_id, &got_code};
    // The second argument turns the click into a notification: the handler gets the label's id and
    // the code, and no link is opened.
    l.MakeOpenLink(true, true);
    l.set_notify_handler(
        [](int id, int code, void* p) {
            auto* out = static_cast<std::pair<int*, int*>*>(p);
            *out->first = id;
            *out->second = code;
        },
        &out);
    EXPECT_EQ(l.click(), "");
    EXPECT_EQ(got_id, 7);
    EXPECT_EQ(got_code, 0x8200);
}

// A game program holds the slot lock of its client number.
pid_t hold_slot(const char* name, int pipe_w) {
    // The lock is held in another process, as a real game would hold it. The child reports 'y' or
    // 'n' through the pipe and then pauses, keeping the lock until it is killed.
    const pid_t pid = fork();
    if (pid == 0) {
        platform::SlotLock lock;
        const bool ok = lock.try_take(name) == platform::SlotLock::Result::taken;
        char c = ok ? 'y' : 'n';
        (void)!write(pipe_w, &c, 1);
        pause();
        _exit(0);
    }
    return pid;
}

TEST(GameProbe, FindsAGameInAnySlotAndLeavesTheSlotsFree) {
    EXPECT_FALSE(pydisplay::IsGameOpen());
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A slot other than the first shows that the probe looks further than "pemu_1".
    const pid_t game = hold_slot("pemu_7", p[1]);
    char c = 0;
    // Blocks until the child has tried the lock; without this the probe could run before the slot
    // is taken.
    ASSERT_EQ(read(p[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_TRUE(pydisplay::IsGameOpen());
    kill(game, SIGKILL);
    // Waits until the child is really gone, as its lock ends with it; a probe straight after kill
    // could still find the slot taken.
    waitpid(game, nullptr, 0);
    close(p[0]);
    close(p[1]);
    EXPECT_FALSE(pydisplay::IsGameOpen());
    // The probe took nothing for itself.
    platform::SlotLock mine;
    // Taking the first slot works only if the probe gave back whatever it tried there.
    EXPECT_EQ(mine.try_take("pemu_1"), platform::SlotLock::Result::taken);
}

}  // namespace
