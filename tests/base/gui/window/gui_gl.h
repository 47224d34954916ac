#pragma once

// GUI drawing under real GL: a renderer drawing into a frame buffer whose pixels are read
// back with GUI coordinates (row y of the GUI is GL row height - 1 - y).

#include "support/gl_context.h"

#include <gui/renderer.h>

#include <base/framebuffer.h>

#include <array>
#include <functional>
#include <memory>

class GuiGL : public GLTest {
protected:
    static constexpr int W = 64, H = 64;

    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        target = std::make_unique<base::FrameBuffer>(W, H, base::Texture::RGBA8, base::Texture::NONE);
        target->bind();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        renderer = std::make_unique<gui::Renderer>();
    }
    void TearDown() override {
        renderer.reset();
        target.reset();
        glDisable(GL_CULL_FACE);
        base::FrameBuffer::getScreen().bind();
        GLTest::TearDown();
    }

    // One frame of the whole target.
    void frame(const std::function<void(gui::Renderer&)>& draw) {
        renderer->begin(Point(W, H), Point(W, H));
        draw(*renderer);
        renderer->flush();
    }
    int drawsOf(const std::function<void(gui::Renderer&)>& draw) {
        frame(draw);
        return renderer->getLastFrameStats().draws;
    }

    // GUI pixel (x, y) as red, green, blue, alpha.
    static std::array<int, 4> at(int x, int y) {
        unsigned char p[4];
        readPixel(x, H - 1 - y, p);
        return {p[0], p[1], p[2], p[3]};
    }

    std::unique_ptr<base::FrameBuffer> target;
    std::unique_ptr<gui::Renderer> renderer;
};

using RGBA = std::array<int, 4>;
