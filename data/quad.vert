#version 130
// The full-screen quad: clip-space corners with their texture coordinates.
in vec4 vertex;
in vec2 texCoord;
out vec2 uv;
void main() {
    uv = texCoord;
    gl_Position = vec4(vertex.xy, 0.0, 1.0);
}
