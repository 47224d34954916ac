#pragma once

// The game-state component that draws a scene every frame: it keeps the scene's world
// matrices and the time up to date, and draws the scene through a compiled compositor chain
// into the window, rebuilding the chain's targets when the window's size changes them.

#include <base/compositorchain.h>
#include <base/gamestate.h>

#include <memory>

namespace base {

class Camera;
class CompositorGraph;
class RenderQueue;
class Scene;

class SceneComponent : public GameStateComponent {
public:
    // The graph is compiled at the screen's size; without a graph, or when it does not
    // compile, the shared default chain. The camera becomes the chain's "default".
    SceneComponent(Scene* scene, Camera* camera, CompositorGraph* graph);
    ~SceneComponent() override;

    // Storing a new chain here deletes the one it replaces, unless that is the shared default.
    CompositorChainPtr& getCompositor() { return m_compositor; }
    Scene* getScene() const { return m_scene; }
    RenderQueue* getQueue() const { return m_queue.get(); }

    void update() override;
    void draw() override;
    void resized(const Point& size) override;

private:
    Scene* m_scene; // not owned
    CompositorChainPtr m_compositor;
    std::unique_ptr<RenderQueue> m_queue;
};

} // namespace base
