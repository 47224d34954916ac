/*
 * Holds the description of a compositing setup: a Compositor lists passes, buffer records and
 * named input and output connectors, and a CompositorGraph lists compositors and the links between
 * them. Nothing is rendered or allocated on the graphics side here; a chain reads these lists
 * later to plan its steps. Links store compositor and connector positions, not names, so lists
 * should be complete before linking. Names are compared as text, with null equal to empty.
 */
#include <base/compositor.h>
#include <base/compositorpass.h>
#include <base/print.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace base {

namespace {

std::unique_ptr<char[]> copyText(const char* text, size_t length) {
    std::unique_ptr<char[]> copy(new char[length + 1]);
    memcpy(copy.get(), text, length);
    copy[length] = 0;
    return copy;
}

std::unique_ptr<char[]> copyText(const char* text) {
    return copyText(text ? text : "", text ? strlen(text) : 0);
}

// Keeps at most 63 characters, so the terminator always fits in the 64-byte field.
void copyName(char (&out)[64], const char* name) {
    if (!name) name = "";
    const size_t n = strnlen(name, 63);
    memcpy(out, name, n);
    out[n] = 0;
}

bool same(const char* a, const char* b) {
    return strcmp(a ? a : "", b ? b : "") == 0;
}

} // namespace

// Compares what decides the storage, leaving out the name and the unique flag. The planner uses it
// to let differently named records share one buffer.
bool CompositorBuffer::sameAs(const CompositorBuffer& o) const {
    return width == o.width && height == o.height && widthFactor == o.widthFactor &&
           heightFactor == o.heightFactor &&
           memcmp(colourFormats, o.colourFormats, sizeof(colourFormats)) == 0 &&
           depthFormat == o.depthFormat && texture == o.texture;
}

Compositor::Compositor(const char* name) {
    copyName(m_name, name);
}

// CompositorPass is a complete type here, which the unique_ptr in each pass entry needs in order
// to delete it.
Compositor::~Compositor() = default;

// One shared instance marks the end of every graph; it is recognised by its address, not by its
// name, which is empty.
Compositor* Compositor::getOutput() {
    static Compositor output(nullptr);
    return &output;
}

// Takes ownership of the pass. Passes become steps in the order they are added.
void Compositor::addPass(const char* target, CompositorPass* pass) {
    m_passes.push_back({copyText(target), std::unique_ptr<CompositorPass>(pass)});
}

// A duplicate name is reported but the record is still added, and findBuffer() goes on returning
// the earlier one. Records are allocated singly, so the returned pointer survives growth of the
// list.
CompositorBuffer* Compositor::addRecord(const char* name) {
    if (findBuffer(name))
        base::print("Error: Compositor %s already has a buffer named %s\n", m_name, name ? name : "");
    m_buffers.push_back(std::make_unique<CompositorBuffer>());
    CompositorBuffer* b = m_buffers.back().get();
    copyName(b->name, name);
    return b;
}

CompositorBuffer* Compositor::addBuffer(const char* name, int width, int height, int f0, int f1, int f2,
                                        int f3, int depthFormat, int unique) {
    CompositorBuffer* b = addRecord(name);
    b->width = width;
    b->height = height;
    const int formats[4] = {f0, f1, f2, f3};
    memcpy(b->colourFormats, formats, sizeof(formats));
    b->depthFormat = depthFormat;
    b->unique = unique;
    return b;
}

// The fixed size stays 0 and the factors scale the size given to compile: 0.5 at a width of 800
// gives 400.
CompositorBuffer* Compositor::addRelativeBuffer(const char* name, float widthFactor, float heightFactor,
                                                int f0, int f1, int f2, int f3, int depthFormat, int unique) {
    CompositorBuffer* b = addBuffer(name, 0, 0, f0, f1, f2, f3, depthFormat, unique);
    b->widthFactor = widthFactor;
    b->heightFactor = heightFactor;
    return b;
}

// Only the pointer is kept, so the texture must outlive the record. Its size is copied now and
// does not follow later changes. The planner refuses such a buffer as a pass target.
CompositorBuffer* Compositor::addTextureBuffer(const char* name, Texture* texture) {
    CompositorBuffer* b = addRecord(name);
    if (texture) {
        b->width = texture->width;
        b->height = texture->height;
    }
    b->unique = 1;
    b->texture = texture;
    return b;
}

// spec is "buffer" or "buffer:subscript". "scene:depth" selects the depth of scene, and "scene:2"
// gives COLOUR0 + 2. A null spec, or one equal to the name, leaves the connector's buffer unset.
void Compositor::addConnector(std::vector<Connector>& list, const char* name, const char* spec) {
    if (!name) name = "";
    if (findConnector(list, name) >= 0) {
        base::print("Warning: Compositor '%s' already has connector '%s'\n", m_name, name);
        return;
    }
    Connector c;
    c.name = copyText(name);
    if (spec && strcmp(spec, name) != 0) {
        const char* colon = strchr(spec, ':');
        if (!colon) {
            c.buffer = copyText(spec);
        } else {
            c.buffer = copyText(spec, static_cast<size_t>(colon - spec));
            const char* sub = colon + 1;
            if (strcmp(sub, "depth") == 0) {
                c.subscript = DEPTH;
            } else {
                // The digit test keeps atoi() from turning a word into 0, which would pass as the
                // first colour. The cast is needed because isdigit() is undefined for negative
                // values.
                const int k = isdigit(static_cast<unsigned char>(*sub)) ? atoi(sub) : -1;
                if (k >= 0 && k <= 3)
                    c.subscript = static_cast<uint8_t>(COLOUR0 + k);
                else
                    base::print("Error: Invalid connector subscript '%s'\n", sub);
            }
        }
    }
    list.push_back(std::move(c));
}

int Compositor::findConnector(const std::vector<Connector>& list, const char* name) {
    for (size_t i = 0; i < list.size(); ++i)
        if (same(list[i].name.get(), name)) return static_cast<int>(i);
    return -1;
}

// Later connectors move down by one, so the positions stored in existing graph links no longer
// match them.
void Compositor::removeConnector(std::vector<Connector>& list, const char* name) {
    const int i = findConnector(list, name);
    if (i >= 0) list.erase(list.begin() + i);
}

void Compositor::addInput(const char* name, const char* spec) {
    addConnector(m_inputs, name, spec);
}
void Compositor::addOutput(const char* name, const char* spec) {
    addConnector(m_outputs, name, spec);
}
int Compositor::findInput(const char* name) const {
    return findConnector(m_inputs, name);
}
int Compositor::findOutput(const char* name) const {
    return findConnector(m_outputs, name);
}
void Compositor::removeInput(const char* name) {
    removeConnector(m_inputs, name);
}
void Compositor::removeOutput(const char* name) {
    removeConnector(m_outputs, name);
}

const Compositor::Connector* Compositor::getInput(int i) const {
    return i >= 0 && i < getInputCount() ? &m_inputs[i] : nullptr;
}
const Compositor::Connector* Compositor::getOutput(int i) const {
    return i >= 0 && i < getOutputCount() ? &m_outputs[i] : nullptr;
}
const char* Compositor::getInputName(int i) const {
    const Connector* c = getInput(i);
    return c ? c->name.get() : nullptr;
}
const char* Compositor::getOutputName(int i) const {
    const Connector* c = getOutput(i);
    return c ? c->name.get() : nullptr;
}
const char* Compositor::getPassTarget(int i) const {
    return i >= 0 && i < getPassCount() ? m_passes[i].target.get() : nullptr;
}
CompositorPass* Compositor::getPass(int i) const {
    return i >= 0 && i < getPassCount() ? m_passes[i].pass.get() : nullptr;
}
CompositorBuffer* Compositor::getBuffer(int i) const {
    return i >= 0 && i < getBufferCount() ? m_buffers[i].get() : nullptr;
}
int Compositor::findBufferIndex(const char* name) const {
    for (size_t i = 0; i < m_buffers.size(); ++i)
        if (same(m_buffers[i]->name, name)) return static_cast<int>(i);
    return -1;
}
CompositorBuffer* Compositor::findBuffer(const char* name) const {
    return getBuffer(findBufferIndex(name));
}
// Destroys the record, ending the validity of pointers to it, including those in a CompositorPlan.
void Compositor::removeBuffer(const char* name) {
    const int i = findBufferIndex(name);
    if (i >= 0) m_buffers.erase(m_buffers.begin() + i);
}
// The pass is deleted with its entry, while a compiled chain's steps hold a plain pointer to it,
// so the chain has to be compiled again before it runs.
void Compositor::removePass(int i) {
    if (i >= 0 && i < getPassCount()) m_passes.erase(m_passes.begin() + i);
}

void Compositor::resolveMaterials(CompositorResourceSource& source) {
    for (PassEntry& p : m_passes) p.pass->resolveMaterial(source);
}

// Graphs

uint64_t CompositorGraph::addCompositor(Compositor* compositor) {
    m_compositors.push_back(compositor);
    return m_compositors.size() - 1;
}

// A compositor may be in the graph more than once, and n selects which occurrence. It counts down
// only on a match, so n = 1 finds the second.
int64_t CompositorGraph::indexOf(const Compositor* compositor, int n) const {
    for (size_t i = 0; i < m_compositors.size(); ++i)
        if (m_compositors[i] == compositor && n-- == 0) return static_cast<int64_t>(i);
    return -1;
}

// An omitted or unknown name is stored as -1, and the link is recorded either way. The planner
// then pairs the connectors itself, by their being the only ones or by equal names.
void CompositorGraph::link(uint64_t from, uint64_t to, const char* output, const char* input) {
    int out = -1, in = -1;
    Compositor* a = from < m_compositors.size() ? m_compositors[from] : nullptr;
    Compositor* b = to < m_compositors.size() ? m_compositors[to] : nullptr;
    if (output) {
        out = a ? a->findOutput(output) : -1;
        if (out < 0) base::print("Link: No compositor output '%s'\n", output);
    }
    if (input) {
        in = b ? b->findInput(input) : -1;
        if (in < 0) base::print("Link: No compositor input '%s'\n", input);
    }
    m_links.push_back({from, to, out, in});
}

// Adds a compositor only when the graph lacks it, so repeated links keep referring to a single
// node.
void CompositorGraph::link(Compositor* from, Compositor* to, const char* output, const char* input) {
    int64_t a = indexOf(from);
    if (a < 0) a = static_cast<int64_t>(addCompositor(from));
    int64_t b = indexOf(to);
    if (b < 0) b = static_cast<int64_t>(addCompositor(to));
    link(static_cast<uint64_t>(a), static_cast<uint64_t>(b), output, input);
}

// These buffers depend on the size passed to compile, so true means a resize calls for compiling
// again.
bool CompositorGraph::hasRelativeBuffers() const {
    for (const Compositor* c : m_compositors)
        for (int i = 0; i < c->getBufferCount(); ++i)
            if (c->getBuffer(i)->isRelative()) return true;
    return false;
}

void CompositorGraph::resolveMaterials(CompositorResourceSource& source) {
    for (Compositor* c : m_compositors) c->resolveMaterials(source);
}

} // namespace base
