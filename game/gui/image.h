#pragma once
// The picture widget: one picture of the graph cache (bmp, jpg, tga, png or
// a zgp frame) with its effects kept as prepared copies beside it: a clip, a
// scaled copy, a grey copy and a shifted palette. Drawing picks one copy by
// a fixed priority. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/gxbitmap.h"
#include "game/gui/click.h"

namespace gamengine::gui {

// Identity numbers of shifted palettes (images and animations), from 1.
int next_palette_serial();
// Largest width or height a script may scale a picture to or clip it by.
constexpr int k_max_zoom_side = 8192;

class image : public click_uiobject {
public:
    image(const char* file_name, const char* folder);
    ~image() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    void set_image(const char* file_name, const char* folder) override;
    bool is_cover_abs(ui_point p) override;

    // Shows a bitmap the widget takes over.
    void set_bitmap(gfx::WAlphaBitmap* bitmap);
    // False without a picture or for a side above k_max_zoom_side.
    bool clip(ui_rect rect);
    // False (nothing changes) for a size outside 1..k_max_zoom_side.
    bool zoom(int width, int height, int mode);
    void release_zoom();
    void set_gray(int flag);
    void set_pal(int packed);
    void set_alpha(int alpha);
    void reapply_effects();

    gfx::WObject* picture() const { return _picture; }
    gfx::WObject* sub_data() const { return _sub_data.get(); }
    gfx::WObject* zoom_data() const { return _zoom_data.get(); }
    gfx::WObject* gray_data() const { return _gray_is_sub ? _sub_data.get() : _gray_data.get(); }
    const std::vector<std::uint16_t>& pal_data() const { return _pal_data; }

    int _type = -1;
    int _alpha = 255;
    std::uint8_t _own_bitmap = 0;
    std::uint8_t _real_coord = 0;
    std::string _path;
    ui_rect _sub_rect;
    int _zoom_mode = 0;
    int _gray = 0;
    int _pal_alpha = 255;
    int _pal_serial = 0;

private:
    void drop_pictures();
    void drop_sub();
    void drop_gray();
    void make_gray();
    void set_own_rect();
    // The picture (or its grey copy) drawn onto a plain bitmap of its size
    // filled with white.
    std::unique_ptr<gfx::WBitmap> flatten(gfx::WObject* source) const;

    gfx::WObject* _picture = nullptr;
    std::unique_ptr<gfx::WAlphaBitmap> _sub_source;
    std::unique_ptr<gfx::WBitmap> _sub_data;
    std::unique_ptr<gfx::WBitmap> _zoom_data;
    std::unique_ptr<gfx::WBitmap> _gray_data;
    bool _gray_is_sub = false;
    std::vector<std::uint16_t> _pal_data;
};

}  // namespace gamengine::gui
