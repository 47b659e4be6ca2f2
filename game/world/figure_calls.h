#pragma once
// The script calls of walking and fighting figures: a method of a figure's
// script object with up to three ints, and the map module's route trace.
// Tests and tools may put their own receiver in place; the default one calls
// the script host (nothing when the figure has no script object).
//
// Main thread only.
#include <vector>

#include "game/world/stuffobject.h"

namespace game::world {

struct figure_call_hooks {
    // format is one of "()", "(i)", "(ii)", "(iii)"; unused ints are 0.
    void (*method)(stuffobject* object, const char* name, const char* format, int a, int b, int c) = nullptr;
    // gamemap.trace_path with the planned route of a path walk.
    void (*trace_path)(const std::vector<point>& route) = nullptr;
    // The frame loop's frame counter (null: every frame counts as odd).
    int (*frame_number)() = nullptr;
};
// Null puts the script host's calls back.
void set_figure_call_hooks(const figure_call_hooks* hooks);

void figure_call(stuffobject* object, const char* name);
void figure_call(stuffobject* object, const char* name, int a);
void figure_call(stuffobject* object, const char* name, int a, int b);
void figure_call(stuffobject* object, const char* name, int a, int b, int c);
void figure_trace_path(const std::vector<point>& route);
// The frame counter the figures throttle by: the hooks' own when they have
// one, else the frame loop's (given by the game's start with
// set_figure_frame_counter), else 1.
int figure_frame_number();
void set_figure_frame_counter(int (*counter)());

}  // namespace game::world
