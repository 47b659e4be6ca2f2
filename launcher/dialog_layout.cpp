/*
 * Lays out two built-in dialogs in pixels from templates kept in dialog units. load_dialog_font
 * finds the template, builds its font, measures the font's base units and passes scaled rectangles
 * to the place callback. The record owns the font until restore_dialog_font frees it.
 */
#include "launcher/dialog_layout.h"

#include <pango/pangocairo.h>

#include <cmath>

namespace launcher {

// The templates are static, so the pointers stay valid; other numbers give nullptr.
const dialog_template* find_dialog_template(int number) {
    static const dialog_template main_dialog{
        102, 692, 480, true, 8, 400, false, "Microsoft Sans Serif",
        {{1025, 536, 88, 15, 14},
         {3, 496, 281, 50, 16},
         {1009, 517, 89, 14, 13},
         {1028, 463, 114, 42, 18},
         {1029, 383, 114, 42, 18},
         {1030, 303, 114, 42, 18},
         {1031, 223, 114, 42, 18},
         {1032, 143, 114, 42, 18},
         {1001, 236, 289, 180, 10},
         {1000, 236, 304, 180, 10},
         {1033, 431, 292, 42, 18}}};
    static const dialog_template companion{156, 588, 502, true, 8, 400, false, "Microsoft Sans Serif",
                                           {{1007, 167, 279, 105, 8},
                                            {1010, 271, 279, 105, 8},
                                            {1018, 378, 279, 120, 8},
                                            {1022, 146, 139, 396, 131}}};
    if (number == 102) return &main_dialog;
    if (number == 156) return &companion;
    return nullptr;
}

dialog_font_choice template_font(const dialog_template& t) {
    if (!t.set_font) return {"Tahoma", 8, 400, false};
    int points = t.points;
    // Sizes outside 0 to 0x7FFF are negated and cut to 16 bits, so -12 and 65524 both become 12.
    if (points < 0 || points > 0x7FFF) points = static_cast<std::int16_t>(-points);
    return {t.face, points, t.weight, t.italic};
}

// The result is negative for positive sizes: 8 points at 96 per inch is 10.67, rounded to -11.
int font_height_for(int points, int resolution) {
    return -static_cast<int>(std::trunc(points * static_cast<double>(resolution) / 72.0 + 0.5));
}

base_units measure_base_units(const PangoFontDescription* font) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // The text has 52 letters, so w / 26 is two average widths, and adding 1 before halving rounds
    // up: 338 gives 13, then 7.
    return {(w / 26 + 1) / 2, h};
}

// A base unit is 4 dialog units across and 8 down. With a base of 6 by 13, a size of 88 by 15
// becomes 132 by 24.
wnd_rect to_pixels(const dialog_item& i, base_units b) {
    auto sx = [&](int v) { return static_cast<int>(v * b.x / 4.0 + 0.5); };
    auto sy = [&](int v) { return static_cast<int>(v * b.y / 8.0 + 0.5); };
    return {sx(i.x), sy(i.y), sx(i.cx), sy(i.cy)};
}

bool load_dialog_font(dialog_font_record& rec, int template_number, int resolution, const place_control& place) {
    // Frees the earlier font before the record is overwritten, even if the new template is then
    // not found.
    if (rec.held) restore_dialog_font(rec);
    const dialog_template* t = find_dialog_template(template_number);
    if (!t) return false;
    const dialog_font_choice want = template_font(*t);
    PangoFontDescription* font = pango_font_description_new();
    // The template's face first, then faces that carry its scripts here.
    pango_font_description_set_family(font, (want.face + ",DejaVu Sans,WenQuanYi Zen Hei,sans-serif").c_str());
    // Negated back to a positive pixel height, in Pango's units.
    pango_font_description_set_absolute_size(font, -font_height_for(want.points, resolution) * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(want.weight));
    pango_font_description_set_style(font, want.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    rec.template_number = template_number;
    rec.font = font;
    rec.units = measure_base_units(font);
    rec.client_w = static_cast<int>(t->cx * rec.units.x / 4.0 + 0.5);
    rec.client_h = static_cast<int>(t->cy * rec.units.y / 8.0 + 0.5);
    rec.held = true;
    // A false from place stops the remaining items, but the font stays loaded and the result is
    // still true.
    if (place)
        for (const dialog_item& item : t->items)
            if (!place(item.id, to_pixels(item, rec.units), font)) break;
    return true;
}

// Resetting the record clears the freed pointer, so a second call does nothing.
void restore_dialog_font(dialog_font_record& rec) {
    if (rec.font) pango_font_description_free(rec.font);
    rec = dialog_font_record{};
}

}  // namespace launcher
