#version 130
out vec4 buf0;
void main() { buf0 = undefined_thing; }
