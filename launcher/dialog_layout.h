#pragma once
// Dialog templates of the launcher (the layout of its windows in dialog
// units) and `load_dialog_font`, which makes a template's font at a given
// resolution, measures the dialog base units with it and lays the window and
// its controls out in pixels.
#include <pango/pango.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/translucent.h"

namespace launcher {

struct dialog_item {
    int id;
    int x, y, cx, cy;
};

struct dialog_template {
    int number = 0;
    int cx = 0, cy = 0;
    bool set_font = true;  // DS_SETFONT: the header names a font
    int points = 8;
    int weight = 400;
    bool italic = false;
    std::string face;
    std::vector<dialog_item> items;
};

// Templates 102 (main window) and 156 (companion); null for others.
const dialog_template* find_dialog_template(int number);

// The font a template asks for: its own, or "Tahoma" 8 point, weight 400,
// upright without DS_SETFONT. A point size outside 0..0x7FFF is negated and
// cut to 16 bits.
struct dialog_font_choice {
    std::string face;
    int points;
    int weight;
    bool italic;
};
dialog_font_choice template_font(const dialog_template& t);
// Pixel height of the font: -trunc(points * resolution / 72 + 0.5).
int font_height_for(int points, int resolution);

struct base_units {
    int x = 0, y = 0;
};
// x = (width of "a..zA..Z" / 26 + 1) / 2, y = the font's text height.
base_units measure_base_units(const PangoFontDescription* font);
// A template rectangle (dialog units) in pixels: each coordinate * base / 4
// (x) or / 8 (y), + 0.5, truncated.
wnd_rect to_pixels(const dialog_item& item, base_units b);

// What load_dialog_font made; restore_dialog_font gives it back.
struct dialog_font_record {
    int template_number = 0;
    PangoFontDescription* font = nullptr;
    base_units units;
    int client_w = 0, client_h = 0;
    bool held = false;
};

// Places one control (id, pixel rectangle) with the new font; false when the
// window has no control of that id (the walk then stops).
using place_control = std::function<bool(int id, const wnd_rect& r, const PangoFontDescription* font)>;

// Makes the template's font, measures the base units, sizes the client area
// and places each template item in order. False when the template is unknown.
bool load_dialog_font(dialog_font_record& rec, int template_number, int resolution, const place_control& place);
void restore_dialog_font(dialog_font_record& rec);

}  // namespace launcher
