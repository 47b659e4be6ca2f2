//#include "header.inc"
// Palette sprites. Each index texel holds (bank, index, alpha, alpha); the
// palette texture (unit 1) holds one palette of 256 colours per row, six
// rows. A texel with alpha 0 is transparent.
uniform sampler2D CC_Texture0;
uniform sampler2D pal;
uniform vec4 CC_bright;
varying vec4 v_color;
varying vec2 v_texCoord;

void main()
{
    vec4 t = texture2D(CC_Texture0, v_texCoord);
    float bank = floor(t.r * 255.0 + 0.5);
    float index = floor(t.g * 255.0 + 0.5);
    vec4 c = texture2D(pal, vec2((index + 0.5) / 256.0, (bank + 0.5) / 6.0));
    gl_FragColor = vec4(c.rgb * v_color.rgb + CC_bright.rgb, t.a * v_color.a);
}
