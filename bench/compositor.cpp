// One frame through the compiled compositor chain against the same GL work issued by hand,
// in one run, in a real window (scripts/bench provides Xvfb when there is no display):
// - a depth pass of 200 drawables into a depth buffer, a scene pass of them into a colour
//   and depth buffer and a full-screen quad of that onto the screen, through the chain with
//   a scene component's render queue, against raw GL calls doing the same draws, state
//   changes and GL error reads;
// - compiling that graph, which reruns on every resize, with and without its frame buffers.
// CPU time of the calling thread per frame, the median of nine runs; every frame ends with
// glFinish. After the table the ratio of the medians is printed, and the range of the ratio
// over the runs taken pairwise (run with --benchmark_enable_random_interleaving to interleave
// them).

#include <base/autovariables.h>
#include <base/camera.h>
#include <base/compositor.h>
#include <base/compositorbuffers.h>
#include <base/compositorchain.h>
#include <base/compositorpass.h>
#include <base/drawablemesh.h>
#include <base/framebuffer.h>
#include <base/game.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/opengl.h>
#include <base/renderqueue.h>
#include <base/scene.h>
#include <base/shader.h>

#include <benchmark/benchmark.h>

#include "../tests/support/shaders.h"
#include "results.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using base::Compositor;
using base::Texture;

namespace {

constexpr int kDrawables = 200;

// Everything both frames draw, built once on the game's context.
struct World {
    std::unique_ptr<base::Shader> plain, quad;
    base::Material material, post;
    base::Mesh mesh;
    base::Scene scene;
    std::vector<std::unique_ptr<base::DrawableMesh>> drawables;
    base::Camera camera{60, 1.25f, 0.1f, 100};
    std::unique_ptr<Compositor> depth, colour, final;
    base::CompositorGraph graph;
    std::unique_ptr<base::CompositorChain> chain;
    base::RenderQueue queue;

    World() {
        plain.reset(base::Shader::createInternal(plainVertex, tintFragment));
        quad.reset(base::Shader::createInternal(quadVertex, sampleFragment));
        for (const char* name : {static_cast<const char*>(nullptr), "bench depth"}) {
            base::MaterialScheme* s = material.addScheme(name);
            s->setShader(plain.get());
            s->getVars().setVec4("tint", 0.2f, 0.8f, 0.4f, 1);
            s->getVars().setAuto("transform", base::AutoVariableSource::MODELVIEWPROJECTION_MATRIX);
            if (name) s->getState().colourMask = 0;
            s->compile();
        }
        base::MaterialScheme* q = post.addScheme();
        q->setShader(quad.get());
        q->setTexture("src", base::CompositorBufferRegistry::get().getTexture("bench in", 0));
        q->getState().depth = base::MaterialState::DISABLED;
        q->getState().cull = base::MaterialState::CULL_NONE;
        q->compile();

        auto* vertices = new base::HardwareVertexBuffer();
        vertices->getFormat().appendAttribute(base::VertexAttribute::POSITION, base::VertexAttribute::FLOAT3);
        const float xyz[9] = {-0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0, 0.1f, 0};
        vertices->copyData(xyz, 3, 12);
        mesh.setVertexBuffer(vertices);
        RNG rng(3);
        for (int i = 0; i < kDrawables; ++i) {
            drawables.push_back(std::make_unique<base::DrawableMesh>(&mesh, &material));
            base::SceneNode* node = scene.addNode(new base::SceneNode());
            node->setPosition(
                vec3(rng.nextFloat() * 4 - 2, rng.nextFloat() * 3 - 1.5f, -3 - rng.nextFloat() * 2));
            node->addDrawable(drawables.back().get());
        }
        scene.update();

        depth = std::make_unique<Compositor>("depth");
        depth->addBuffer("bench shadow", 256, 256, 0, Texture::D24);
        depth->addOutput("out", "bench shadow:depth");
        depth->addPass("bench shadow", new base::CompositorPassClear(2, 0u, 1));
        depth->addPass("bench shadow", new base::CompositorPassScene(0, 255, "bench depth"));
        colour = std::make_unique<Compositor>("colour");
        colour->addRelativeBuffer("bench scene", 0.25f, 0.25f, Texture::RGBA8, Texture::D24);
        colour->addOutput("out", "bench scene");
        colour->addPass("bench scene", new base::CompositorPassClear(3, 0xFF102030u, 1));
        colour->addPass("bench scene",
                        new base::CompositorPassScene(0, 255, static_cast<const char*>(nullptr)));
        final = std::make_unique<Compositor>("final");
        final->addInput("in", "bench in");
        final->addInput("shadow", "bench shadow in");
        final->addOutput("out");
        final->addPass("out", new base::CompositorPassQuad(&post, nullptr));
        graph.link(final.get(), Compositor::getOutput());
        graph.link(colour.get(), final.get(), "out", "in");
        graph.link(depth.get(), final.get(), "out", "shadow");
        chain = std::make_unique<base::CompositorChain>(&graph);
        chain->setDefaultCamera(&camera);
        if (!chain->compile(1280, 1024)) printf("Error: the benchmark graph does not compile\n");
    }
};

World* world = nullptr;

void BM_Frame_Chain(benchmark::State& state) {
    World& w = *world;
    for (auto _ : state) {
        w.chain->execute(&w.scene, &w.queue);
        w.queue.getState().finish();
        glFinish();
    }
}

// The same draws with raw GL on the same objects.
void BM_Frame_ByHand(benchmark::State& state) {
    World& w = *world;
    const unsigned shadow = w.chain->getTarget("depth", "bench shadow")->getID();
    const base::FrameBuffer* sceneBuffer = w.chain->getTarget("colour", "bench scene");
    const unsigned colour = sceneBuffer->getID();
    const unsigned colourTexture = sceneBuffer->getColour(0).object;
    const unsigned program = w.plain->getProgram();
    const int transform = w.plain->getUniformLocation("transform");
    const int tint = w.plain->getUniformLocation("tint");
    const unsigned quadProgram = w.quad->getProgram();
    const int src = w.quad->getUniformLocation("src");
    const unsigned quadArray = base::CompositorPassQuad::getQuadVertexArray();
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    const GLenum back = GL_BACK;
    const base::FrameBuffer& screen = base::FrameBuffer::getScreen();
    const float tintValue[4] = {0.2f, 0.8f, 0.4f, 1};
    const int unit = 0;
    Matrix viewProjection;
    // The engine reads the GL errors after each block of its GL work: around a drawable's
    // material bind, its uniform upload, its vertex array bind and its draw. The same reads here.
    auto readErrors = [] {
        while (glGetError() != GL_NO_ERROR) {}
    };
    auto drawAll = [&] {
        for (const auto& d : w.drawables) {
            readErrors();
            const Matrix mvp = viewProjection * *d->getTransformMatrix();
            readErrors();
            glUniformMatrix4fv(transform, 1, GL_FALSE, mvp.m);
            readErrors();
            readErrors();
            glBindVertexArray(d->getVertexArray());
            readErrors();
            glDrawArrays(GL_TRIANGLES, 0, 3);
            readErrors();
        }
    };
    for (auto _ : state) {
        // The camera's own product is only brought up to date with its frustum.
        viewProjection = w.camera.getProjectionMatrix() * w.camera.getViewMatrix();
        glBindFramebuffer(GL_FRAMEBUFFER, shadow);
        glViewport(0, 0, 256, 256);
        glDrawBuffers(0, &drawBuffer);
        glDepthMask(GL_TRUE);
        glClearDepth(1);
        glClear(GL_DEPTH_BUFFER_BIT);
        glUseProgram(program);
        glUniform4fv(tint, 1, tintValue);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        drawAll();
        glBindFramebuffer(GL_FRAMEBUFFER, colour);
        glViewport(0, 0, sceneBuffer->getWidth(), sceneBuffer->getHeight());
        glDrawBuffers(1, &drawBuffer);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawAll();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, screen.getWidth(), screen.getHeight());
        glDrawBuffers(1, &back);
        glUseProgram(quadProgram);
        readErrors();
        glUniform1iv(src, 1, &unit);
        readErrors();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, colourTexture);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glBindVertexArray(quadArray);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glFinish();
    }
    // Leave the engine's caches as the engine would find them.
    base::FrameBuffer::getScreen().bind();
    w.queue.getState().finish();
}

void BM_Compile_WithFrameBuffers(benchmark::State& state) {
    base::CompositorChain chain(&world->graph);
    for (auto _ : state) benchmark::DoNotOptimize(chain.compile(1280, 1024));
}

void BM_Compile_PlanOnly(benchmark::State& state) {
    base::CompositorChain chain(&world->graph);
    base::CompositorPlan plan;
    for (auto _ : state) benchmark::DoNotOptimize(chain.plan(1280, 1024, plan));
}

// The machine is shared: the medians of several runs each.
BENCHMARK(BM_Frame_Chain)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_Frame_ByHand)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_Compile_WithFrameBuffers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compile_PlanOnly)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    base::Game* game = base::Game::create(1280, 1024, 32, false, 60, 0);
    world = new World();
    // One frame through the chain makes the drawables' vertex arrays.
    world->chain->execute(&world->scene, &world->queue);
    world->queue.getState().finish();
    checkGLErrors();
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    const bench::Result* chain = results.find("BM_Frame_Chain");
    const bench::Result* byHand = results.find("BM_Frame_ByHand");
    if (chain && byHand && chain->hasMedian && byHand->hasMedian) {
        const double a = chain->median.cpuTime, b = byHand->median.cpuTime;
        printf("Frame of depth, scene and quad passes through the chain against by hand: %.1f us against "
               "%.1f us CPU, ratio %.3f, overhead %.1f%% (goal: under 5%%: %s)\n",
               a, b, a / b, (a / b - 1) * 100, a / b < 1.05 ? "met" : "not met");
        const size_t n = std::min(chain->runs.size(), byHand->runs.size());
        double low = 0, high = 0;
        for (size_t i = 0; i < n; ++i) {
            const double r = chain->runs[i].cpuTime / byHand->runs[i].cpuTime;
            if (i == 0 || r < low) low = r;
            if (i == 0 || r > high) high = r;
        }
        if (n) printf("Ratio over the %zu runs taken pairwise: %.3f-%.3f\n", n, low, high);
    }
    if (const bench::Result* compile = results.find("BM_Compile_WithFrameBuffers")) {
        const bench::Result* plan = results.find("BM_Compile_PlanOnly");
        printf("Compiling the graph at 1280x1024: %.1f us with its frame buffers, %.2f us planning only\n",
               compile->last().cpuTime, plan ? plan->last().cpuTime : 0);
    }
    checkGLErrors();
    delete world;
    delete game;
    benchmark::Shutdown();
    return 0;
}
