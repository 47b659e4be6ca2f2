//#include "header.inc"
//#include "quad_attributes.inc"
// The page turn. The grid lies in canvas pixels on the plane z = 0 and the
// camera looks at it from +z with y up, so canvas rows are flipped first.
// A roll front climbs from the bottom edge to past the top as time goes from
// 0 to 1: paper below the front is wound round a cylinder of radius R and
// then laid flat again on top of the page, facing the camera.
uniform float time;
uniform float height;

void main()
{
    float radius = height / 8.0;
    float y = height - a_position.y;
    float front = time * (height + 3.14159265 * radius);
    vec3 p = vec3(a_position.x, y, 0.0);
    if (y < front) {
        float d = front - y;
        float angle = d / radius;
        if (angle < 3.14159265) {
            p.y = front - sin(angle) * radius;
            p.z = radius - cos(angle) * radius;
        } else {
            p.y = front + (d - 3.14159265 * radius);
            p.z = 2.0 * radius;
        }
    }
    gl_Position = CC_MVPMatrix * vec4(p, 1.0);
    v_color = a_color;
    v_texCoord = a_texCoord;
}
