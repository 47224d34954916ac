#pragma once

#include <base/texture.h>

#include <vector>

namespace base {

// A GL framebuffer object with up to four colour attachments and one depth (or depth and
// stencil) attachment. The screen frame buffer stands for the window's own framebuffer.
class FrameBuffer {
public:
    enum AttachmentKind { NO_ATTACHMENT, TEXTURE, RENDER_BUFFER };
    struct Attachment {
        int kind = NO_ATTACHMENT;
        unsigned object = 0; // GL texture or render buffer
        Texture texture;     // the attached texture's description
    };
    static constexpr int MAX_COLOUR = 4;

    FrameBuffer(int width, int height);
    // Creates the attachments of both formats; 0 means none.
    FrameBuffer(int width, int height, Texture::Format a, Texture::Format b);
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer();

    // Deletes the GL framebuffer and the textures and render buffers this frame buffer created.
    void destroy();

    void attachColour(int index, const Texture& texture);
    void attachDepth(const Texture& texture);
    unsigned addColour(Texture::Format format);
    // kind TEXTURE or RENDER_BUFFER; returns the GL name of the depth object, 0 on failure.
    unsigned addDepth(Texture::Format format, int kind);
    void attach(Texture::Format format);
    void attach(Texture::Format a, Texture::Format b);

    // Status of the bound framebuffer.
    bool isComplete() const;
    bool bind(int x, int y, int width, int height);
    bool bind();

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    unsigned getID() const { return m_frameBuffer; }
    int getColourCount() const { return m_colourCount; }
    const Attachment& getColour(int index) const;
    const Attachment& getDepth() const { return m_depth; }

    static void setScreenSize(int width, int height);
    static FrameBuffer& getScreen();
    static FrameBuffer* getCurrent();

private:
    FrameBuffer() = default; // the screen
    void attachAt(unsigned point, unsigned textureOrBuffer, bool renderBuffer);

    int m_width = 0;
    int m_height = 0;
    unsigned m_frameBuffer = 0;
    Attachment m_colour[MAX_COLOUR];
    Attachment m_depth;
    int m_colourCount = 0;
    std::vector<Texture> m_createdTextures;
    std::vector<unsigned> m_createdRenderBuffers;

    static FrameBuffer* s_current;
};

} // namespace base
