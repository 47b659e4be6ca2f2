//#include "header.inc"
// Glyph pages: the page holds coverage only; the colour is the vertex's.
uniform sampler2D CC_Texture0;
uniform vec4 CC_bright;
varying vec4 v_color;
varying vec2 v_texCoord;

void main()
{
    float coverage = texture2D(CC_Texture0, v_texCoord).a;
    gl_FragColor = vec4(v_color.rgb + CC_bright.rgb, v_color.a * coverage);
}
