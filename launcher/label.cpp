/*
 * Draws styled text with Cairo and Pango in a GTK drawing area. Appearance setters store state and
 * queue a redraw, and `paint` builds everything from that state each time: background, then font
 * and layout, then text. One timer serves both kinds of flashing and flips `phase_`, which decides
 * what is visible. Setters may run before `Create`, since a redraw without a widget does nothing.
 */
#include "launcher/label.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/dialogs.h"

namespace launcher {

namespace {

void set_source(cairo_t* cr, colorref c) {
    // Red is the low byte: 0x010216 gives red 22, green 2, blue 1, each divided by 255 for Cairo.
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// The button-face colour of the system scheme.
constexpr colorref k_face = rgb(0xF0, 0xF0, 0xF0);

}  // namespace

CLabel::~CLabel() {
    // The timer callback holds a raw pointer to this label and must not fire after it is gone.
    stop_timer();
    if (cursor_) g_object_unref(cursor_);
}

GtkWidget* CLabel::Create(int id, const std::string& caption, int w, int h) {
    id_ = id;
    text_ = caption;
    widget_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(widget_, w, h);
    // The draw handler also gets the raw pointer, so the label has to outlive the drawing of its
    // widget.
    g_signal_connect(widget_, "draw", G_CALLBACK(on_draw), this);
    return widget_;
}

void CLabel::redraw() {
    if (widget_) gtk_widget_queue_draw(widget_);
}

void CLabel::stop_timer() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
}

CLabel& CLabel::SetBackgroundColors(colorref colour, colorref gradient_colour, bool gradient) {
    gradient_from_ = colour;
    gradient_to_ = gradient_colour;
    gradient_ = gradient;
    // A flat background and a gradient exclude each other; the last call decides which one `paint`
    // uses.
    has_background_ = !gradient;
    background_ = colour;
    redraw();
    return *this;
}
CLabel& CLabel::SetForegroundColor(colorref colour) {
    text_colour_ = colour;
    redraw();
    return *this;
}
CLabel& CLabel::ChangeText(const std::string& text) {
    // Callers may set the text on every poll; an unchanged text costs no redraw.
    if (text != text_) {
        text_ = text;
        redraw();
    }
    return *this;
}
CLabel& CLabel::UseBoldFont(bool bold) {
    font_.weight = bold ? 700 : 400;
    redraw();
    return *this;
}
CLabel& CLabel::UseFontFace(const std::string& face, int charset) {
    font_.face = face;
    font_.charset = charset;
    redraw();
    return *this;
}
CLabel& CLabel::UseUnderlinedFont(bool on) {
    font_.underline = on;
    redraw();
    return *this;
}
CLabel& CLabel::UseItalicFont(bool on) {
    font_.italic = on;
    redraw();
    return *this;
}
// 9 points give 12 pixels, stored as -12; 8 points give 10.67, rounded and stored as -11.
CLabel& CLabel::UseFontPoints(int points) {
    // A point font at the screen's 96 pixels per inch.
    font_.height = -static_cast<int>(std::lround(points * 96.0 / 72.0));
    redraw();
    return *this;
}
CLabel& CLabel::ShowSunkenEdge(bool on) {
    sunken_ = on;
    redraw();
    return *this;
}
CLabel& CLabel::ShowBorder(bool on) {
    border_ = on;
    redraw();
    return *this;
}
CLabel& CLabel::MakeTransparent(bool on) {
    transparent_ = on;
    ex_transparent_ = true;  // the extended style is added either way
    redraw();
    return *this;
}
CLabel& CLabel::BlinkText(bool on) {
    // Both blink setters share `timer_`, so the running one is stopped before another starts;
    // otherwise its id would be lost and it could not be removed.
    stop_timer();
    if (on) {
        // Flashing begins in the off phase: the text is hidden at once and first appears after 500
        // ms.
        phase_ = false;
        flash_ = flash_text;
        timer_ = g_timeout_add(500, [](gpointer self) -> gboolean {
            static_cast<CLabel*>(self)->on_flash_timer();
            return G_SOURCE_CONTINUE;
        }, this);
    } else {
        flash_ = flash_none;
    }
    redraw();
    return *this;
}
CLabel& CLabel::BlinkBackground(bool on) {
    stop_timer();
    if (on) {
        phase_ = false;
        flash_ = flash_background;
        timer_ = g_timeout_add(500, [](gpointer self) -> gboolean {
            static_cast<CLabel*>(self)->on_flash_timer();
            return G_SOURCE_CONTINUE;
        }, this);
    }
    redraw();
    return *this;
}
CLabel& CLabel::MakeOpenLink(bool on, bool notify) {
    // Open and mail links share `link_`, so the later of the two calls wins, also when it switches
    // its link off.
    link_ = on ? link_open : link_none;
    notify_ = notify;
    return *this;
}
CLabel& CLabel::UseHoverCursor(GdkCursor* cursor) {
    // The new cursor is referenced before the old one is released, so passing the cursor already
    // in use does not free it.
    if (cursor) g_object_ref(cursor);
    if (cursor_) g_object_unref(cursor_);
    cursor_ = cursor;
    // A widget has a GDK window only once it is realized.
    if (widget_ && gtk_widget_get_window(widget_)) gdk_window_set_cursor(gtk_widget_get_window(widget_), cursor_);
    return *this;
}
CLabel& CLabel::UseRaisedText(bool on, bool down_right) {
    raised_ = on;
    raised_down_right_ = down_right;
    redraw();
    return *this;
}
CLabel& CLabel::RotateText(int degrees, bool on) {
    // Stored in tenths: 45 degrees become 450, which `paint` divides by 10 again.
    font_.escapement = degrees * 10;
    rotated_ = on;
    redraw();
    return *this;
}
CLabel& CLabel::SetRaisedTextColor(colorref colour) {
    highlight_ = colour;
    redraw();
    return *this;
}
CLabel& CLabel::UseFontDescription(const label_font& f) {
    font_ = f;
    redraw();
    return *this;
}
CLabel& CLabel::MakeMailLink(bool on, bool notify) {
    link_ = on ? link_mail : link_none;
    notify_ = notify;
    return *this;
}
CLabel& CLabel::SetLinkTarget(const std::string& target) {
    link_target_ = target;
    return *this;
}
CLabel& CLabel::SetAlignment(align a) {
    align_ = a;
    redraw();
    return *this;
}

colorref CLabel::drawn_text_colour() const {
    // Without a flat background the hidden text is drawn in 0, black.
    if (flash_ == flash_text && !phase_) return has_background_ ? background_ : 0;
    return text_colour_;
}

void CLabel::on_flash_timer() {
    phase_ = !phase_;
    redraw();
}

std::string CLabel::click() {
    // Notification takes precedence over any link: nothing is opened and the result is empty, even
    // when no handler is set.
    if (notify_) {
        if (notify_fn_) notify_fn_(id_, 0x8200, notify_data_);
        return "";
    }
    std::string target;
    // An open link falls back to the visible text when no target is set; a mail link uses the text
    // regardless of the target.
    if (link_ == link_open) target = link_target_.empty() ? text_ : link_target_;
    if (link_ == link_mail) target = "mailto:" + text_;
    if (!target.empty()) platform::open_web_address(target);
    return target;
}

void CLabel::paint(cairo_t* cr, int w, int h) const {
    cairo_save(cr);
    if (!transparent_) {
        const bool flash_bg_off = flash_ == flash_background && !phase_;
        if (gradient_ && w >= 1) {
            // At most 100 vertical bands, one per pixel on narrower labels. At width 250 the first
            // band covers pixels 0 to 2 and the second 2 to 5, so rounding leaves no gaps.
            const int bands = std::min(w, 100);
            for (int i = 0; i < bands; ++i) {
                auto ch = [&](int shift) {
                    const int a = (gradient_from_ >> shift) & 0xFF, b = (gradient_to_ >> shift) & 0xFF;
                    // The position is a fraction of 256. For 0 to 200 with 100 bands, band 50
                    // gives 128 and so 100; band 99 gives 253 and so 197, just short of the end
                    // colour.
                    return a + (((b - a) * ((i << 8) / bands)) >> 8);
                };
                set_source(cr, rgb(ch(0), ch(8), ch(16)));
                const int x0 = i * w / bands;
                const int x1 = i + 1 == bands ? w : (i + 1) * w / bands;
                cairo_rectangle(cr, x0, 0, x1 - x0, h);
                cairo_fill(cr);
            }
        } else {
            // The button face stands in when no flat colour is set and in the off phase of a
            // background flash. A gradient does not react to that phase.
            set_source(cr, has_background_ && !flash_bg_off ? background_ : k_face);
            cairo_paint(cr);
        }
    }
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* fd = pango_font_description_new();
    // Pango tries the families in turn, so characters missing from the chosen face, such as
    // Chinese ones, can come from a later one.
    pango_font_description_set_family(fd, (font_.face + ",DejaVu Sans,WenQuanYi Zen Hei,sans-serif").c_str());
    // The sign of the height is dropped and 0 becomes 11 pixels; an absolute size keeps Pango from
    // scaling it by the screen resolution.
    pango_font_description_set_absolute_size(fd, std::abs(font_.height ? font_.height : 11) * PANGO_SCALE);
    pango_font_description_set_weight(fd, static_cast<PangoWeight>(font_.weight));
    pango_font_description_set_style(fd, font_.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, fd);
    pango_font_description_free(fd);
    if (font_.underline) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text_.c_str(), -1);
    // Pango aligns within a layout width, so centred and right-aligned text gets one and wraps at
    // words; left-aligned text stays unwrapped.
    if (align_ != left) {
        pango_layout_set_width(layout, w * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        pango_layout_set_alignment(layout, align_ == center ? PANGO_ALIGN_CENTER : PANGO_ALIGN_RIGHT);
    }
    auto draw_at = [&](double dx, double dy, colorref c) {
        set_source(cr, c);
        cairo_move_to(cr, dx, dy);
        pango_cairo_show_layout(cr, layout);
    };
    if (rotated_) {
        // The text starts at the widget's centre and turns about that point. Cairo's positive
        // angles run clockwise on screen, hence the minus: 90 degrees makes the text run upwards.
        cairo_translate(cr, w / 2.0, h / 2.0);
        cairo_rotate(cr, -font_.escapement / 10.0 * M_PI / 180.0);
        draw_at(0, 0, drawn_text_colour());
    } else {
        draw_at(0, 0, drawn_text_colour());
        if (raised_) draw_at(raised_down_right_ ? 1 : -1, raised_down_right_ ? 1 : -1, highlight_);
    }
    g_object_unref(layout);
    // Undoes the rotation and colour, so the caller's context is as it was.
    cairo_restore(cr);
}

gboolean CLabel::on_draw(GtkWidget* w, cairo_t* cr, gpointer self) {
    static_cast<CLabel*>(self)->paint(cr, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
    return TRUE;
}

}  // namespace launcher
