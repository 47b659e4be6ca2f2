#pragma once
// What the OpenGL canvas needs of sprite frames and cover masks: their
// replay as renderer calls, and the callbacks through which the renderer
// asks for their pixels when a texture is missing. The callbacks read the
// draw command the canvas passed as the source pointer.
#include "engine/gfx/glrecords.h"

namespace zek_dll {
inline namespace game_build {
class zek_utility;
}
}  // namespace zek_dll

namespace sprite {

// Sprite frame: w x h texels {bank, index, alpha, alpha}, new memory.
int get_index_image(void* command, imageStruct* image);
// Sprite palettes: 256 x 6 RGBA, one bank per row, new memory.
int get_palette(void* command, imageStruct* image);
// Cover mask: w x h RGBA, the block pixel where the coverage is 3, new memory.
int get_mask(void* command, imageStruct* image);
// Glyph plane (outline false) or edge plane of a glyph record; nothing is allocated.
int render_glyph(const objStruct* record, bool outline, imageStruct* image);
// Frees what the three image callbacks made.
int free_buffer(void* data);

// Installs the replays of sprite frames and cover masks in the OpenGL canvas,
// then registers the file utility (null: the game's own) and the callbacks
// with the renderer through the installed renderer calls.
void init_renderer_callbacks(zek_dll::zek_utility* utility = nullptr);

}  // namespace sprite
