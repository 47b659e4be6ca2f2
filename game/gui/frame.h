/*
 * Declares the three backgrounds as clickable widgets whose size can be changed after
 * construction. border and arcborder keep colours and an _alpha for the fill, which also decides
 * whether they can be hit; frame keeps references to its image pieces and their offsets.
 */
#pragma once
// Window-like backgrounds: a bordered rectangle of five boxes, a rectangle
// with rounded corners and a translucent fill, and the nine-part skin made
// of image widgets. Main thread only.
#include <array>
#include <cstdint>

#include "engine/gfx/geometry.h"
#include "game/gui/click.h"
#include "game/gui/image.h"

namespace gamengine::gui {

// The colour setters write straight into the boxes, so a change shows at the next draw without a
// new set_border_size.
class border : public click_uiobject {
public:
    border(int thickness, int width, int height, std::uint16_t fill, std::uint16_t frame);
    ~border() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    bool is_cover_abs(ui_point p) override;

    void set_border_size(int thickness, int width, int height);
    void set_border_color(std::uint16_t c);
    void set_box_color(std::uint16_t c) { _fill.box()->color = c; }
    void set_alpha(int alpha) { _alpha = alpha; }

    gfx::WBox _fill, _left_edge, _right_edge, _top_edge, _bottom_edge;
    // 255 draws the fill opaque, lower values blend it, and 0 also turns off hit testing.
    int _alpha = 255;
    int _thickness = 0;
};

class arcborder : public click_uiobject {
public:
    arcborder(int width, int height, std::uint16_t fill, std::uint16_t frame);
    ~arcborder() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    bool is_cover_abs(ui_point p) override;
    void set_border_size(int width, int height);

    // Starts translucent, unlike border; 0 makes is_cover_abs refuse every point.
    int _alpha = 128;
    std::uint16_t _fill_colour = 0;
    std::uint16_t _border_colour = 0;
};

class frame : public click_uiobject {
public:
    // The skin's pieces in drawing order.
    static constexpr const char* k_skin_files[9] = {
        "left_top.zgp",    "top.zgp",    "right_top.zgp",   "left.zgp",        "bg.zgp",
        "right.zgp",       "left_bottom.zgp", "bottom.zgp", "right_bottom.zgp"};

    frame();
    ~frame() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;

    void load_skin();
    void set_size(int width, int height);

    // One index serves _skin, _skin_pos and k_skin_files, and set_size names the same order in its
    // enum, so all four must change together.
    std::array<image*, 9> _skin{};
    std::array<ui_point, 9> _skin_pos{};
};

}  // namespace gamengine::gui
