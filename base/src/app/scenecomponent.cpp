/*
 * Draws a scene as one component of a game state. Each update advances the scene and passes the
 * game time to the shader variables; each draw flushes the debug geometry and then runs the
 * compositor chain over the scene with the component's own render queue. A resize adjusts the
 * default camera and, where needed, the chain's buffers.
 */
#include <base/autovariables.h>
#include <base/camera.h>
#include <base/compositor.h>
#include <base/debuggeometry.h>
#include <base/framebuffer.h>
#include <base/game.h>
#include <base/print.h>
#include <base/renderqueue.h>
#include <base/scene.h>
#include <base/scenecomponent.h>

#include <cstdio>

namespace base {

SceneComponent::SceneComponent(Scene* scene, Camera* camera, CompositorGraph* graph)
    : GameStateComponent(80, 0), m_scene(scene), m_queue(std::make_unique<RenderQueue>()) {
    // The scene's queues skip what lies outside each pass's camera and order opaque draws.
    m_queue->setOptimised(true);
    if (scene) DebugGeometryManager::attach(scene, 10, false);
    if (graph) {
        CompositorChainPtr chain(new CompositorChain(graph));
        const FrameBuffer& screen = FrameBuffer::getScreen();
        if (chain->compile(screen.getWidth(), screen.getHeight())) {
            m_compositor = std::move(chain);
        } else {
            base::print("Error: Failed to compile compositor graph\n");
            base::flushOutput();
        }
    }
    // Reached without a graph and also after a failed compile, so the camera below always goes to
    // a chain.
    if (!m_compositor) m_compositor.reset(CompositorChain::getDefault());
    m_compositor->setDefaultCamera(camera);
}

SceneComponent::~SceneComponent() {
    m_queue.reset();
    m_compositor.reset();
}

void SceneComponent::update() {
    if (m_scene) m_scene->update();
    // Game::getTime() reads the instance unchecked, so without a game the time is 0.
    const float time = Game::getInstance() ? Game::getTime() : 0;
    m_queue->getState().getAutoVariables()->setTime(time, 1.0f / 60);
}

void SceneComponent::draw() {
    if (DebugGeometryManager* debug = DebugGeometryManager::getGlobal()) debug->flush();
    if (m_compositor) m_compositor->execute(m_scene, m_queue.get());
    m_queue->getState().finish();
}

void SceneComponent::resized(const Point& size) {
    // A minimised window reports no area: nothing to fit until it comes back.
    if (!m_compositor || size.x <= 0 || size.y <= 0) return;
    // The casts keep the fraction: 1280x720 gives about 1.78, not 1.
    if (Camera* camera = m_compositor->getCamera("default"))
        camera->setAspect(static_cast<float>(size.x) / static_cast<float>(size.y));
    CompositorGraph* graph = m_compositor->getGraph();
    // Only buffers sized relative to the window depend on its size, so other graphs skip the
    // rebuild.
    if (graph && graph->hasRelativeBuffers()) {
        base::print("Window resized to %dx%d - rebuilding compositor targets\n", size.x, size.y);
        m_compositor->compile(size.x, size.y);
    }
}

} // namespace base
