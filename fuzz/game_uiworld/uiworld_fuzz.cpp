// Speech bubbles, panel transforms and character previews from hostile
// script input: the first byte picks the type, the first line is the
// creation property text, every further line a command ("name args"; a line
// that starts with a digit d names the d-th of the types' unnamed commands)
// run between frames of updates and draws. No font file and no sprite files
// are there, so the text measures 0 and the figure never loads; what is
// tested is the property and command handling, the bubble's timing and the
// transform's steps on a real panel snapshot.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/gfx/gxcanvas.h"
#include "game/gui/label.h"
#include "game/gui/panel.h"
#include "game/misc/argument.h"
#include "game/uiworld/character.h"
#include "game/uiworld/ui_transform.h"
#include "game/uiworld/uiworld_types.h"
#include "game/uiworld/wbubble.h"
#include "game/world/stuff.h"
#include "game/world/stuff_factory.h"

namespace {

namespace gui = gamengine::gui;
namespace world = game::world;

constexpr std::uint32_t k_unnamed[] = {
    world::transform_cmd::key,        world::transform_cmd::clip, world::transform_cmd::alpha,
    world::transform_cmd::alpha_type, world::transform_cmd::zoom, world::bubble_cmd::rise,
    world::bubble_cmd::touch,         world::bubble_cmd::stop_bubble_2, world::transform_cmd::start_2,
    world::bubble_cmd::get_old_offset_2,
};

// The object under the id while it lives (deletion comes after each frame).
world::stuffobject* live(int id) {
    return static_cast<world::stuffobject*>(gamengine::world::g_Group->find_live(id));
}

void frame(gfx::WCanvas& canvas, gui::panel* p, int id) {
    gamengine::world::execute_stuff_command();
    world::stuffobject* s = live(id);
    canvas.BeginRender();
    if (p) p->render(&canvas);
    if (s) world::draw_stuff(s, &canvas);
    canvas.Clear(0);
    canvas.SetDrawPos(0, 0);
    canvas.Render();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static bool ready = [] {
        game::uiworld::init_uiworld_types(nullptr);
        return true;
    }();
    (void)ready;
    const int kind = data[0] % 3;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t first_end = text.find('\n');
    const std::string props(text.substr(0, first_end));
    gamengine::world::create_group();
    gfx::WCanvas canvas(96, 64);
    {
        auto* dialog = new gui::panel("fuzz", false, false);
        gui::add_ref(dialog);
        dialog->_x = 10, dialog->_y = 5, dialog->_w = 40, dialog->_h = 30;
        auto* box = new gui::box(30, 20, 0x6B6D);
        gui::attach_child(dialog, box);
        const int parent = world::create_stuff_by_type(argument("X=50 Y=60"), "stuffobject")->id();
        world::stuffobject* object = nullptr;
        gui::uiobject* widget = nullptr;
        if (kind == 0) {
            argument a(props);
            a.set("parent", var::from_int(parent));
            object = static_cast<world::stuffobject*>(world::create_stuff_by_type(a, "wbubble"));
        } else if (kind == 1) {
            object = static_cast<world::stuffobject*>(world::create_stuff_by_type(argument(props), "uitransform"));
            if (object) world::attach_panel_transform(dialog, object->id());
        } else {
            widget = gui::create_character(argument(props));
            if (widget) gui::add_ref(widget);
        }
        const int id = object ? object->id() : 0;
        std::size_t at = first_end == std::string_view::npos ? text.size() : first_end + 1;
        int lines = 0;
        while (at < text.size() && ++lines < 64) {
            std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(at, end - at);
            at = end + 1;
            const std::size_t blank = line.find(' ');
            const std::string_view name = line.substr(0, blank);
            const std::string args(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1));
            const bool numbered = !name.empty() && name[0] >= '0' && name[0] <= '9';
            const int hash = numbered ? int(k_unnamed[name[0] - '0']) : hash_string(name);
            if (world::stuffobject* o = live(id)) o->on_command(hash, argument(args));
            if (auto* c = widget ? static_cast<gui::character*>(widget) : nullptr) {
                if (name == "dir") c->set_direction(argument(args).get("d").as_int() & 7);
                if (name == "action") c->set_action(args.c_str());
                if (name == "shape") c->set_character(argument(args).get("s").as_int());
                canvas.BeginRender();
                c->render(&canvas);
                canvas.DropFrame();
            }
            if (world::stuffobject* p = live(parent); p && name == "move") p->x += 3;
            if (world::stuffobject* p = live(parent); p && name == "kill") p->release();
            frame(canvas, dialog, id);
            gamengine::world::release_garbage();
        }
        for (int i = 0; i < 8; ++i) frame(canvas, dialog, id);
        if (widget) widget->release(0);
        dialog->release(0);
        gui::clear_posted_messages();
    }
    gamengine::world::release_garbage();
    gamengine::world::delete_group();
    return 0;
}
