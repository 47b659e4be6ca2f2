#pragma once
// Footprint polygons of placeable objects, from the opaque pixels of a coded
// frame: four corners left, bottom, right, top.
#include <cstdint>

#include "engine/sprite/wsprite.h"

namespace sprite {

struct furniture_poly {
    int32_t x0, y0, x1, y1, x2, y2, x3, y3;
};

// From the frame's lower edges; the frame's box when the edges give no
// corner (no opaque pixel, a vertical edge, parallel edges).
furniture_poly GetFurniturePolyEdges(const SpriteFrameData& frame);
// From the frame's top, bottom and leftmost opaque points; writes a console line.
furniture_poly GetFurniturePolyCorners(const SpriteFrameData& frame);
// The frame's box, centred on the frame.
furniture_poly GetFurniturePolyBox(const SpriteFrameData& frame);
void MirrorFurniturePoly(furniture_poly& poly);

}  // namespace sprite
