#pragma once
// Skinned, per-pixel translucent windows: the dialog's whole face is a PNG
// picture composed off-screen with cairo together with the controls that
// draw themselves into it (buttons, progress bars). Ordinary widgets (labels,
// the web view) live on the companion layer above the face.
//
// With a compositor the window has an RGBA visual and the face's alpha shows
// the desktop through; without one the window is opaque and shows the same
// picture over black.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace launcher {

class CStandardDialog;
class CTranslucentWnd;

// A picture of the program's resources (a cairo image surface).
struct png_image {
    cairo_surface_t* surface = nullptr;
    explicit png_image(cairo_surface_t* s) : surface(s) {}
    ~png_image() {
        if (surface) cairo_surface_destroy(surface);
    }
    png_image(const png_image&) = delete;
    png_image& operator=(const png_image&) = delete;
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
};
using png_ptr = std::shared_ptr<png_image>;

// Where the numbered pictures are read from: "<number>.png" in this folder
// (default: "skin" beside the program).
void set_resource_dir(const std::string& dir);
const std::string& resource_dir();
// Picture `number`, null when there is none or it is not a PNG.
png_ptr load_png_resource(int number);

class IRenderListener {
public:
    virtual ~IRenderListener() = default;
    virtual void RequestRender(CTranslucentWnd* control) = 0;
};

struct wnd_rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// A control without a face of its own: it draws into the dialog's picture.
class CTranslucentWnd {
public:
    virtual ~CTranslucentWnd() = default;

    // Binds the control to its place (what subclassing a template's control
    // does): id, rectangle in the dialog's client pixels, and the style's
    // visible and disabled bits.
    void Create(int id, const wnd_rect& r, bool visible = true, bool disabled = false);

    // Images in the order normal, disabled, hover, pressed, checked (0: none).
    // False when the normal image is 0 or cannot be loaded. The control takes
    // the normal image's size.
    bool SetImages(int normal, int disabled = 0, int hover = 0, int pressed = 0, int checked = 0);
    void SetRenderListener(IRenderListener* l) { listener_ = l; }

    // WM_ENABLE: a change of state asks for a composition.
    void EnableWindow(bool enable);
    bool IsDisabled() const { return disabled_; }
    bool IsVisible() const { return visible_; }
    void ShowWindow(bool show);

    virtual void Render(cairo_t* cr) = 0;
    virtual void UpdateState();

    int id() const { return id_; }
    const wnd_rect& rect() const { return rect_; }
    const png_ptr& image(int k) const { return images_[static_cast<size_t>(k)]; }

protected:
    void request_render() {
        if (listener_) listener_->RequestRender(this);
    }
    std::vector<png_ptr> images_ = std::vector<png_ptr>(5);
    IRenderListener* listener_ = nullptr;
    bool disabled_ = false;
    bool visible_ = true;
    int id_ = 0;
    wnd_rect rect_;
    int current_ = 0;  // index of the image shown
};

class CTranslucentButton : public CTranslucentWnd {
public:
    enum image_index { normal = 0, disabled = 1, hover = 2, pressed = 3, checked = 4 };
    // Button styles: push (0) and the check box / radio styles 2, 3, 4, 9.
    void SetButtonStyle(int style) { style_ = style; }
    void SetClick(std::function<void()> f) { on_click_ = std::move(f); }

    void UpdateState() override;
    void Render(cairo_t* cr) override;

    // Pointer input in the dialog's client pixels.
    void OnMouseMove();
    void OnMouseLeave();
    void OnLButtonDown();
    // Clicks (calls the handler) when released inside and enabled.
    void OnLButtonUp(bool inside);

    bool hover_state() const { return hover_; }
    bool pressed_state() const { return pressed_; }
    bool checked_state() const { return checked_; }
    int current_image() const { return current_; }

private:
    bool hover_ = false, pressed_ = false, checked_ = false, tracking_ = false;
    int style_ = 0;
    std::function<void()> on_click_;
};

class CTranslucentProgressBar : public CTranslucentWnd {
public:
    enum image_index { background = 0, fill = 1 };
    void SetRange(int lo, int hi) {
        min_ = lo;
        max_ = hi;
    }
    // False for a position outside the range (kept as it was); the same
    // position is true without work; otherwise stored and composed again.
    bool SetPos(int pos);
    int GetPos() const { return pos_; }
    bool SetImages(int background_image, int fill_image) { return CTranslucentWnd::SetImages(background_image, fill_image); }
    void Render(cairo_t* cr) override;

private:
    int min_ = 0, max_ = 100, pos_ = 0;
};

// The translucent dialog: a top-level window whose face is the picture of
// resource 159 composed with its children.
class CTranslucentDialog : public IRenderListener {
public:
    explicit CTranslucentDialog(int background = 159);
    ~CTranslucentDialog() override;
    CTranslucentDialog(const CTranslucentDialog&) = delete;
    CTranslucentDialog& operator=(const CTranslucentDialog&) = delete;

    // Creates the window (centred in the work area with the centre flag) and
    // the companion. False when the background picture is missing.
    bool Create();
    virtual CStandardDialog* CreateStandardDialog() = 0;
    virtual void InitChildWindows() = 0;
    // Sets up the children and composes the first picture.
    virtual bool AfterInitDialog();

    void RequestRender(CTranslucentWnd* control) override;
    bool render_requested() const { return render_requested_; }
    // Composes the face off-screen and shows it.
    void UpdateView();

    void AddChild(CTranslucentWnd* w) { children_.push_back(w); }
    const std::vector<CTranslucentWnd*>& children() const { return children_; }

    GtkWidget* window() const { return window_; }
    CStandardDialog* companion() const { return companion_; }
    // The composed picture (null before the first composition).
    cairo_surface_t* composed() const { return surface_; }
    int width() const { return bg_ ? bg_->width() : 0; }
    int height() const { return bg_ ? bg_->height() : 0; }
    bool per_pixel_alpha() const { return rgba_; }
    std::uint64_t compositions() const { return compositions_; }

    // Pointer input (client pixels), also driven by tests.
    void on_motion(int x, int y);
    void on_leave();
    void on_press(int x, int y);
    void on_release(int x, int y);

    bool drag = true;
    bool centre = true;

protected:
    virtual void OnClose() {}
    png_ptr bg_;

private:
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean on_event(GtkWidget*, GdkEvent* e, gpointer self);
    CTranslucentButton* button_at(int x, int y) const;

    GtkWidget* window_ = nullptr;
    cairo_surface_t* surface_ = nullptr;
    CStandardDialog* companion_ = nullptr;
    std::vector<CTranslucentWnd*> children_;
    CTranslucentButton* hot_ = nullptr;
    CTranslucentButton* captured_ = nullptr;
    bool render_requested_ = false;
    bool rgba_ = false;
    std::uint64_t compositions_ = 0;
};

}  // namespace launcher
