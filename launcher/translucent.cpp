/*
 * Draws a PNG-skinned window and turns GTK mouse events into button clicks. Create builds the
 * window and the companion layer; AfterInitDialog then sets up the child controls and composes the
 * first picture. RequestRender merely notes that something changed, UpdateView paints the
 * background and the visible children into surface_, and on_draw copies that surface to the
 * window. Two pointers steer the mouse: hot_ is the button being hovered and captured_ the one
 * being pressed, so a release reaches the button where the press began.
 */
#include "launcher/translucent.h"

#include "launcher/standard_dialog.h"
#include "platform/files.h"
#include "platform/process.h"

namespace launcher {

namespace {
// The default is worked out at first use and handed back by reference, so that set_resource_dir
// can replace it. Pictures already loaded stay as they are.
std::string& resource_dir_ref() {
    static std::string dir = platform::program_dir() + "/skin";
    return dir;
}
}  // namespace

void set_resource_dir(const std::string& dir) { resource_dir_ref() = dir; }
const std::string& resource_dir() { return resource_dir_ref(); }

png_ptr load_png_resource(int number) {
    if (number <= 0) return nullptr;
    const std::string path = resource_dir() + "/" + std::to_string(number) + ".png";
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    // cairo returns a surface object even when the file is missing or damaged, so the status has
    // to be asked, and the error surface still has to be destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return std::make_shared<png_image>(s);
}

// ---- CTranslucentWnd ----

void CTranslucentWnd::Create(int id, const wnd_rect& r, bool visible, bool disabled) {
    id_ = id;
    rect_ = r;
    visible_ = visible;
    disabled_ = disabled;
}

// The old pictures are dropped first, so a failed call leaves the control without a normal
// picture. The other four are optional: a number of 0 or a file that does not load leaves an empty
// slot.
bool CTranslucentWnd::SetImages(int normal, int disabled, int hover, int pressed, int checked) {
    for (auto& i : images_) i.reset();
    if (normal == 0) return false;
    const int numbers[5] = {normal, disabled, hover, pressed, checked};
    for (int k = 0; k < 5; ++k)
        if (numbers[k]) images_[static_cast<size_t>(k)] = load_png_resource(numbers[k]);
    if (!images_[0]) return false;
    current_ = 0;
    // The size given to Create is replaced by that of the normal picture; the position stays.
    rect_.w = images_[0]->width();
    rect_.h = images_[0]->height();
    return true;
}

void CTranslucentWnd::EnableWindow(bool enable) {
    const bool was = disabled_;
    disabled_ = !enable;
    if (was != disabled_) UpdateState();
}

void CTranslucentWnd::ShowWindow(bool show) {
    if (visible_ == show) return;
    visible_ = show;
    request_render();
}

// A plain control has no state pictures to choose from, so this asks for a redraw each time; the
// button's own version first checks whether its picture changes.
void CTranslucentWnd::UpdateState() { request_render(); }

// ---- CTranslucentButton ----

void CTranslucentButton::UpdateState() {
    // The first match wins: the pressed picture needs hover as well, and hover ranks above
    // disabled and checked. If the hover picture is absent, a hovered button falls back to normal,
    // and when normal is already showing no redraw is requested.
    int want = normal;
    if (hover_ && pressed_) want = pressed;
    else if (hover_) want = hover;
    else if (disabled_) want = disabled;
    else if (checked_) want = checked;
    if (!images_[static_cast<size_t>(want)]) want = normal;
    if (want != current_) {
        current_ = want;
        request_render();
    }
}

void CTranslucentButton::Render(cairo_t* cr) {
    const png_ptr& img = images_[static_cast<size_t>(current_)];
    // An empty rectangle has to stop here, because a scale factor of 0 would put the cairo context
    // into an error state.
    if (!img || rect_.w <= 0 || rect_.h <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, rect_.x, rect_.y);
    cairo_scale(cr, static_cast<double>(rect_.w) / img->width(), static_cast<double>(rect_.h) / img->height());
    cairo_set_source_surface(cr, img->surface, 0, 0);
    // The filter belongs to the current source pattern, so it must be set after the source. It
    // keeps pixel edges hard when the picture is scaled, for example by 0.5 when a picture 100
    // wide fills a rectangle 50 wide.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

void CTranslucentButton::OnMouseMove() {
    // Further moves over the same button end here until OnMouseLeave clears tracking_.
    if (tracking_) return;
    tracking_ = true;
    // The hover report follows the first move at once (a 1 ms hover time).
    hover_ = true;
    UpdateState();
}

void CTranslucentButton::OnMouseLeave() {
    hover_ = false;
    tracking_ = false;
    UpdateState();
}

void CTranslucentButton::OnLButtonDown() {
    pressed_ = true;
    UpdateState();
}

void CTranslucentButton::OnLButtonUp(bool inside) {
    // Kept because pressed_ is cleared before the click is decided. The handler runs last, after
    // the checked state and the picture are up to date.
    const bool was_pressed = pressed_;
    pressed_ = false;
    if (inside) {
        if (style_ == 2 || style_ == 3 || style_ == 4 || style_ == 9) checked_ = !checked_;
        else checked_ = false;
    } else {
        hover_ = false;
    }
    UpdateState();
    if (inside && was_pressed && !disabled_ && on_click_) on_click_();
}

// ---- CTranslucentProgressBar ----

bool CTranslucentProgressBar::SetPos(int pos) {
    // A position outside the range is refused and the old one kept. An unchanged position succeeds
    // without a redraw, so repeated polling with the same value costs nothing.
    if (pos < min_ || pos > max_) return false;
    if (pos == pos_) return true;
    pos_ = pos;
    request_render();
    return true;
}

void CTranslucentProgressBar::Render(cairo_t* cr) {
    const float fraction = max_ != min_ ? static_cast<float>(pos_) / static_cast<float>(max_ - min_) : 0.0f;
    const png_ptr& bg = images_[background];
    // The qualified name is required: the local reference called fill is already in scope inside
    // its own initialiser and would hide the class's index.
    const png_ptr& fill = images_[CTranslucentProgressBar::fill];
    cairo_save(cr);
    if (bg) {
        // The inner save and restore end the background's clip; otherwise the fill's clip below
        // would be intersected with it.
        cairo_save(cr);
        cairo_rectangle(cr, rect_.x, rect_.y, rect_.w, rect_.h);
        cairo_clip(cr);
        cairo_set_source_surface(cr, bg->surface, rect_.x, rect_.y);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    if (fill) {
        unsigned ox = 0, oy = 0;
        if (bg) {
            ox = static_cast<unsigned>(bg->width() - fill->width()) / 2u;
            oy = static_cast<unsigned>(bg->height() - fill->height()) / 2u;
        }
        // The fill is cut off, not stretched: a picture 200 wide at a fraction of 0.25 shows its
        // left 50 pixels. Parts of a pixel are dropped, and a width of 0 draws nothing.
        const int w = static_cast<int>(static_cast<float>(fill->width()) * fraction);
        if (w > 0) {
            const double x = rect_.x + static_cast<int>(ox), y = rect_.y + static_cast<int>(oy);
            cairo_rectangle(cr, x, y, w, fill->height());
            cairo_clip(cr);
            cairo_set_source_surface(cr, fill->surface, x, y);
            cairo_paint(cr);
        }
    }
    cairo_restore(cr);
}

// ---- CTranslucentDialog ----

CTranslucentDialog::CTranslucentDialog(int background) : bg_(load_png_resource(background)) {}

CTranslucentDialog::~CTranslucentDialog() {
    delete companion_;
    if (window_) {
        // The handlers carry this object as their data, so they are disconnected before the window
        // is destroyed; otherwise a signal sent during the destruction could call into a
        // half-destroyed dialog.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
    if (surface_) cairo_surface_destroy(surface_);
}

bool CTranslucentDialog::Create() {
    if (!bg_) return false;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    // GTK then leaves the window background to the draw handler, which the see-through parts of
    // the skin depend on.
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    // Transparency needs both an alpha visual and a running compositor. The visual is set here
    // because it has to be in place before the window is realized.
    rgba_ = visual && gdk_screen_is_composited(screen);
    if (rgba_) gtk_widget_set_visual(window_, visual);
    gtk_window_set_default_size(GTK_WINDOW(window_), width(), height());
    gtk_widget_set_size_request(window_, width(), height());
    if (centre) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(on_event), this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(on_event), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(on_event), this);
    g_signal_connect(window_, "leave-notify-event", G_CALLBACK(on_event), this);
    // Esc closes the window (the companion's cancel); Enter does nothing.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* k, gpointer self) -> gboolean {
                         auto* d = static_cast<CTranslucentDialog*>(self);
                         if (k->keyval != GDK_KEY_Escape || !d->companion_) return FALSE;
                         d->companion_->OnCancel();
                         return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<CTranslucentDialog*>(self)->OnClose();
                         return TRUE;  // the dialog decides itself
                     }),
                     this);
    // The companion is made here and not in the constructor, where a virtual call would not reach
    // the derived class.
    companion_ = CreateStandardDialog();
    if (companion_) companion_->Create(window_);
    return true;
}

bool CTranslucentDialog::AfterInitDialog() {
    // The controls have to be set up before the first composition, or the first picture would lack
    // them.
    InitChildWindows();
    UpdateView();
    return true;
}

// Several changes between two compositions collapse into one: three controls asking for a redraw
// still cost a single UpdateView, which clears the flag.
void CTranslucentDialog::RequestRender(CTranslucentWnd*) { render_requested_ = true; }

void CTranslucentDialog::UpdateView() {
    const int w = width(), h = height();
    if (w <= 0 || h <= 0) return;
    if (!surface_) surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface_);
    // The surface is kept between compositions, so it is emptied first; otherwise translucent
    // pixels would build up over the previous picture.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, bg_->surface, 0, 0);
    cairo_paint(cr);
    // Later children are painted over earlier ones; button_at searches in the opposite order to
    // match.
    for (CTranslucentWnd* c : children_)
        if (c->IsVisible()) c->Render(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    ++compositions_;
    if (window_) gtk_widget_queue_draw(window_);
    render_requested_ = false;
}

gboolean CTranslucentDialog::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* d = static_cast<CTranslucentDialog*>(self);
    cairo_save(cr);
    // SOURCE replaces the window's pixels together with their alpha, so transparent parts of the
    // skin stay transparent on a composited screen.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (!d->rgba_) {
        // No compositor: an opaque window showing the picture over black.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    if (d->surface_) {
        cairo_set_source_surface(cr, d->surface_, 0, 0);
        cairo_paint(cr);
    }
    cairo_restore(cr);
    return FALSE;  // the companion's widgets draw over the face
}

CTranslucentButton* CTranslucentDialog::button_at(int x, int y) const {
    // Searching from the back finds the topmost button first. Hidden and disabled buttons are
    // passed over, so a press on a disabled one with nothing below it can start a window drag
    // instead.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        auto* b = dynamic_cast<CTranslucentButton*>(*it);
        if (b && b->IsVisible() && !b->IsDisabled() && b->rect().contains(x, y)) return b;
    }
    return nullptr;
}

void CTranslucentDialog::on_motion(int x, int y) {
    // While a button is held, moves go to it wherever the pointer is, so no other button lights up
    // during the press.
    CTranslucentButton* b = captured_ ? captured_ : button_at(x, y);
    if (b != hot_) {
        if (hot_) hot_->OnMouseLeave();
        hot_ = b;
    }
    if (hot_) hot_->OnMouseMove();
}

void CTranslucentDialog::on_leave() {
    if (hot_ && !captured_) {
        hot_->OnMouseLeave();
        hot_ = nullptr;
    }
}

void CTranslucentDialog::on_press(int x, int y) {
    if (CTranslucentButton* b = button_at(x, y)) {
        captured_ = b;
        b->OnLButtonDown();
        return;
    }
    if (drag && window_ && gtk_widget_get_realized(window_)) {
        gint rx = 0, ry = 0;
        // The drag call wants screen coordinates: with the window's origin at 100,50, a press at
        // 20,10 is passed on as 120,60.
        gdk_window_get_origin(gtk_widget_get_window(window_), &rx, &ry);
        gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, rx + x, ry + y, GDK_CURRENT_TIME);
    }
}

void CTranslucentDialog::on_release(int x, int y) {
    CTranslucentButton* b = captured_;
    // The capture is dropped before the button is told, because its click handler may lead to
    // further mouse events. A release without a captured button, such as after a press on the bare
    // face, is ignored.
    captured_ = nullptr;
    if (!b) return;
    const bool inside = b->rect().contains(x, y);
    if (!inside && hot_ == b) hot_ = nullptr;
    b->OnLButtonUp(inside);
}

gboolean CTranslucentDialog::on_event(GtkWidget*, GdkEvent* e, gpointer self) {
    auto* d = static_cast<CTranslucentDialog*>(self);
    // GDK reports a double click as an extra event besides the two ordinary presses, and that
    // extra event falls to the default branch, so a press is not counted twice.
    switch (e->type) {
    case GDK_MOTION_NOTIFY: d->on_motion(static_cast<int>(e->motion.x), static_cast<int>(e->motion.y)); break;
    case GDK_LEAVE_NOTIFY: d->on_leave(); break;
    case GDK_BUTTON_PRESS:
        if (e->button.button == 1) d->on_press(static_cast<int>(e->button.x), static_cast<int>(e->button.y));
        break;
    case GDK_BUTTON_RELEASE:
        if (e->button.button == 1) d->on_release(static_cast<int>(e->button.x), static_cast<int>(e->button.y));
        break;
    default: break;
    }
    return FALSE;
}

}  // namespace launcher
