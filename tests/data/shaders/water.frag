#version 130
out vec4 buf0;
void main() {
#ifdef FOAM
    buf0 = vec4(1.0);
#else
    buf0 = vec4(0.0, 0.4, 0.8, 1.0);
#endif
}
