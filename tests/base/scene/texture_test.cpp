/*
 * Checks the texture format queries and those Texture operations that finish without reaching GL,
 * so none of the tests sets up a GL context. The GL headers supply the expected constants only.
 * The format tests walk the codes from NONE to FORMAT_COUNT and compare names, GL formats, data
 * types and byte sizes with tables, then try codes outside that range. The creation tests capture
 * the printed output, because a refused creation shows itself by its message and by the empty
 * Texture it returns.
 */
#include <base/texture.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"

using base::Texture;

TEST(TextureFormat, TableRows) {
    // One format with the answers expected from the static queries. The pixel format is 0 for
    // compressed rows, as GL's compressed uploads take no separate pixel format.
    struct Row {
        Texture::Format format;
        const char* name;
        unsigned internal, pixel, type;
        bool compressed, depth;
    };
    const Row rows[] = {
        {Texture::NONE, "", 0, 0, 0, false, false},
        {Texture::R8, "R8", GL_RED, GL_RED, GL_UNSIGNED_BYTE, false, false},
        {Texture::RG8, "RG8", GL_RG, GL_RG, GL_UNSIGNED_BYTE, false, false},
        {Texture::RGB8, "RGB8", GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, false, false},
        {Texture::RGBA8, "RGBA8", GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, false, false},
        {Texture::BC1, "BC1", GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, GL_UNSIGNED_BYTE, true, false},
        {Texture::BC2, "BC2", GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, GL_UNSIGNED_BYTE, true, false},
        {Texture::BC3, "BC3", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, GL_UNSIGNED_BYTE, true, false},
        {Texture::BC4, "BC4", GL_COMPRESSED_RED_RGTC1, 0, GL_UNSIGNED_BYTE, true, false},
        {Texture::BC5, "BC5", GL_COMPRESSED_RG_RGTC2, 0, GL_UNSIGNED_BYTE, true, false},
        {Texture::R32F, "R32F", GL_R32F, GL_RED, GL_FLOAT, false, false},
        {Texture::RG32F, "RG32F", GL_RG32F, GL_RG, GL_FLOAT, false, false},
        {Texture::RGB32F, "RGB32F", GL_RGB32F, GL_RGB, GL_FLOAT, false, false},
        {Texture::RGBA32F, "RGBA32F", GL_RGBA32F, GL_RGBA, GL_FLOAT, false, false},
        {Texture::R16F, "R16F", GL_R16F, GL_RED, GL_HALF_FLOAT, false, false},
        {Texture::RG16F, "RG16F", GL_RG16F, GL_RG, GL_HALF_FLOAT, false, false},
        {Texture::RGB16F, "RGB16F", GL_RGB16F, GL_RGB, GL_HALF_FLOAT, false, false},
        {Texture::RGBA16F, "RGBA16F", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false, false},
        // The packed formats read their data with the packed type of the same byte size.
        {Texture::R11G11B10F, "R11G11B10F", GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, false,
         false},
        {Texture::R5G6B5, "R5G6B5", GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, false, false},
        {Texture::D16, "D16", GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, false, true},
        {Texture::D24, "D24", GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, false, true},
        {Texture::D32, "D32", GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, false, true},
        {Texture::D24S8, "D24S8", GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false, true},
    };
    // A format added to the enum without a row here stops the build.
    static_assert(sizeof(rows) / sizeof(rows[0]) == Texture::FORMAT_COUNT);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(Texture::getFormatName(r.format), r.name);
        EXPECT_EQ(Texture::getInternalFormat(r.format), r.internal);
        EXPECT_EQ(Texture::getPixelFormat(r.format), r.pixel);
        EXPECT_EQ(Texture::getDataType(r.format), r.type);
        EXPECT_EQ(Texture::isCompressed(r.format), r.compressed);
        EXPECT_EQ(Texture::isDepthFormat(r.format), r.depth);
        // The empty name of NONE is looked up further down, with the other names that lead to
        // NONE.
        if (r.format != Texture::NONE) {
            EXPECT_EQ(Texture::getFormatFromName(r.name), r.format);
        }
    }
    // 24 is FORMAT_COUNT, the first code past the table, and -1 the last one before it. Both must
    // give empty answers and not read outside the table.
    for (int bad : {-1, 24, 1000}) {
        const auto f = static_cast<Texture::Format>(bad);
        EXPECT_STREQ(Texture::getFormatName(f), "");
        EXPECT_EQ(Texture::getInternalFormat(f), 0u);
        EXPECT_EQ(Texture::getDataType(f), 0u);
        EXPECT_EQ(Texture::getDataSize(f, 4, 4, 1), 0u);
    }
    // Names match by exact case, and an unknown, empty or null name gives NONE.
    EXPECT_EQ(Texture::getFormatFromName("rgba8"), Texture::NONE);
    EXPECT_EQ(Texture::getFormatFromName(""), Texture::NONE);
    EXPECT_EQ(Texture::getFormatFromName(nullptr), Texture::NONE);
}

TEST(TextureFormat, DataSizes) {
    // Bytes per pixel (or per 4x4 block) of every format in code order.
    const size_t unit[Texture::FORMAT_COUNT] = {0,  1,  2, 3, 4, 8, 16, 16, 8, 16, 4, 8,
                                                12, 16, 2, 4, 6, 8, 4,  2,  2, 3,  4, 4};
    // An image size with its pixel count and its count of 4x4 blocks. Partial blocks round up
    // within a layer and layers are not merged: 7x3x2 has 42 pixels, and 2 * 1 blocks in 2 layers
    // make 4.
    struct Size {
        int w, h, d;
        size_t pixels, blocks;
    };
    const Size sizes[] = {
        {1, 1, 1, 1, 1}, {4, 4, 1, 16, 1}, {5, 5, 1, 25, 4}, {7, 3, 2, 42, 4}, {64, 64, 8, 32768, 2048}};
    for (int f = 0; f < Texture::FORMAT_COUNT; ++f) {
        const auto format = static_cast<Texture::Format>(f);
        for (const Size& s : sizes) {
            // Compressed formats are paid for by the block, so a 1x1 image still costs a whole
            // one: 8 bytes in BC1, 16 in BC3.
            const size_t count = Texture::isCompressed(format) ? s.blocks : s.pixels;
            EXPECT_EQ(Texture::getDataSize(format, s.w, s.h, s.d), unit[f] * count)
                << Texture::getFormatName(format) << " " << s.w << "x" << s.h << "x" << s.d;
        }
    }
    // 5x5 needs 2 * 2 blocks of 8 bytes, which is 32.
    EXPECT_EQ(Texture::getDataSize(Texture::BC1, 5, 5, 1), 32u);
    EXPECT_EQ(Texture::getDataSize(Texture::RGBA32F, 4, 4, 1), 256u);
    // A zero or negative side gives 0 bytes; a negative one must not wrap round to a huge size_t.
    EXPECT_EQ(Texture::getDataSize(Texture::RGBA8, 0, 4, 1), 0u);
    EXPECT_EQ(Texture::getDataSize(Texture::RGBA8, -4, 4, 1), 0u);
    // No overflow of int arithmetic for big images.
    EXPECT_EQ(Texture::getDataSize(Texture::RGBA32F, 65536, 65536, 1), size_t(16) << 32);
}

// These fail before any GL call.
TEST(Texture, RejectedCreations) {
    // A refused combination and the exact line it prints. Unknown formats and types are reported
    // by number, known formats by name.
    struct Case {
        Texture::Type type;
        Texture::Format format;
        const char* message;
    };
    const Case cases[] = {
        {Texture::TEX2D, Texture::NONE, "Error: Invalid texture format 0\n"},
        {Texture::TEX2D, static_cast<Texture::Format>(24), "Error: Invalid texture format 24\n"},
        {Texture::TEX2D, static_cast<Texture::Format>(-3), "Error: Invalid texture format -3\n"},
        {static_cast<Texture::Type>(6), Texture::RGBA8, "Error: Invalid texture type 6\n"},
        {Texture::TEX3D, Texture::BC1, "Error: Texture format BC1 cannot be used for 3D textures\n"},
        {Texture::TEX1D, Texture::BC4, "Error: Texture format BC4 cannot be used for 1D textures\n"},
        {Texture::ARRAY1D, Texture::BC5, "Error: Texture format BC5 cannot be used for 1D array textures\n"},
        {Texture::TEX3D, Texture::D24S8, "Error: Texture format D24S8 cannot be used for 3D textures\n"},
    };
    for (const Case& c : cases) {
        // Capturing starts anew for each case, so the output compared is that of one creation.
        test::captureOutput();
        const Texture t = Texture::create(c.type, 4, 4, 4, c.format, nullptr, 1);
        EXPECT_EQ(test::capturedOutput(), c.message);
        // A refused creation returns the default state, with TEX2D and NONE in place of the type
        // and format asked for. Callers can therefore test the id for 0.
        EXPECT_EQ(t.id, 0u);
        EXPECT_EQ(t.type, Texture::TEX2D);
        EXPECT_EQ(t.format, Texture::NONE);
        EXPECT_EQ(t.width + t.height + t.depth, 0);
    }
    test::captureOutput();
    // Channel counts outside 1 to 4 are refused silently, unlike the cases above; one capture
    // spans the whole loop to show it.
    for (int channels : {0, 5, -1}) {
        const Texture t = Texture::createFromPixels(2, 2, channels, nullptr);
        EXPECT_EQ(t.id, 0u);
        EXPECT_EQ(t.type, Texture::TEX2D);
        EXPECT_EQ(t.format, Texture::NONE);
    }
    EXPECT_EQ(test::capturedOutput(), "");
}

TEST(Texture, OperationsThatTouchNoGL) {
    Texture t;
    // A made-up id with no GL object behind it. The calls below have to return before they use it.
    t.id = 7;
    t.type = Texture::TEX3D;
    t.format = Texture::NONE;
    t.destroy(); // format 0: left alone
    EXPECT_EQ(t.id, 7u);
    t.format = Texture::RGBA8;
    // The data format RGB8 differs from the texture's RGBA8, which is enough to refuse the layer.
    EXPECT_FALSE(t.setLayer(4, 4, 0, Texture::RGB8, nullptr, 0));
    EXPECT_FALSE(t.setSubImage(0, 0, 4, 4, Texture::RGBA8, nullptr, 0)); // not 2D
    t.type = Texture::TEX2D;
    // The texture is 2D now, so what is refused is the R8 data for an RGBA8 texture.
    EXPECT_FALSE(t.setSubImage(0, 0, 4, 4, Texture::R8, nullptr, 0));
    EXPECT_EQ(t.buildMipmaps(0x1234, nullptr), 1);
}
