// Speech bubbles, panel transforms, character previews and the world's
// images, animations and figures from hostile script input: the first byte
// picks the type, the first line is the creation property text, every
// further line a command ("name args"; a line that starts with a digit d
// names the d-th of the types' unnamed commands, one that starts with '^'
// goes to the object the first one hangs on; "$o" and "$p" in the arguments
// stand for the two objects' ids) run between frames of updates and draws.
// No font file is there, so the text measures 0; the sprites are a few
// small ones made by the zgp writer (a figure, a picture, a one-bank and a
// seven-bank animation). What is tested is the property and command
// handling, the bubble's timing, the transform's steps on a real panel
// snapshot, parent chains, palettes, zoom and clip sizes and trails.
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

#include "fuzz/game_world/world_fuzz.h"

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

// Every "$o" and "$p" of a command's arguments as the ids.
std::string with_ids(std::string text, int object, int parent) {
    for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
        if (at + 1 >= text.size() || (text[at + 1] != 'o' && text[at + 1] != 'p')) continue;
        text.replace(at, 2, std::to_string(text[at + 1] == 'o' ? object : parent));
    }
    return text;
}

void frame(gfx::WCanvas& canvas, gui::panel* p, int id, int parent) {
    gamengine::world::execute_stuff_command();
    world::stuffobject* s = live(id);
    canvas.BeginRender();
    if (p) p->render(&canvas);
    if (s) world::draw_stuff(s, &canvas);
    if (world::stuffobject* q = live(parent)) world::draw_stuff(q, &canvas);
    // The positions the draw order sorts by.
    if (s) (void)s->get_sort_pos(), (void)s->get_pos();
    canvas.Clear(0);
    canvas.SetDrawPos(0, 0);
    canvas.Render();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static bool ready = [] {
        game::uiworld::init_uiworld_types(gamengine::gui::regist_uiobject_type);
        fuzz_world::serve_sprites();
        return true;
    }();
    (void)ready;
    const int kind = data[0] % 6;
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
        const int parent =
            world::create_stuff_by_type(argument("filename='gui/pic.zgp' X=50 Y=60"), "wimage")->id();
        world::stuffobject* object = nullptr;
        gui::uiobject* widget = nullptr;
        if (kind == 0) {
            argument a(props);
            a.set("parent", var::from_int(parent));
            object = static_cast<world::stuffobject*>(world::create_stuff_by_type(a, "wbubble"));
        } else if (kind == 1) {
            object = static_cast<world::stuffobject*>(world::create_stuff_by_type(argument(props), "uitransform"));
            if (object) world::attach_panel_transform(dialog, object->id());
        } else if (kind == 2) {
            widget = gui::create_character(argument(props));
            if (widget) gui::add_ref(widget);
        } else {
            static const char* const k_types[] = {"wimage", "wanimate", "wcreature"};
            argument a(props);
            if (kind != 5 && !a.has("parent")) a.set("parent", var::from_int(parent));
            object = static_cast<world::stuffobject*>(world::create_stuff_by_type(a, k_types[kind - 3]));
        }
        const int id = object ? object->id() : 0;
        std::size_t at = first_end == std::string_view::npos ? text.size() : first_end + 1;
        int lines = 0;
        while (at < text.size() && ++lines < 64) {
            std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(at, end - at);
            const bool to_parent = !line.empty() && line[0] == '^';
            if (to_parent) line.remove_prefix(1);
            at = end + 1;
            const std::size_t blank = line.find(' ');
            const std::string_view name = line.substr(0, blank);
            const std::string args =
                with_ids(std::string(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1)),
                         id, parent);
            const bool numbered = !name.empty() && name[0] >= '0' && name[0] <= '9';
            const int hash = numbered ? int(k_unnamed[name[0] - '0']) : hash_string(name);
            if (world::stuffobject* o = live(to_parent ? parent : id)) o->on_command(hash, argument(args));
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
            frame(canvas, dialog, id, parent);
            gamengine::world::release_garbage();
        }
        for (int i = 0; i < 8; ++i) frame(canvas, dialog, id, parent);
        if (widget) widget->release(0);
        dialog->release(0);
        gui::clear_posted_messages();
    }
    gamengine::world::release_garbage();
    gamengine::world::delete_group();
    return 0;
}
