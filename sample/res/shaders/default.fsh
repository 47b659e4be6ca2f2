//#include "header.inc"
// Texel times vertex colour, brightened by CC_bright.
uniform sampler2D CC_Texture0;
uniform vec4 CC_bright;
varying vec4 v_color;
varying vec2 v_texCoord;

void main()
{
    vec4 c = texture2D(CC_Texture0, v_texCoord) * v_color;
    gl_FragColor = vec4(c.rgb + CC_bright.rgb, c.a);
}
