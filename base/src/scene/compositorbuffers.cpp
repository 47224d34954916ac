/*
 * Gives each buffer name a fixed index and keeps placeholder textures under it, which materials
 * can point to before any real buffer exists. While a chain runs, it copies the current frame
 * buffer's or texture's data into those placeholders and resets them to an empty texture when the
 * buffer must not be read. The placeholder addresses stay the same throughout; only their contents
 * change.
 */
#include <base/compositorbuffers.h>
#include <base/framebuffer.h>

namespace base {

CompositorBufferRegistry& CompositorBufferRegistry::get() {
    static CompositorBufferRegistry registry;
    return registry;
}

const Texture& CompositorBufferRegistry::emptyTexture() {
    static const Texture empty;
    return empty;
}

uint64_t CompositorBufferRegistry::indexOf(const char* name) {
    if (!name) name = "";
    auto it = m_indices.find(name);
    if (it != m_indices.end()) return it->value;
    const uint64_t index = m_names.size();
    m_indices[name] = index;
    // Stores the map's own key, since the caller's string may not outlive the call. The index is
    // the position in m_names, so both must grow together.
    m_names.push_back(m_indices.find(name)->key);
    return index;
}

const char* CompositorBufferRegistry::getName(uint64_t index) const {
    return index < m_names.size() ? m_names[index] : nullptr;
}

// Creates the placeholder on first request. Each is allocated separately, so pointers already
// handed out survive growth of the lists.
Texture* CompositorBufferRegistry::getTextureAt(uint64_t index, int subscript) {
    if (m_lists.size() <= index) m_lists.resize(index + 1);
    std::vector<Placeholder>& list = m_lists[index];
    for (Placeholder& p : list)
        if (p.subscript == subscript) return p.texture.get();
    list.push_back({std::make_unique<Texture>(emptyTexture()), subscript});
    return list.back().texture.get();
}

int CompositorBufferRegistry::getPlaceholderCount(uint64_t index) const {
    return index < m_lists.size() ? static_cast<int>(m_lists[index].size()) : 0;
}

bool CompositorBufferRegistry::isPlaceholder(uint64_t index, int subscript, const Texture* texture) const {
    if (index >= m_lists.size() || !texture) return false;
    for (const Placeholder& p : m_lists[index])
        if (p.subscript == subscript) return p.texture.get() == texture;
    return false;
}

void CompositorBufferRegistry::fillFromFrameBuffer(uint64_t index, const FrameBuffer* frameBuffer) {
    if (index >= m_lists.size() || !frameBuffer) return;
    for (Placeholder& p : m_lists[index]) {
        // Negative subscripts mean depth and 0 to 3 a colour attachment; larger ones have no
        // source.
        if (p.subscript > 3) continue;
        *p.texture =
            p.subscript < 0 ? frameBuffer->getDepth().texture : frameBuffer->getColour(p.subscript).texture;
    }
}

void CompositorBufferRegistry::fillFromTexture(uint64_t index, const Texture* texture) {
    if (index >= m_lists.size() || !texture) return;
    for (Placeholder& p : m_lists[index])
        if (p.subscript == 0) *p.texture = *texture;
}

void CompositorBufferRegistry::reset(uint64_t index) {
    if (index >= m_lists.size()) return;
    for (Placeholder& p : m_lists[index]) *p.texture = emptyTexture();
}

void CompositorBufferRegistry::resetAll() {
    for (uint64_t i = 0; i < m_lists.size(); ++i) reset(i);
}

// Ends every index and placeholder pointer handed out earlier.
void CompositorBufferRegistry::destroy() {
    resetAll();
    m_lists.clear();
    m_names.clear();
    m_indices.clear();
}

} // namespace base
