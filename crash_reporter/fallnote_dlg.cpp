/*
 * Builds the crash notice as a GTK window and runs it as a modal dialog on its own main loop. The
 * countdown timer, the buttons, the keyboard and the window's close button reach the object
 * through static thunks, and their paths meet in end_dialog(), which records the result and quits
 * the loop. Sending paths go through send_report() first, where uploaded_ keeps the upload to a
 * single run. A zero result_ means the notice is still open, and the handlers use that to ignore
 * late events.
 */
#include "crash_reporter/fallnote_dlg.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/zek/rand15.h"

namespace fallnote {

const char* const CFallnoteDlg::k_message =
    "    亲爱的玩家，很抱歉发生了意外，请点确认发送错误报告（不含你的任何隐私）。感谢您的配合。";
const char* const CFallnoteDlg::k_alternative[2] = {
    "    因为雷电导致本次程序的崩溃，至于你信不信，反正我是信了。",
    "    因为雷电导致本次程序的崩溃，至于你信不信，反正我是信了。",
};

namespace {

// Dialog units of the 9-point template font to pixels.
int du(int units) { return static_cast<int>(std::lround(units * 1.5)); }

constexpr int k_width_du = 242;
constexpr int k_height_du = 64;

struct control_box {
    int x, y, w, h;
};
constexpr control_box k_ok_box{185, 7, 50, 16};
constexpr control_box k_cancel_box{185, 27, 50, 16};
constexpr control_box k_message_box{9, 12, 167, 45};

const char k_css[] =
    "#fallnote, #fallnote label, #fallnote button {"
    "  font-family: \"SimSun\", \"宋体\", \"WenQuanYi Zen Hei\", sans-serif; font-size: 9pt; }"
    "#fallnote button { padding: 0px 2px; min-height: 0px; min-width: 0px; }"
    "#fallnote scrolledwindow, #fallnote viewport { background: transparent; border: none; }";

void place(GtkWidget* fixed, GtkWidget* child, const control_box& box) {
    gtk_widget_set_size_request(child, du(box.w), du(box.h));
    gtk_fixed_put(GTK_FIXED(fixed), child, du(box.x), du(box.y));
}

}  // namespace

// Shapes are fractions of the size, so the drawing scales: at 32 pixels the badge radius is 14.72.
// The caller owns the returned reference and must unref it.
GdkPixbuf* make_fallnote_icon(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double s = size;
    // A rounded orange badge with a white exclamation mark.
    cairo_set_source_rgb(cr, 0.86, 0.36, 0.12);
    cairo_arc(cr, s / 2, s / 2, s * 0.46, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, s * 0.43, s * 0.18, s * 0.14, s * 0.44);
    cairo_fill(cr);
    cairo_arc(cr, s / 2, s * 0.76, s * 0.08, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    // The pixbuf gets its own copy of the pixels, so the surface can be destroyed right after.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

CFallnoteDlg::CFallnoteDlg(std::function<void()> upload) : upload_(std::move(upload)) {
    icon_ = make_fallnote_icon(32);
}

CFallnoteDlg::~CFallnoteDlg() {
    // The timer goes first, because its callback holds a raw pointer to this object.
    kill_timer();
    if (window_) gtk_widget_destroy(window_);
    if (icon_) g_object_unref(icon_);
    if (loop_) g_main_loop_unref(loop_);
}

void CFallnoteDlg::build() {
    // The function-local static adds the style provider to the screen once per process, however
    // many notices are built.
    static GtkCssProvider* css = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p, k_css, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return p;
    }();
    (void)css;

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, "fallnote");
    gtk_window_set_title(GTK_WINDOW(window_), "Fallnote");
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, du(k_width_du), du(k_height_du));
    gtk_container_add(GTK_CONTAINER(window_), fixed);

    message_ = gtk_label_new(k_message);
    gtk_label_set_line_wrap(GTK_LABEL(message_), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(message_), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(message_), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(message_), 0.0f);
    // The box keeps the template's size whatever the text would ask for; the
    // label wraps to the box's width.
    GtkWidget* frame = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(frame), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(frame), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(frame), message_);
    place(fixed, frame, k_message_box);

    ok_ = gtk_button_new_with_label("确定");
    cancel_ = gtk_button_new_with_label("取消");
    place(fixed, ok_, k_ok_box);
    place(fixed, cancel_, k_cancel_box);
    // Create() makes this the window's default widget, which GTK allows only for a widget that can
    // be a default.
    gtk_widget_set_can_default(ok_, TRUE);

    g_signal_connect(ok_, "clicked", G_CALLBACK(ok_thunk), this);
    g_signal_connect(cancel_, "clicked", G_CALLBACK(cancel_thunk), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(key_thunk), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(delete_thunk), this);
}

// A second call changes nothing while the window exists. build() must precede OnInitDialog(),
// which uses the window and the message label.
bool CFallnoteDlg::Create() {
    if (window_) return true;
    build();
    OnInitDialog();
    gtk_widget_show_all(window_);
    gtk_window_set_default(GTK_WINDOW(window_), ok_);
    gtk_widget_grab_focus(ok_);
    gtk_window_present(GTK_WINDOW(window_));
    return true;
}

int CFallnoteDlg::DoModal() {
    if (!Create()) return IDCANCEL;
    // A notice shown earlier through Create() may have ended already. end_dialog() had no loop to
    // quit then, so a loop started now would have nothing left to stop it.
    if (!ended()) {
        loop_ = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop_);
    }
    gtk_widget_destroy(window_);
    // Cleared so that the destructor does not destroy the window a second time.
    window_ = nullptr;
    while (gtk_events_pending()) gtk_main_iteration();
    return result_ ? result_ : IDCANCEL;
}

bool CFallnoteDlg::OnInitDialog() {
    if (icon_) {
        GdkPixbuf* small = gdk_pixbuf_scale_simple(icon_, 16, 16, GDK_INTERP_BILINEAR);
        // GTK takes its own references to the icons, so the list and the small copy are released
        // here while icon_ stays with the dialog.
        GList* icons = g_list_append(g_list_append(nullptr, icon_), small);
        gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
        g_list_free(icons);
        g_object_unref(small);
    }
    // set_seed() has an effect only when called before this point.
    zek::srand15(seed_ ? *seed_ : static_cast<std::uint32_t>(std::time(nullptr)));
    // A first draw divisible by ten replaces the standard message; the second draw, made only
    // then, picks the entry.
    if (zek::rand15() % 10 == 0) gtk_label_set_text(GTK_LABEL(message_), k_alternative[zek::rand15() % 2]);
    tick_ = 0;
    // A repeated call restarts the countdown instead of leaving two timers running.
    kill_timer();
    timer_source_ = g_timeout_add(k_timer_period_ms, timer_thunk, this);
    return true;
}

// With tick_ starting at 0, four calls set the captions 3, 2, 1 and 0. The fourth raises tick_ to
// 4, so the same call that sets 0 also sends the report and ends the notice.
void CFallnoteDlg::OnTimer(unsigned id) {
    if (id != k_timer_id) return;
    char caption[32];
    std::snprintf(caption, sizeof caption, "确定(%d)", 3 - tick_);
    gtk_button_set_label(GTK_BUTTON(ok_), caption);
    ++tick_;
    if (tick_ > 3) {
        // Stopped before the blocking upload; the cleared id also tells timer_thunk() not to
        // continue the source.
        kill_timer();
        send_report();
        OnOK();
    }
}

void CFallnoteDlg::OnBnClickedOk() {
    if (ended()) return;
    kill_timer();
    send_report();
    OnOK();
}

void CFallnoteDlg::send_report() {
    if (uploaded_ || !upload_) return;
    // Set before the call, so a request arriving while the upload runs returns at once.
    uploaded_ = true;
    // The upload holds this thread for as long as the transfer takes: the
    // notice leaves the screen first rather than stand there frozen.
    if (window_) {
        gtk_widget_hide(window_);
        // The main loop does not run again until the upload returns, so the hide request is pushed
        // to the display now.
        gdk_display_flush(gtk_widget_get_display(window_));
    }
    upload_();
}

void CFallnoteDlg::OnOK() { end_dialog(IDOK); }
void CFallnoteDlg::OnCancel() { end_dialog(IDCANCEL); }

// The first result stands and later calls are ignored. Results must be nonzero, since zero marks
// an open notice. DoModal() destroys the window after the loop stops; here it is only hidden.
void CFallnoteDlg::end_dialog(int result) {
    if (ended()) return;
    kill_timer();
    result_ = result;
    if (window_) gtk_widget_hide(window_);
    if (loop_) g_main_loop_quit(loop_);
}

// Clearing the id makes repeated calls harmless and is what timer_running() reports.
void CFallnoteDlg::kill_timer() {
    if (timer_source_) g_source_remove(timer_source_);
    timer_source_ = 0;
}

std::string CFallnoteDlg::message_text() const { return message_ ? gtk_label_get_text(GTK_LABEL(message_)) : ""; }

std::string CFallnoteDlg::ok_caption() const { return ok_ ? gtk_button_get_label(GTK_BUTTON(ok_)) : ""; }

gboolean CFallnoteDlg::timer_thunk(gpointer self) {
    auto* dlg = static_cast<CFallnoteDlg*>(self);
    // Remembered before OnTimer(), so that a timer stopped or replaced during the call is told
    // apart from one still running.
    const guint running = dlg->timer_source_;
    dlg->OnTimer(k_timer_id);
    // A timer stopped inside OnTimer has already been removed.
    return running != 0 && dlg->timer_source_ == running ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// TRUE ends the handling of the key, so Enter does not also activate the focused button through
// GTK. Other keys return FALSE and keep their usual effect, such as Tab moving the focus.
gboolean CFallnoteDlg::key_thunk(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* dlg = static_cast<CFallnoteDlg*>(self);
    switch (event->keyval) {
        case GDK_KEY_Escape:
            dlg->OnCancel();
            return TRUE;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            // Enter presses the button that has the focus; anywhere else it is OK.
            if (dlg->cancel_ && gtk_widget_is_focus(dlg->cancel_))
                dlg->OnCancel();
            else
                dlg->OnBnClickedOk();
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean CFallnoteDlg::delete_thunk(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<CFallnoteDlg*>(self)->OnCancel();
    // TRUE keeps GTK from destroying the window itself, so window_ stays valid until DoModal()
    // destroys it.
    return TRUE;
}

void CFallnoteDlg::ok_thunk(GtkButton*, gpointer self) { static_cast<CFallnoteDlg*>(self)->OnBnClickedOk(); }
void CFallnoteDlg::cancel_thunk(GtkButton*, gpointer self) { static_cast<CFallnoteDlg*>(self)->OnCancel(); }

}  // namespace fallnote
