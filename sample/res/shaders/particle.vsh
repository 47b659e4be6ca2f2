//#include "header.inc"
//#include "quad_attributes.inc"
// Particle systems: vertices relative to the system, zoomed, then placed at
// the item's position.
uniform vec4 CC_pos;
uniform float CC_zoom;

void main()
{
    gl_Position = CC_MVPMatrix * vec4(a_position * CC_zoom + CC_pos.xy, 0.0, 1.0);
    v_color = a_color;
    v_texCoord = a_texCoord;
}
