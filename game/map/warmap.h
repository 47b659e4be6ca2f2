#pragma once
// warmap: the battle screen's background, composed once per create into a
// canvas of the screen size (a battle picture, or for id 0 the world map's
// blocks under a frame image), and the one pending script event.
#include <memory>
#include <string>

#include "engine/gfx/gxcanvas.h"

namespace game::map {

class gamemap;

// Calls a function without arguments of a script module.
using module_call = void (*)(const char* module, const char* function);

class warmap {
public:
    warmap(int screen_w, int screen_h);
    ~warmap();
    warmap(const warmap&) = delete;
    warmap& operator=(const warmap&) = delete;

    void create(gamemap* map, int ignored, int id);
    void py_message();

    static void set_module_call(module_call call);
    // The download of a missing battle picture (none by default).
    static void set_download_hook(void (*post_warmap_download)(int id));

    gfx::WCanvas* canvas() const { return canvas_.get(); }
    gfx::WObject* picture() const { return picture_; }
    int id() const { return id_; }
    std::string pending_event;
    // Where the last picture was drawn.
    int picture_x = 0, picture_y = 0;

private:
    std::unique_ptr<gfx::WCanvas> canvas_;
    gfx::WObject* picture_ = nullptr;
    int id_ = 0;
    int screen_w_, screen_h_;
};

extern warmap* g_WarMap;

}  // namespace game::map
