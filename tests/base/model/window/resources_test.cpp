// Test-only queries come straight from the GL library.
#define GL_GLEXT_PROTOTYPES
#include "support/capture.h"
#include "support/gl_context.h"

#include <base/image.h>
#include <base/resources.h>
#include <base/shader.h>
#include <base/texture.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using base::Resources;
using base::Shader;
using base::ShaderPart;
using base::Texture;

namespace {

const std::string shaderDir = std::string(TEST_DATA_DIR) + "/shaders";

// Gives each test a scratch directory of its own, next to the GL context that GLTest provides.
// Tests write their input files there, then pass the directory to Resources::addPath so that files
// are found by bare name.
class ResourcesGL : public GLTest {
protected:
    std::filesystem::path dir;

    void SetUp() override {
        GLTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("resgl_" + std::to_string(getpid()));
        // A run that ended before TearDown may have left a directory with the same id, so it is
        // emptied first. remove_all on a path that does not exist is not an error.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        GLTest::TearDown();
    }

    std::string file(const char* name) const { return (dir / name).string(); }
    // Writes a PNG of one flat colour, so a test can recognise the picture from a single texel. A
    // failed ASSERT here only returns from this helper; the calling test carries on and then fails
    // on its own checks.
    void writePNG(const char* name, int w, int h, unsigned char r, unsigned char g, unsigned char b) const {
        // The cast comes first so that the whole product is worked out in size_t, not in int.
        std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
        }
        ASSERT_EQ(base::Image(w, h, 3, pixels.data()).savePNG(file(name).c_str()), 0);
    }
    void writeBytes(const char* name, const std::vector<unsigned char>& bytes) const {
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before a loader opens the file.
        std::ofstream(file(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

// Reads a 2D texture back from GL as bytes. The buffer is sized from the full texture, so a level
// above 0 fills only its start and the rest stays zero. GL pads rows to four bytes by default, so
// RGB reads fit exactly only for a single row or a width such as 8 or 256, where width times 3
// divides by four.
std::vector<unsigned char> texels(const Texture* t, GLenum format, int channels, int level = 0) {
    std::vector<unsigned char> out(static_cast<size_t>(t->width) * t->height * channels, 0);
    t->bind();
    glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, out.data());
    return out;
}

// Takes the target from the texture's type, so it also works for the cube and volume textures in
// the DDS test. The start value of -1 shows up in a failure if GL wrote nothing.
GLint texParameter(const Texture* t, GLenum name) {
    GLint v = -1;
    t->bind();
    glGetTexParameteriv(Texture::getTarget(t->type), name, &v);
    return v;
}

// GL reports a width of 0 for a level that was never defined, which is how a test can tell that a
// texture has no mipmaps.
GLint levelWidth(const Texture* t, int level) {
    GLint v = -1;
    t->bind();
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &v);
    return v;
}

// An uncompressed 32-bit DDS file with the given mip count and caps2 flags.
std::vector<unsigned char> makeDDS(int w, int h, int depth, int mips, uint32_t caps2, size_t payload) {
    // The file starts with the 4-byte magic and a 124-byte header, 128 in all. Offsets below are
    // written as 4 plus the position inside the header, and fields that are not set stay zero.
    std::vector<unsigned char> b(128, 0);
    auto put = [&](size_t at, uint32_t v) {
        // Stores the value lowest byte first whatever the host's byte order: 0x200 becomes 00 02
        // 00 00.
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    memcpy(b.data(), "DDS ", 4);
    put(4, 124);
    put(4 + 8, static_cast<uint32_t>(h));
    put(4 + 12, static_cast<uint32_t>(w));
    put(4 + 20, static_cast<uint32_t>(depth));
    put(4 + 24, static_cast<uint32_t>(mips));
    put(4 + 76, 0x40);
    put(4 + 84, 32);
    put(4 + 108, caps2);
    // The pattern wraps at 256, so byte 37 is 259 - 256 = 3.
    for (size_t i = 0; i < payload; ++i) b.push_back(static_cast<unsigned char>(i * 7));
    return b;
}

GLint currentProgram() {
    GLint p = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &p);
    return p;
}

} // namespace

// Eight digits put alpha first: #80FF0000 is alpha 0x80 and red 0xFF, read back as {255, 0, 0,
// 128}. Six digits carry no alpha and give an RGB8 texture. A second get with the same name must
// return the same object.
TEST_F(ResourcesGL, ColourNamesAreOneTexelTextures) {
    Resources r;
    Texture* argb = r.textures.get("#80FF0000");
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb->type, Texture::TEX2D);
    EXPECT_EQ(argb->format, Texture::RGBA8);
    EXPECT_EQ(argb->width, 1);
    EXPECT_EQ(argb->height, 1);
    EXPECT_EQ(texels(argb, GL_RGBA, 4), (std::vector<unsigned char>{255, 0, 0, 128}));

    Texture* rgb = r.textures.get("#FF8000");
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->format, Texture::RGB8);
    EXPECT_EQ(texels(rgb, GL_RGB, 3), (std::vector<unsigned char>{255, 128, 0}));
    EXPECT_EQ(r.textures.get("#80FF0000"), argb);
    EXPECT_STREQ(r.textures.getName(rgb), "#FF8000");
}

// Only the picture's shape differs between the two files. The 256 by 256 one has a full chain,
// halving from 256 at level 0 to 256 >> 8 = 1 at level 8.
TEST_F(ResourcesGL, PNGMipmapsOnlyWhenSquare) {
    writePNG("wide.png", 256, 128, 10, 20, 30);
    writePNG("square.png", 256, 256, 40, 50, 60);
    Resources r;
    r.addPath(dir.c_str());

    Texture* wide = r.textures.get("wide.png");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->width, 256);
    EXPECT_EQ(wide->height, 128);
    EXPECT_EQ(wide->format, Texture::RGB8);
    EXPECT_NE(texParameter(wide, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(levelWidth(wide, 1), 0) << "no mip levels";
    EXPECT_EQ(texels(wide, GL_RGB, 3)[0], 10);

    Texture* square = r.textures.get("square.png");
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(texParameter(square, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(levelWidth(square, 1), 128);
    EXPECT_EQ(levelWidth(square, 8), 1);
    EXPECT_EQ(texels(square, GL_RGB, 3)[2], 60);
}

TEST_F(ResourcesGL, DDSFiles) {
    // Payloads are four bytes a texel. The flat file holds three levels: 4x4 is 64 bytes, 2x2 is
    // 16 and 1x1 is 4. The cube holds six faces of 64 bytes and the volume three slices of 16.
    writeBytes("flat.dds", makeDDS(4, 4, 0, 3, 0, 64 + 16 + 4));
    writeBytes("single.dds", makeDDS(4, 2, 0, 0, 0, 32));
    writeBytes("cube.dds", makeDDS(4, 4, 0, 0, 0x200, 6 * 64));
    writeBytes("volume.dds", makeDDS(2, 2, 3, 0, 0x200000, 3 * 16));
    Resources r;
    r.addPath(dir.c_str());
    struct Case {
        const char* name;
        Texture::Type type;
        int width, height, depth;
        bool trilinear;
    };
    const Case cases[] = {
        {"flat.dds", Texture::TEX2D, 4, 4, 1, true},
        {"single.dds", Texture::TEX2D, 4, 2, 1, false},
        {"cube.dds", Texture::CUBE, 4, 4, 1, false},
        {"volume.dds", Texture::TEX3D, 2, 2, 3, false}, // every slice of a volume
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texture* t = r.textures.get(c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->type, c.type);
        EXPECT_EQ(t->format, Texture::RGBA8);
        EXPECT_EQ(t->width, c.width);
        EXPECT_EQ(t->height, c.height);
        // The flat and cube headers say depth 0, yet the loaded textures must report 1.
        EXPECT_EQ(t->depth, c.depth);
        // Compares two truths, so the files without a mip chain are also checked for not using the
        // trilinear filter.
        EXPECT_EQ(texParameter(t, GL_TEXTURE_MIN_FILTER) == GL_LINEAR_MIPMAP_LINEAR, c.trilinear);
    }
    Texture* volume = r.textures.get("volume.dds");
    GLint depth = 0;
    // Asks GL itself, because the depth stored in the Texture does not prove that three slices
    // were uploaded.
    volume->bind();
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &depth);
    EXPECT_EQ(depth, 3);
}

// A reload fills the existing Texture, so the pointer taken before it sees the new size and
// texels. It returns 1 on success and 0 when the file cannot be loaded.
TEST_F(ResourcesGL, ReloadKeepsTheObject) {
    writePNG("swap.png", 4, 4, 1, 2, 3);
    Resources r;
    r.addPath(dir.c_str());
    Texture* t = r.textures.get("swap.png");
    ASSERT_NE(t, nullptr);
    writePNG("swap.png", 8, 2, 7, 8, 9);
    EXPECT_EQ(r.textures.reload("swap.png"), 1);
    EXPECT_EQ(t->width, 8);
    EXPECT_EQ(t->height, 2);
    EXPECT_EQ(texels(t, GL_RGB, 3)[0], 7);
    std::filesystem::remove(file("swap.png"));
    EXPECT_EQ(r.textures.reload("swap.png"), 0);
    EXPECT_EQ(t->width, 8) << "a failed reload leaves the texture as it was";
}

// While the texture thread runs, get returns a 1x1 placeholder at once, and later update calls put
// the loaded picture into the same object. The placeholder depends on the name: rock_n.png gets
// (128, 128, 255), rock.png gets white.
TEST_F(ResourcesGL, BackgroundTexturesReplaceTheirPlaceholders) {
    writePNG("rock_n.png", 16, 16, 9, 9, 9);
    writePNG("rock.png", 8, 4, 200, 100, 50);
    Resources r;
    r.addPath(dir.c_str());
    test::captureOutput();
    r.update(); // starts the texture thread
    // The thread reports itself some time after update returns, so this polls for about a second
    // at least before giving up. The placeholder checks below need background loading to be on.
    for (int i = 0; i < 1000 && !r.getTextureLoader()->isBackgroundLoading(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(r.getTextureLoader()->isBackgroundLoading());

    Texture* normal = r.textures.get("rock_n.png");
    Texture* plain = r.textures.get("rock.png");
    ASSERT_NE(normal, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(normal->width, 1);
    EXPECT_EQ(texels(normal, GL_RGB, 3), (std::vector<unsigned char>{128, 128, 255}));
    EXPECT_EQ(texels(plain, GL_RGB, 3), (std::vector<unsigned char>{255, 255, 255}));

    int handled = 0;
    for (int i = 0; i < 2000 && handled < 2; ++i) {
        // The low 32 bits of update's result count the textures finished in that call. The mask
        // drops the upper bits, which would spoil the sum.
        handled += static_cast<int>(r.update() & 0xFFFFFFFFu);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string out = test::capturedOutput();
    ASSERT_EQ(handled, 2);
    EXPECT_EQ(r.getProgress(), 1.0f);
    EXPECT_EQ(normal->width, 16);
    EXPECT_EQ(plain->width, 8);
    EXPECT_EQ(plain->height, 4);
    EXPECT_EQ(texels(plain, GL_RGB, 3)[0], 200);
    EXPECT_EQ(r.textures.get("rock.png"), plain) << "holders keep their pointer";
    EXPECT_NE(out.find("Loading " + file("rock.png") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Finished loading " + file("rock_n.png") + "\n"), std::string::npos) << out;
}

// Parts are named in a comma-separated list and kept in that order. They are the same objects that
// shaderParts holds under their own names, so shaders can share them.
TEST_F(ResourcesGL, ShaderFromAListOfParts) {
    Resources r;
    r.addPath(shaderDir.c_str());
    Shader* s = r.shaders.get("quad.vert,post.frag");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->getParts().size(), 2u);
    EXPECT_EQ(s->getParts()[0], r.shaderParts.getIfLoaded("quad.vert"));
    EXPECT_EQ(s->getParts()[1]->getStage(), ShaderPart::FRAGMENT);
    // The location queries below need a linked program, so a failed link ends the test here.
    ASSERT_TRUE(s->link());
    EXPECT_EQ(glGetAttribLocation(s->getProgram(), "vertex"), 0);
    EXPECT_EQ(glGetFragDataLocation(s->getProgram(), "buf0"), 0);

    test::captureOutput();
    // The empty entry between the commas is passed over without a message. The missing file is
    // reported once, and the shader is still made from the one part that was found.
    Shader* one = r.shaders.get("quad.vert,,missing.frag");
    EXPECT_EQ(test::capturedOutput(), "Error: Missing shader file: 'missing.frag'\n");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->getParts().size(), 1u);

    // Reloading a list reloads its parts in place and links again.
    EXPECT_EQ(r.shaders.reload("quad.vert,post.frag"), 1);
    EXPECT_TRUE(s->isLinked());
}

// A single file with both stages yields two parts, stored in shaderParts under its name with VS:
// or FS: in front.
TEST_F(ResourcesGL, ShaderFromOneFileWithStageMarkers) {
    Resources r;
    r.addPath(shaderDir.c_str());
    Shader* s = r.shaders.get("water.glsl");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->getParts().size(), 2u);
    ShaderPart* vs = r.shaderParts.getIfLoaded("VS:water.glsl");
    ShaderPart* fs = r.shaderParts.getIfLoaded("FS:water.glsl");
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(s->getParts()[0], vs);
    EXPECT_EQ(s->getParts()[1], fs);
    EXPECT_EQ(vs->getStage(), ShaderPart::VERTEX);
    EXPECT_EQ(fs->getStage(), ShaderPart::FRAGMENT);
    EXPECT_TRUE(s->link());
    EXPECT_EQ(r.shaders.reload("water.glsl"), 0) << "parts made from one file have no loader";

    // Held parts of both stages are used as they are.
    base::ShaderLoader loader(&r.shaderParts);
    // Calling the loader directly makes a second shader for the same name, built from the very
    // same part pointers. The test then hands it back through destroy itself.
    Shader* again = loader.load("water.glsl", &r.shaders);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getParts(), s->getParts());
    loader.destroy(again);

    // Only one stage held: the shader cannot be made.
    r.shaderParts.add("FS:lonely.glsl", new ShaderPart(ShaderPart::FRAGMENT, "void main() {}"), nullptr, 1);
    test::captureOutput();
    EXPECT_EQ(r.shaders.get("lonely.glsl"), nullptr);
    EXPECT_EQ(r.shaders.get("nowhere.glsl"), nullptr);
    // The name is long enough to show that the error message prints it whole and does not cut it
    // short.
    const std::string longName(300, 'x');
    EXPECT_EQ(r.shaders.get(longName.c_str()), nullptr);
    EXPECT_EQ(test::capturedOutput(), "Failed to create shader lonely.glsl\n"
                                      "Failed to create shader nowhere.glsl\n"
                                      "Failed to create shader " +
                                          longName + "\n");
}

// Text after the bar lists defines, separated by semicolons. Each variant is drawn and one pixel
// is read back, since only the colour proves that a define reached the compiler: FOAM turns (0,
// 102, 204) into white.
TEST_F(ResourcesGL, DefinesReachTheCompiledPart) {
    Resources r;
    r.addPath(shaderDir.c_str());
    struct Case {
        const char* name;
        unsigned char colour[4];
    };
    const Case cases[] = {
        {"fullscreen.vert,water.frag", {0, 102, 204, 255}},
        {"fullscreen.vert,water.frag|FOAM", {255, 255, 255, 255}},
        {"fullscreen.vert,FS:water.frag|FOAM;WAVES", {255, 255, 255, 255}},
    };
    // Only the colour buffer is cleared between draws, so depth values left from an earlier draw
    // could otherwise reject the triangle.
    glDisable(GL_DEPTH_TEST);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shader* s = r.shaders.get(c.name);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->link());
        // Clearing to alpha 0 makes a draw that did nothing fail, because every case expects alpha
        // 255.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        s->bind();
        EXPECT_EQ(currentProgram(), static_cast<GLint>(s->getProgram()));
        drawWithoutBuffers(GL_TRIANGLES, 3);
        unsigned char px[4];
        readPixel(10, 10, px);
        // One step of tolerance allows for rounding when the shader's float colour is stored in
        // eight bits.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(px[i], c.colour[i], 1) << i;
    }
    // The last shader is still current here, and r goes out of scope at the closing brace, so the
    // program is released first.
    Shader::getNone().bind();
}
