// Walkers, the hero and warriors fed command streams: each record picks a
// figure, a command and an argument text (values as hostile as a script can
// write them), then steps and draws some frames over a small obstacle grid.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/map/gamemap.h"
#include "game/misc/argument.h"
#include "game/misc/frame_rates.h"
#include "game/world/figure_calls.h"
#include "game/world/stuff.h"
#include "game/world/stuff_factory.h"
#include "game/world/waction.h"
#include "fuzz/game_world/world_fuzz.h"

namespace {

// Each input gets a new group, map and three figures, and its records are then played in order. A
// record either sends its command to the live figure its first byte picks or, if there is none,
// creates that figure again. Frames then run commands, draw and free what was released. The group
// and map are torn down at the end because they are globals that outlive the call.
void quiet_call(game::world::stuffobject*, const char*, const char*, int, int, int) {}
void quiet_trace(const std::vector<game::world::point>&) {}

// Chosen by position: a command byte of 45 gives 45 % 40 = 5, "do_emote". Inserting or reordering
// names changes what saved inputs replay.
const char* const k_commands[] = {
    "walk",   "follow",  "unfollow", "stop",       "emote",  "do_emote",  "do_emoteback", "set_frame",
    "gone",   "drop",    "fly_to",   "rusharound", "rotate", "back",      "weapon",       "horse",
    "attack", "defend",  "die",      "relife",     "guard",  "guard_end", "hit",          "magic",
    "rush",   "turnback", "miss",    "shake",      "flash",  "stand",     "set_action",   "create_emote",
    "set_speed", "direction", "shape", "fabao",    "is_walking", "start_shadow", "close_shadow", "set_alpha",
};
constexpr size_t k_command_count = sizeof k_commands / sizeof k_commands[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz_world::serve_sprites();
        // Static because the setter is given its address, which must stay valid after this lambda
        // returns.
        static const game::world::figure_call_hooks hooks{quiet_call, quiet_trace, nullptr};
        game::world::set_figure_call_hooks(&hooks);
        return true;
    }();
    (void)ready;
    org_fps = 30;
    cur_fps = 30 + int(size % 31);
    // Stays positive: cur_fps is 30 to 60 and at most 16 is taken off, so the lowest value is 14.
    render_fps = cur_fps - int(size % 17);
    gamengine::world::create_group();
    game::map::g_map = new game::map::gamemap;
    game::map::g_map->set_screen_size(640, 480);
    game::map::g_map->obstacles().make_free_grid(1, 40 * 20, 30 * 20);
    game::map::g_map->obstacles().set_obs(10, 0, 10, 20, -1);
    game::world::create_stuff_by_type(argument("ID=1 shape=12 X=105 Y=105"), "whwalker");
    game::world::create_stuff_by_type(argument("ID=2 shape=12 X=65 Y=105"), "wwalker");
    game::world::create_stuff_by_type(argument("ID=3 shape=12 X=300 Y=300"), "wwarrior");

    size_t i = 0;
    int records = 0;
    int frames = 0;  // at most 512 an input: a figure's work per frame is bounded, not the frames' count
    while (i + 2 <= size && records++ < 64) {
        const uint8_t pick = data[i++];
        const char* name = k_commands[data[i++] % k_command_count];
        size_t end = i;
        while (end < size && end - i < 256 && data[end] != '\n') ++end;
        const std::string text(reinterpret_cast<const char*>(data + i), end - i);
        // Skips the newline, or one byte of input when the text stopped at 256; at the end of the
        // input i passes size and the loop ends.
        i = end + 1;
        const int id = 1 + pick % 3;
        if (gamengine::world::stuff* s = gamengine::world::g_Group->find_live(id)) {
            if ((pick & 0x80) != 0) {
                gamengine::world::g_Group->push_command(s, name, text);
            } else {
                s->on_command(hash_string(name), argument(text));
            }
            // 0x7F is 127, and 1 + 127 % 3 = 2, so only figure 2 is released this way.
            if (pick == 0x7F) s->release();
        } else {
            const char* type = id == 3 ? "wwarrior" : id == 1 ? "whwalker" : "wwalker";
            game::world::create_stuff_by_type(argument("shape=12 ID=" + std::to_string(id)), type);
        }
        // Bits 3 to 6 of pick give 1 to 16 frames: 0x48 gives 9 + 1 = 10. Once 512 are used up,
        // later records still send commands but run no frames.
        for (int f = 0; f < ((pick >> 3) & 15) + 1 && frames < 512; ++f, ++frames) {
            gamengine::world::execute_stuff_command();
            // Drawn as the frame draws them: the trails and mounts step here.
            fuzz_world::draw_world();
            gamengine::world::release_deferred();
            gamengine::world::release_garbage();
        }
    }
    // Needed for records past the frame cap, whose releases no frame has collected.
    gamengine::world::release_garbage();
    gamengine::world::delete_group();
    delete game::map::g_map;
    game::map::g_map = nullptr;
    game::world::set_hero_id(0);
    return 0;
}
