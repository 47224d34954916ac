#pragma once

#include "gl_context.h"
#include "support/capture.h"

#include <base/image.h>
#include <base/resources.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// Standard output of f.
inline std::string capture(const std::function<void()>& f) {
    test::captureOutput();
    f();
    return test::capturedOutput();
}

// The game's resources on the shared GL context: a scratch folder searched first, then
// data/ with its compositor file (which declares the shared "constants").
class GameGL : public GLTest {
protected:
    std::filesystem::path dir;
    std::unique_ptr<base::Resources> resources;
    std::string log; // what setting up printed

    void SetUp() override {
        GLTest::SetUp();
        dir = std::filesystem::temp_directory_path() / ("game_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        log = capture([&] { resources = makeResources(true); });
    }
    void TearDown() override {
        resources.reset();
        std::filesystem::remove_all(dir);
        GLTest::TearDown();
    }

    std::unique_ptr<base::Resources> makeResources(bool withData) const {
        auto r = std::make_unique<base::Resources>();
        r->addPath(dir.c_str());
        if (withData) {
            r->addPath(PROJECT_DIR "/data");
            r->loadResourceFile(PROJECT_DIR "/data/compositor.xml");
        }
        return r;
    }

    // A w x h RGB picture of one colour in the scratch folder.
    void writePNG(const char* name, unsigned char r, unsigned char g, unsigned char b, int w = 2,
                  int h = 2) const {
        std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
        }
        ASSERT_EQ(base::Image(w, h, 3, pixels.data()).savePNG((dir / name).c_str()), 0);
    }
};
