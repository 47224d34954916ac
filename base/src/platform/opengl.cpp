#include <base/opengl.h>
#include <base/print.h>

#include <GL/glx.h>

#include <cstdio>

#define BASE_GL_DEFINE(type, name, version) type base_##name = nullptr;
BASE_GL_ENTRY_POINTS(BASE_GL_DEFINE)
#undef BASE_GL_DEFINE

namespace base {
namespace {

// GL version of the current context, times ten ("4.5 Mesa ..." gives 45); 0 without one.
int contextVersion() {
    const char* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (!text || sscanf(text, "%d.%d", &major, &minor) != 2) return 0;
    return major * 10 + minor;
}

// The loader never returns null for a "gl" name, so an entry point the context's version
// does not bring counts as missing.
template <class T>
void fetch(T& pointer, const char* name, int needed, int version) {
    pointer = version >= needed
                  ? reinterpret_cast<T>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)))
                  : nullptr;
}

unsigned s_contextGeneration = 0;

} // namespace

unsigned getGLContextGeneration() {
    return s_contextGeneration;
}

void startGLContextGeneration() {
    ++s_contextGeneration;
}

bool initialiseExtensions() {
    if (base_glCreateShader) return true;
    base::print("SETUP OPENGL EXTENSIONS\n");
    const int version = contextVersion();
#define BASE_GL_FETCH(type, name, needed) fetch(base_##name, #name, needed, version);
    BASE_GL_ENTRY_POINTS(BASE_GL_FETCH)
#undef BASE_GL_FETCH
    return base_glCreateShader != nullptr;
}

void setDefaultGLState() {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
}

const char* getGLErrorName(GLenum code) {
    switch (code) {
    case GL_NO_ERROR: return "No Error";
    case GL_INVALID_ENUM: return "Invalid Enum";
    case GL_INVALID_VALUE: return "Invalid Value";
    case GL_INVALID_OPERATION: return "Invalid Operation";
    case GL_STACK_OVERFLOW: return "Stack Overflow";
    case GL_STACK_UNDERFLOW: return "Stack Underflow";
    case GL_OUT_OF_MEMORY: return "Out Of Memory";
    default: return "Unknown error";
    }
}

void reportGLErrors(const char* file, int line, GLenum (*getError)()) {
    if (!getError) getError = glGetError;
    reportGLErrors(getError(), file, line, getError);
}

void reportGLErrors(GLenum first, const char* file, int line, GLenum (*getError)()) {
    bool printed = false;
    for (GLenum code = first; code != GL_NO_ERROR; code = getError()) {
        base::print("OpenGL Error %s: %s:%d\n", getGLErrorName(code), file, line);
        printed = true;
    }
    // Only after a report: a flush of nothing new would hand what others printed past a
    // reader of standard output's pending text (the console).
    if (printed) base::flushOutput();
}

} // namespace base
