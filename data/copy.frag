#version 130
in vec2 uv;
uniform sampler2D image;
out vec4 buf0;
void main() { buf0 = texture(image, uv); }
