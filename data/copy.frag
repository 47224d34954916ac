#version 130
// The image is the screen's size: each pixel takes its own texel, unfiltered.
in vec2 uv;
uniform sampler2D image;
out vec4 buf0;
void main() { buf0 = texelFetch(image, ivec2(uv * vec2(textureSize(image, 0))), 0); }
