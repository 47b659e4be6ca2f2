// The war map.
#include "game/map/warmap.h"

#include <atomic>
#include <cstdio>

#include "engine/sprite/graph_cache.h"
#include "game/map/gamemap.h"
#include "game/misc/logs.h"

namespace game::map {

// Null until code elsewhere assigns it; nothing in this class sets or deletes it.
warmap* g_WarMap = nullptr;

namespace {
std::atomic<module_call> g_module_call{nullptr};
std::atomic<void (*)(int)> g_download{nullptr};
constexpr int kDesignW = 1280, kDesignH = 800;
}  // namespace

void warmap::set_module_call(module_call call) { g_module_call.store(call); }
void warmap::set_download_hook(void (*hook)(int)) { g_download.store(hook); }

warmap::warmap(int w, int h) : canvas_(std::make_unique<gfx::WCanvas>(w, h)), screen_w_(w), screen_h_(h) {}

warmap::~warmap() {
    // The canvas frees itself through its unique_ptr, but the picture comes from the sprite cache
    // and has to be handed back.
    if (picture_) sprite::release_graph(picture_);
}

void warmap::create(gamemap* map, int, int id) {
    log_trace_num(__FILE__, __LINE__, "warmap::create start", id);
    id_ = id;
    // Centres the 1280 by 800 design area: a 1920 by 1080 screen gives ox 320 and oy 140. A
    // smaller screen gives negative offsets.
    const int ox = (screen_w_ - kDesignW) / 2, oy = (screen_h_ - kDesignH) / 2;
    canvas_->BeginRender();
    // The old picture goes back before the lookup, and the null makes a failed lookup leave no
    // stale pointer for the next create or the destructor.
    if (picture_) sprite::release_graph(picture_);
    picture_ = nullptr;
    char name[64];
    if (id != 0) {
        std::snprintf(name, sizeof name, "wmap/%04d.jpg", id);
        picture_ = sprite::get_scene_graph(name);
        if (picture_) {
            picture_x = ox;
            picture_y = oy;
            canvas_->SetDrawPos(ox, oy);
            canvas_->Draw(picture_, 0);
        } else if (auto hook = g_download.load()) {
            // With no picture found, only the hook learns of it; picture_x and picture_y keep the
            // position of the last one drawn.
            hook(id);
        }
    } else {
        std::snprintf(name, sizeof name, "wmap/mask%d.zgp", screen_w_);
        picture_ = sprite::get_graph(name, "scene");
        picture_x = picture_y = 0;
        // Without a mask of this screen's width, the 1280 one is used, centred instead of placed
        // at the origin.
        if (!picture_) {
            std::snprintf(name, sizeof name, "wmap/mask%d.zgp", kDesignW);
            picture_ = sprite::get_graph(name, "scene");
            picture_x = ox;
            picture_y = oy;
        }
        if (picture_) {
            canvas_->SetDrawPos(picture_x, picture_y);
            canvas_->Draw(picture_, 0);
        }
        if (map) map->draw(canvas_.get());
    }
    canvas_->SetDrawPos(0, 0);
    canvas_->Render();
    gfx::RenewSerial(canvas_.get());
    log_trace_num(__FILE__, __LINE__, "warmap::create end", id);
}

void warmap::py_message() {
    if (!pending_event.empty()) {
        if (module_call call = g_module_call.load()) call("gamemap", pending_event.c_str());
    }
    // Cleared even when no module call is set, so an old event is not delivered later.
    pending_event.clear();
}

}  // namespace game::map
