#pragma once

// A compositor is one stage of the frame: passes, each drawing into a named buffer, the
// buffers the compositor owns (render targets of a fixed size or relative to the size a
// chain is compiled for, or a loaded texture) and named input and output connectors that
// tie its buffers to those of other compositors. A graph lists compositors and the links
// between their connectors; the one output compositor stands for the final image. Graphs
// mean nothing until a chain compiles them. Main thread only.

#include <base/texture.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace base {

class CompositorPass;
class CompositorResourceSource;

struct CompositorBuffer {
    char name[64] = {};
    int width = 0, height = 0;               // fixed size; 0 for a relative buffer
    float widthFactor = 0, heightFactor = 0; // relative size; 0 for a fixed buffer
    int colourFormats[4] = {0, 0, 0, 0};     // Texture::Format codes; the first 0 ends the list
    int depthFormat = 0;                     // 0 or a depth format
    int unique = 0;
    Texture* texture = nullptr; // a read-only texture buffer; not owned

    // Size, factors, formats and texture alike (names and "unique" aside).
    bool sameAs(const CompositorBuffer& o) const;
    bool isRelative() const { return widthFactor != 0 && heightFactor != 0; }
};

class Compositor {
public:
    // Connector subscripts: the whole buffer, its depth attachment, colour attachments 0 to 3.
    enum Subscript : uint8_t { WHOLE = 0, DEPTH = 1, COLOUR0 = 2 };
    struct Connector {
        std::unique_ptr<char[]> name;
        std::unique_ptr<char[]> buffer; // null when it is the name itself
        uint8_t subscript = WHOLE;
        const char* getBuffer() const { return buffer ? buffer.get() : name.get(); }
    };
    struct PassEntry {
        std::unique_ptr<char[]> target;
        std::unique_ptr<CompositorPass> pass;
    };

    explicit Compositor(const char* name);
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;
    ~Compositor();

    // The output compositor: no name, passes, buffers or outputs; lives for the whole run.
    static Compositor* getOutput();

    const char* getName() const { return m_name; }

    // Takes ownership of the pass.
    void addPass(const char* target, CompositorPass* pass);
    // Duplicate names are reported and added; lookups find the first.
    CompositorBuffer* addBuffer(const char* name, int width, int height, int format0, int format1,
                                int format2, int format3, int depthFormat, int unique);
    CompositorBuffer* addBuffer(const char* name, int width, int height, int format, int depthFormat,
                                int unique = 0) {
        return addBuffer(name, width, height, format, 0, 0, 0, depthFormat, unique);
    }
    CompositorBuffer* addRelativeBuffer(const char* name, float widthFactor, float heightFactor, int format0,
                                        int format1, int format2, int format3, int depthFormat, int unique);
    CompositorBuffer* addRelativeBuffer(const char* name, float widthFactor, float heightFactor, int format,
                                        int depthFormat, int unique = 0) {
        return addRelativeBuffer(name, widthFactor, heightFactor, format, 0, 0, 0, depthFormat, unique);
    }
    CompositorBuffer* addTextureBuffer(const char* name, Texture* texture);

    // spec: null or the name itself carries the buffer of that name; "buffer" the whole
    // buffer; "buffer:depth" its depth; "buffer:0" to "buffer:3" a colour attachment.
    void addInput(const char* name, const char* spec = nullptr);
    void addOutput(const char* name, const char* spec = nullptr);
    int findInput(const char* name) const;
    int findOutput(const char* name) const;
    void removeInput(const char* name);
    void removeOutput(const char* name);

    int getInputCount() const { return static_cast<int>(m_inputs.size()); }
    int getOutputCount() const { return static_cast<int>(m_outputs.size()); }
    int getPassCount() const { return static_cast<int>(m_passes.size()); }
    int getBufferCount() const { return static_cast<int>(m_buffers.size()); }
    // Null when out of range.
    const Connector* getInput(int i) const;
    const Connector* getOutput(int i) const;
    const char* getInputName(int i) const;
    const char* getOutputName(int i) const;
    const char* getPassTarget(int i) const;
    CompositorPass* getPass(int i) const;
    CompositorBuffer* getBuffer(int i) const;
    CompositorBuffer* findBuffer(const char* name) const;
    // Index of the first buffer of that name, -1 when none.
    int findBufferIndex(const char* name) const;
    void removeBuffer(const char* name);
    void removePass(int i);

    void resolveMaterials(CompositorResourceSource& source);

private:
    void addConnector(std::vector<Connector>& list, const char* name, const char* spec);
    static int findConnector(const std::vector<Connector>& list, const char* name);
    static void removeConnector(std::vector<Connector>& list, const char* name);
    CompositorBuffer* addRecord(const char* name);

    std::vector<PassEntry> m_passes;
    std::vector<std::unique_ptr<CompositorBuffer>> m_buffers;
    std::vector<Connector> m_inputs;
    std::vector<Connector> m_outputs;
    char m_name[64] = {};
};

class CompositorGraph {
public:
    struct Link {
        uint64_t from, to;
        int output, input; // connector indices; -1 for none
    };

    CompositorGraph() = default;
    CompositorGraph(const CompositorGraph&) = delete;
    CompositorGraph& operator=(const CompositorGraph&) = delete;

    // The compositors are not owned; one may be added more than once.
    uint64_t addCompositor(Compositor* compositor);
    Compositor* getCompositor(uint64_t i) const { return m_compositors[i]; }
    uint64_t getCompositorCount() const { return m_compositors.size(); }
    // The n-th occurrence (from 0); -1 when there are fewer.
    int64_t indexOf(const Compositor* compositor, int n = 0) const;

    // Names that are not found are reported and give -1; the link is added in every case.
    void link(uint64_t from, uint64_t to, const char* output, const char* input);
    void link(uint64_t from, uint64_t to) { link(from, to, nullptr, nullptr); }
    void link(uint64_t from, uint64_t to, const char* name) { link(from, to, name, name); }
    // By first occurrence; missing compositors are added, from first.
    void link(Compositor* from, Compositor* to, const char* output, const char* input);
    void link(Compositor* from, Compositor* to) { link(from, to, nullptr, nullptr); }
    void link(Compositor* from, Compositor* to, const char* name) { link(from, to, name, name); }
    const std::vector<Link>& getLinks() const { return m_links; }

    // Some buffer is sized by both factors relative to the chain's size.
    bool hasRelativeBuffers() const;
    void resolveMaterials(CompositorResourceSource& source);

private:
    std::vector<Compositor*> m_compositors;
    std::vector<Link> m_links;
};

} // namespace base
