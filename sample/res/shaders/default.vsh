//#include "header.inc"
//#include "quad_attributes.inc"
// Quads in canvas pixels through the 2D projection.
void main()
{
    gl_Position = CC_MVPMatrix * vec4(a_position, 0.0, 1.0);
    v_color = a_color;
    v_texCoord = a_texCoord;
}
