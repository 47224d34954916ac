#version 130
// Every kind of variable a set can upload; each one reaches the output so none is dropped.
#pragma vertex_shader
in vec4 vertex;
uniform mat4 transform;
void main() { gl_Position = transform * vertex; }
#pragma fragment_shader
uniform float scale;
uniform vec2 offset;
uniform vec3 weights[4];
uniform ivec3 steps;
uniform vec4 tint;
uniform sampler2D diffuse;
out vec4 buf0;
void main() {
    vec3 w = weights[0] + weights[1] + weights[2] + weights[3];
    vec4 extra = vec4(offset, w.x + w.y + w.z, float(steps.x + steps.y + steps.z)) + texture(diffuse, offset);
    buf0 = tint * scale + extra * 0.001;
}
