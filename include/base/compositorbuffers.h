#pragma once

// Placeholder textures for the buffers of compositor graphs, one per buffer name and
// attachment: materials bind them like any texture, and the compiled chain copies the
// description of the current frame buffer's attachment into them before each step, so the
// same material samples whatever frame buffer carries that name. One registry per process;
// names and placeholders only grow and a placeholder never moves. Main thread only.

#include <base/hashmap.h>
#include <base/texture.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace base {

class FrameBuffer;

class CompositorBufferRegistry {
public:
    // Subscripts: -1 the depth attachment, 0 to 3 colour attachments 0 to 3 (0 is also what a
    // texture buffer fills).
    static constexpr int DEPTH = -1;

    static CompositorBufferRegistry& get();

    CompositorBufferRegistry() = default;
    CompositorBufferRegistry(const CompositorBufferRegistry&) = delete;
    CompositorBufferRegistry& operator=(const CompositorBufferRegistry&) = delete;

    // A new name gets the next index.
    uint64_t indexOf(const char* name);
    // Null when the index has no name.
    const char* getName(uint64_t index) const;
    uint64_t getNameCount() const { return m_names.size(); }

    Texture* getTexture(const char* name, int subscript) { return getTextureAt(indexOf(name), subscript); }
    // Created empty on first request.
    Texture* getTextureAt(uint64_t index, int subscript);
    // How many placeholders the index has handed out.
    int getPlaceholderCount(uint64_t index) const;
    // Whether the texture is the placeholder of the index and subscript.
    bool isPlaceholder(uint64_t index, int subscript, const Texture* texture) const;

    // Each placeholder of the index takes the description of the frame buffer's attachment
    // of its subscript (above 3: left alone). Nothing for an index without placeholders.
    void fillFromFrameBuffer(uint64_t index, const FrameBuffer* frameBuffer);
    // The subscript 0 placeholders take the texture's description.
    void fillFromTexture(uint64_t index, const Texture* texture);
    // Every placeholder of the index becomes the empty texture.
    void reset(uint64_t index);
    void resetAll();
    // resetAll, then forgets every name and placeholder.
    void destroy();

    static const Texture& emptyTexture();

private:
    struct Placeholder {
        std::unique_ptr<Texture> texture;
        int subscript;
    };
    std::vector<std::vector<Placeholder>> m_lists;
    HashMap<uint64_t> m_indices;
    std::vector<const char*> m_names; // the map's key copies
};

} // namespace base
