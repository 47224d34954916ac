// Resource files come from data folders: read arbitrary text as one with a real GL context
// (run under Xvfb), searching the game's data for what it names, then compile each graph it
// declared.

#include <base/compositorchain.h>
#include <base/opengl.h>
#include <base/resourcefile.h>
#include <base/resources.h>
#include <base/xml.h>

#include <GL/glx.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A GL 3.2 compatibility context on a small pbuffer, made current once and kept.
bool makeContext() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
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
                              None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (!configs || count == 0) return false;
    GLXFBConfig config = configs[0];
    XFree(configs);
    auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (!create) return false;
    const int version[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                           3,
                           GLX_CONTEXT_MINOR_VERSION_ARB,
                           2,
                           GLX_CONTEXT_PROFILE_MASK_ARB,
                           GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                           None};
    GLXContext context = create(display, config, nullptr, True, version);
    const int size[] = {GLX_PBUFFER_WIDTH, 64, GLX_PBUFFER_HEIGHT, 64, None};
    GLXPbuffer surface = glXCreatePbuffer(display, config, size);
    return context && surface && glXMakeContextCurrent(display, surface, surface, context) &&
           base::initialiseExtensions();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        if (!makeContext()) {
            fprintf(stderr, "no GL context: run under xvfb-run\n");
            abort();
        }
        return freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = 0;
    const base::XMLDocument document = base::XMLDocument::parse(text.get());

    base::Resources resources;
    resources.addPath(PROJECT_DIR "/data");
    const base::ResourceReaderScope scope(&resources);
    base::readResourceFile(&document, PROJECT_DIR "/data/fuzz.xml");

    std::vector<base::CompositorGraph*> graphs;
    for (auto it = resources.graphs.begin(); it != resources.graphs.end(); ++it)
        if ((*it).second) graphs.push_back((*it).second);
    for (base::CompositorGraph* graph : graphs) {
        base::CompositorChain chain(graph);
        chain.compile(64, 48);
        chain.clear();
    }
    while (glGetError() != GL_NO_ERROR) {}
    return 0;
}
