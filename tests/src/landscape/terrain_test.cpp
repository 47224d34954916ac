// The terrain from heightmaps made with the game's writer: heights, rays, a missing or damaged
// file, and on the shared GL context the terrain drawn through the game's "Main" graph with
// its level of detail following the camera.

#include "support/game_support.h"

#include <game/heightmapdrawable.h>
#include <game/landscape.h>
#include <game/terrain.h>
#include <game/tifffile.h>

#include <base/camera.h>
#include <base/compositor.h>
#include <base/compositorchain.h>
#include <base/framebuffer.h>
#include <base/material.h>
#include <base/renderqueue.h>
#include <base/renderstate.h>
#include <base/scene.h>
#include <base/texture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class TerrainFile : public testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("terrain_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string write(const char* name, int w, int h, const std::vector<uint16_t>& samples) const {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(TiffFile::create(path.c_str(), w, h, 1, 16, TiffFile::WRITE, samples.data(), 0));
        return path;
    }
};

TEST_F(TerrainFile, HeightsFromSamples) {
    // 3 × 2 samples; the maximum height 300 maps 65535 to 300.
    const std::vector<uint16_t> samples = {0, 65535, 13107, 26214, 39321, 6553};
    Terrain t(write("h.tif", 3, 2, samples).c_str(), 300);
    EXPECT_STREQ(t.getName(), "Terrrain");
    const float H[2][3] = {{0, 300, 60}, {120, 180, 6553 * 300.0f / 65535}};
    for (int z = 0; z < 2; ++z)
        for (int x = 0; x < 3; ++x) EXPECT_FLOAT_EQ(t.getGridHeight(x, z), H[z][x]);
    const struct {
        float x, z, height;
    } cases[] = {
        {1, 0, 300},
        {2, 1, H[1][2]},
        {0.5f, 0.5f, (H[0][1] + H[1][0]) / 2}, // on the shared diagonal
        {0.25f, 0.25f, 0.5f * H[0][0] + 0.25f * H[0][1] + 0.25f * H[1][0]},
        {0.75f, 0.75f, 0.5f * H[1][1] + 0.25f * H[0][1] + 0.25f * H[1][0]},
        {-10, 0, H[0][0]}, // the edges continue outward
        {-10, 1, H[1][0]},
        {50, 0, H[0][2]},
        {1, 99, H[1][1]},
        {1e30f, -1e30f, H[0][2]},
        {NAN, 0, H[0][0]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        EXPECT_NEAR(t.getHeight(vec3(c.x, 1234, c.z)), c.height, 1e-3f);
    }
    EXPECT_EQ(t.getBounds().max, vec3(3, 300, 2));
    EXPECT_EQ(t.getGridHeight(-5, 7), H[1][0]);
}

TEST_F(TerrainFile, TheLandscapeIsSquareOnTheWidth) {
    std::vector<uint16_t> samples(300 * 200);
    for (int z = 0; z < 200; ++z)
        for (int x = 0; x < 300; ++x) samples[z * 300 + x] = static_cast<uint16_t>(z * 100);
    Terrain t(write("wide.tif", 300, 200, samples).c_str(), 300);
    ASSERT_TRUE(t.getLandscape());
    EXPECT_EQ(t.getLandscape()->getRoot()->getCorner(3), vec3(300, 0, 300));
    EXPECT_FLOAT_EQ(t.getHeight(vec3(10, 0, 250)), 199 * 100 * 300.0f / 65535);
}

// The landscape draws a square on the width from the origin: characters keep a margin inside
// where it and the grid's bounds overlap.
TEST_F(TerrainFile, TheWalkAreaIsTheDrawnGroundLessTheMargin) {
    const float m = Terrain::edgeMargin;
    const struct {
        int w, h;
        float maxX, maxZ; // the area runs from (m, m)
        float minX, minZ;
    } cases[] = {
        {33, 33, 33 - m, 33 - m, m, m},
        {40, 20, 40 - m, 20 - m, m, m}, // the square runs on past the last row, the grid does not
        {20, 40, 20 - m, 20 - m, m, m}, // rows past the square's side are not drawn
        {2, 5, 1, 1, 1, 1},             // sides no longer than twice the margin: their middle
        {1, 1, 0.5f, 0.5f, 0.5f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        Terrain t(
            write("walk.tif", c.w, c.h, std::vector<uint16_t>(static_cast<size_t>(c.w) * c.h, 0)).c_str(),
            300);
        const BoundingBox area = t.getWalkArea();
        ASSERT_TRUE(area.isValid());
        EXPECT_FLOAT_EQ(area.min.x, c.minX);
        EXPECT_FLOAT_EQ(area.min.z, c.minZ);
        EXPECT_FLOAT_EQ(area.max.x, c.maxX);
        EXPECT_FLOAT_EQ(area.max.z, c.maxZ);
    }
    // Without a heightmap the flat ground has no edge.
    std::unique_ptr<Terrain> none;
    capture([&] { none = std::make_unique<Terrain>((dir / "missing.tif").c_str(), 300); });
    EXPECT_FALSE(none->getWalkArea().isValid());
}

TEST_F(TerrainFile, Rays) {
    // A slope rising by 0.5 per unit along x: sample 65535 / 300 × 0.5 x at maximum 300.
    std::vector<uint16_t> samples(64 * 64);
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 64; ++x)
            samples[z * 64 + x] = static_cast<uint16_t>(std::lround(x * 0.5 * 65535 / 300));
    Terrain t(write("slope.tif", 64, 64, samples).c_str(), 300);
    const vec3 up = vec3(-0.5f, 1, 0).normalised();
    const struct {
        vec3 origin, direction;
        float t;
        bool hit;
        float distance;
    } rays[] = {
        {{20, 50, 20}, {0, -1, 0}, 1000, true, 40},
        {{20, 5, 20}, {0, -1, 0}, 1000, true, -5}, // below the ground: the ground above
        {{20, 50, 20}, {0, -1, 0}, 30, false, 0},  // a nearer limit
        {{20, 50, 20}, vec3(0.3f, -1, 0.2f), 1000, true, 0},
        {{20, 50, 20}, vec3(0.3f, 1, 0.2f), 1000, false, 0},
        {{-2000, 50, 20}, vec3(1, -0.02f, 0), 1e9f, false, 0},  // the ground lies beyond 1000 units
        {{-100, 50, 20}, vec3(0, -1, 0.0001f), 1000, false, 0}, // beside the square
    };
    for (const auto& r : rays) {
        SCOPED_TRACE(testing::Message() << r.origin.x << ", " << r.origin.y << ", " << r.direction.x);
        const Ray ray(r.origin, r.direction);
        float dist = r.t;
        vec3 normal(9, 9, 9);
        ASSERT_EQ(t.intersectRay(ray, 0, dist, normal), r.hit);
        if (!r.hit) {
            EXPECT_EQ(dist, r.t);
            continue;
        }
        if (r.distance != 0) {
            EXPECT_NEAR(dist, r.distance, 1e-2f);
        }
        const vec3 p = ray.origin + ray.direction * dist;
        EXPECT_NEAR(p.y, t.getHeight(p), 1e-2f);
        EXPECT_NEAR(normal.normalised().dot(up), 1.0f, 1e-3f);
    }
}

TEST_F(TerrainFile, MissingOrDamagedHeightmap) {
    const struct {
        std::string path;
        const char* first;
    } cases[] = {
        {(dir / "missing.tif").string(), "Error: Failed to open terrain "},
        {TEST_DATA_DIR "/tiff/rows_per_strip_0.tif", "Error: Invalid TIFF file "},
        {TEST_DATA_DIR "/tiff/three_samples.tif", "Error: Invalid TIFF file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<Terrain> t;
        const std::string out = capture([&] { t = std::make_unique<Terrain>(c.path.c_str(), 300); });
        EXPECT_EQ(out.rfind(c.first, 0), 0u) << out;
        EXPECT_NE(out.find("Error: Failed to open terrain " + c.path + "\n"), std::string::npos) << out;
        EXPECT_EQ(t->getLandscape(), nullptr);
        EXPECT_EQ(t->getDrawableCount(), 0u);
        EXPECT_EQ(t->getHeight(vec3(3, 0, 4)), 0.0f);
        EXPECT_EQ(t->getBounds().max, vec3());
        // Straight down meets flat ground at 0; nothing else meets anything.
        float dist = 1000;
        vec3 normal;
        EXPECT_TRUE(t->intersectRay(Ray(vec3(3, 10, 4), vec3(0, -1, 0)), 0, dist, normal));
        EXPECT_FLOAT_EQ(dist, 10);
        EXPECT_EQ(normal, vec3(0, 1, 0));
        dist = 1000;
        EXPECT_FALSE(t->intersectRay(Ray(vec3(3, 10, 4), vec3(1, -1, 0)), 0, dist, normal));
    }
}

TEST_F(TerrainFile, HeightsOfEveryRowAcrossTheReadBands) {
    // Rows are read and converted a band at a time: each row lands in its own place.
    const int w = 1000, h = 3 * static_cast<int>(Terrain::bandSamples / 1000) + 7;
    std::vector<uint16_t> samples(static_cast<size_t>(w) * h);
    for (int z = 0; z < h; ++z)
        for (int x = 0; x < w; ++x)
            samples[static_cast<size_t>(z) * w + x] = static_cast<uint16_t>(z * 64 + x % 64);
    Terrain t(write("bands.tif", w, h, samples).c_str(), 65535);
    ASSERT_EQ(t.getDepth(), h);
    for (int z = 0; z < h; ++z) {
        ASSERT_FLOAT_EQ(t.getGridHeight(0, z), static_cast<float>(z * 64)) << z;
        ASSERT_FLOAT_EQ(t.getGridHeight(w - 1, z), static_cast<float>(z * 64 + (w - 1) % 64)) << z;
    }
}

// A heightmap header of w x h samples in one strip, the file made as long as that needs without
// writing it (a sparse file).
std::string sparseHeightmap(const std::filesystem::path& dir, uint32_t w, uint32_t h) {
    const std::string path = (dir / "sparse.tif").string();
    unsigned char b[8 + 2 + 7 * 12 + 4] = {0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0, 7, 0};
    const uint32_t tags[7][4] = {{256, 4, 1, w},        {257, 4, 1, h}, {258, 3, 1, 16}, {259, 3, 1, 1},
                                 {273, 4, 1, sizeof b}, {277, 3, 1, 1}, {278, 4, 1, h}};
    for (int i = 0; i < 7; ++i)
        for (int k = 0; k < 4; ++k) {
            const int at = 10 + 12 * i + (k == 0 ? 0 : k == 1 ? 2 : k == 2 ? 4 : 8), bytes = k < 2 ? 2 : 4;
            for (int j = 0; j < bytes; ++j) b[at + j] = static_cast<unsigned char>(tags[i][k] >> (8 * j));
        }
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    if (!f) return path;
    fwrite(b, 1, sizeof b, f);
    fclose(f);
    std::filesystem::resize_file(path, sizeof b + static_cast<uint64_t>(w) * h * 2);
    return path;
}

TEST_F(TerrainFile, HeightmapsTheTerrainCannotHoldAreRefused) {
    const struct {
        uint32_t w, h;
        const char* message;
    } cases[] = {
        {32768, 32767, "has 32768 x 32767 samples, more than the 67125249 (8193 x 8193) a terrain holds\n"},
        {Terrain::maxSide + 1, Terrain::maxSide, "has 8194 x 8193 samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string path = sparseHeightmap(dir, c.w, c.h);
        std::unique_ptr<Terrain> t;
        const std::string out = capture([&] { t = std::make_unique<Terrain>(path.c_str(), 300); });
        EXPECT_EQ(out.rfind("Error: Terrain " + path + " " + c.message, 0), 0u) << out;
        EXPECT_NE(out.find("\nError: Failed to open terrain " + path + "\n"), std::string::npos) << out;
        EXPECT_EQ(t->getLandscape(), nullptr);
        EXPECT_EQ(t->getWidth(), 0);
    }
    // A pipe in the heightmap's place is refused at once instead of waiting for a writer.
    const std::string fifo = (dir / "pipe.tif").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<Terrain> t;
    EXPECT_EQ(capture([&] { t = std::make_unique<Terrain>(fifo.c_str(), 300); }),
              "Error: Failed to open terrain " + fifo + "\n");
    EXPECT_EQ(t->getLandscape(), nullptr);
}

// Gentle hills over the whole sample range, with a finer ripple.
std::vector<uint16_t> hills(int size) {
    std::vector<uint16_t> s(static_cast<size_t>(size) * size);
    for (int z = 0; z < size; ++z)
        for (int x = 0; x < size; ++x) {
            const double h =
                0.5 + 0.25 * std::sin(x * 0.2) * std::cos(z * 0.15) + 0.03 * std::sin(x * 0.9 + z * 0.7);
            s[static_cast<size_t>(z) * size + x] = static_cast<uint16_t>(h * 65535);
        }
    return s;
}

class TerrainGL : public GameGL {};

TEST_F(TerrainGL, DrawsLitThroughTheMainGraphWithDetailFollowingTheCamera) {
    const std::string path = (dir / "hills.tif").string();
    const std::vector<uint16_t> samples = hills(65);
    ASSERT_TRUE(TiffFile::create(path.c_str(), 65, 65, 1, 16, TiffFile::WRITE, samples.data(), 0));
    base::Scene scene;
    auto* terrain = new Terrain(path.c_str(), 12);
    scene.getRoot()->addChild(terrain);
    ASSERT_TRUE(terrain->getDrawable());
    base::Material* material = terrain->getDrawable()->getMaterial();
    ASSERT_TRUE(material);
    ASSERT_TRUE(material->getScheme(0)->isShaderLinked());

    base::CompositorGraph* graph = resources->graphs.get("Main");
    ASSERT_TRUE(graph);
    base::CompositorChain chain(graph);
    ASSERT_TRUE(chain.compile(128, 128));
    base::Camera camera(60, 1, 0.5f, 1000);
    base::Camera light(60, 1, 0.5f, 1000);
    chain.setCamera("default", &camera);
    chain.setCamera("shadow", &light);
    base::FrameBuffer target(128, 128);
    target.bind();
    target.addColour(base::Texture::RGBA8);
    ASSERT_TRUE(target.isComplete());
    base::RenderQueue queue;
    Landscape* landscape = terrain->getLandscape();
    LandscapeStats stats;

    const auto frames = [&](const vec3& eye, int count) {
        camera.lookAt(eye, vec3(32, 6, 32), vec3(0, 1, 0));
        camera.updateFrustum();
        std::string out;
        for (int i = 0; i < count; ++i) out += capture([&] { chain.executeInto(&target, &scene, &queue); });
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        landscape->getStats(stats);
        return stats.patches;
    };
    const uint32_t far = frames(vec3(32, 400, -300), 10);
    target.bind();
    std::vector<unsigned char> pixel(4);
    GLTest::readPixel(64, 64, pixel.data());
    const uint32_t near = frames(vec3(20, 25, 10), 10);
    EXPECT_GT(near, far);
    EXPECT_GT(stats.visible, 0u);
    EXPECT_GT(stats.triangles, 0);

    // The ground in the middle of the frame: green from the material, lit, not the clear colour.
    target.bind();
    int lit = 0, shades = 0;
    unsigned char last[4] = {};
    for (int y = 16; y < 128; y += 16)
        for (int x = 16; x < 128; x += 16) {
            unsigned char p[4];
            GLTest::readPixel(x, y, p);
            const bool clear = p[0] == 0x60 && p[1] == 0x80 && p[2] == 0xa0;
            if (!clear && p[1] > p[0] && p[1] > p[2]) ++lit;
            if (p[1] != last[1]) ++shades;
            memcpy(last, p, 4);
        }
    EXPECT_GT(lit, 30) << "of 49 probes";
    EXPECT_GT(shades, 10); // lit by the normals, not one flat colour
    EXPECT_EQ(GLTest::takeGLErrors(), "");

    // The shadow pass, a scheme Default.mat does not have, neither draws nor moves the detail.
    {
        base::RenderState shadowPass;
        shadowPass.setScheme("shadow");
        base::Camera close(60, 1, 0.5f, 1000);
        close.lookAt(vec3(30, 8, 30), vec3(32, 6, 32), vec3(0, 1, 0));
        close.updateFrustum();
        shadowPass.setCamera(&close);
        for (int i = 0; i < 5; ++i) terrain->getDrawable()->draw(shadowPass);
        landscape->getStats(stats);
        EXPECT_EQ(stats.patches, near);
        shadowPass.finish();
    }

    // Moving away again merges.
    EXPECT_LT(frames(vec3(32, 2000, -2000), 60), near);

    // Without a material the drawable draws nothing and leaves its level of detail.
    terrain->getDrawable()->setMaterial(nullptr);
    landscape->getStats(stats);
    const uint32_t before = stats.patches;
    EXPECT_EQ(frames(vec3(20, 25, 10), 5), before);
    target.bind();
    GLTest::readPixel(64, 64, pixel.data());
    EXPECT_EQ(std::vector<int>(pixel.begin(), pixel.begin() + 3), (std::vector<int>{0x60, 0x80, 0xa0}));

    queue.getState().finish();
    chain.clear();
    target.destroy();
    base::FrameBuffer::getScreen().bind();
    glViewport(0, 0, 64, 64);
    EXPECT_EQ(GLTest::takeGLErrors(), "");
}

// A slanted ray walks the landscape only a little beyond the distance it must beat, and finds
// what the whole segment of 1000 units finds there.
TEST_F(TerrainGL, SlantedRaysAnswerAsTheWholeSegment) {
    std::vector<uint16_t> samples(128 * 128);
    for (int z = 0; z < 128; ++z)
        for (int x = 0; x < 128; ++x)
            samples[z * 128 + x] = static_cast<uint16_t>(
                30000 + 20000 * std::sin(x * 0.11) * std::cos(z * 0.07) + 8000 * std::sin(x * 0.5 + z * 0.3));
    const std::string path = (dir / "ridges.tif").string();
    ASSERT_TRUE(TiffFile::create(path.c_str(), 128, 128, 1, 16, TiffFile::WRITE, samples.data(), 0));
    Terrain t(path.c_str(), 60);
    Landscape* l = t.getLandscape();
    ASSERT_NE(l, nullptr);
    RNG rng(9);
    auto uniform = [&](float low, float high) { return low + (high - low) * rng.nextFloat(); };
    int hits = 0;
    for (int path = 0; path < 3; ++path) {
        // Unsplit at first, then split about a camera, as the game's frames leave it.
        if (path > 0) {
            base::Camera view(60.0f, 1.25f, 0.5f, 3000.0f);
            const vec3 eye(uniform(0, 128), uniform(30, 60), uniform(0, 128));
            view.lookAt(eye, eye + vec3(5, -10, 5), vec3(0, 1, 0));
            view.updateFrustum();
            for (int i = 0; i < 30; ++i) l->update(view);
        }
        for (int i = 0; i < 3000; ++i) {
            const vec3 o(uniform(-5, 133), uniform(10, 60), uniform(-5, 133));
            vec3 d(uniform(-1, 1), uniform(-0.5f, 0.5f), uniform(-1, 1));
            if (i % 3 == 0) d.y = 0;
            const Ray ray(o, d);
            const float limits[] = {uniform(0, 0.1f), uniform(0, 3), uniform(0, 100), 2000};
            const float limit = limits[i % 4];
            float got = limit;
            vec3 normal(7, 7, 7);
            const bool hit = t.intersectRay(ray, 0, got, normal);
            vec3 point, expectNormal;
            const bool crossed = l->intersectSegment(o, o + ray.direction * 1000.0f, point, expectNormal);
            const float distance = ray.direction.dot(point - o);
            ASSERT_EQ(hit, crossed && distance < limit) << i;
            hits += hit;
            if (!hit) {
                EXPECT_EQ(got, limit);
                continue;
            }
            ASSERT_EQ(got, distance) << i;
            ASSERT_EQ(normal, expectNormal) << i;
        }
    }
    EXPECT_GT(hits, 500);
}

} // namespace
