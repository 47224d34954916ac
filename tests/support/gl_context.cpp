/*
 * Builds one GL context per process and gives the tests helpers that draw, read back and collect
 * errors on it. The first call of context() does all the work, from connecting to X to loading the
 * entry points, and later calls share the result or its error text. The context is current only on
 * the thread that made that first call, so GL work belongs there. GL state also carries over from
 * test to test, which is why errors are drained both before and after each one.
 */
#include "gl_context.h"

#include <GL/glx.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

struct Context {
    Display* display = nullptr;
    GLXPbuffer surface = 0;
    GLXContext context = nullptr;
    std::string error;

    // Stops at the first step that fails and leaves its reason in error; an empty error means the
    // context is ready.
    Context() {
        // A server that resets once its last client has gone refuses connections meanwhile.
        for (int tries = 0; !display && tries < 100; ++tries) {
            // No wait before the first try; 99 waits of 20 ms follow, so a missing display costs
            // about 2 seconds.
            if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            display = XOpenDisplay(nullptr);
        }
        if (!display) {
            error = "no X display (run under xvfb-run)";
            return;
        }
        const int attributes[] = {GLX_DRAWABLE_TYPE,
                                  GLX_PBUFFER_BIT,
                                  GLX_RENDER_TYPE,
                                  GLX_RGBA_BIT,
                                  GLX_RED_SIZE,
                                  8,
                                  GLX_GREEN_SIZE,
                                  8,
                                  GLX_BLUE_SIZE,
                                  8,
                                  GLX_ALPHA_SIZE,
                                  8,
                                  GLX_DEPTH_SIZE,
                                  24,
                                  GLX_DOUBLEBUFFER,
                                  True,
                                  None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
        if (!configs || count == 0) {
            error = "no GLX frame buffer configuration";
            return;
        }
        // The handle is copied out first, as XFree releases just the array that held it.
        GLXFBConfig config = configs[0];
        XFree(configs);
        auto createContext = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
        if (!createContext) {
            error = "glXCreateContextAttribsARB missing";
            return;
        }
        const int contextAttributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                         3,
                                         GLX_CONTEXT_MINOR_VERSION_ARB,
                                         2,
                                         GLX_CONTEXT_PROFILE_MASK_ARB,
                                         GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                                         None};
        context = createContext(display, config, nullptr, True, contextAttributes);
        const int pbuffer[] = {GLX_PBUFFER_WIDTH, 64, GLX_PBUFFER_HEIGHT, 64, None};
        surface = glXCreatePbuffer(display, config, pbuffer);
        if (!context || !surface || !glXMakeContextCurrent(display, surface, surface, context)) {
            error = "cannot make a GL 3.2 context current";
            return;
        }
        // Comes after the context is made current, because GL calls need one.
        if (!base::initialiseExtensions()) {
            error = "GL entry points missing";
            return;
        }
        // With the default alignment of 4, a row of three RGB pixels would take 12 bytes instead
        // of 9.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
};

Context& context() {
    static Context* c = new Context(); // kept to the end: drivers free their state at exit
    return *c;
}

} // namespace

std::string useSharedGLContext() {
    return context().error;
}

GLTest::GLTest() {
    const Context& c = context();
    if (!c.error.empty()) throw std::runtime_error(c.error);
}

void GLTest::SetUp() {
    const Context& c = context();
    ASSERT_TRUE(c.error.empty()) << c.error;
    // Taking the errors also clears them, so they are not blamed on this test's own calls.
    EXPECT_EQ(takeGLErrors(), "") << "errors left by an earlier test";
}

void GLTest::TearDown() {
    EXPECT_EQ(takeGLErrors(), "");
}

void GLTest::readPixel(int x, int y, unsigned char out[4]) {
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

std::string GLTest::takeGLErrors() {
    std::string errors;
    // Each glGetError call returns and clears one flag, so it is repeated until none is left.
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        if (!errors.empty()) errors += ", ";
        errors += base::getGLErrorName(e);
    }
    return errors;
}

void GLTest::drawWithoutBuffers(GLenum mode, int count) {
    // Made on the first call and reused, which works because the context is never destroyed.
    static GLuint vao = 0;
    if (!vao) glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glDrawArrays(mode, 0, count);
    glBindVertexArray(0);
}
