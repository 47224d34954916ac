// Resource files come from data folders: read arbitrary text as one with a real GL context
// (run under Xvfb), searching the game's data for what it names, then compile each graph it
// declared.

#include <base/compositorchain.h>
#include <base/opengl.h>
#include <base/resourcefile.h>
#include <base/resources.h>
#include <base/x11window.h>
#include <base/xml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

base::X11Window* window = nullptr; // the GL context, kept for the whole run

// The driver frees a deleted object only once nothing binds it: unbinding at the end of each
// input frees there what the input made, so that its allocations and frees balance and
// libFuzzer has no cause to run its whole-heap leak check after it.
void unbindAll() {
    glUseProgram(0);
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    for (GLint i = 0; i < units && i < 32; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        glBindTexture(GL_TEXTURE_3D, 0);
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        window = new base::X11Window(64, 64, false, 32, 24, 0);
        if (!window->create() || !window->makeCurrent()) {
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

    {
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
    }
    unbindAll();
    while (glGetError() != GL_NO_ERROR) {}
    return 0;
}
