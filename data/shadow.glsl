#version 130
// Depth from the light; SKIN as in lit.glsl.
#pragma vertex_shader
in vec4 vertex;
#ifdef SKIN
in vec4 weights;
in ivec4 indices;
uniform mat4 skin[64];
#endif
uniform mat4 transform;
void main() {
#ifdef SKIN
#if SKIN == 4
    mat4 m = skin[indices.x] * weights.x + skin[indices.y] * weights.y + skin[indices.z] * weights.z +
             skin[indices.w] * weights.w;
#else
    mat4 m = skin[indices.x] * weights.x + skin[indices.y] * weights.y + skin[indices.z] * weights.z;
#endif
    gl_Position = transform * (m * vertex);
#else
    gl_Position = transform * vertex;
#endif
}
#pragma fragment_shader
void main() {}
