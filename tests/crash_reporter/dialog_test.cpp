// The notice on a real X server (a private Xvfb): its layout read back
// from the screen, the countdown driven by its own timer, the buttons and
// keys, and the rare alternative message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "crash_reporter/fallnote_dlg.h"
#include "engine/zek/rand15.h"
#include "tests/support/xserver.h"

using fallnote::CFallnoteDlg;

namespace {

std::unique_ptr<vell_test::PrivateXServer> g_server;
bool g_gtk = false;
std::string g_why;

void ensure_gtk() {
    // Setup is tried once: success sets g_gtk and failure leaves a reason in g_why, so later tests
    // skip at once instead of starting another server.
    if (g_gtk || !g_why.empty()) return;
    g_server = vell_test::PrivateXServer::start(&g_why);
    if (!g_server) return;
    g_server->use();
    // No accessibility bus on a test display.
    setenv("NO_AT_BRIDGE", "1", 1);
    int argc = 0;
    // The variable above has to be set before this call, as GTK reads its environment while
    // starting.
    g_gtk = gtk_init_check(&argc, nullptr);
    if (!g_gtk) g_why = "gtk_init_check failed on " + g_server->display();
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in and
// must leave the test itself.
#define REQUIRE_DISPLAY()                  \
    do {                                   \
        ensure_gtk();                      \
        if (!g_gtk) GTEST_SKIP() << g_why; \
    } while (0)

// Runs the main loop for a while (or until done() holds).
template <class Done>
void pump(int ms, Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // `done` is checked between batches of events, so a condition that never holds costs the full
    // time but does not hang. The short sleep keeps the wait from spinning.
    while (std::chrono::steady_clock::now() < until && !done()) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(5000);
    }
}
void pump(int ms) {
    pump(ms, [] { return false; });
}

// A seed whose first draw picks the alternative message (wanted) or not.
std::uint32_t seed_choosing_alternative(bool wanted) {
    // Searches upward from 1, so the same seed comes out on every run. It leaves the generator
    // seeded, and the dialog must use its first draw for the choice.
    for (std::uint32_t s = 1;; ++s) {
        zek::srand15(s);
        if ((zek::rand15() % 10 == 0) == wanted) return s;
    }
}

struct box {
    int x, y, w, h;
};
box allocation(GtkWidget* w) {
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    return {a.x, a.y, a.width, a.height};
}

// The weights add up to 1000, so white gives 255 and black 0. Glyph pixels are counted below 110.
int luminance(const guchar* p) { return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000; }

TEST(FallnoteDialog, LayoutMatchesTheTemplateOnScreen) {
    REQUIRE_DISPLAY();
    CFallnoteDlg dlg([] {});
    // Fixes the ordinary message; a random start would now and then show the other text and fail
    // the comparison below.
    dlg.set_seed(seed_choosing_alternative(false));
    ASSERT_TRUE(dlg.Create());
    GdkWindow* gw = gtk_widget_get_window(dlg.window());
    ASSERT_NE(gw, nullptr);
    pump(1500, [&] { return gtk_widget_get_mapped(dlg.window()) && gdk_window_is_viewable(gw); });
    // Being mapped does not mean being painted, so the loop runs on to let the drawing finish
    // before the screen is read.
    pump(300);

    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dlg.window())), "Fallnote");
    // Both sides scale by 1.5: 242 x 1.5 = 363 and 64 x 1.5 = 96.
    EXPECT_EQ(gdk_window_get_width(gw), 363);  // 242 x 64 dialog units
    EXPECT_EQ(gdk_window_get_height(gw), 96);
    const box ok = allocation(dlg.ok_button());
    const box cancel = allocation(dlg.cancel_button());
    // The message sits in a box of the template's size.
    const box text = allocation(gtk_widget_get_ancestor(dlg.message(), GTK_TYPE_SCROLLED_WINDOW));
    EXPECT_EQ((std::vector<int>{ok.x, ok.y, ok.w, ok.h}), (std::vector<int>{278, 11, 75, 24}));
    EXPECT_EQ((std::vector<int>{cancel.x, cancel.y, cancel.w, cancel.h}), (std::vector<int>{278, 41, 75, 24}));
    EXPECT_EQ((std::vector<int>{text.x, text.y, text.w, text.h}), (std::vector<int>{14, 18, 251, 68}));
    EXPECT_EQ(dlg.ok_caption(), "确定");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(dlg.cancel_button())), "取消");
    EXPECT_EQ(dlg.message_text(), CFallnoteDlg::k_message);
    EXPECT_TRUE(gtk_widget_has_default(dlg.ok_button()));
    GList* icons = gtk_window_get_icon_list(GTK_WINDOW(dlg.window()));
    EXPECT_EQ(g_list_length(icons), 2u);
    // Frees only the list; the icons still belong to the window.
    g_list_free(icons);

    // What the screen shows: read the window back.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, 363, 96);
    ASSERT_NE(shot, nullptr);
    const std::string png = std::string(VELL_TESTS_BINARY_DIR) + "/fallnote_dialog.png";
    gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* px = gdk_pixbuf_get_pixels(shot);
    // Rows are stepped by the stride, which can be longer than width times channels because of
    // padding.
    auto at = [&](int x, int y) { return px + y * stride + x * channels; };
    // Text rows: rows of the message box holding dark (glyph) pixels. The
    // message wraps inside its box, so several lines of text show there.
    int text_rows = 0;
    long dark_in_text = 0;
    for (int y = text.y; y < text.y + text.h; ++y) {
        int dark = 0;
        for (int x = text.x; x < text.x + text.w; ++x) dark += luminance(at(x, y)) < 110;
        dark_in_text += dark;
        // A row counts once however many dark pixels it holds. At least 30 of the box's 68 rows
        // must have some, more than one line of text would fill.
        text_rows += dark > 0;
    }
    EXPECT_GE(text_rows, 30) << "the message does not wrap onto several lines";
    EXPECT_GT(dark_in_text, 400);
    // Nothing is drawn outside the controls: the margin right of the buttons
    // and the strip between the message and the buttons are plain.
    const int bg = luminance(at(360, 90));
    for (int y = 0; y < 96; ++y)
        for (int x : {text.x + text.w + 2, 356, 361}) EXPECT_LE(std::abs(luminance(at(x, y)) - bg), 2) << x << "," << y;
    // Each button shows its label and a frame.
    for (const box& b : {ok, cancel}) {
        // The 4-pixel inset leaves out the frame, so the dark pixels counted are those of the
        // label.
        int dark = 0;
        for (int y = b.y + 4; y < b.y + b.h - 4; ++y)
            for (int x = b.x + 4; x < b.x + b.w - 4; ++x) dark += luminance(at(x, y)) < 110;
        EXPECT_GT(dark, 25);
    }
    g_object_unref(shot);
}

TEST(FallnoteDialog, CountsDownThreeTwoOneZeroThenSendsOnce) {
    REQUIRE_DISPLAY();
    int uploads = 0;
    std::vector<std::string> captions;
    // The callback needs the dialog that is being constructed with it, so it goes through a
    // pointer filled in right after; it must not run before that.
    CFallnoteDlg* self = nullptr;
    CFallnoteDlg dlg([&] {
        ++uploads;
        // Read inside the callback, since only there can the test tell whether the notice was
        // hidden before the upload began.
        const bool shown = gtk_widget_get_visible(self->window());
        captions.push_back("upload at " + self->ok_caption() + (shown ? ", notice shown" : ", notice gone"));
    });
    self = &dlg;
    ASSERT_TRUE(dlg.Create());
    // Connected after Create, so the first plain caption is not recorded. The callback and the
    // upload write to one list, which proves their order: the zero is shown first and the upload
    // follows. The plus sign turns the lambda into the function pointer that G_CALLBACK needs.
    g_signal_connect(
        dlg.ok_button(), "notify::label", G_CALLBACK(+[](GObject* button, GParamSpec*, gpointer out) {
            static_cast<std::vector<std::string>*>(out)->push_back(gtk_button_get_label(GTK_BUTTON(button)));
        }),
        &captions);
    EXPECT_EQ(dlg.DoModal(), CFallnoteDlg::IDOK);  // its own timer ends it
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(captions,
              (std::vector<std::string>{"确定(3)", "确定(2)", "确定(1)", "确定(0)", "upload at 确定(0), notice gone"}));
    EXPECT_FALSE(dlg.timer_running());
}

TEST(FallnoteDialog, TimerTicksDriveTheCaptionAndOtherTimersAreIgnored) {
    REQUIRE_DISPLAY();
    int uploads = 0;
    CFallnoteDlg dlg([&] { ++uploads; });
    ASSERT_TRUE(dlg.Create());
    // A tick with another id must neither start the countdown nor change the caption.
    dlg.OnTimer(7);
    EXPECT_EQ(dlg.ok_caption(), "确定");
    for (const char* want : {"确定(3)", "确定(2)", "确定(1)"}) {
        dlg.OnTimer(CFallnoteDlg::k_timer_id);
        EXPECT_EQ(dlg.ok_caption(), want);
        EXPECT_EQ(uploads, 0);
        EXPECT_TRUE(dlg.timer_running());
    }
    // The fourth tick ends the dialog at once, as OnTimer is called directly here and no main loop
    // runs.
    dlg.OnTimer(CFallnoteDlg::k_timer_id);
    EXPECT_EQ(uploads, 1);
    EXPECT_TRUE(dlg.ended());
    EXPECT_EQ(dlg.result(), CFallnoteDlg::IDOK);
    dlg.OnBnClickedOk();  // a late click sends nothing more
    EXPECT_EQ(uploads, 1);
}

// Builds a key press as if it came from the keyboard; the caller frees it. The event owns a
// reference to its window, which gdk_event_free drops, hence the extra g_object_ref. GTK also
// expects input events to carry a device.
GdkEvent* key_event(GtkWidget* window, guint keyval) {
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    ev->key.keyval = keyval;
    ev->key.time = GDK_CURRENT_TIME;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(ev, gdk_seat_get_keyboard(seat));
    return ev;
}

TEST(FallnoteDialog, ButtonsKeysAndClosingDecideWhetherAnythingIsSent) {
    REQUIRE_DISPLAY();
    struct row {
        const char* name;
        void (*act)(CFallnoteDlg&);
        int result;
        int uploads;
    };
    // Each row gets a fresh dialog, so an ended one cannot affect the next. The lambdas capture
    // nothing and can therefore be stored as plain function pointers.
    const row rows[] = {
        {"OK clicked", [](CFallnoteDlg& d) { gtk_button_clicked(GTK_BUTTON(d.ok_button())); }, CFallnoteDlg::IDOK, 1},
        {"Cancel clicked", [](CFallnoteDlg& d) { gtk_button_clicked(GTK_BUTTON(d.cancel_button())); },
         CFallnoteDlg::IDCANCEL, 0},
        {"Enter",
         [](CFallnoteDlg& d) {
             GdkEvent* ev = key_event(d.window(), GDK_KEY_Return);
             gtk_widget_event(d.window(), ev);
             gdk_event_free(ev);
         },
         CFallnoteDlg::IDOK, 1},
        {"Enter on Cancel",
         [](CFallnoteDlg& d) {
             // With the focus here, Enter must press Cancel and not the default OK button, so
             // nothing is sent.
             gtk_widget_grab_focus(d.cancel_button());
             GdkEvent* ev = key_event(d.window(), GDK_KEY_Return);
             gtk_widget_event(d.window(), ev);
             gdk_event_free(ev);
         },
         CFallnoteDlg::IDCANCEL, 0},
        {"Escape",
         [](CFallnoteDlg& d) {
             GdkEvent* ev = key_event(d.window(), GDK_KEY_Escape);
             gtk_widget_event(d.window(), ev);
             gdk_event_free(ev);
         },
         CFallnoteDlg::IDCANCEL, 0},
        {"window closed", [](CFallnoteDlg& d) { gtk_window_close(GTK_WINDOW(d.window())); }, CFallnoteDlg::IDCANCEL, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int uploads = 0;
        CFallnoteDlg dlg([&] { ++uploads; });
        ASSERT_TRUE(dlg.Create());
        // The window must be realized and shown before it can take focus or key events.
        pump(200, [&] { return gtk_widget_get_mapped(dlg.window()); });
        r.act(dlg);
        // gtk_window_close only queues the close request, so the loop has to run before the result
        // is checked.
        pump(50);
        EXPECT_TRUE(dlg.ended());
        EXPECT_EQ(dlg.result(), r.result);
        EXPECT_EQ(uploads, r.uploads);
        EXPECT_FALSE(dlg.timer_running());
        EXPECT_FALSE(gtk_widget_get_visible(dlg.window()));
    }
}

TEST(FallnoteDialog, AboutOneStartInTenShowsTheAlternativeMessage) {
    REQUIRE_DISPLAY();
    for (bool alternative : {false, true}) {
        CFallnoteDlg dlg([] {});
        dlg.set_seed(seed_choosing_alternative(alternative));
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.message_text(), alternative ? CFallnoteDlg::k_alternative[0] : CFallnoteDlg::k_message);
        // Ends the dialog before it goes out of scope, without waiting for a countdown.
        dlg.OnCancel();
    }
    int shown = 0;
    // Looks at the first draw of 1000 seeds, where one in ten gives about 100. The limits are wide
    // because neighbouring seeds need not spread evenly, and the fixed seeds make the count the
    // same on every run.
    for (std::uint32_t s = 0; s < 1000; ++s) {
        zek::srand15(s);
        shown += zek::rand15() % 10 == 0;
    }
    EXPECT_GT(shown, 60);
    EXPECT_LT(shown, 140);
}

}  // namespace
