#pragma once
// The renderer's one window record: creation rectangle, logical (canvas)
// size and the renderer it owns.
#include <string>

namespace lumrend {

class window_render_gl;

struct window_params {
    int left = 0, top = 0, right = 0, bottom = 0;
    int style = 0, ex_style = 0;
    std::string title;
};

struct window {
    int closing = 0;
    std::string name;
    int left = 0, top = 0, right = 0, bottom = 0;
    int style = 0, ex_style = 0;
    std::string title;
    int width = 0, height = 0;  // logical size: the canvas, not the display
    window_render_gl* renderer = nullptr;
    int reserved[2] = {0, 0};

    ~window();
    static void create_window(window* w, const window_params& p);
};

// Builds the record and its renderer once; true when it exists.
bool init_window(const window_params& p);
window* get_window();
// Deletes the record with its renderer.
void delete_window();

}  // namespace lumrend
