/*
 * Wraps GL framebuffer objects and tracks the one last bound through bind() in s_current, where
 * null stands for the window's framebuffer from getScreen(). Attaching binds the object briefly
 * when it is not current and then restores the current one. Textures and render buffers created
 * here are listed so that destroy() can delete them, while textures passed in by the caller are
 * only recorded. The size kept with the object drives both the viewport and the storage of new
 * attachments.
 */
#include <base/framebuffer.h>
#include <base/opengl.h>
#include <base/print.h>

#include <cstdio>

namespace base {

FrameBuffer* FrameBuffer::s_current = nullptr;

namespace {

GLenum depthPoint(Texture::Format f) {
    return f == Texture::D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

GLenum depthStorage(Texture::Format f) {
    switch (f) {
    case Texture::D16: return GL_DEPTH_COMPONENT16;
    case Texture::D24: return GL_DEPTH_COMPONENT24;
    case Texture::D32: return GL_DEPTH_COMPONENT32;
    default: return GL_DEPTH24_STENCIL8;
    }
}

} // namespace

FrameBuffer& FrameBuffer::getScreen() {
    static FrameBuffer screen;
    return screen;
}

FrameBuffer* FrameBuffer::getCurrent() {
    return s_current ? s_current : &getScreen();
}

// Only the recorded size changes here; the GL viewport follows at the next bind() of the screen.
void FrameBuffer::setScreenSize(int width, int height) {
    getScreen().m_width = width;
    getScreen().m_height = height;
}

FrameBuffer::FrameBuffer(int width, int height) : m_width(width), m_height(height) {
    glGenFramebuffers(1, &m_frameBuffer);
    if (!m_frameBuffer) base::print("Error creating frame buffer\n");
}

FrameBuffer::FrameBuffer(int width, int height, Texture::Format a, Texture::Format b)
    : FrameBuffer(width, height) {
    if (!m_frameBuffer) return;
    // Fetched before bind(), which overwrites s_current. Binding it again afterwards also sets the
    // viewport to that buffer's full size.
    FrameBuffer* previous = getCurrent();
    bind();
    attach(a, b);
    previous->bind();
}

// The GL objects are freed by destroy(), not here; the destructor only keeps s_current from
// dangling.
FrameBuffer::~FrameBuffer() {
    if (s_current == this) s_current = nullptr;
}

// Caller-supplied textures are forgotten but not deleted, because only the lists of created
// objects are walked. A second call finds empty lists and a zero id.
void FrameBuffer::destroy() {
    for (Texture& t : m_createdTextures) t.destroy();
    for (unsigned rb : m_createdRenderBuffers) glDeleteRenderbuffers(1, &rb);
    m_createdTextures.clear();
    m_createdRenderBuffers.clear();
    if (m_frameBuffer) glDeleteFramebuffers(1, &m_frameBuffer);
    m_frameBuffer = 0;
    for (Attachment& c : m_colour) c = Attachment();
    m_depth = Attachment();
    m_colourCount = 0;
    // GL falls back to the window's framebuffer when the bound one is deleted.
    if (s_current == this) s_current = nullptr;
}

// An index out of range gives a shared empty attachment, so the returned reference is valid for
// any index.
const FrameBuffer::Attachment& FrameBuffer::getColour(int index) const {
    static const Attachment none;
    return index >= 0 && index < MAX_COLOUR ? m_colour[index] : none;
}

// GL attaches to whichever framebuffer is bound, so this one is bound for the call when needed.
// s_current stays untouched because the binding it describes is back in place on return.
void FrameBuffer::attachAt(unsigned point, unsigned object, bool renderBuffer) {
    FrameBuffer* current = getCurrent();
    if (current != this) glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    if (renderBuffer)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, object);
    else
        glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, object, 0);
    if (current != this) glBindFramebuffer(GL_FRAMEBUFFER, current->m_frameBuffer);
}

void FrameBuffer::attachColour(int index, const Texture& texture) {
    if (!m_frameBuffer) {
        base::print("Invalid framebuffer\n");
        return;
    }
    if (texture.id == 0 || index < 0 || index >= MAX_COLOUR) return;
    m_colour[index] = {TEXTURE, texture.id, texture};
    attachAt(GL_COLOR_ATTACHMENT0 + index, texture.id, false);
    // The count is one past the highest index used: attaching only index 2 to an empty buffer
    // makes it 3, with 0 and 1 still empty.
    if (index + 1 > m_colourCount) m_colourCount = index + 1;
    // Colour 0 decides the size of the whole buffer, which bind() takes for the viewport and
    // addColour() and addDepth() take for new storage.
    if (index == 0) {
        m_width = texture.width;
        m_height = texture.height;
    }
}

void FrameBuffer::attachDepth(const Texture& texture) {
    if (!m_frameBuffer) {
        base::print("Invalid framebuffer\n");
        return;
    }
    if (!Texture::isDepthFormat(texture.format)) {
        base::print("Texture is not a depth format\n");
        return;
    }
    m_depth = {TEXTURE, texture.id, texture};
    attachAt(depthPoint(texture.format), texture.id, false);
}

// The new texture goes into the slot after the highest one in use. The result is its GL id, or 0
// when the slots are full or the texture can't be created.
unsigned FrameBuffer::addColour(Texture::Format format) {
    if (format == Texture::NONE) format = Texture::RGBA8;
    if (m_colourCount >= MAX_COLOUR) {
        base::print("Error: Frame buffer already has %d colour attachments\n", MAX_COLOUR);
        return 0;
    }
    Texture t = Texture::create2D(m_width, m_height, format, nullptr);
    if (!t.id) return 0;
    // Listed before it is attached, so that destroy() frees it whatever the attaching does.
    m_createdTextures.push_back(t);
    attachColour(m_colourCount, t);
    return t.id;
}

unsigned FrameBuffer::addDepth(Texture::Format format, int kind) {
    if (!Texture::isDepthFormat(format)) return 0;
    if (kind == TEXTURE) {
        Texture t = Texture::create2D(m_width, m_height, format, nullptr);
        if (!t.id) return 0;
        m_createdTextures.push_back(t);
        attachDepth(t);
        return m_depth.kind == TEXTURE ? m_depth.object : 0;
    }
    if (kind != RENDER_BUFFER) {
        base::print("Error attaching depth %s\n", "renderbuffer");
        return 0;
    }
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    if (!rb) {
        base::print("Error attaching depth %s\n", "renderbuffer");
        return 0;
    }
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, depthStorage(format), m_width, m_height);
    m_createdRenderBuffers.push_back(rb);
    // Resetting the whole record first drops the texture of an earlier depth attachment, which
    // would otherwise remain beside the render buffer's id.
    m_depth = Attachment();
    m_depth.kind = RENDER_BUFFER;
    m_depth.object = rb;
    attachAt(depthPoint(format), rb, true);
    return rb;
}

void FrameBuffer::attach(Texture::Format format) {
    // NONE means nothing to attach, so the two-format constructor also serves for a single
    // attachment. Storage needs a positive size.
    if (m_width <= 0 || m_height <= 0 || format == Texture::NONE) return;
    if (Texture::isDepthFormat(format)) {
        if (m_depth.kind != NO_ATTACHMENT)
            base::print("Warning: Framebuffer already has a depth attachment\n");
        addDepth(format, TEXTURE);
    } else {
        addColour(format);
    }
}

void FrameBuffer::attach(Texture::Format a, Texture::Format b) {
    attach(a);
    attach(b);
}

// GL is asked about the framebuffer bound at that moment, so bind() has to come first.
bool FrameBuffer::isComplete() const {
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

bool FrameBuffer::bind(int x, int y, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    glViewport(x, y, width, height);
    FrameBuffer& screen = getScreen();
    if (m_frameBuffer) {
        static const GLenum buffers[MAX_COLOUR] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                                   GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
        // A framebuffer object starts out drawing to colour attachment 0 only. With two
        // attachments this list sends shader outputs 0 and 1 to them; with none, as for a
        // depth-only buffer, colour output is off.
        glDrawBuffers(m_colourCount, buffers);
    } else if (this == &screen && getCurrent()->m_colourCount == 0) {
        const GLenum back = GL_BACK;
        glDrawBuffers(1, &back);
    }
    s_current = this;
    // False means there is no GL framebuffer behind this object, as after destroy(), and it is not
    // the screen either.
    return m_frameBuffer != 0 || this == &screen;
}

bool FrameBuffer::bind() {
    return bind(0, 0, m_width, m_height);
}

} // namespace base
