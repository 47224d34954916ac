// The game's character on its ground under the shipped compositor graph "Main", with its
// shadow, for a number of frames: hello [data folder] [frames]. It prints "First frame drawn"
// once the first frame is on screen.

#include <base/animation.h>
#include <base/animationbank.h>
#include <base/animationcontroller.h>
#include <base/camera.h>
#include <base/compositorchain.h>
#include <base/drawablemesh.h>
#include <base/game.h>
#include <base/gamestate.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/resources.h>
#include <base/scene.h>
#include <base/scenecomponent.h>
#include <base/shadervars.h>
#include <base/texture.h>
#include <base/window.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Ends the run after a number of frames; says when the first one has reached the screen.
struct FrameLimit : base::GameStateComponent {
    int left;
    int drawn = 0;
    explicit FrameLimit(int frames) : GameStateComponent(0, 100), left(frames) {}
    void update() override {
        // An update after a draw follows that frame's swap.
        if (drawn == 1) {
            printf("First frame drawn\n");
            fflush(stdout);
        }
    }
    void draw() override {
        ++drawn;
        if (--left <= 0) getState()->setNextState(nullptr);
    }
};

// A square of ground at y = 0, `size` units across, its texture repeated `repeats` times.
base::Mesh* makeGround(float size, float repeats) {
    const float h = size / 2;
    const float vertices[] = {-h, 0, -h, 0, 1, 0, 0,       0,       h,  0, -h, 0, 1, 0, repeats, 0,
                              h,  0, h,  0, 1, 0, repeats, repeats, -h, 0, h,  0, 1, 0, 0,       repeats};
    const uint16_t indices[] = {0, 2, 1, 0, 3, 2};
    auto* buffer = new base::HardwareVertexBuffer;
    buffer->getFormat().appendAttribute(base::VertexAttribute::POSITION, base::VertexAttribute::FLOAT3);
    buffer->getFormat().appendAttribute(base::VertexAttribute::NORMAL, base::VertexAttribute::FLOAT3);
    buffer->getFormat().appendAttribute(base::VertexAttribute::TEXCOORD, base::VertexAttribute::FLOAT2);
    buffer->copyData(vertices, 4, 8 * sizeof(float));
    auto* index = new base::HardwareBuffer(1);
    index->copyData(indices, sizeof indices);
    auto* mesh = new base::Mesh;
    mesh->setVertexBuffer(buffer);
    mesh->setIndexBuffer(index);
    mesh->updateBounds();
    return mesh;
}

} // namespace

int main(int argc, char** argv) {
    const std::string data = argc > 1 ? argv[1] : "data";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 600;
    base::Game* game = base::Game::create(1280, 720, 32, false, 60, 0);
    if (!base::Game::getWindow()->isOpen()) {
        printf("Error: No window\n");
        delete game;
        return 1;
    }
    base::Resources resources;
    resources.addPath(data.c_str());
    base::CompositorGraph* graph = nullptr;
    base::Model* model = nullptr;
    if (resources.loadResourceFile((data + "/compositor.xml").c_str())) {
        graph = resources.graphs.get("Main");
        model = resources.models.get("character.xml");
    }
    base::Material* material = model ? resources.materials.get(model->getMaterialName(0)) : nullptr;
    base::ShaderVars* constants = resources.shaderVars.getIfLoaded("constants");
    // The ground: the game's rigid material with its turf texture.
    base::Material* rigid = resources.materials.get("object.mat");
    base::Texture* turf = resources.textures.get("ground.png");
    if (!graph || !material || !constants || !rigid || !turf) {
        printf("Error: The game's data is not in %s\n", data.c_str());
        delete game;
        return 1;
    }

    base::AnimationBank bank("root", vec3(0, -1, 0));
    for (int i = 0; i < model->getAnimationCount(); ++i)
        bank.add(base::AnimationID(model->getAnimation(i)->getName()), model->getAnimation(i), -1, 1, false);
    base::AnimationController controller;
    controller.setModel(model, &bank, true);
    controller.setBaseAnimation(base::AnimationID("idle"));
    controller.update(1.0f / 60);

    base::Scene scene;
    base::DrawableMesh character(model->getMesh(0), material);
    character.setSkeleton(controller.getSkeleton());
    scene.addNode(new base::SceneNode("character"))->addDrawable(&character);

    std::unique_ptr<base::Material> groundMaterial(rigid->clone());
    groundMaterial->getScheme(0)->setTexture("diffusemap", turf);
    groundMaterial->getScheme(0)->compile();
    std::unique_ptr<base::Mesh> groundMesh(makeGround(12, 3));
    base::DrawableMesh ground(groundMesh.get(), groundMaterial.get());
    scene.addNode(new base::SceneNode("ground"))->addDrawable(&ground);

    base::Camera camera(45, 1280.0f / 720.0f, 0.5f, 100);
    camera.lookAt(vec3(2, 2.5f, 5), vec3(0, 1, 0), vec3(0, 1, 0));
    // The light's box of 30 x 30, 10 either side; the shaders read its matrix as "shadowMatrix".
    base::Camera shadow;
    shadow.setOrthographic(30, 30, 10, -10);
    shadow.lookAt(vec3(0.4f, 1.0f, 0.3f), vec3(0, 0, 0), vec3(0, 1, 0));
    constants->setMatrix("shadowMatrix", shadow.getShadowMatrix());

    {
        base::GameState state;
        auto* component = new base::SceneComponent(&scene, &camera, graph);
        component->getCompositor()->setCamera("shadow", &shadow);
        state.addComponent(component);
        state.addComponent(new FrameLimit(frames));
        game->setState(&state);
        game->run();
    }
    printf("Drew %d frames\n", frames);
    delete game;
    return 0;
}
