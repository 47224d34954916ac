#pragma once

// A compositor graph compiled into a flat list of steps: compositors ordered so that every
// producer runs before its consumers, one frame buffer per physical buffer that a pass draws
// into, and per step the named buffer placeholders to fill or empty before it runs. Planning
// is apart from frame buffer creation, so a plan can be made and checked without GL. Camera
// slots are named and survive every compile. Main thread only.

#include <base/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace base {

class Camera;
class CompositorGraph;
class CompositorPass;
struct CompositorBuffer;
class FrameBuffer;
class RenderQueue;
class Scene;
class Texture;

// The steps of a compile before any GL object exists: frame buffers are numbers into
// frameBuffers, -1 for none (in a step's target: the chain's own target).
struct CompositorPlan {
    struct FrameBufferInfo {
        const CompositorBuffer* buffer;
        int width, height;
    };
    struct Binding {
        uint64_t index = 0;               // registry index of the buffer name
        int frameBuffer = -1;             // the whole frame buffer
        int attachmentOf = -1;            // or one attachment of this frame buffer
        int attachment = 0;               // -1 depth, 0 to 3 colour
        const Texture* texture = nullptr; // or a texture buffer
        bool isBound() const { return frameBuffer >= 0 || attachmentOf >= 0 || texture; }
    };
    struct Step {
        CompositorPass* pass = nullptr;
        int target = -1;
        int camera = 0;
        std::vector<Binding> inputs;
        std::vector<uint64_t> resets;
    };
    std::vector<FrameBufferInfo> frameBuffers;
    std::vector<Step> steps;
    void clear() {
        frameBuffers.clear();
        steps.clear();
    }
};

class CompositorChain {
public:
    struct Binding {
        uint64_t index;
        FrameBuffer* frameBuffer; // fills every placeholder of the name
        const Texture* texture;   // else fills its whole-buffer placeholders
    };
    struct Step {
        CompositorPass* pass;
        FrameBuffer* target; // null: the chain's own target
        int camera;
        std::vector<Binding> inputs;
        std::vector<uint64_t> resets;
    };
    struct CameraSlot {
        Camera* camera = nullptr;
        char name[64] = {};
    };

    explicit CompositorChain(CompositorGraph* graph);
    CompositorChain(const CompositorChain&) = delete;
    CompositorChain& operator=(const CompositorChain&) = delete;
    ~CompositorChain();

    // Destroys the frame buffers, drops the steps and empties the placeholders they filled.
    void clear();
    // Frame buffers of the last compile that match one of the new plan in size and formats are
    // kept, the rest destroyed. With a previous chain, once the plan holds, that chain's frame
    // buffers serve the same way and it is left cleared (a failed plan leaves it untouched).
    // The shared default chain gives nothing.
    // A buffer may stand for the screen when the last step copies it unchanged (a quad pass's
    // getCopiedTexture is its whole-buffer placeholder) into the chain's target, no other step
    // draws into that target or reads the buffer, the first step into the buffer clears its
    // colour and depth, and the buffer is one RGBA8 colour with a 24-bit depth, as the screen is
    // (without multisampling).
    bool compile(int width, int height, CompositorChain* previous = nullptr);
    // The work of compile without GL objects: messages, camera slots and the plan.
    bool plan(int width, int height, CompositorPlan& out);

    // Clears into a frame buffer that no step before them draws into or reads run first, before
    // every other step: the same picture, while a driver that draws on threads of its own can
    // clear those buffers as the calls of the steps before are made.
    // Into the screen over its whole size, when the last pass only copies a buffer of that size
    // that the compile found fit to stand for the screen (see compile), the passes into that
    // buffer draw straight into the screen and the copy is left out; that buffer's frame buffer
    // keeps what it held. The driver may round interpolated values in the screen a step apart
    // from a frame buffer.
    void execute(FrameBuffer* target, const Rect& viewport, Scene* scene, RenderQueue* queue);
    // Into the screen with its full size.
    void execute(Scene* scene, RenderQueue* queue);
    void executeInto(FrameBuffer* frameBuffer, Scene* scene, RenderQueue* queue);

    // A new name appends an empty slot.
    int getCameraIndex(const char* name);
    void setCamera(const char* name, Camera* camera);
    void setDefaultCamera(Camera* camera) { setCamera("default", camera); }
    Camera* getCamera(const char* name) const;
    void copyCameras(const CompositorChain& other);
    const std::vector<CameraSlot>& getCameras() const { return m_cameras; }

    // The shared chain of a dark blue clear and a scene pass over every queue into the
    // chain's target; built on first use, never deleted.
    static CompositorChain* getDefault();
    static bool isDefault(const CompositorChain* chain);

    CompositorGraph* getGraph() const { return m_graph; }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    bool isCompiled() const { return m_compiled; }
    const std::vector<Step>& getSteps() const { return m_steps; }
    const std::vector<std::unique_ptr<FrameBuffer>>& getFrameBuffers() const { return m_frameBuffers; }
    // The frame buffer the first pass of that target in the first compositor of that name
    // draws into; null when there is none or it draws into the chain's target.
    FrameBuffer* getTarget(const char* compositor, const char* target) const;

private:
    void findDirectCopy();
    // The frame buffer drawn straight into the target instead of being copied; null when the
    // copy runs.
    FrameBuffer* directBuffer(const FrameBuffer* target, const Rect& viewport) const;
    // Marks in m_early the clear steps execute runs first.
    void findEarlyClears(const FrameBuffer* target, const FrameBuffer* direct);

    std::vector<std::unique_ptr<FrameBuffer>> m_frameBuffers;
    std::vector<CameraSlot> m_cameras;
    std::vector<Step> m_steps;
    CompositorGraph* m_graph; // not owned
    bool m_compiled = false;
    int m_width = 0, m_height = 0;
    int m_directCopy = -1;                 // the step left out when the screen stands for a buffer
    FrameBuffer* m_directBuffer = nullptr; // that buffer
    std::vector<char> m_early;             // per step: a clear run before the others
};

// Deletes a chain unless it is the shared default one.
struct CompositorChainDeleter {
    void operator()(CompositorChain* chain) const {
        if (!CompositorChain::isDefault(chain)) delete chain;
    }
};
using CompositorChainPtr = std::unique_ptr<CompositorChain, CompositorChainDeleter>;

} // namespace base
