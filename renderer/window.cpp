/*
 * Keeps the single window record in g_window: init_window fills it from the parameters and then
 * builds its renderer, get_window hands it out, and delete_window destroys both.
 */
#include "renderer/window.h"

#include "renderer/os.h"
#include "renderer/render.h"

namespace lumrend {

namespace {
window* g_window = nullptr;
}

window::~window() { delete renderer; }

void window::create_window(window* w, const window_params& p) {
    log_message("c++", "window::create_window...");
    w->left = p.left;
    w->top = p.top;
    w->right = p.right;
    w->bottom = p.bottom;
    w->style = p.style;
    w->ex_style = p.ex_style;
    w->title = p.title;
    w->width = p.right - p.left;
    w->height = p.bottom - p.top;
    w->renderer = new window_render_gl(w);
    log_message("c++", "new render gl ...");
}

bool init_window(const window_params& p) {
    log_message("c++", "init_window %s", "");
    // Later calls keep the first window and ignore their parameters.
    if (g_window) return true;
    g_window = new window;
    window::create_window(g_window, p);
    log_message("c++", "init_window %s ok", g_window->name.c_str());
    return true;
}

window* get_window() { return g_window; }

void delete_window() {
    delete g_window;
    // Cleared so that init_window can build a new window afterwards.
    g_window = nullptr;
}

}  // namespace lumrend
