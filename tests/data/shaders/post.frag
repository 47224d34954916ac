#version 130
in vec2 uv;
uniform vec4 tint;
out vec4 buf0;
void main() { buf0 = tint * vec4(uv, 1.0, 1.0); }
