/*
 * Turns a graph of compositors into an ordered list of render steps and runs them. plan() hands
 * the graph to a Planner, which walks back from the output, lets linked connectors share slots,
 * and writes steps and frame buffer requests that refer to each other by index. compile() makes or
 * reuses the real frame buffers and turns the indices into pointers. execute() updates the shared
 * CompositorBufferRegistry before each step, so that materials read the right textures, and runs
 * its pass. A target of -1 in a plan, or null in a step, means the target given to execute().
 */
#include <base/compositor.h>
#include <base/compositorbuffers.h>
#include <base/compositorchain.h>
#include <base/compositorpass.h>
#include <base/framebuffer.h>
#include <base/opengl.h>
#include <base/print.h>
#include <base/renderqueue.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace base {

namespace {

// Set once by getDefault(), and compared by isDefault() to keep that shared chain from being
// stripped of its buffers.
CompositorChain* s_default = nullptr;

bool same(const char* a, const char* b) {
    return strcmp(a ? a : "", b ? b : "") == 0;
}

const char* text(const char* s) {
    return s ? s : "";
}

// The record of the link into the output compositor.
const CompositorBuffer* outputRecord() {
    // Static because it is recognised by address: findPassTarget() compares slot buffers with this
    // pointer to tell the chain's own target from a buffer that needs allocating.
    static const CompositorBuffer record = [] {
        CompositorBuffer r;
        strcpy(r.name, "OUTPUT");
        return r;
    }();
    return &record;
}

struct Node {
    Compositor* compositor;
    std::vector<int> inputs; // link per input connector, -1 unlinked
    // Link ids, several of which may belong to the same output connector. Unlike inputs, the
    // position in this list is not a connector number.
    std::vector<int> outputs;
    // Zero until a link mentions the node; numbering starts at 1.
    int order = 0;
    bool processed = false;
};

// One connection between two connectors. It is resolved once its reader has been placed in the
// order, and needed when that reader is a processed compositor. The slot says which buffer it
// carries.
struct LinkRecord {
    int producer;
    int output;
    int slot = -1;
    uint8_t subscript = 0;
    bool needed = false;
    bool resolved = false;
};

// A buffer shared by the links that carry it. The record may stay null until a compositor that
// declares it is reached, and the frame buffer index stays -1 until a pass draws into it.
struct Slot {
    const CompositorBuffer* buffer;
    int frameBuffer = -1;
};

// Connectors with a subscript are passed over, because a pass draws into a whole frame buffer and
// not into one attachment.
int firstWholeConnector(const Compositor* c, bool inputs, const char* buffer) {
    const int n = inputs ? c->getInputCount() : c->getOutputCount();
    for (int i = 0; i < n; ++i) {
        const Compositor::Connector* k = inputs ? c->getInput(i) : c->getOutput(i);
        if (k->subscript == Compositor::WHOLE && same(k->getBuffer(), buffer)) return i;
    }
    return -1;
}

// The working data of one plan.
class Planner {
public:
    Planner(const CompositorGraph& graph, int width, int height, CompositorPlan& out)
        : m_graph(graph), m_width(width), m_height(height), m_out(out) {}

    bool run(CompositorChain& chain);

private:
    void connect(size_t producer, int output, size_t consumer, int input);
    // Links, numbering the nodes by first appearance.
    void linkNodes();
    // Subscripts: the link takes the one side that has one.
    void setSubscripts();
    // The nodes from the output's producer back to the sources, each given its slots as it
    // comes; false when the links cannot be ordered or their buffers do not match.
    bool orderNodes(const Compositor* output, int outIndex, std::vector<int>& processing);
    // Whether every link read has a buffer behind it.
    bool checkNeededData() const;
    void warnUnconnected() const;
    bool assignSlots(Node& node);
    void buildSteps(Node& node, CompositorChain& chain);
    // The frame buffer a pass of the node draws into (-1: the output), making it when new;
    // false, with an error line, when the pass has no target it may draw into.
    bool findPassTarget(const Node& node, int pass, std::vector<int>& own, int& target);
    // What the compositor's steps read, by registry index.
    std::map<uint64_t, CompositorPlan::Binding> collectBindings(const Node& node,
                                                                const std::vector<int>& own) const;
    // The resets and inputs of the compositor's steps from the first on; the buffer the last
    // of them holds is left unbound.
    void bindInSteps(size_t first, std::map<uint64_t, CompositorPlan::Binding>& bindings);
    int createFrameBuffer(const CompositorBuffer* buffer);

    const CompositorGraph& m_graph;
    int m_width, m_height;
    CompositorPlan& m_out;
    std::vector<Node> m_nodes;
    std::vector<LinkRecord> m_links;
    std::vector<Slot> m_slots;
    std::map<uint64_t, CompositorPlan::Binding> m_previous;
};

// Ignores connector numbers out of range. An input holds one link, so a later one replaces it
// there, while an output can feed many readers.
void Planner::connect(size_t producer, int output, size_t consumer, int input) {
    if (output < 0 || output >= m_nodes[producer].compositor->getOutputCount()) return;
    if (input < 0 || input >= static_cast<int>(m_nodes[consumer].inputs.size())) return;
    m_links.push_back({static_cast<int>(producer), output});
    const int id = static_cast<int>(m_links.size()) - 1;
    m_nodes[producer].outputs.push_back(id);
    m_nodes[consumer].inputs[input] = id;
}

// The stages depend on each other: subscripts need the links, and slots are handed out during
// ordering. Only when each link that is read has a buffer are steps and frame buffers written.
bool Planner::run(CompositorChain& chain) {
    Compositor* output = Compositor::getOutput();
    const size_t n = m_graph.getCompositorCount();
    m_nodes.resize(n);
    for (size_t i = 0; i < n; ++i) {
        m_nodes[i].compositor = m_graph.getCompositor(i);
        m_nodes[i].inputs.assign(m_nodes[i].compositor->getInputCount(), -1);
    }
    linkNodes();
    setSubscripts();

    const int64_t outIndex = m_graph.indexOf(output);
    if (outIndex < 0 || m_nodes[outIndex].inputs.empty() || m_nodes[outIndex].inputs[0] < 0) {
        base::print("Error: Compositor chain not linked to output\n");
        return false;
    }
    std::vector<int> processing;
    if (!orderNodes(output, static_cast<int>(outIndex), processing) || !checkNeededData()) return false;
    warnUnconnected();

    // The output compositor itself is never in the processing list, hence the extra one in both
    // counts.
    if (processing.size() + 1 < n)
        base::print("Warning: Skipped %d compositors\n", static_cast<int>(n - 1 - processing.size()));
    // Ordering ran from the output back to the sources, so it is walked in reverse to make
    // producers draw before their readers.
    for (auto it = processing.rbegin(); it != processing.rend(); ++it) buildSteps(m_nodes[*it], chain);
    return true;
}

void Planner::linkNodes() {
    const size_t n = m_nodes.size();
    int numbers = 0;
    for (const CompositorGraph::Link& l : m_graph.getLinks()) {
        if (l.from >= n || l.to >= n) continue;
        Node& a = m_nodes[l.from];
        Node& b = m_nodes[l.to];
        if (!a.order) a.order = ++numbers;
        if (!b.order) b.order = ++numbers;
        // Explicit connectors on both sides are used as given. Otherwise a sole output goes to a
        // sole input whatever their names, and failing that, outputs are joined to inputs of the
        // same name, so one link may make several connections.
        if (l.output >= 0 && l.input >= 0) {
            connect(l.from, l.output, l.to, l.input);
        } else if (a.compositor->getOutputCount() == 1 && b.compositor->getInputCount() == 1) {
            connect(l.from, 0, l.to, 0);
        } else {
            for (int o = 0; o < a.compositor->getOutputCount(); ++o) {
                const int i = b.compositor->findInput(a.compositor->getOutputName(o));
                if (i >= 0) connect(l.from, o, l.to, i);
            }
        }
    }
}

void Planner::setSubscripts() {
    for (Node& node : m_nodes) {
        for (size_t i = 0; i < node.inputs.size(); ++i) {
            if (node.inputs[i] < 0) continue;
            LinkRecord& r = m_links[node.inputs[i]];
            const uint8_t a = node.compositor->getInput(static_cast<int>(i))->subscript;
            const uint8_t b = m_nodes[r.producer].compositor->getOutput(r.output)->subscript;
            // Both sides choosing an attachment would be a subscript of a subscript. This is
            // reported, and the link carries the whole buffer while planning goes on.
            if (a && b) {
                base::print("Error: Invalid compositor input %s:%s\n", node.compositor->getName(),
                            node.compositor->getInputName(static_cast<int>(i)));
                r.subscript = 0;
            } else {
                r.subscript = a ? a : b;
            }
        }
    }
}

// Works backwards: a node can be taken once all links leaving it are resolved, meaning that all
// its readers are already placed. Taking a node resolves its incoming links and may make its
// producers ready.
bool Planner::orderNodes(const Compositor* output, int outIndex, std::vector<int>& processing) {
    // The output record takes slot 0 before anything else, and the link into the output is bound
    // to it. That is how its producer learns that it draws into the chain's target.
    m_slots.push_back({outputRecord()});
    LinkRecord& finalLink = m_links[m_nodes[outIndex].inputs[0]];
    finalLink.resolved = true;
    finalLink.slot = 0;

    std::set<int> ready;
    // A producer that also feeds others waits here; it is added when one of those readers is
    // processed.
    if (finalLink.producer != outIndex && m_nodes[finalLink.producer].outputs.size() == 1)
        ready.insert(finalLink.producer);
    // Compositors that nothing reads are run as well, since their passes may still matter.
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].compositor != output && m_nodes[i].outputs.empty()) ready.insert(static_cast<int>(i));

    while (!ready.empty()) {
        int best = -1;
        for (int r : ready) {
            bool candidate = true;
            for (int id : m_nodes[r].outputs) candidate = candidate && m_links[id].resolved;
            // Among the free nodes the highest number goes first. After the reversal, the
            // compositor mentioned earlier in the links therefore runs earlier.
            if (candidate && (best < 0 || m_nodes[r].order > m_nodes[best].order)) best = r;
        }
        // Every ready node waits for a reader that has not been placed, as in a loop. If A feeds
        // both C and B, and B feeds A, then after C is placed A waits for B, which itself needs A
        // first.
        if (best < 0) {
            base::print("Error: Compositor link failed\n");
            return false;
        }
        ready.erase(best);
        processing.push_back(best);
        Node& node = m_nodes[best];
        node.processed = true;
        for (int id : node.inputs) {
            if (id < 0) continue;
            // Marked before assignSlots(), which gives these incoming links their slots, so the
            // producers find them filled in when their turn comes.
            m_links[id].resolved = m_links[id].needed = true;
            if (!m_nodes[m_links[id].producer].processed) ready.insert(m_links[id].producer);
        }
        if (!assignSlots(node)) return false;
    }
    return true;
}

// A null record here means that no compositor along the connection declared the buffer it passes
// on. Links whose reader was not processed are not checked.
bool Planner::checkNeededData() const {
    for (const LinkRecord& r : m_links) {
        if (r.needed && (r.slot < 0 || !m_slots[r.slot].buffer)) {
            const Compositor* producer = m_nodes[r.producer].compositor;
            base::print("Error: Compositor output %s:%s has no data\n", producer->getName(),
                        text(producer->getOutputName(r.output)));
            return false;
        }
    }
    return true;
}

void Planner::warnUnconnected() const {
    for (const Node& node : m_nodes)
        for (size_t i = 0; i < node.inputs.size(); ++i)
            if (node.inputs[i] < 0)
                base::print("Warning: Compositor %s input '%s' not connected\n", node.compositor->getName(),
                            node.compositor->getInputName(static_cast<int>(i)));
}

// Decides which buffer each link of the node carries. Links are grouped by the buffer name their
// connectors use, and a group gets one slot. A buffer that comes in and goes out under one name is
// thus the same buffer on both sides. Readers were processed earlier, so outgoing links already
// have slots, while incoming ones receive theirs here.
bool Planner::assignSlots(Node& node) {
    const Compositor* c = node.compositor;
    struct Group {
        const char* name;
        std::vector<int> links;
    };
    std::vector<Group> groups;
    auto add = [&](const char* name, int id) {
        for (Group& g : groups) {
            if (strcmp(g.name, name) == 0) {
                g.links.push_back(id);
                return;
            }
        }
        groups.push_back({name, {id}});
    };
    // Outgoing links are added before incoming ones, so within a group the slots already chosen by
    // readers are looked at first.
    for (int id : node.outputs) add(c->getOutput(m_links[id].output)->getBuffer(), id);
    for (size_t i = 0; i < node.inputs.size(); ++i)
        if (node.inputs[i] >= 0) add(c->getInput(static_cast<int>(i))->getBuffer(), node.inputs[i]);

    for (const Group& g : groups) {
        int slot = -1;
        for (int id : g.links) {
            const int s = m_links[id].slot;
            if (s >= 0 && m_slots[s].buffer) {
                slot = s;
                break;
            }
        }
        if (slot < 0) slot = m_links[g.links.back()].slot;
        if (slot >= 0 && m_slots[slot].buffer) {
            const CompositorBuffer* record = m_slots[slot].buffer;
            for (int id : g.links) {
                const int s = m_links[id].slot;
                // Two distinct records may meet in one group as long as sameAs() finds them equal
                // in size, formats and texture.
                if (s < 0 || !m_slots[s].buffer || m_slots[s].buffer == record) continue;
                if (!m_slots[s].buffer->sameAs(*record)) {
                    base::print("Error: Buffer mismatch within links from %s : %s\n", c->getName(),
                                text(c->getOutputName(m_links[id].output)));
                    return false;
                }
            }
        }
        const CompositorBuffer* own = c->findBuffer(g.name);
        // The node's own record starts a slot, fills one that a reader left empty, or must agree
        // with the record already there. For example, a reader that only names its input leaves a
        // null record, and the producer declaring that buffer supplies it.
        if (own) {
            if (slot < 0) {
                m_slots.push_back({own});
                slot = static_cast<int>(m_slots.size()) - 1;
            } else if (!m_slots[slot].buffer) {
                m_slots[slot].buffer = own;
            } else if (m_slots[slot].buffer != own && !m_slots[slot].buffer->sameAs(*own)) {
                base::print("Error: Buffer mismatch for %s:%s\n", c->getName(), g.name);
                return false;
            }
        } else if (slot < 0) {
            // Nobody has declared the buffer so far. The empty slot travels up the incoming links
            // for an earlier compositor to fill; checkNeededData() reports it if none does.
            m_slots.push_back({nullptr});
            slot = static_cast<int>(m_slots.size()) - 1;
        }
        // Storing the slot on every link of the group is what carries the choice on to the
        // producers.
        for (int id : g.links) m_links[id].slot = slot;
    }
    return true;
}

// A positive factor overrides the fixed size, separately for each axis. The product is truncated:
// a width of 801 with a factor of 0.5 gives 400. The returned index is the position in the plan's
// list, which compile() keeps.
int Planner::createFrameBuffer(const CompositorBuffer* buffer) {
    CompositorPlan::FrameBufferInfo info{buffer, buffer->width, buffer->height};
    if (buffer->widthFactor > 0)
        info.width = static_cast<int>(m_width * static_cast<double>(buffer->widthFactor));
    if (buffer->heightFactor > 0)
        info.height = static_cast<int>(m_height * static_cast<double>(buffer->heightFactor));
    m_out.frameBuffers.push_back(info);
    return static_cast<int>(m_out.frameBuffers.size()) - 1;
}

void Planner::buildSteps(Node& node, CompositorChain& chain) {
    const Compositor* k = node.compositor;
    // Plan index of the frame buffer behind each of this compositor's records, -1 while nothing
    // has drawn into it. findPassTarget() fills it pass by pass.
    std::vector<int> own(k->getBufferCount(), -1);
    const size_t first = m_out.steps.size();

    for (int p = 0; p < k->getPassCount(); ++p) {
        int target = -1;
        // A pass without a usable target is dropped after its error line, and the remaining passes
        // still become steps.
        if (!findPassTarget(node, p, own, target)) continue;
        CompositorPlan::Step step;
        step.pass = k->getPass(p);
        step.target = target;
        const char* camera = step.pass->getCameraName();
        // A pass that names no camera uses slot 0. Looking up a name adds a slot when it is new,
        // so setCamera() can supply the camera later.
        step.camera = camera ? chain.getCameraIndex(camera) : 0;
        m_out.steps.push_back(std::move(step));
    }
    // Leaving m_previous alone here lets the next compositor with steps empty what the last one
    // with steps had bound.
    if (m_out.steps.size() == first) {
        base::print("Compositor %s has no valid passes\n", k->getName());
        return;
    }
    // Has to follow the loop above, because frame buffer indices are known only once each pass has
    // found its target.
    std::map<uint64_t, CompositorPlan::Binding> bindings = collectBindings(node, own);
    bindInSteps(first, bindings);
    m_previous = std::move(bindings);
}

// Looks for the target name first among connected whole inputs, then among linked whole outputs,
// and last among the compositor's own records. An incoming buffer therefore is drawn over in
// place.
bool Planner::findPassTarget(const Node& node, int pass, std::vector<int>& own, int& target) {
    const Compositor* k = node.compositor;
    const char* t = k->getPassTarget(pass);
    const int in = firstWholeConnector(k, true, t);
    const int out = firstWholeConnector(k, false, t);
    int link = -1;
    if (in >= 0 && node.inputs[in] >= 0) {
        link = node.inputs[in];
    } else if (out >= 0) {
        // Several links may leave this output. Any of them will do, as assignSlots() gave all
        // links of one buffer name the same slot.
        for (int id : node.outputs)
            if (m_links[id].output == out) link = id;
    }
    if (link >= 0) {
        const LinkRecord& r = m_links[link];
        Slot* slot = r.slot >= 0 ? &m_slots[r.slot] : nullptr;
        if (!slot || !slot->buffer) {
            base::print("Error: Compositor has no target buffer %s\n", t);
            return false;
        }
        if (slot->buffer->texture || r.subscript) {
            base::print("Error: Compositor target %s is read only in %s\n", t, k->getName());
            return false;
        }
        // For the output record the target stays -1 and no frame buffer is requested.
        if (slot->buffer != outputRecord()) {
            // Made by the first pass that draws into the slot. Later passes, including those of
            // other compositors sharing the slot, continue in the same one.
            if (slot->frameBuffer < 0) slot->frameBuffer = createFrameBuffer(slot->buffer);
            target = slot->frameBuffer;
            // Tells collectBindings() that this compositor's own record now has contents, so its
            // steps can read it by name.
            for (int j = 0; j < k->getBufferCount(); ++j)
                if (k->getBuffer(j) == slot->buffer) own[j] = target;
        }
        return true;
    }
    // No linked whole connector carries the name, so this is a private buffer, or one passed on
    // only by attachment. An output declared as "scene:depth" leaves a pass drawing to "scene" to
    // arrive here.
    const int j = k->findBufferIndex(t);
    if (j < 0) {
        base::print("Error: Compositor has no target buffer %s\n", t);
        return false;
    }
    if (k->getBuffer(j)->texture) {
        base::print("Error: Compositor target %s is read only in %s\n", t, k->getName());
        return false;
    }
    if (own[j] < 0) {
        own[j] = createFrameBuffer(k->getBuffer(j));
        // Links that carry this buffer, subscripted ones among them, read what it holds.
        for (Slot& slot : m_slots)
            if (slot.buffer == k->getBuffer(j) && slot.frameBuffer < 0) slot.frameBuffer = own[j];
    }
    target = own[j];
    return true;
}

// Maps registry indices to what should stand behind them while this compositor runs. Inputs are
// entered after the compositor's own records and replace them where the names match, so linked
// data wins.
std::map<uint64_t, CompositorPlan::Binding> Planner::collectBindings(const Node& node,
                                                                     const std::vector<int>& own) const {
    const Compositor* k = node.compositor;
    CompositorBufferRegistry& registry = CompositorBufferRegistry::get();
    std::map<uint64_t, CompositorPlan::Binding> bindings;
    for (int j = 0; j < k->getBufferCount(); ++j) {
        const CompositorBuffer* b = k->getBuffer(j);
        // A record that no pass drew into and that wraps no texture has nothing to read.
        if (own[j] < 0 && !b->texture) continue;
        CompositorPlan::Binding binding;
        binding.index = registry.indexOf(b->name);
        binding.frameBuffer = own[j];
        binding.texture = b->texture;
        bindings[binding.index] = binding;
    }
    for (size_t i = 0; i < node.inputs.size(); ++i) {
        if (node.inputs[i] < 0) continue;
        const LinkRecord& r = m_links[node.inputs[i]];
        const Slot& slot = m_slots[r.slot];
        CompositorPlan::Binding binding;
        // Registered under the name this compositor uses, so one frame buffer may appear under
        // different names in different compositors.
        binding.index = registry.indexOf(k->getInput(static_cast<int>(i))->getBuffer());
        if (slot.buffer && slot.buffer->texture) {
            binding.texture = slot.buffer->texture;
        } else if (r.subscript == Compositor::WHOLE) {
            binding.frameBuffer = slot.frameBuffer;
        } else if (slot.frameBuffer >= 0) {
            binding.attachmentOf = slot.frameBuffer;
            // Depth becomes -1, and COLOUR0 + 2 becomes attachment 2, the numbering compile()
            // expects.
            binding.attachment = r.subscript == Compositor::DEPTH ? -1 : r.subscript - Compositor::COLOUR0;
        }
        bindings[binding.index] = binding;
    }
    return bindings;
}

// Keeps a frame buffer from being read while it is drawn into, which OpenGL leaves undefined. Take
// buffers A and B, with steps drawing into A, B and A again. Step 0 fills B and holds A. Step 1
// fills A, resets B and holds B. Step 2 fills B, resets A and holds A.
void Planner::bindInSteps(size_t first, std::map<uint64_t, CompositorPlan::Binding>& bindings) {
    // The first step empties what the previous compositor bound and this one does not, and
    // fills everything but the buffer it draws into, which it holds.
    CompositorPlan::Step& s = m_out.steps[first];
    for (const auto& [index, b] : m_previous) {
        auto it = bindings.find(index);
        if (b.isBound() && (it == bindings.end() || !it->second.isBound())) s.resets.push_back(index);
    }
    bool holding = false;
    uint64_t held = 0;
    for (const auto& [index, b] : bindings) {
        if (!b.isBound()) continue;
        if (b.frameBuffer >= 0 && b.frameBuffer == s.target) {
            holding = true;
            held = index;
        } else {
            s.inputs.push_back(b);
        }
    }
    // A later step fills the held buffer once it draws elsewhere, and holds the one it draws
    // into after emptying it.
    for (size_t i = first + 1; i < m_out.steps.size(); ++i) {
        CompositorPlan::Step& later = m_out.steps[i];
        // The step goes on drawing into the held buffer, so the bindings need no change.
        if (holding && later.target == bindings[held].frameBuffer) continue;
        if (holding && bindings[held].isBound()) later.inputs.push_back(bindings[held]);
        // The chain's own target has no entry in the bindings, so there is nothing to empty.
        if (later.target < 0) continue;
        for (const auto& [index, b] : bindings) {
            if (b.frameBuffer == later.target) {
                // An earlier step may have filled this placeholder, so it is emptied before the
                // buffer becomes the target.
                later.resets.push_back(index);
                holding = true;
                held = index;
                break;
            }
        }
    }
    if (holding) bindings[held].frameBuffer = -1;
}

} // namespace

CompositorChain::CompositorChain(CompositorGraph* graph) : m_graph(graph) {}

CompositorChain::~CompositorChain() {
    clear();
}

// Leaves the chain without steps or frame buffers, and getTarget() then returns null. Camera slots
// are kept, so cameras set earlier still apply after the next compile.
void CompositorChain::clear() {
    // Materials must not go on binding the textures about to be deleted.
    CompositorBufferRegistry& registry = CompositorBufferRegistry::get();
    for (const Step& s : m_steps)
        for (const Binding& b : s.inputs) registry.reset(b.index);
    for (auto& fb : m_frameBuffers) fb->destroy();
    m_frameBuffers.clear();
    m_steps.clear();
    m_compiled = false;
    m_directCopy = -1;
    m_directBuffer = nullptr;
}

// Writes a plan without making any frame buffer. out is emptied first and again on failure, so a
// caller never sees half a plan. The chain itself does change: its size is stored, and cameras
// named by passes get slots.
bool CompositorChain::plan(int width, int height, CompositorPlan& out) {
    out.clear();
    if (!m_graph) {
        base::print("Error: No compositor data\n");
        return false;
    }
    Compositor* output = Compositor::getOutput();
    // The shared output compositor gets its single unnamed input on first use. This must come
    // before the planner runs, which sizes each node's inputs by the connectors present.
    if (output->getInputCount() == 0) output->addInput("", nullptr);
    m_width = width;
    m_height = height;
    Planner planner(*m_graph, width, height, out);
    if (planner.run(*this)) return true;
    out.clear();
    return false;
}

namespace {

// Whether a frame buffer made for another compile has the size and attachments the plan asks for.
bool fits(const FrameBuffer& fb, const CompositorPlan::FrameBufferInfo& info) {
    const CompositorBuffer* r = info.buffer;
    if (fb.getWidth() != info.width || fb.getHeight() != info.height) return false;
    const FrameBuffer::Attachment& depth = fb.getDepth();
    // A zero format asks for no depth, and then the frame buffer must have none; otherwise it must
    // be a texture of exactly that format.
    if (r->depthFormat ? depth.kind != FrameBuffer::TEXTURE || depth.texture.format != r->depthFormat
                       : depth.kind != FrameBuffer::NO_ATTACHMENT)
        return false;
    // The colour list ends at the first zero format, the same rule compile() follows when it adds
    // attachments.
    int colours = 0;
    while (colours < 4 && r->colourFormats[colours]) ++colours;
    if (fb.getColourCount() != colours) return false;
    for (int k = 0; k < colours; ++k) {
        const FrameBuffer::Attachment& c = fb.getColour(k);
        if (c.kind != FrameBuffer::TEXTURE || c.texture.format != r->colourFormats[k]) return false;
    }
    return true;
}

} // namespace

// Rebuilds the chain for a size, reusing frame buffers where possible. If planning fails, the
// chain is left empty and previous is not touched. On success, a different, non-default previous
// chain loses its frame buffers and steps and has to be compiled again before use.
bool CompositorChain::compile(int width, int height, CompositorChain* previous) {
    // Frame buffers of the last compile wait to serve this one.
    std::vector<std::unique_ptr<FrameBuffer>> spare = std::move(m_frameBuffers);
    m_frameBuffers.clear();
    // With the frame buffers already moved out, this resets the registry entries and drops the old
    // steps without destroying what may be reused.
    clear();
    CompositorPlan p;
    if (!plan(width, height, p)) {
        for (auto& fb : spare) fb->destroy();
        return false;
    }
    // The default chain is left out because it is shared for the whole run.
    if (previous && previous != this && !isDefault(previous)) {
        for (auto& fb : previous->m_frameBuffers) spare.push_back(std::move(fb));
        previous->m_frameBuffers.clear();
        previous->clear();
    }

    // Each planned frame buffer takes the first spare one that fits; the rest go before any is
    // made, so the old and new ones are not all held at once.
    std::vector<std::unique_ptr<FrameBuffer>> reused(p.frameBuffers.size());
    for (size_t i = 0; i < p.frameBuffers.size(); ++i) {
        for (auto& fb : spare) {
            // Taking a spare leaves a null pointer in its place, so it serves one request only;
            // the null test skips it from then on.
            if (fb && fits(*fb, p.frameBuffers[i])) {
                reused[i] = std::move(fb);
                break;
            }
        }
    }
    for (auto& fb : spare)
        if (fb) fb->destroy();
    spare.clear();

    for (size_t i = 0; i < p.frameBuffers.size(); ++i) {
        const CompositorPlan::FrameBufferInfo& info = p.frameBuffers[i];
        const CompositorBuffer* r = info.buffer;
        std::unique_ptr<FrameBuffer> fb = std::move(reused[i]);
        if (fb) {
            fb->bind();
        } else {
            fb = std::make_unique<FrameBuffer>(info.width, info.height);
            fb->bind();
            if (r->depthFormat) {
                fb->addDepth(static_cast<Texture::Format>(r->depthFormat), FrameBuffer::TEXTURE);
                // A copy of the texture object carries the same GL id, which is enough to set the
                // filter on the texture itself.
                Texture depth = fb->getDepth().texture;
                if (depth.id) depth.setFilter(GL_NEAREST, GL_NEAREST);
            }
            for (int k = 0; k < 4 && r->colourFormats[k]; ++k)
                fb->addColour(static_cast<Texture::Format>(r->colourFormats[k]));
        }
        if (!fb->isComplete())
            base::print("Error: Invalid framebuffer %s, [%d]\n", r->name, r->colourFormats[0]);
        // Added even after an error, so positions in m_frameBuffers keep matching the indices in
        // the plan.
        m_frameBuffers.push_back(std::move(fb));
    }
    // The loop left the last frame buffer bound.
    FrameBuffer::getScreen().bind();

    auto frameBuffer = [&](int i) { return i >= 0 ? m_frameBuffers[i].get() : nullptr; };
    for (const CompositorPlan::Step& s : p.steps) {
        Step step{s.pass, frameBuffer(s.target), s.camera, {}, s.resets};
        for (const CompositorPlan::Binding& b : s.inputs) {
            const Texture* texture = b.texture;
            if (b.attachmentOf >= 0) {
                const FrameBuffer* source = m_frameBuffers[b.attachmentOf].get();
                // Points at the texture inside the attachment, so attachments must be complete by
                // now. isAttachmentOf() later relies on this address.
                texture =
                    b.attachment < 0 ? &source->getDepth().texture : &source->getColour(b.attachment).texture;
            }
            step.inputs.push_back({b.index, frameBuffer(b.frameBuffer), texture});
        }
        m_steps.push_back(std::move(step));
    }
    // Runs last because it examines the finished steps and their pointers.
    findDirectCopy();
    checkGLErrors();
    m_compiled = true;
    return true;
}

namespace {

// Whether the bound screen stores colour and depth as an RGBA8 buffer with a 24-bit depth does,
// one sample a pixel.
bool screenHoldsRGBA8AndDepth24() {
    // The starting values describe a screen that does not match. A query that fails and writes
    // nothing therefore leads to false.
    GLint red = 0, green = 0, blue = 0, alpha = 0, depth = 0, samples = 1;
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_GREEN_BITS, &green);
    glGetIntegerv(GL_BLUE_BITS, &blue);
    glGetIntegerv(GL_ALPHA_BITS, &alpha);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
    return red == 8 && green == 8 && blue == 8 && alpha == 8 && depth == 24 && samples == 0;
}

// Compares addresses, not GL ids: it recognises the pointers that compile() took from a frame
// buffer's own attachments.
bool isAttachmentOf(const Texture* texture, const FrameBuffer* fb) {
    if (!texture) return false;
    if (texture == &fb->getDepth().texture) return true;
    for (int k = 0; k < fb->getColourCount(); ++k)
        if (texture == &fb->getColour(k).texture) return true;
    return false;
}

} // namespace

// Detects a chain whose last step merely copies one frame buffer to the target, as in clear A,
// draw the scene into A, copy A. Such a chain can draw A's steps straight to the screen and leave
// out the copy. Each early return keeps the values from clear(), meaning no shortcut.
void CompositorChain::findDirectCopy() {
    if (m_steps.empty()) return;
    const size_t last = m_steps.size() - 1;
    const Step& copy = m_steps[last];
    const auto* quad = dynamic_cast<const CompositorPassQuad*>(copy.pass);
    const Texture* copied = quad ? quad->getCopiedTexture() : nullptr;
    if (copy.target || !copied) return;
    const CompositorBufferRegistry& registry = CompositorBufferRegistry::get();
    FrameBuffer* source = nullptr;
    // The quad's texture is a registry placeholder, so the frame buffer behind it is found through
    // the input whose index owns that placeholder for colour 0.
    for (const Binding& b : copy.inputs)
        if (b.frameBuffer && registry.isPlaceholder(b.index, 0, copied)) source = b.frameBuffer;
    // Further colour attachments would have no counterpart on the screen.
    if (!source || source->getColourCount() != 1) return;
    const FrameBuffer::Attachment& colour = source->getColour(0);
    const FrameBuffer::Attachment& depth = source->getDepth();
    if (colour.kind != FrameBuffer::TEXTURE || colour.texture.format != Texture::RGBA8) return;
    if (depth.kind != FrameBuffer::TEXTURE ||
        (depth.texture.format != Texture::D24 && depth.texture.format != Texture::D24S8))
        return;

    // Read only by the copy, and drawn only before it, from a clear of colour and depth.
    int reads = 0;
    bool cleared = false;
    constexpr unsigned colourAndDepth = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    for (size_t i = 0; i < m_steps.size(); ++i) {
        const Step& s = m_steps[i];
        for (const Binding& b : s.inputs)
            if (b.frameBuffer == source || isAttachmentOf(b.texture, source)) ++reads;
        if (i == last) continue;
        // Another step drawing straight to the target would mix with the redirected drawing.
        if (!s.target) return;
        if (s.target == source && !cleared) {
            const auto* clear = dynamic_cast<const CompositorPassClear*>(s.pass);
            // The first step into the source has to clear both colour and depth. Otherwise the
            // result would depend on older contents, which differ between the source and the
            // screen.
            if (!clear || (clear->getFlags() & colourAndDepth) != colourAndDepth) return;
            cleared = true;
        }
    }
    // The copy accounts for the one permitted read; any other reader would find the frame buffer
    // undrawn.
    if (reads != 1 || !cleared) return;
    // The bit depth queries describe whichever frame buffer is bound.
    FrameBuffer::getScreen().bind();
    if (!screenHoldsRGBA8AndDepth24()) return;
    m_directCopy = static_cast<int>(last);
    m_directBuffer = source;
}

// Checked on each run, since the shortcut holds only for the screen with a viewport at the origin,
// and with screen, viewport and source of one size. In other cases null selects the ordinary path
// with the copy.
FrameBuffer* CompositorChain::directBuffer(const FrameBuffer* target, const Rect& viewport) const {
    if (!m_directBuffer || target != &FrameBuffer::getScreen()) return nullptr;
    const int w = m_directBuffer->getWidth(), h = m_directBuffer->getHeight();
    if (viewport.x != 0 || viewport.y != 0 || viewport.width != w || viewport.height != h) return nullptr;
    return target->getWidth() == w && target->getHeight() == h ? m_directBuffer : nullptr;
}

// Marks the clear passes that can move to the front of the run: those whose destination no earlier
// step draws into or reads. In clear A, draw A, clear B, draw B, both clears qualify; a second
// clear of A after the drawing does not. Recomputed on each run, because the destinations depend
// on target and direct.
void CompositorChain::findEarlyClears(const FrameBuffer* target, const FrameBuffer* direct) {
    // Must resolve destinations just as run does in execute(), or a clear could move ahead of
    // drawing that lands in the same place.
    auto drawnInto = [&](const Step& s) { return s.target && s.target != direct ? s.target : target; };
    m_early.assign(m_steps.size(), 0);
    for (size_t k = 0; k < m_steps.size(); ++k) {
        if (!dynamic_cast<const CompositorPassClear*>(m_steps[k].pass)) continue;
        const FrameBuffer* cleared = drawnInto(m_steps[k]);
        bool untouched = true;
        for (size_t i = 0; i < k && untouched; ++i) {
            const Step& s = m_steps[i];
            if (drawnInto(s) == cleared) untouched = false;
            for (const Binding& b : s.inputs)
                if (b.frameBuffer == cleared || isAttachmentOf(b.texture, cleared)) untouched = false;
        }
        m_early[k] = untouched;
    }
}

void CompositorChain::execute(FrameBuffer* target, const Rect& viewport, Scene* scene, RenderQueue* queue) {
    if (!queue) return;
    if (!target) target = &FrameBuffer::getScreen();
    CompositorBufferRegistry& registry = CompositorBufferRegistry::get();
    // The screen stands for this frame buffer, which is then not drawn.
    const FrameBuffer* direct = directBuffer(target, viewport);
    // Into its own frame buffer, or the chain's target for none and for the one it stands for.
    auto run = [&](const Step& s, Camera* camera) {
        if (s.target && s.target != direct)
            s.pass->execute(s.target, Rect(0, 0, s.target->getWidth(), s.target->getHeight()), queue, camera,
                            scene);
        else
            s.pass->execute(target, viewport, queue, camera, scene);
    };
    findEarlyClears(target, direct);
    // Only the passes run ahead here. Their resets and inputs are still applied at their usual
    // position in the loop below.
    queue->getState().clearDrawn();
    for (size_t i = 0; i < m_steps.size(); ++i)
        if (m_early[i]) run(m_steps[i], nullptr);
    for (size_t i = 0; i < m_steps.size(); ++i) {
        const Step& s = m_steps[i];
        // The copy is left out when the screen already received the drawing.
        const bool skipped = direct && static_cast<int>(i) == m_directCopy;
        for (uint64_t index : s.resets) registry.reset(index);
        for (const Binding& b : s.inputs) {
            // The source was not drawn in this run, so its placeholder is emptied instead of
            // offering old contents.
            if (skipped && b.frameBuffer == direct)
                registry.reset(b.index);
            else if (b.frameBuffer)
                registry.fillFromFrameBuffer(b.index, b.frameBuffer);
            else
                registry.fillFromTexture(b.index, b.texture);
        }
        // A scheme bound before the fill would keep the textures it bound then.
        if (!s.resets.empty() || !s.inputs.empty()) queue->getState().resetScheme();
        // Stands after the registry updates on purpose: steps that follow count on the bindings
        // this one leaves, even when its pass does not run here.
        if (skipped || m_early[i]) continue;
        Camera* camera = s.camera >= 0 && s.camera < static_cast<int>(m_cameras.size())
                             ? m_cameras[s.camera].camera
                             : nullptr;
        run(s, camera);
    }
}

void CompositorChain::execute(Scene* scene, RenderQueue* queue) {
    FrameBuffer& screen = FrameBuffer::getScreen();
    execute(&screen, Rect(0, 0, screen.getWidth(), screen.getHeight()), scene, queue);
}

void CompositorChain::executeInto(FrameBuffer* frameBuffer, Scene* scene, RenderQueue* queue) {
    if (!frameBuffer) frameBuffer = &FrameBuffer::getScreen();
    execute(frameBuffer, Rect(0, 0, frameBuffer->getWidth(), frameBuffer->getHeight()), scene, queue);
}

// Compares 63 characters because that is all a slot stores of a name. A missing name gets a new
// slot at the end, so the indices held by plans and steps stay valid.
int CompositorChain::getCameraIndex(const char* name) {
    for (size_t i = 0; i < m_cameras.size(); ++i)
        if (strncmp(m_cameras[i].name, text(name), 63) == 0) return static_cast<int>(i);
    CameraSlot slot;
    strncpy(slot.name, text(name), 63);
    m_cameras.push_back(slot);
    return static_cast<int>(m_cameras.size()) - 1;
}

// Steps refer to the slot and not to the camera, so this takes effect on the next run without
// compiling again. The slot keeps just the pointer.
void CompositorChain::setCamera(const char* name, Camera* camera) {
    m_cameras[getCameraIndex(name)].camera = camera;
}

// Unlike getCameraIndex(), does not add a slot for an unknown name; null may also mean a slot
// without a camera.
Camera* CompositorChain::getCamera(const char* name) const {
    for (const CameraSlot& slot : m_cameras)
        if (strncmp(slot.name, text(name), 63) == 0) return slot.camera;
    return nullptr;
}

// Slots with the same name are overwritten, and cameras known only to this chain stay.
void CompositorChain::copyCameras(const CompositorChain& other) {
    for (const CameraSlot& slot : other.m_cameras) setCamera(slot.name, slot.camera);
}

// Finds the frame buffer by the first compositor of that name and its first pass with that target.
// Null also results when that pass draws into the chain's own target. The pointer lasts until the
// next clear or compile.
FrameBuffer* CompositorChain::getTarget(const char* compositor, const char* target) const {
    if (!m_compiled || !m_graph) return nullptr;
    for (uint64_t i = 0; i < m_graph->getCompositorCount(); ++i) {
        const Compositor* c = m_graph->getCompositor(i);
        if (!same(c->getName(), compositor)) continue;
        for (int p = 0; p < c->getPassCount(); ++p) {
            if (!same(c->getPassTarget(p), target)) continue;
            for (const Step& s : m_steps)
                if (s.pass == c->getPass(p)) return s.target;
            return nullptr;
        }
        return nullptr;
    }
    return nullptr;
}

// Made on first use: one compositor that clears colour and depth and then draws the scene. Its
// passes target "0", which is also its linked output, so they draw into the target given to
// execute().
CompositorChain* CompositorChain::getDefault() {
    if (s_default) return s_default;
    // Kept for the whole run, like the chain.
    auto* compositor = new Compositor("");
    compositor->addPass("0", new CompositorPassClear(CompositorPassClear::COLOUR | CompositorPassClear::DEPTH,
                                                     0x00000020u, 1.0f));
    compositor->addPass("0", new CompositorPassScene(0, 255, static_cast<const char*>(nullptr)));
    compositor->addOutput("0");
    auto* graph = new CompositorGraph();
    graph->link(compositor, Compositor::getOutput());
    s_default = new CompositorChain(graph);
    // Size 0 by 0 does no harm, since this graph declares no buffers and the viewport comes with
    // each run.
    s_default->compile(0, 0);
    return s_default;
}

bool CompositorChain::isDefault(const CompositorChain* chain) {
    // The null test matters before the default chain exists, when s_default is null as well.
    return chain && chain == s_default;
}

} // namespace base
