#version 130
// Casts no shadow: a material's "shadow" scheme with this shader puts every vertex outside the
// light's view, so nothing of it is drawn into the depth map.
#pragma vertex_shader
in vec4 vertex;
void main() {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0) + 0.0 * vertex;
}
#pragma fragment_shader
out vec4 buf0;
void main() {
    discard;
}
