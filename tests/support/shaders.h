#pragma once

// GLSL 1.30 programs the GL tests and the compositor benchmark draw with.

// Positions by a "transform" matrix, filled with the "tint" colour.
inline const char* const plainVertex = "#version 130\n"
                                       "in vec3 vertex;\n"
                                       "uniform mat4 transform;\n"
                                       "void main() { gl_Position = transform * vec4(vertex, 1.0); }\n";
inline const char* const tintFragment = "#version 130\n"
                                        "uniform vec4 tint;\n"
                                        "out vec4 fragment;\n"
                                        "void main() { fragment = tint; }\n";

// The full-screen quad sampling "src" as it is.
inline const char* const quadVertex =
    "#version 130\n"
    "in vec4 vertex;\n"
    "in vec2 texCoord;\n"
    "out vec2 uv;\n"
    "void main() { uv = texCoord; gl_Position = vec4(vertex.xy, 0.0, 1.0); }\n";
inline const char* const sampleFragment = "#version 130\n"
                                          "uniform sampler2D src;\n"
                                          "in vec2 uv;\n"
                                          "out vec4 fragment;\n"
                                          "void main() { fragment = texture(src, uv); }\n";
