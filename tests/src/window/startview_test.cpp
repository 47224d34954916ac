// The shipped start view drawn by the program's own start-up, once with the render queues'
// culling and ordering and once without, in the same process and the same game state: the
// same picture within a small tolerance, whatever the sample world's data look like; the
// frame drawn straight into the window against the same frame copied from the scene's buffer;
// the ground drawn with and without its "flat" scheme for the patches that show no stones, with
// and without its "unshadowed" schemes for the patches outside the light's box, with and
// without its "flat lit" scheme for the flat ground in the box that no caster stands over, and
// with its shadow gathered and read tap by tap; the grass with and without its "upper" scheme for the
// cards' upper parts; and the grass cards trimmed to their sprite's cover and whole. And the
// props laid out for a player to find, seen in that view, and the stones of its steep face as
// fine along the slope as across it.

// Before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/game_window.h"
#include "support/sanitizer.h"

#include <base/compositor.h>
#include <base/compositorchain.h>
#include <base/framebuffer.h>
#include <base/game.h>
#include <base/input.h>
#include <base/material.h>
#include <base/renderqueue.h>
#include <base/resources.h>
#include <base/scenecomponent.h>
#include <base/shader.h>
#include <base/statemanager.h>
#include <base/window.h>
#include <game/character.h>
#include <game/foliage.h>
#include <game/level.h>
#include <game/object.h>
#include <game/startgame.h>
#include <script/value.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int WIDTH = 1280, HEIGHT = 1024;

base::StateManager* states() {
    return base::Game::getInstance()->getStateManager();
}

Level* level() {
    return static_cast<Level*>(states()->getCurrent());
}

void step() {
    base::Game::getInput()->update();
    base::Game::getWindow()->processEvents(*base::Game::getInput());
    states()->update();
    states()->draw();
    base::Game::getWindow()->swapBuffers();
}

// Every grass cell around the player built.
bool foliageBuilt() {
    TerrainFoliage* foliage = level()->getFoliage();
    if (!foliage) return true;
    if (foliage->getJobCount() != 0) return false;
    for (size_t i = 0; i < foliage->getLayerCount(); ++i) {
        FoliageLayer* layer = foliage->getLayer(i);
        std::vector<Point> keys;
        foliage->getCellsInRange(level()->getPlayer()->getPosition(), layer->getCellSize(), layer->getRange(),
                                 keys);
        for (const Point& key : keys) {
            const FoliageCell* cell = layer->getCell(key);
            if (!cell || cell->state.load() != CELL_BUILT) return false;
        }
    }
    return true;
}

// The frame of the current state drawn again (no update between), read before the swap.
std::vector<unsigned char> drawAgain(bool optimised) {
    level()->getSceneComponent()->getQueue()->setOptimised(optimised);
    states()->draw();
    std::vector<unsigned char> pixels;
    window_test::readBackBuffer(pixels, WIDTH, HEIGHT);
    base::Game::getWindow()->swapBuffers();
    return pixels;
}

// The frame of the current state drawn through the chain into a frame buffer of the window's
// size, which the chain never draws straight into, so its last pass copies the scene's buffer.
std::vector<unsigned char> drawThroughTheCopy() {
    base::SceneComponent* component = level()->getSceneComponent();
    base::FrameBuffer target(WIDTH, HEIGHT);
    target.bind();
    target.addColour(base::Texture::RGBA8);
    std::vector<unsigned char> pixels;
    if (!target.isComplete()) return pixels;
    component->getCompositor()->execute(&target, Rect(0, 0, WIDTH, HEIGHT), component->getScene(),
                                        component->getQueue());
    component->getQueue()->getState().finish();
    target.bind();
    pixels.assign(static_cast<size_t>(WIDTH) * HEIGHT * 4, 0);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    target.destroy();
    base::FrameBuffer::getScreen().bind();
    return pixels;
}

// How many pixels of two frames have a colour channel that differs by more than the limit.
int pixelsOver(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int limit) {
    int n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        int worst = 0;
        for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(a[i + k] - b[i + k]));
        n += worst > limit;
    }
    return n;
}

// The optimised frame drawn with the material's scheme of that name out of use, under
// another name; empty when there is no such scheme.
std::vector<unsigned char> drawWithout(base::Material* material, const char* name) {
    base::MaterialScheme* scheme = material->findScheme(name);
    if (!scheme) {
        ADD_FAILURE() << "no scheme " << name;
        return {};
    }
    scheme->setName((std::string(name) + ", off").c_str());
    std::vector<unsigned char> frame = drawAgain(true);
    scheme->setName(name);
    return frame;
}

// Each scheme's shader parts with the define, or without it, compiled again.
void setDefine(std::initializer_list<base::MaterialScheme*> schemes, const char* define, bool on) {
    for (base::MaterialScheme* scheme : schemes) {
        ASSERT_NE(scheme->getShader(), nullptr);
        for (base::ShaderPart* part : scheme->getShader()->getParts()) {
            if (on)
                part->addDefine(define);
            else
                part->removeDefine(define);
        }
        EXPECT_NE(scheme->compile(), 0);
    }
}

// The shipped game started from the project folder and settled: waits on the foliage's own
// progress until every grass cell around the player is built, then lets the terrain's detail
// settle.
void startSettled(script::Value& root, StartedGame& started) {
    window_test::usePrivateServer();
    ASSERT_EQ(chdir(PROJECT_DIR), 0);
    test::captureOutput();
    started = startGame(root);
    ASSERT_TRUE(base::Game::getWindow() && base::Game::getWindow()->isOpen()) << test::capturedOutput();
    step();
    ASSERT_NE(level(), nullptr);
    ASSERT_NE(level()->getFoliage(), nullptr);
    for (int i = 0; i < 5000 && !foliageBuilt(); ++i) step();
    ASSERT_TRUE(foliageBuilt());
    for (int i = 0; i < 20; ++i) step();
}

// No error printed; the level left and the game ended.
void endGame() {
    const std::string out = test::capturedOutput();
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    states()->setNext(nullptr);
    states()->update();
    delete base::Game::getInstance();
}

// Each test starts the shipped game settled. The whole game with every grass cell built takes
// minutes under the sanitizers, and the driver's threads leave a few bytes at exit; the normal
// build compares the pictures.
class StartView : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef UNDER_ADDRESS_SANITIZER
        GTEST_SKIP() << "not under the address sanitizer";
#endif
        startSettled(root, started);
    }

    script::Value root;
    StartedGame started;
};

TEST_F(StartView, CullingAndOrderingKeepThePicture) {

    const std::vector<unsigned char> plain = drawAgain(false);
    const std::vector<unsigned char> optimised = drawAgain(true);
    const std::vector<unsigned char> plainAgain = drawAgain(false);
    ASSERT_EQ(plain.size(), static_cast<size_t>(WIDTH) * HEIGHT * 4);
    // The state does not move between draws: the plain frames agree exactly.
    EXPECT_EQ(plain, plainAgain);

    // Ties of equal depth may fall the other way: a few pixels, never a missing thing.
    int differing = 0, grassy = 0;
    for (size_t i = 0; i < plain.size(); i += 4) {
        int worst = 0;
        for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(plain[i + k] - optimised[i + k]));
        if (worst > 24) ++differing;
        if (plain[i + 1] > plain[i] && plain[i + 1] > plain[i + 2]) ++grassy;
    }
    EXPECT_LT(differing, WIDTH * HEIGHT / 500) << differing << " pixels differ";
    // The view shows the meadow, so the comparison covers the grass.
    EXPECT_GT(grassy, WIDTH * HEIGHT / 10);

    // The window stands for the scene's buffer in the game's own frame. Copied from that
    // buffer, the same pixels but for rounding: the driver rasterises into the window a step
    // apart, so at the alpha-tested edges of blades and leaves a pixel may go the other way
    // (272 of the view's pixels differ by more than 1, 40 by more than 24).
    const std::vector<unsigned char> copied = drawThroughTheCopy();
    ASSERT_EQ(copied.size(), optimised.size());
    EXPECT_LT(pixelsOver(copied, optimised, 1), WIDTH * HEIGHT / 2000);
    EXPECT_LT(pixelsOver(copied, optimised, 24), WIDTH * HEIGHT / 10000);
    EXPECT_EQ(drawAgain(true), optimised) << "straight into the window again";

    // Without its "flat" scheme the ground is drawn by one shader: the same pixels, but for
    // rounding.
    base::Material* ground = base::Resources::getInstance()->materials.get("Default.mat");
    ASSERT_NE(ground, nullptr);
    base::MaterialScheme* flat = ground->findScheme("flat");
    ASSERT_NE(flat, nullptr);
    const std::vector<unsigned char> unsplit = drawWithout(ground, "flat");
    ASSERT_EQ(unsplit.size(), optimised.size());
    EXPECT_EQ(pixelsOver(unsplit, optimised, 1), 0);

    // Without its "unshadowed" schemes every patch reads the light's depth: the same pixels but
    // for rounding, since the ground drawn without it lies outside the depth map's box, or
    // (stony ground) under no caster, where every read is lit.
    const std::vector<unsigned char> shadowedEverywhere = drawWithout(ground, "unshadowed");
    ASSERT_EQ(shadowedEverywhere.size(), optimised.size());
    EXPECT_EQ(pixelsOver(shadowedEverywhere, optimised, 1), 0);

    // The flat ground inside the light's box that no caster of the shadow pass stands over
    // reads none of the light's depth ("flat lit"; the stony ground there takes "unshadowed",
    // above). Without that scheme it reads it: the same pixels but for rounding.
    base::MaterialScheme* flatLit = ground->findScheme("flat lit");
    ASSERT_NE(flatLit, nullptr);
    const std::vector<unsigned char> readUnderNoCaster = drawWithout(ground, "flat lit");
    ASSERT_EQ(readUnderNoCaster.size(), optimised.size());
    EXPECT_EQ(pixelsOver(readUnderNoCaster, optimised, 1), 0);
    // Drawn there with the factors folded as outside the box instead, a few pixels round the
    // other way (99 of the view's, by 1): the scheme draws there.
    setDefine({flatLit}, "UNSHADOWED", true);
    const std::vector<unsigned char> folded = drawAgain(true);
    setDefine({flatLit}, "UNSHADOWED", false);
    EXPECT_EQ(drawAgain(true), optimised) << "unfolded again";
    ASSERT_EQ(folded.size(), optimised.size());
    EXPECT_GT(pixelsOver(folded, optimised, 0), 0);
    EXPECT_EQ(pixelsOver(folded, optimised, 1), 0);

    // The ground's shadow read one tap at a time instead of gathered: the same four texels, so
    // the same pixels but for rounding.
    base::MaterialScheme* plainGround = ground->getScheme(0);
    ASSERT_NE(plainGround, nullptr);
    setDefine({plainGround, flat}, "FOUR_TAPS", true);
    const std::vector<unsigned char> tapByTap = drawAgain(true);
    setDefine({plainGround, flat}, "FOUR_TAPS", false);
    EXPECT_EQ(drawAgain(true), optimised) << "gathered again";
    ASSERT_EQ(tapByTap.size(), optimised.size());
    EXPECT_EQ(pixelsOver(tapByTap, optimised, 1), 0);

    // The light's depth in 24 bits against the shipped 16: 16 bits step far finer than the
    // shaders' bias, so the same pixels but where a receiver lies within a step of a caster's
    // depth plus the bias, and one of its four taps goes the other way (one of the view's
    // pixels differs, by less than 24).
    base::CompositorChain* chain = level()->getSceneComponent()->getCompositor().get();
    ASSERT_NE(chain, nullptr);
    base::CompositorBuffer* lightDepth = nullptr;
    for (uint64_t i = 0; i < chain->getGraph()->getCompositorCount() && !lightDepth; ++i)
        if (strcmp(chain->getGraph()->getCompositor(i)->getName(), "shadow") == 0)
            lightDepth = chain->getGraph()->getCompositor(i)->findBuffer("shadowdepth");
    ASSERT_NE(lightDepth, nullptr);
    EXPECT_EQ(lightDepth->depthFormat, base::Texture::D16);
    auto lightDepthIn = [&](int format) {
        lightDepth->depthFormat = format;
        ASSERT_TRUE(chain->compile(chain->getWidth(), chain->getHeight()));
    };
    lightDepthIn(base::Texture::D24);
    const std::vector<unsigned char> deeper = drawAgain(true);
    lightDepthIn(base::Texture::D16);
    EXPECT_EQ(drawAgain(true), optimised) << "16 bits again";
    ASSERT_EQ(deeper.size(), optimised.size());
    EXPECT_LT(pixelsOver(deeper, optimised, 1), WIDTH * HEIGHT / 40000);
    EXPECT_LT(pixelsOver(deeper, optimised, 24), WIDTH * HEIGHT / 100000);

    // Without the grass's "upper" scheme each card is drawn whole by one shader: the same
    // pixels but for rounding, since the ground's blend is zero on the upper parts.
    TerrainFoliage* foliage = level()->getFoliage();
    std::vector<std::pair<FoliageLayer*, base::MaterialScheme*>> uppers;
    for (size_t i = 0; i < foliage->getLayerCount(); ++i) {
        FoliageLayer* layer = foliage->getLayer(i);
        base::MaterialScheme* upper =
            layer->getMaterial() ? layer->getMaterial()->findScheme("upper") : nullptr;
        if (upper) uppers.emplace_back(layer, upper);
    }
    ASSERT_FALSE(uppers.empty());
    auto nameUpper = [&uppers](const char* name) {
        for (auto [layer, upper] : uppers) {
            upper->setName(name);
            layer->setMaterial(layer->getMaterial());
        }
    };
    nameUpper("upper, off");
    const std::vector<unsigned char> whole = drawAgain(true);
    nameUpper("upper");
    ASSERT_EQ(whole.size(), optimised.size());
    EXPECT_EQ(pixelsOver(whole, optimised, 1), 0);

    // Cards trimmed to the sprite's cover against whole cards: the trim leaves out only what
    // the alpha test discards, so the same pixels but for rounding. Made from other corners,
    // a card's coordinates and depth round a little differently: at a blade's edge, where
    // the alpha is near one half, a pixel may go the other way (121 of the view's pixels
    // differ by more than 1, 10 by more than 24).
    std::vector<GrassLayer*> grass;
    for (size_t i = 0; i < foliage->getLayerCount(); ++i)
        if (auto* layer = dynamic_cast<GrassLayer*>(foliage->getLayer(i))) grass.push_back(layer);
    ASSERT_FALSE(grass.empty());
    const GrassLayer::SpriteCover cover = grass[0]->getCover();
    // grass.png is clear above its top tenth and in its outer columns.
    EXPECT_GT(cover.top, 0.09f);
    EXPECT_GT(cover.lowerLeft, 0.01f);
    EXPECT_LT(cover.lowerRight, 0.99f);
    auto coverAll = [&](const GrassLayer::SpriteCover& c) {
        for (GrassLayer* layer : grass) layer->setCover(c);
        // The cells are made again on the worker and built by the layers' own update, without
        // the state's update, so nothing else moves.
        const vec3 focus = level()->getPlayer()->getPosition();
        for (int i = 0; i < 100000 && !foliageBuilt(); ++i) {
            for (GrassLayer* layer : grass) layer->update(focus);
            if (!foliageBuilt()) usleep(1000);
        }
        ASSERT_TRUE(foliageBuilt());
    };
    coverAll(GrassLayer::SpriteCover());
    const std::vector<unsigned char> untrimmed = drawAgain(true);
    coverAll(cover);
    const std::vector<unsigned char> trimmedAgain = drawAgain(true);
    EXPECT_EQ(trimmedAgain, optimised) << "made again, the same cells";
    ASSERT_EQ(untrimmed.size(), optimised.size());
    EXPECT_LT(pixelsOver(untrimmed, optimised, 1), WIDTH * HEIGHT / 4000);
    EXPECT_LT(pixelsOver(untrimmed, optimised, 24), WIDTH * HEIGHT / 40000);

    endGame();
}

// A prop the map lays out for a player to find shows in the start view, out of the grass and
// the ground: the sword is drawn in enough pixels of its steel and leather. Its pixels are
// those that change when its drawables are hidden and are not green, as the grass, the ground
// and its shadow on them are.
TEST_F(StartView, TheSwordOnTheGroundIsSeen) {
    Object* sword = nullptr;
    for (Object* object : level()->getObjects())
        if (strcmp(object->getName(), "sword.xml") == 0) sword = object;
    ASSERT_NE(sword, nullptr);
    ASSERT_GT(sword->getDrawableCount(), 0u);
    auto showSword = [sword](bool visible) {
        for (size_t i = 0; i < sword->getDrawableCount(); ++i) sword->getDrawable(i)->setVisible(visible);
    };
    const std::vector<unsigned char> shown = drawAgain(true);
    showSword(false);
    const std::vector<unsigned char> hidden = drawAgain(true);
    showSword(true);
    ASSERT_EQ(shown.size(), hidden.size());
    int seen = 0;
    for (size_t i = 0; i + 3 < shown.size(); i += 4) {
        int worst = 0;
        for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(shown[i + k] - hidden[i + k]));
        const bool green = shown[i + 1] > shown[i] && shown[i + 1] > shown[i + 2];
        seen += worst > 24 && !green;
    }
    // Planted to the right of the player, about 560 of the view's pixels; sunk to its grip, 56.
    EXPECT_GT(seen, 300) << seen << " pixels of the sword";
    endGame();
}

// The steep face at the top right of the start view is seen at a slant: a pixel there covers
// about twice as much ground across the screen as down it. Its stones keep their detail both
// ways: their share of the picture (the frame less the frame with the stones one flat
// colour) changes from pixel to pixel across the screen at most 1.75 times as much as down
// it (1.61). Read as one filtered texel a pixel, they smeared down the slope into streaks:
// 1.96.
TEST_F(StartView, SteepGroundKeepsItsStonesAlongTheSlope) {
    level()->getFoliage()->setVisible(false);
    base::Material* ground = base::Resources::getInstance()->materials.get("Default.mat");
    ASSERT_NE(ground, nullptr);
    base::MaterialScheme* plainGround = ground->getScheme(0);
    ASSERT_NE(plainGround, nullptr);
    base::Texture* stones = plainGround->getTextureBySampler("rockmap");
    ASSERT_NE(stones, nullptr);
    auto withStones = [&](const unsigned char(&rgba)[4]) {
        base::Texture flat = base::Texture::create2D(1, 1, base::Texture::RGBA8, rgba);
        ground->setTexture("rockmap", &flat);
        std::vector<unsigned char> frame = drawAgain(true);
        ground->setTexture("rockmap", stones);
        flat.destroy();
        return frame;
    };
    const std::vector<unsigned char> shown = drawAgain(true);
    const std::vector<unsigned char> grey = withStones({128, 128, 128, 255});
    const std::vector<unsigned char> red = withStones({255, 0, 0, 255});
    ASSERT_EQ(grey.size(), shown.size());
    ASSERT_EQ(red.size(), shown.size());
    // Where the stones have most of the colour, red stones redden the picture most.
    auto steep = [&](size_t i) {
        return red[i * 4] - grey[i * 4] > 48 && grey[i * 4 + 1] - red[i * 4 + 1] > 24;
    };
    auto detail = [&](size_t i) {
        int sum = 0;
        for (size_t k = 0; k < 3; ++k) sum += shown[i * 4 + k] - grey[i * 4 + k];
        return sum;
    };
    long long across = 0, down = 0, pixels = 0;
    for (size_t y = 0; y + 1 < HEIGHT; ++y)
        for (size_t x = 0; x + 1 < WIDTH; ++x) {
            const size_t i = y * WIDTH + x;
            if (!steep(i) || !steep(i + 1) || !steep(i + WIDTH)) continue;
            across += std::abs(detail(i + 1) - detail(i));
            down += std::abs(detail(i + WIDTH) - detail(i));
            ++pixels;
        }
    // The face covers about 8,000 pixels where the stones have most of the colour.
    ASSERT_GT(pixels, 5000);
    ASSERT_GT(down, 0);
    const double ratio = static_cast<double>(across) / static_cast<double>(down);
    EXPECT_LT(ratio, 1.75) << pixels << " pixels, " << across << " across, " << down << " down";
    EXPECT_GT(ratio, 1.0 / 1.75) << pixels << " pixels, " << across << " across, " << down << " down";
    level()->getFoliage()->setVisible(true);
    endGame();
}

} // namespace
