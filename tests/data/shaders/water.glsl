#version 130
#pragma vertex_shader
in vec4 vertex;
void main() { gl_Position = vertex; }
#pragma fragment_shader
out vec4 buf0;
void main() { buf0 = vec4(0.0, 0.4, 0.8, 1.0); }
