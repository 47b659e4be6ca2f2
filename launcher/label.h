#pragma once
// A static text control with its own colours, font and effects (flashing
// text or background, raised text, rotation, gradient background, links).
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace launcher {

// Colours are COLORREF values: 0x00BBGGRR.
using colorref = std::uint32_t;
constexpr colorref rgb(int r, int g, int b) {
    return static_cast<colorref>(r) | (static_cast<colorref>(g) << 8) | (static_cast<colorref>(b) << 16);
}

// The font description of a label (the fields of a LOGFONT it uses).
struct label_font {
    std::string face = "DejaVu Sans";
    int height = -11;  // negative: the character height in pixels
    int weight = 400;
    bool italic = false;
    bool underline = false;
    int escapement = 0;  // tenths of a degree
    int charset = 1;
};

class CLabel {
public:
    enum flash_kind { flash_none = 0, flash_text = 1, flash_background = 2 };
    enum link_kind { link_none = 0, link_open = 1, link_mail = 2 };
    // Static styles.
    enum align { left = 0, center = 1, right = 2 };

    CLabel() = default;
    ~CLabel();
    CLabel(const CLabel&) = delete;
    CLabel& operator=(const CLabel&) = delete;

    // Creates the widget with the template's caption (what subclassing does).
    GtkWidget* Create(int id, const std::string& caption, int w, int h);
    GtkWidget* widget() const { return widget_; }
    int id() const { return id_; }

    CLabel& SetBackgroundColors(colorref colour, colorref gradient_colour = 0, bool gradient = false);
    CLabel& SetForegroundColor(colorref colour);
    CLabel& ChangeText(const std::string& text);
    CLabel& UseBoldFont(bool bold);
    CLabel& UseFontFace(const std::string& face, int charset = 1);
    CLabel& UseUnderlinedFont(bool on);
    CLabel& UseItalicFont(bool on);
    CLabel& UseFontPoints(int points);
    CLabel& ShowSunkenEdge(bool on);
    CLabel& ShowBorder(bool on);
    CLabel& MakeTransparent(bool on);
    CLabel& BlinkText(bool on);
    CLabel& BlinkBackground(bool on);
    CLabel& MakeOpenLink(bool on, bool notify = false);
    CLabel& UseHoverCursor(GdkCursor* cursor);
    CLabel& UseRaisedText(bool on, bool down_right = true);
    CLabel& RotateText(int degrees, bool on);
    CLabel& SetRaisedTextColor(colorref colour);
    CLabel& UseFontDescription(const label_font& f);
    CLabel& MakeMailLink(bool on, bool notify = false);
    CLabel& SetLinkTarget(const std::string& target);
    CLabel& SetAlignment(align a);

    const std::string& text() const { return text_; }
    colorref text_colour() const { return text_colour_; }
    bool transparent() const { return transparent_; }
    bool transparent_style() const { return ex_transparent_; }
    bool flashing() const { return timer_ != 0; }
    int flash() const { return flash_; }
    bool phase() const { return phase_; }
    const label_font& font() const { return font_; }
    bool sunken() const { return sunken_; }
    bool border() const { return border_; }
    int link() const { return link_; }
    bool notify() const { return notify_; }

    // The colour the text is drawn in now (the off phase of a text flash
    // hides it in the background colour).
    colorref drawn_text_colour() const;
    // Timer 1: flips the flash phase and redraws.
    void on_flash_timer();
    // A left click: notifies the parent (code 0x8200) or opens the link.
    // Gives what was opened ("" when nothing).
    std::string click();
    // Paints into `cr` (w x h): what WM_PAINT draws.
    void paint(cairo_t* cr, int w, int h) const;

    // The parent's notification of a click (id, code 0x8200).
    void set_notify_handler(void (*fn)(int id, int code, void* data), void* data) {
        notify_fn_ = fn;
        notify_data_ = data;
    }

private:
    void redraw();
    void stop_timer();
    static gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer self);

    GtkWidget* widget_ = nullptr;
    int id_ = 0;
    colorref text_colour_ = rgb(0, 0, 0);
    colorref highlight_ = 0xFFFFFF;
    bool has_background_ = false;
    colorref background_ = 0;
    label_font font_;
    bool phase_ = false;
    int flash_ = flash_none;
    unsigned timer_ = 0;
    int link_ = link_none;
    bool notify_ = false;
    GdkCursor* cursor_ = nullptr;
    bool transparent_ = false, ex_transparent_ = false;
    bool raised_ = false, raised_down_right_ = true;
    bool rotated_ = false;
    bool gradient_ = false;
    colorref gradient_from_ = 0, gradient_to_ = 0;
    bool sunken_ = false, border_ = false;
    align align_ = left;
    std::string link_target_, text_;
    void (*notify_fn_)(int, int, void*) = nullptr;
    void* notify_data_ = nullptr;
};

}  // namespace launcher
