// The generated character drawn skinned by an animation controller's skeleton, read back.

#include "support/capture.h"
#include "support/gl_context.h"

#include <base/animation.h>
#include <base/animationbank.h>
#include <base/animationcontroller.h>
#include <base/camera.h>
#include <base/drawablemesh.h>
#include <base/framebuffer.h>
#include <base/material.h>
#include <base/model.h>
#include <base/renderqueue.h>
#include <base/resources.h>
#include <base/skeleton.h>

#include <memory>
#include <string>

using namespace base;

namespace {

const std::string dataDir = std::string(PROJECT_DIR) + "/data";
const int size = 64;

// The base SetUp runs first and the base TearDown last, so the resources are loaded and released
// between the two.
class AnimatedCharacterGL : public GLTest {
protected:
    std::unique_ptr<Resources> resources;

    void SetUp() override {
        GLTest::SetUp();
        resources = std::make_unique<Resources>();
        // The loader's output is captured and thrown away. The assertion waits until the capture
        // has ended.
        test::captureOutput();
        resources->addPath(dataDir.c_str());
        const bool loaded = resources->loadResourceFile((dataDir + "/compositor.xml").c_str());
        test::capturedOutput();
        ASSERT_TRUE(loaded);
    }
    void TearDown() override {
        resources.reset();
        FrameBuffer::getScreen().bind();
        glViewport(0, 0, 64, 64);
        GLTest::TearDown();
    }
};

// Highest pixel row (from the bottom) that is not the clear colour, −1 for none.
int silhouetteTop() {
    // Rows are scanned from the top down, so the first pixel that differs gives the answer. The
    // test colour (0, 0, 255) has to match the glClearColor in the test's draw; alpha is ignored.
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) {
            unsigned char p[4];
            GLTest::readPixel(x, y, p);
            if (p[0] != 0 || p[1] != 0 || p[2] != 255) return y;
        }
    return -1;
}

} // namespace

TEST_F(AnimatedCharacterGL, DeadCharacterLiesLowerThanTheStandingOne) {
    test::captureOutput();
    Model* model = resources->models.get("character.xml");
    // A missing model gives a null material here instead of a crash, so the capture is closed
    // before either assertion can leave the test.
    Material* material = model ? resources->materials.get(model->getMaterialName(0)) : nullptr;
    test::capturedOutput();
    ASSERT_TRUE(model);
    ASSERT_TRUE(material);

    AnimationBank bank("root", vec3(0, -1, 0));
    for (int i = 0; i < model->getAnimationCount(); ++i) {
        Animation* a = model->getAnimation(i);
        const std::string name = a->getName();
        bank.add(AnimationID(a->getName()), a, -1, 1, name == "walk" || name == "run");
    }
    AnimationController controller;
    controller.setModel(model, &bank, true);
    controller.setBlendTime(0.1f);
    controller.setBaseAnimation(AnimationID("idle"));
    controller.update(1.0f / 60);

    FrameBuffer target(size, size);
    target.bind();
    ASSERT_NE(target.addColour(Texture::RGBA8), 0u);
    ASSERT_NE(target.addDepth(Texture::D24, FrameBuffer::RENDER_BUFFER), 0u);
    ASSERT_TRUE(target.isComplete());
    RenderQueue queue;
    RenderState& state = queue.getState();
    Camera camera; // identity view and projection: the drawable's matrix places the model
    state.setTarget(&target);
    state.setCamera(&camera);

    DrawableMesh drawable(model->getMesh(0), material);
    drawable.setSkeleton(controller.getSkeleton());
    Matrix place; // y from 0 to 1.84 onto -0.9 to 0.76, facing the camera
    place.scale(0.9f);
    // Model height 0 lands at -0.9, which is about row 3 of 64: (-0.9 + 1) / 2 * 64 = 3.2.
    place.setTranslation(vec3(0, -0.9f, 0));
    drawable.setTransform(&place);

    // Clearing both the target and the queue lets the second call show one fresh pose, with the
    // drawable queued once. The target is bound again after the flush so that the pixels are read
    // from it, whatever the flush left bound.
    auto draw = [&] {
        target.bind();
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        queue.clear();
        queue.add(&drawable, 0);
        queue.flush(0, 0);
        target.bind();
        return silhouetteTop();
    };
    const int standing = draw();
    // The hair ends at 0.9 * 1.84 - 0.9 = 0.756 in clip space, and (0.756 + 1) / 2 * 64 is about
    // 56.2. Rows 55 to 58 pass.
    EXPECT_NEAR(standing, (0.9f * 1.84f - 0.9f + 1) / 2 * size, 2) << "the top of the hair";

    controller.play(AnimationID("Die"), AnimationController::HOLD, 1, true);
    // 120 steps of a sixtieth make two seconds, far beyond the blend time of 0.1 set above.
    for (int i = 0; i < 120; ++i) controller.update(1.0f / 60);
    ASSERT_EQ(controller.getMainState(), 3);
    const int dead = draw();
    // An empty picture gives -1, which would pass the next check, so it is ruled out first.
    EXPECT_GE(dead, 0) << "still drawn";
    // The body has to drop by more than a quarter of the picture, 16 rows: with standing at 56,
    // dead must be below 40.
    EXPECT_LT(dead, standing - size / 4);
    EXPECT_EQ(takeGLErrors(), "");
    state.finish();
}
