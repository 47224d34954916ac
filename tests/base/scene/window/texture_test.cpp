/*
 * Creates textures through base::Texture over many types, formats and level counts, then asks GL
 * what it really holds. The query helpers read whatever is bound to a target on the active unit,
 * so the checks depend on create and the setters leaving their texture bound there. Where a query
 * cannot tell whether a mipmap chain is usable, the texture is drawn into a one-pixel frame buffer
 * and the pixel is read back. Refused combinations are recognised by their printed message and a
 * zero id. Textures are freed by explicit destroy() calls, and the last test covers the
 * fixed-function material that binds them.
 */
#include "support/capture.h"
#include "support/gl_context.h"

#include <base/framebuffer.h>
#include <base/shader.h>
#include <base/texture.h>

#include <cmath>
#include <string>
#include <vector>

using base::Texture;

namespace {

using Bytes = std::vector<unsigned char>;

// Reads from the texture now bound to the target. A cube map has to be asked through one of its
// face targets. If GL rejects the query, the -1 stays and the comparison fails.
GLint levelParameter(GLenum target, int level, GLenum name) {
    GLint v = -1;
    glGetTexLevelParameteriv(target, level, name, &v);
    return v;
}

// Unlike the level query, this takes the target of the whole texture, since filters, wrap modes
// and the maximum level are shared by all levels.
GLint parameter(GLenum target, GLenum name) {
    GLint v = -1;
    glGetTexParameteriv(target, name, &v);
    return v;
}

// The colour a sampler2D gives at the centre with a level of detail of 10, drawn into a 1x1
// frame buffer.
Bytes sampleSmallestLevel(const Texture& t) {
    // Built on the first call and reused after that. The corners come from gl_VertexID: 0, 1 and 2
    // give (-1,-1), (3,-1) and (-1,3), one triangle that covers the whole target without vertex
    // data.
    static base::Shader* shader =
        base::Shader::createInternal("#version 130\nvoid main() { gl_Position = vec4(vec2(gl_VertexID & 1, "
                                     "gl_VertexID >> 1) * 4.0 - 1.0, 0, "
                                     "1); }\n",
                                     "#version 130\nuniform sampler2D image; out vec4 fragment;\n"
                                     "void main() { fragment = textureLod(image, vec2(0.5), 10.0); }\n");
    base::FrameBuffer target(1, 1, Texture::RGBA8, Texture::NONE);
    target.bind();
    // Grey differs from every colour the callers expect, so a draw that did nothing is noticed. An
    // incomplete texture would give black, which is also none of them.
    glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    shader->bind();
    t.bind(0);
    // A sampler uniform takes the number of the texture unit, matching bind(0) above, and not the
    // texture's id.
    const int unit = 0;
    shader->setUniform1i(shader->getUniformLocation("image"), 1, &unit);
    GLTest::drawWithoutBuffers(GL_TRIANGLES, 3);
    Bytes pixel(4);
    // The pixel must be read while the small frame buffer is still bound; the screen is bound
    // again before the target is destroyed.
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    base::FrameBuffer::getScreen().bind();
    target.destroy();
    return pixel;
}

// Repeats one pixel w * h times with no padding between rows. The pixel may have any number of
// channels.
Bytes solid(int w, int h, Bytes rgba) {
    Bytes out;
    for (int i = 0; i < w * h; ++i) out.insert(out.end(), rgba.begin(), rgba.end());
    return out;
}

} // namespace

using TextureGL = GLTest;

TEST_F(TextureGL, EveryFormatAndTypeUploadsOrFailsWithItsMessage) {
    // The order must match typeNames below, since the printed message is compared using the same
    // index.
    const Texture::Type types[] = {Texture::TEX1D, Texture::TEX2D,   Texture::TEX3D,
                                   Texture::CUBE,  Texture::ARRAY1D, Texture::ARRAY2D};
    const char* typeNames[] = {"1D", "2D", "3D", "cube map", "1D array", "2D array"};
    // Sized for RGBA32F at 8x8x4, the largest extent used here, so the same buffer can serve every
    // image of every format.
    const Bytes data(Texture::getDataSize(Texture::RGBA32F, 8, 8, 4), 0x3C);
    for (int f = 1; f < Texture::FORMAT_COUNT; ++f) {
        const auto format = static_cast<Texture::Format>(f);
        for (const Texture::Type type : types) {
            SCOPED_TRACE(std::string(Texture::getFormatName(format)) + " " + typeNames[type]);
            // For a 1D array the height of 8 is the number of layers, and for a 2D array the depth
            // of 4 is.
            const int h = type == Texture::TEX1D ? 1 : 8;
            const int d = type == Texture::TEX3D || type == Texture::ARRAY2D ? 4 : 1;
            // A cube map with two levels needs the most pointers, 6 faces x 2 levels = 12.
            std::vector<const void*> levels(12, data.data());
            test::captureOutput();
            Texture t = Texture::create(type, 8, h, d, format, levels.data(), 2);
            const std::string out = test::capturedOutput();
            // Compressed formats are refused for 1D, 1D array and 3D textures, and depth formats
            // for 3D textures. Everything else must upload without printing anything.
            const bool refused =
                (Texture::isCompressed(format) &&
                 (type == Texture::TEX1D || type == Texture::ARRAY1D || type == Texture::TEX3D)) ||
                (Texture::isDepthFormat(format) && type == Texture::TEX3D);
            if (refused) {
                EXPECT_EQ(out, std::string("Error: Texture format ") + Texture::getFormatName(format) +
                                   " cannot be used for " + typeNames[type] + " textures\n");
                EXPECT_EQ(t.id, 0u);
                // A refused texture has id 0, so there is no level to query and nothing to
                // destroy.
                continue;
            }
            EXPECT_EQ(out, "");
            ASSERT_NE(t.id, 0u);
            EXPECT_EQ(t.format, format);
            // Negative Z is the last of the six faces, so finding it defined shows that the upload
            // got to the end of the faces.
            const GLenum target =
                type == Texture::CUBE ? GL_TEXTURE_CUBE_MAP_NEGATIVE_Z : Texture::getTarget(type);
            EXPECT_EQ(levelParameter(target, 1, GL_TEXTURE_WIDTH), 4);
            EXPECT_EQ(levelParameter(target, 0, GL_TEXTURE_INTERNAL_FORMAT),
                      static_cast<GLint>(Texture::getInternalFormat(format)));
            t.destroy();
        }
    }
}

TEST_F(TextureGL, TightRowsRoundTripExactly) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4); // what a context starts with
    struct Case {
        Texture::Format format;
        GLenum pixelFormat;
        int width, height, bytes;
    };
    // None of these rows fills a multiple of 4 bytes: they take 15, 3 and 14. With the alignment
    // of 4 set above, GL would expect 16, 4 and 16 and skew the second row, so the upload has to
    // deal with the alignment itself.
    const Case cases[] = {
        {Texture::RGB8, GL_RGB, 5, 2, 3}, {Texture::R8, GL_RED, 3, 3, 1}, {Texture::RG8, GL_RG, 7, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Texture::getFormatName(c.format));
        Bytes data;
        // Steps of 11 give every byte of an image its own value. The longest case has 30 bytes,
        // where 29 * 11 + 1 = 320 wraps to 64 without meeting an earlier value.
        for (int i = 0; i < c.width * c.height * c.bytes; ++i)
            data.push_back(static_cast<unsigned char>(i * 11 + 1));
        Texture t = Texture::create2D(c.width, c.height, c.format, data.data());
        // The spare 16 bytes leave room for row padding in the read-back; they are cut off before
        // the comparison.
        Bytes back(data.size() + 16, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, c.pixelFormat, GL_UNSIGNED_BYTE, back.data());
        back.resize(data.size());
        EXPECT_EQ(back, data);
        t.destroy();
    }
}

TEST_F(TextureGL, LevelCountSetsMaxLevelAndFilters) {
    struct Case {
        int size, levels, maxLevel;
        GLint minFilter;
    };
    // Level counts 0 and 1 both mean a single level, so the maximum is 0 and the filter must not
    // use mipmaps. A size of 512 halves nine times to reach 1, which makes 10 levels with 9 as the
    // last index.
    const Case cases[] = {{4, 0, 0, GL_LINEAR}, {4, 1, 0, GL_LINEAR}, {512, 10, 9, GL_LINEAR_MIPMAP_LINEAR}};
    for (const Case& c : cases) {
        Texture t = Texture::create(Texture::TEX2D, c.size, c.size, 1, Texture::RGBA8, nullptr, c.levels);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL), c.maxLevel) << c.levels;
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), c.minFilter) << c.levels;
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR) << c.levels;
        t.destroy();
    }
}

TEST_F(TextureGL, ChainEndingAt4x4SamplesItsLastLevel) {
    // Each level has its own colour, so the sampled pixel tells which level was read.
    const Bytes red = solid(16, 16, {255, 0, 0, 255}), green = solid(8, 8, {0, 255, 0, 255}),
                blue = solid(4, 4, {0, 0, 255, 255});
    const void* levels[] = {red.data(), green.data(), blue.data()};
    // The maximum level has to be 2 here. GL's default would expect 2x2 and 1x1 levels as well,
    // and the texture would count as incomplete. With the limit set, the requested level of detail
    // 10 is clamped to the blue 4x4 level.
    Texture t = Texture::create(Texture::TEX2D, 16, 16, 1, Texture::RGBA8, levels, 3);
    EXPECT_EQ(sampleSmallestLevel(t), (Bytes{0, 0, 255, 255}));
    t.destroy();

    // Generated mipmaps end at 1x1 of the shorter side.
    const Bytes yellow = solid(16, 4, {255, 255, 0, 255});
    Texture g = Texture::create2D(16, 4, Texture::RGBA8, yellow.data(), true);
    // Levels 0 to 2 are 16x4, 8x2 and 4x1. A full GL chain follows the longer side and would run
    // on to level 4.
    EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL), 2);
    // Without a mipmapping filter GL would sample level 0 whatever level of detail the shader asks
    // for.
    g.setFilter(Texture::FILTER_TRILINEAR);
    EXPECT_EQ(sampleSmallestLevel(g), (Bytes{255, 255, 0, 255}));
    g.destroy();
}

TEST_F(TextureGL, LevelSizesHalveExceptLayers) {
    struct Case {
        Texture::Type type;
        int w, h, d, levels;
        int level;
        GLint ew, eh, ed;
    };
    // At level 2, 64 becomes 16, but the 8 layers stay 8, whether they are stored as the depth of
    // a 2D array or the height of a 1D array. A real 3D depth of 8 does shrink, to 2. Sizes never
    // drop below 1: the 8x2 texture at level 3 has 2 >> 3 = 0, raised to 1.
    const Case cases[] = {
        {Texture::ARRAY2D, 64, 64, 8, 3, 2, 16, 16, 8}, {Texture::TEX3D, 64, 64, 8, 3, 2, 16, 16, 2},
        {Texture::ARRAY1D, 64, 8, 1, 3, 2, 16, 8, 1},   {Texture::TEX2D, 1, 1, 1, 4, 3, 1, 1, 1},
        {Texture::TEX2D, 8, 2, 1, 4, 3, 1, 1, 1},       {Texture::TEX1D, 8, 1, 1, 2, 1, 4, 1, 1},
    };
    for (const Case& c : cases) {
        Texture t = Texture::create(c.type, c.w, c.h, c.d, Texture::R8, nullptr, c.levels);
        const GLenum target = Texture::getTarget(c.type);
        EXPECT_EQ(levelParameter(target, c.level, GL_TEXTURE_WIDTH), c.ew) << c.type;
        EXPECT_EQ(levelParameter(target, c.level, GL_TEXTURE_HEIGHT), c.eh) << c.type;
        EXPECT_EQ(levelParameter(target, c.level, GL_TEXTURE_DEPTH), c.ed) << c.type;
        t.destroy();
    }
    // A cube map without data still defines every face of every level.
    Texture cube = Texture::create(Texture::CUBE, 8, 8, 1, Texture::BC1, nullptr, 4);
    // GL reports the size in texels even for block-compressed data, so the widths are 8, 4, 2 and
    // 1 although a BC1 block covers 4x4.
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 4; ++level)
            EXPECT_EQ(levelParameter(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, GL_TEXTURE_WIDTH),
                      8 >> level);
    cube.destroy();
}

TEST_F(TextureGL, SubImagesLayersAndWholeLevels) {
    Texture t = Texture::create2D(4, 2, Texture::RGB8, solid(4, 2, {1, 1, 1}).data());
    const Bytes patch = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    // The nine bytes are three RGB pixels, placed from x 1 to 3 in row 1.
    EXPECT_TRUE(t.setSubImage(1, 1, 3, 1, Texture::RGB8, patch.data(), 0));
    Bytes back(24);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
    Bytes expected = solid(4, 2, {1, 1, 1});
    // Pixel (1, 1) of a 4 pixel wide RGB image starts at byte (1 * 4 + 1) * 3 = 15, and the patch
    // fills the remaining 9 of 24 bytes.
    std::copy(patch.begin(), patch.end(), expected.begin() + 15);
    EXPECT_EQ(back, expected);
    // A whole level of another size; the recorded size stays.
    EXPECT_TRUE(t.setImage(1, 1, Texture::RGB8, patch.data(), 0));
    EXPECT_EQ(levelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(t.width, 4);
    t.destroy();

    Texture layers = Texture::create(Texture::ARRAY2D, 2, 1, 3, Texture::R8, nullptr, 1);
    const Bytes row = {40, 50};
    EXPECT_TRUE(layers.setLayer(2, 1, 1, Texture::R8, row.data(), 0));
    Bytes all(6, 0);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RED, GL_UNSIGNED_BYTE, all.data());
    // One layer is 2x1 single-byte texels, so layer 1 occupies bytes 2 and 3.
    EXPECT_EQ(Bytes(all.begin() + 2, all.begin() + 4), row);
    layers.destroy();

    Texture cube = Texture::create(Texture::CUBE, 1, 1, 1, Texture::RGBA8, nullptr, 1);
    const Bytes pixel = {1, 2, 3, 4};
    // Cube map layers follow GL's face order +X, -X, +Y, -Y, +Z, -Z, so layer 3 is negative Y.
    EXPECT_TRUE(cube.setLayer(1, 1, 3, Texture::RGBA8, pixel.data(), 0));
    Bytes face(4);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, GL_RGBA, GL_UNSIGNED_BYTE, face.data());
    EXPECT_EQ(face, pixel);
    EXPECT_TRUE(cube.setImage(1, 1, Texture::RGBA8, pixel.data(), 0)); // cube maps are left alone
    cube.destroy();
}

TEST_F(TextureGL, ParametersHandlesAndDestroy) {
    Texture t = Texture::create2D(4, 4, Texture::RGBA8, nullptr);
    struct Preset {
        int preset;
        GLint min, mag;
    };
    // Preset 0 only changes magnification to nearest and keeps linear minification. Preset 7 must
    // give the same filter pair as preset 2.
    for (const Preset& p :
         {Preset{0, GL_LINEAR, GL_NEAREST}, Preset{1, GL_LINEAR, GL_LINEAR},
          Preset{2, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR}, Preset{7, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR}}) {
        t.setFilter(p.preset);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), p.min) << p.preset;
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), p.mag) << p.preset;
    }
    t.setFilter(GL_NEAREST, GL_NEAREST);
    EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    // The codes 0, 1 and 2 stand for repeat, clamp to edge and clamp to border, given in the order
    // S, T, R.
    t.setWrap(0, 1, 2);
    EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_BORDER);
    const float border[4] = {0.25f, 0.5f, 0.75f, 1};
    t.setBorderColour(border);
    float got[4] = {};
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, got);
    EXPECT_EQ(got[2], 0.75f);

    // The size and format are recovered from GL, while depth stays 0. Both objects now carry the
    // same GL id, so only t is destroyed.
    const Texture adopted = Texture::createFromHandle(t.id, Texture::TEX2D);
    EXPECT_EQ(adopted.width, 4);
    EXPECT_EQ(adopted.height, 4);
    EXPECT_EQ(adopted.format, Texture::RGBA8);
    EXPECT_EQ(adopted.depth, 0);

    // Anisotropy goes to the texture's own target.
    Texture cube = Texture::create(Texture::CUBE, 4, 4, 1, Texture::RGBA8, nullptr, 1);
    cube.setFilter(Texture::FILTER_ANISOTROPIC);
    float aniso = 0;
    glGetTexParameterfv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
    // GL starts every texture at an anisotropy of 1, so reading 4 from the cube map target shows
    // the value landed there.
    EXPECT_EQ(aniso, 4.0f);
    cube.destroy();

    // The id is copied first because destroy() sets the member to 0.
    const unsigned id = t.id;
    t.destroy();
    EXPECT_FALSE(glIsTexture(id));
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.format, Texture::NONE);
    EXPECT_EQ(t.type, Texture::TEX2D);
}

TEST_F(TextureGL, BuildMipmapsAveragesEachChannel) {
    Bytes pixels;
    // Red depends only on x and green only on y, while blue is constant, so mixed-up channels or
    // axes would change the averages.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            pixels.insert(pixels.end(), {Bytes::value_type(x * 40), Bytes::value_type(y * 40), 7});
    Texture t = Texture::create2D(4, 4, Texture::RGB8, pixels.data());
    // The return value counts all levels including the first: 4x4, 2x2 and 1x1 make 3.
    EXPECT_EQ(t.buildMipmaps(GL_RGB, pixels.data()), 3);
    Bytes level1(12), level2(3);
    glGetTexImage(GL_TEXTURE_2D, 1, GL_RGB, GL_UNSIGNED_BYTE, level1.data());
    glGetTexImage(GL_TEXTURE_2D, 2, GL_RGB, GL_UNSIGNED_BYTE, level2.data());
    // Each value is the mean of a 2x2 block. Columns 0 and 40 average to 20, and 80 and 120 to
    // 100; the next level averages 20 and 100 to 60.
    EXPECT_EQ(level1, (Bytes{20, 20, 7, 100, 20, 7, 20, 100, 7, 100, 100, 7}));
    EXPECT_EQ(level2, (Bytes{60, 60, 7}));
    t.destroy();
}

TEST_F(TextureGL, FixedFunctionMaterialSetsColoursAndBindsItsSlots) {
    base::FixedFunctionMaterial material;
    material.diffuse = Colour(1, 0.5f, 0.25f, 1);
    material.ambient = Colour(0.1f, 0.2f, 0.3f, 0.4f);
    material.specular = Colour(0.5f, 0.6f, 0.7f, 0.8f);
    material.shininess = 12;
    material.bind();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << "no slot bound";

    const unsigned char pixel[4] = {1, 2, 3, 4};
    material.textures[3] = Texture::create2D(1, 1, Texture::RGBA8, pixel);
    material.bind();
    // The enable flag belongs to the active unit, which is unit 0 here, although the texture sits
    // in slot 3.
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    // Bindings are also kept per unit, so unit 3 is selected for the query. Unit 0 is then
    // restored, which the glDisable at the end relies on.
    glActiveTextureARB(GL_TEXTURE3);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTextureARB(GL_TEXTURE0);
    EXPECT_EQ(static_cast<unsigned>(bound), material.textures[3].id);

    float colour[4], ambient[4], shininess = 0;
    // The diffuse colour is read back as GL's current colour. Ambient is read from the front face
    // and shininess from the back, so both faces are looked at.
    glGetFloatv(GL_CURRENT_COLOR, colour);
    glGetMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
    glGetMaterialfv(GL_BACK, GL_SHININESS, &shininess);
    EXPECT_FLOAT_EQ(colour[1], 0.5f);
    EXPECT_FLOAT_EQ(ambient[3], 0.4f);
    EXPECT_FLOAT_EQ(shininess, 12);
    EXPECT_EQ(takeGLErrors(), "");
    glDisable(GL_TEXTURE_2D);
    material.textures[3].destroy();
}
