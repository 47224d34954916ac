#pragma once

#include <base/opengl.h>

#include <gtest/gtest.h>

#include <string>

// A GL 3.2 compatibility context on a small pbuffer of the X display, made current once per
// process with the engine's entry points loaded and tight pixel rows.
class GLTest : public testing::Test {
protected:
    // Without the context the entry points are null: the constructor throws what is missing,
    // so that no fixture's set-up, body or tear-down calls GL.
    GLTest();
    void SetUp() override;
    void TearDown() override;

public:
    // Pixel (x, y) of the bound read framebuffer as RGBA bytes.
    static void readPixel(int x, int y, unsigned char out[4]);
    // Draws count vertices of mode with an empty vertex array: shaders make their positions
    // from gl_VertexID.
    static void drawWithoutBuffers(GLenum mode, int count);
    // Takes every pending GL error; "" when there are none.
    static std::string takeGLErrors();
};

// Makes the shared context current outside a GLTest (in a child process, say); "" when it is,
// else what is missing.
std::string useSharedGLContext();
