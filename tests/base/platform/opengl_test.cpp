/*
 * Checks the text for GL error codes and the report that drains pending errors. No GL context is
 * needed, because reportGLErrors takes the function it asks for errors, and a scripted one stands
 * in here.
 */
#include <base/opengl.h>

#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"

TEST(GLErrors, Names) {
    struct Case {
        GLenum code;
        const char* name;
    };
    const Case cases[] = {{0, "No Error"},           {0x500, "Invalid Enum"},
                          {0x501, "Invalid Value"},  {0x502, "Invalid Operation"},
                          {0x503, "Stack Overflow"}, {0x504, "Stack Underflow"},
                          {0x505, "Out Of Memory"},  {0x506, "Unknown error"},
                          {0xFFFF, "Unknown error"}};
    for (const Case& c : cases) EXPECT_STREQ(base::getGLErrorName(c.code), c.name) << c.code;
}

namespace {
// Two pending errors, oldest first, then none.
GLenum pending[] = {GL_INVALID_VALUE, 0x506, GL_NO_ERROR};
int next = 0;
// Stays on the final GL_NO_ERROR once next is 2, so a loop that asks until there is none ends.
GLenum fakeGetError() {
    return pending[next < 2 ? next++ : 2];
}
} // namespace

TEST(GLErrors, EveryPendingErrorIsOneLineOfTheSameCheck) {
    test::captureOutput();
    base::reportGLErrors("base/src/scene/texture.cpp", 42, fakeGetError);
    EXPECT_EQ(test::capturedOutput(), "OpenGL Error Invalid Value: base/src/scene/texture.cpp:42\n"
                                      "OpenGL Error Unknown error: base/src/scene/texture.cpp:42\n");
    // next keeps its value from the first report, so nothing is pending and nothing may be
    // printed.
    test::captureOutput();
    base::reportGLErrors("x.cpp", 1, fakeGetError);
    EXPECT_EQ(test::capturedOutput(), "");
}
