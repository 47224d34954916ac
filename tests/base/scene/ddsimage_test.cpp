/*
 * Checks reading, writing, block decompression and vertical flipping of DDS images against
 * expected bytes. The tests mostly build a DDS file in memory from a small header description and
 * a predictable payload, load it, and compare single levels with slices of that file or with
 * pixels worked out by hand. Other tests load seed files shared with the fuzz target. Console
 * output is captured around loads, either to drop it or to compare the loader's messages.
 */
#include <base/ddsimage.h>
#include <base/texture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "support/capture.h"

using base::DDSImage;
using base::Texture;

namespace {

using Bytes = std::vector<unsigned char>;

// The tests fill this positionally with braces, so the order of the fields matters; a new field
// belongs at the end. The defaults describe a flat DXT1 image without a mip count. For
// uncompressed pixels, fourCC is nullptr and flags and bits describe the layout instead.
struct Header {
    uint32_t width, height, depth = 0, mips = 0, flags = 4;
    const char* fourCC = "DXT1";
    uint32_t bits = 0, caps2 = 0;
};

// Stores v with its lowest byte first, whatever the byte order of the host. The buffer must
// already hold at + 4 bytes, since nothing is appended here.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// "DDS ", the header, then payload bytes counting up from seed.
Bytes makeDDS(const Header& h, size_t payload, int seed = 0) {
    // The 128 bytes are the 4-byte magic and a 124-byte header, which is why the offsets below are
    // written as 4 plus the position within the header. Fields that are not set stay zero, among
    // them the channel masks at 4 + 88.
    Bytes b(128, 0);
    memcpy(b.data(), "DDS ", 4);
    put32(b, 4, 124);
    put32(b, 4 + 8, h.height);
    put32(b, 4 + 12, h.width);
    put32(b, 4 + 20, h.depth);
    put32(b, 4 + 24, h.mips);
    put32(b, 4 + 76, h.flags);
    if (h.fourCC) memcpy(b.data() + 4 + 80, h.fourCC, 4);
    put32(b, 4 + 84, h.bits);
    put32(b, 4 + 108, h.caps2);
    // Values wrap at 256: with seed 0 the bytes run 0, 31, 62 and so on, and the tenth is 279 -
    // 256 = 23. As 31 is odd, a value comes back only after 256 bytes, so data read from a
    // slightly wrong offset does not compare equal.
    for (size_t i = 0; i < payload; ++i) b.push_back(static_cast<unsigned char>(seed + i * 31));
    return b;
}

// Loads with the console output captured and dropped. Tests that check the message call
// DDSImage::load themselves between the two capture calls.
DDSImage load(const Bytes& b) {
    test::captureOutput();
    DDSImage image = DDSImage::load(b.data(), b.size());
    test::capturedOutput();
    return image;
}

// Copies one level of one face. A missing level gives an empty vector, so two failed loads would
// compare equal; callers check the format first where that could hide an error.
Bytes level(const DDSImage& image, int l, int face = 0) {
    const unsigned char* p = image.getData(l, face);
    return p ? Bytes(p, p + image.getLevelSize(l)) : Bytes();
}

// The name is fixed, so tests that write files need different names to avoid overwriting each
// other when run in parallel.
std::string tempPath(const char* name) {
    return testing::TempDir() + name;
}

// The fuzz target's seed files live beside the test data folder.
std::string seedDir(const char* kind) {
    // Replaces the last component of the data path: "x/tests/data" with kind "dds" becomes
    // "x/tests/fuzz/corpus/dds/". The path must not end in a slash, or only that slash would be
    // cut off.
    std::string dir = TEST_DATA_DIR;
    return dir.substr(0, dir.rfind('/')) + "/fuzz/corpus/" + kind + "/";
}

// The name includes the extension. A file that fails to load shows up as format NONE, not as a
// test failure here.
DDSImage loadSeed(const char* name) {
    test::captureOutput();
    DDSImage image = DDSImage::load((seedDir("dds") + name).c_str());
    test::capturedOutput();
    return image;
}

} // namespace

TEST(DDS, LevelSizesOfAMipChain) {
    // BC1 takes 8 bytes per 4x4 block, so 64x64 is 16 * 16 * 8 = 2048 bytes. The 2x2 and 1x1
    // levels still occupy a whole block each, hence three levels of 8 bytes.
    const Bytes file = makeDDS({64, 64, 0, 7}, 2048 + 512 + 128 + 32 + 8 + 8 + 8);
    test::captureOutput();
    const DDSImage image = DDSImage::load(file.data(), file.size());
    EXPECT_EQ(test::capturedOutput(), "DDS: 1 surfaces, 6 mipmaps\n");
    ASSERT_EQ(image.getFormat(), Texture::BC1);
    EXPECT_EQ(image.getType(), DDSImage::FLAT);
    // The header's count of 7 includes the base level, while getMipmaps() and the printed message
    // leave it out.
    EXPECT_EQ(image.getMipmaps(), 6);
    const size_t sizes[] = {2048, 512, 128, 32, 8, 8, 8};
    size_t at = 128;
    for (int l = 0; l < 7; ++l) {
        EXPECT_EQ(image.getLevelSize(l), sizes[l]) << l;
        EXPECT_EQ(level(image, l), Bytes(file.begin() + at, file.begin() + at + sizes[l]));
        at += sizes[l];
    }
    // One level past the end, and a second face on a flat image, give a null pointer.
    EXPECT_EQ(image.getData(7), nullptr);
    EXPECT_EQ(image.getData(0, 1), nullptr);
}

TEST(DDS, FormatsAndTypes) {
    struct Case {
        const char* name;
        Header header;
        Texture::Format format;
        DDSImage::Type type;
        int depth;
    };
    const Case cases[] = {
        {"DXT3", {8, 8, 0, 0, 4, "DXT3"}, Texture::BC2, DDSImage::FLAT, 1},
        {"DXT5", {8, 8, 0, 1, 4, "DXT5"}, Texture::BC3, DDSImage::FLAT, 1},
        {"ATI1", {8, 8, 0, 0, 4, "ATI1"}, Texture::BC4, DDSImage::FLAT, 1},
        {"ATI2", {8, 8, 0, 0, 4, "ATI2"}, Texture::BC5, DDSImage::FLAT, 1},
        {"RGB with alpha", {3, 3, 0, 0, 0x41, nullptr, 32}, Texture::RGBA8, DDSImage::FLAT, 1},
        {"RGB 32", {3, 3, 0, 0, 0x40, nullptr, 32}, Texture::RGBA8, DDSImage::FLAT, 1},
        {"RGB 24", {3, 3, 0, 0, 0x40, nullptr, 24}, Texture::RGB8, DDSImage::FLAT, 1},
        {"luminance", {3, 3, 0, 0, 0x20000, nullptr, 8}, Texture::R8, DDSImage::FLAT, 1},
        {"cube", {4, 4, 0, 3, 0x40, nullptr, 24, 0x200}, Texture::RGB8, DDSImage::CUBE, 1},
        {"volume", {4, 4, 4, 3, 0x41, nullptr, 32, 0x200000}, Texture::RGBA8, DDSImage::VOLUME, 4},
        {"volume flag without depth",
         {4, 4, 0, 0, 0x41, nullptr, 32, 0x200000},
         Texture::RGBA8,
         DDSImage::FLAT,
         1},
        {"depth of a flat image", {4, 4, 9, 0, 0x41, nullptr, 32}, Texture::RGBA8, DDSImage::FLAT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 4096 payload bytes are more than any case needs, so this also shows that surplus
        // data after the last level is accepted.
        const DDSImage image = load(makeDDS(c.header, 1 << 12));
        EXPECT_EQ(image.getFormat(), c.format);
        EXPECT_EQ(image.getType(), c.type);
        // The volume flag and the depth only count together: the flag with depth 0 loads as a flat
        // image, and a depth of 9 without the flag is reported as 1.
        EXPECT_EQ(image.getDepth(), c.depth);
        // A header count of 0 and one of 1 both mean the base level alone.
        EXPECT_EQ(image.getMipmaps(), c.header.mips ? int(c.header.mips) - 1 : 0);
        EXPECT_EQ(image.getFaces(), c.type == DDSImage::CUBE ? 6 : 1);
    }
}

TEST(DDS, CubeFacesAreReadFaceByFace) {
    // 4x4 RGB, 3 levels: 48, 12 and 3 bytes per face.
    const Bytes file = makeDDS({4, 4, 0, 3, 0x40, nullptr, 24, 0x200}, 6 * 63);
    const DDSImage image = load(file);
    ASSERT_EQ(image.getType(), DDSImage::CUBE);
    // The file stores the whole mip chain of one face before the next face starts, so face 1
    // begins at 128 + 63 = 191. The running offset must therefore advance with the levels in the
    // inner loop.
    size_t at = 128;
    for (int face = 0; face < 6; ++face) {
        for (int l = 0; l < 3; ++l) {
            const size_t size = image.getLevelSize(l);
            EXPECT_EQ(level(image, l, face), Bytes(file.begin() + at, file.begin() + at + size)) << face << l;
            at += size;
        }
    }
    // Texture order: level-major, six faces per level.
    const std::vector<const void*> pointers = image.getLevelPointers();
    ASSERT_EQ(pointers.size(), 18u);
    // The pointer list is ordered the other way round from the file: level 1 of face 4 is entry 1
    // * 6 + 4 = 10.
    EXPECT_EQ(pointers[1 * 6 + 4], image.getData(1, 4));
}

TEST(DDS, BadFilesGiveNoImageAndAMessage) {
    struct Case {
        const char* name;
        Bytes file;
    };
    // Apart from the changed magic byte this is a valid file, as a 4x4 BC1 image needs just 8
    // bytes. The error can thus come from the magic alone.
    Bytes magic = makeDDS({4, 4}, 8);
    magic[3] = 'X';
    // Each file should fail for the reason in its name. A 64x64 image has 7 levels down to 1x1, so
    // 8 is one too many, and its 8192 payload bytes rule out a plain shortage of data. The short
    // cube holds five of the six 8-byte faces. The 0x80000000 height would turn negative in a
    // signed 32-bit integer.
    const Case cases[] = {
        {"wrong magic", magic},
        {"wrong FourCC", makeDDS({4, 4, 0, 0, 4, "DXT9"}, 8)},
        {"16 bits per pixel", makeDDS({4, 4, 0, 0, 0x40, nullptr, 16}, 64)},
        {"two-channel luminance", makeDDS({4, 4, 0, 0, 0x20001, nullptr, 16}, 64)},
        {"mip map count of 100", makeDDS({64, 64, 0, 100}, 1 << 13)},
        {"one level too many", makeDDS({64, 64, 0, 8}, 1 << 13)},
        {"huge width", makeDDS({0x7FFFFFFF, 4}, 64)},
        {"huge height", makeDDS({4, 0x80000000u}, 64)},
        {"huge volume", makeDDS({4, 4, 1u << 20, 0, 4, "DXT1", 0, 0x200000}, 64)},
        {"zero width", makeDDS({0, 4}, 64)},
        {"big but short", makeDDS({65536, 65536}, 64)},
        {"short cube", makeDDS({4, 4, 0, 0, 4, "DXT1", 0, 0x200}, 5 * 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::captureOutput();
        const DDSImage image = DDSImage::load(c.file.data(), c.file.size());
        const std::string out = test::capturedOutput();
        EXPECT_EQ(image.getFormat(), Texture::NONE);
        EXPECT_EQ(image.getData(0), nullptr);
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the wording open.
        EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
    }
    // Every cut of a mip-mapped file.
    const Bytes whole = makeDDS({8, 8, 0, 4, 4, "DXT5"}, 64 + 16 + 16 + 16);
    // Shows that the complete 240-byte file loads, so that each failure below is down to the cut.
    // The cuts run from 0 to 239 bytes and pass through the magic, the header and all four levels.
    ASSERT_EQ(load(whole).getFormat(), Texture::BC3);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const DDSImage image = load(Bytes(whole.begin(), whole.begin() + cut));
        EXPECT_EQ(image.getFormat(), Texture::NONE) << cut;
    }
    EXPECT_EQ(load(Bytes()).getFormat(), Texture::NONE);
    EXPECT_EQ(DDSImage::load("/nonexistent/file.dds").getFormat(), Texture::NONE);
}

TEST(DDS, SaveThenLoadKeepsEverything) {
    struct Case {
        const char* name;
        Header header;
        bool readable;
    };
    // The odd 5x3 sizes give row lengths that are not a multiple of four bytes, and the other
    // cases cover block formats, a cube and a volume, so that a size or order mistake in saving
    // shows up.
    const Case cases[] = {
        {"R8 with mips", {5, 3, 0, 3, 0x20000, nullptr, 8}, true},
        {"RGB8", {5, 3, 0, 0, 0x40, nullptr, 24}, true},
        {"RGBA8 volume", {4, 4, 2, 2, 0x41, nullptr, 32, 0x200000}, true},
        {"BC1 cube", {8, 8, 0, 4, 4, "DXT1", 0, 0x200}, true},
        {"BC2", {8, 4, 0, 0, 4, "DXT3"}, true},
        {"BC3", {12, 8, 0, 2, 4, "DXT5"}, true},
        {"BC4", {4, 4, 0, 0, 4, "ATI1"}, true},
        {"BC5", {4, 4, 0, 0, 4, "ATI2"}, true},
    };
    const std::string path = tempPath("dds_test.dds");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DDSImage image = load(makeDDS(c.header, 1 << 12, 5));
        // Without this check a failed load could go on to compare empty levels, which are equal.
        ASSERT_NE(image.getFormat(), Texture::NONE);
        ASSERT_TRUE(image.save(path.c_str()));
        test::captureOutput();
        const DDSImage back = DDSImage::load(path.c_str());
        test::capturedOutput();
        EXPECT_EQ(back.getFormat(), image.getFormat());
        EXPECT_EQ(back.getType(), image.getType());
        EXPECT_EQ(back.getMipmaps(), image.getMipmaps());
        EXPECT_EQ(back.getWidth(), image.getWidth());
        EXPECT_EQ(back.getHeight(), image.getHeight());
        EXPECT_EQ(back.getDepth(), image.getDepth());
        // getMipmaps() leaves out the base level, so the inner loop has to include its upper
        // bound.
        for (int face = 0; face < image.getFaces(); ++face)
            for (int l = 0; l <= image.getMipmaps(); ++l)
                EXPECT_EQ(level(back, l, face), level(image, l, face));
    }
    remove(path.c_str());
    // An image without data cannot be saved, and save() reports that by returning false.
    EXPECT_FALSE(DDSImage().save(path.c_str()));
}

TEST(DDS, MoveAndClear) {
    DDSImage a = load(makeDDS({4, 4, 0, 3, 0x40, nullptr, 24, 0x200}, 6 * 63));
    // The last level of the last face. Comparing this pointer after each move shows that the pixel
    // buffer is handed over rather than copied.
    const unsigned char* data = a.getData(2, 5);
    DDSImage b(std::move(a));
    // Reading the source after the move is deliberate: a moved-from image has to look like an
    // empty one, with format NONE and no data.
    EXPECT_EQ(a.getFormat(), Texture::NONE);
    EXPECT_EQ(a.getData(0), nullptr);
    EXPECT_EQ(b.getData(2, 5), data);
    DDSImage c;
    c = std::move(b);
    EXPECT_EQ(c.getData(2, 5), data);
    EXPECT_EQ(b.getFormat(), Texture::NONE);
    c.clear();
    EXPECT_EQ(c.getFormat(), Texture::NONE);
    EXPECT_EQ(c.getData(0), nullptr);
}

namespace {

// One 4x4 block in a 4x4 image of the given FourCC.
DDSImage oneBlock(const char* fourCC, const Bytes& block) {
    // The file starts with no payload and the block follows the header. The block must have the
    // full size for its format, 8 bytes for DXT1 and ATI1 and 16 for the others used here, or the
    // load fails for lack of data.
    Bytes file = makeDDS({4, 4, 0, 0, 4, fourCC}, 0);
    file.insert(file.end(), block.begin(), block.end());
    return load(file);
}

} // namespace

TEST(DDS, DecompressKnownBlocks) {
    // BC1: red and blue endpoints, pixel i takes index i % 4.
    DDSImage bc1 = oneBlock("DXT1", {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4});
    bc1.decompress();
    ASSERT_EQ(bc1.getFormat(), Texture::RGBA8);
    // The endpoints are 0xF800 and 0x001F, stored low byte first. Index byte 0xE4 is 11 10 01 00
    // in binary and is read from the low bits, giving 0, 1, 2, 3 along a row. Index 2 is two
    // thirds red and one third blue, 170 and 85, and index 3 is the reverse.
    const Bytes rgb = {255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255};
    Bytes expected;
    for (int row = 0; row < 4; ++row) expected.insert(expected.end(), rgb.begin(), rgb.end());
    EXPECT_EQ(level(bc1, 0), expected);

    // BC2: alpha nibbles 0..15 widen by 17; the colour is a flat 5:6:5 grey.
    Bytes bc2Block = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0xEF, 0x7B, 0xEF, 0x7B, 0, 0, 0, 0};
    DDSImage bc2 = oneBlock("DXT3", bc2Block);
    bc2.decompress();
    ASSERT_EQ(bc2.getFormat(), Texture::RGBA8);
    const Bytes out2 = level(bc2, 0);
    for (int i = 0; i < 16; ++i) {
        // Both endpoints are 0x7BEF, that is 15, 31, 15 in 5:6:5. 15 of 31 widens to 123 and 31 of
        // 63 to 125, so green differs slightly from the other channels.
        EXPECT_EQ(out2[i * 4 + 0], 123);
        EXPECT_EQ(out2[i * 4 + 1], 125);
        EXPECT_EQ(out2[i * 4 + 2], 123);
        // The low nibble of a byte comes first: 0x10 holds alpha 0 for pixel 0 and 1 for pixel 1.
        // Multiplying by 17 maps 15 to 255.
        EXPECT_EQ(out2[i * 4 + 3], i * 17) << i;
    }

    // BC4 with a0 > a1: the eight-value palette, indices 0..7 then 0..7.
    const Bytes indices = {0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA}; // 0,1,2,3,4,5,6,7 twice
    Bytes bc4Block = {210, 70};
    bc4Block.insert(bc4Block.end(), indices.begin(), indices.end());
    DDSImage bc4 = oneBlock("ATI1", bc4Block);
    bc4.decompress();
    ASSERT_EQ(bc4.getFormat(), Texture::R8);
    // The two endpoints come first, then the six steps between them: (6 * 210 + 70) / 7 = 190,
    // then 20 less each time down to 90.
    const Bytes eight = {210, 70, 190, 170, 150, 130, 110, 90};
    Bytes twice = eight;
    twice.insert(twice.end(), eight.begin(), eight.end());
    EXPECT_EQ(level(bc4, 0), twice);

    // BC5: a0 <= a1 gives six values, then 0 and 255; the second block is flat.
    Bytes bc5Block = {50, 100};
    bc5Block.insert(bc5Block.end(), indices.begin(), indices.end());
    bc5Block.insert(bc5Block.end(), {9, 9, 0, 0, 0, 0, 0, 0});
    DDSImage bc5 = oneBlock("ATI2", bc5Block);
    bc5.decompress();
    ASSERT_EQ(bc5.getFormat(), Texture::RG8);
    // Four steps lie between the endpoints, (4 * 50 + 100) / 5 = 60 up to 90, and the last two
    // indices are the fixed values 0 and 255.
    const Bytes six = {50, 100, 60, 70, 80, 90, 0, 255};
    const Bytes out5 = level(bc5, 0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out5[2 * i], six[i % 8]) << i;
        EXPECT_EQ(out5[2 * i + 1], 9);
    }

    // BC3: alpha from the BC4-style half, colour from the BC1-style half.
    Bytes bc3Block = {255, 0};
    bc3Block.insert(bc3Block.end(), indices.begin(), indices.end());
    bc3Block.insert(bc3Block.end(), {0xE0, 0x07, 0x00, 0x00, 0, 0, 0, 0}); // green, index 0
    DDSImage bc3 = oneBlock("DXT5", bc3Block);
    bc3.decompress();
    const Bytes out3 = level(bc3, 0);
    // The alpha steps are cut, not rounded: 6 * 255 / 7 is 218.57 and gives 218. Colours are
    // rounded instead, as the BC1 rounding test below expects.
    const Bytes alpha = {255, 0, 218, 182, 145, 109, 72, 36};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Bytes(out3.begin() + 4 * i, out3.begin() + 4 * i + 3), Bytes({0, 255, 0})) << i;
        EXPECT_EQ(out3[4 * i + 3], alpha[i % 8]) << i;
    }

    // Decompressing an image that is not block-compressed must leave both its format and its bytes
    // alone.
    DDSImage rgb8 = load(makeDDS({2, 2, 0, 0, 0x40, nullptr, 24}, 12));
    const Bytes before = level(rgb8, 0);
    rgb8.decompress();
    EXPECT_EQ(rgb8.getFormat(), Texture::RGB8);
    EXPECT_EQ(level(rgb8, 0), before);
}

TEST(DDS, DecompressLevelsSmallerThanABlock) {
    // 8x2 BC1 with mips 8x2, 4x1, 2x1, 1x1: every level decodes only its own pixels.
    DDSImage image = load(makeDDS({8, 2, 0, 4}, 16 + 8 + 8 + 8));
    ASSERT_EQ(image.getFormat(), Texture::BC1);
    image.decompress();
    // The sizes are width * height * 4 for RGBA8. The blocks behind them cover more pixels than
    // the levels have: the 1x1 level comes from a block of 16 pixels but keeps 4 bytes.
    const size_t sizes[] = {8 * 2 * 4, 4 * 4, 2 * 4, 4};
    for (int l = 0; l < 4; ++l) EXPECT_EQ(image.getLevelSize(l), sizes[l]);
}

namespace {

// Rows of an uncompressed level reversed.
Bytes flipRows(const Bytes& pixels, int w, int h, int bpp) {
    // pixels must hold exactly w * h * bpp bytes of a single slice; the copies below do not check
    // that.
    Bytes out(pixels.size());
    for (int y = 0; y < h; ++y)
        memcpy(&out[size_t(y) * w * bpp], &pixels[size_t(h - 1 - y) * w * bpp], size_t(w) * bpp);
    return out;
}

} // namespace

TEST(DDS, FlipVerticalMatchesFlippedPixels) {
    // Flipping the blocks and decoding must equal decoding and flipping the pixels.
    struct Case {
        const char* fourCC;
        int bpp;
    };
    // Heights below a block mirror their rows inside the blocks (the 2 x 2 and 1 x 1 mips).
    const Case cases[] = {{"DXT1", 4}, {"DXT3", 4}, {"DXT5", 4}, {"ATI1", 1}, {"ATI2", 2}};
    // The fixed seed gives the same blocks in each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (const Case& c : cases) {
        // Height 16 needs whole block rows swapped as well as the rows inside each block. At 3, 2
        // and 1 there is a single block row, partly outside the image, and only the rows that
        // belong to the image may be mirrored.
        for (const int height : {16, 3, 2, 1}) {
            SCOPED_TRACE(std::string(c.fourCC) + " height " + std::to_string(height));
            Bytes file = makeDDS({8, static_cast<uint32_t>(height), 0, 0, 4, c.fourCC}, 0);
            // Only the block size matters here: BC1 and BC4 use 8 bytes per block and the others
            // 16, so BC1 and BC2 serve for all five. At 8x16 that gives 64 or 128 bytes.
            const size_t size = Texture::getDataSize(
                std::string(c.fourCC) == "DXT1" || std::string(c.fourCC) == "ATI1" ? Texture::BC1
                                                                                   : Texture::BC2,
                8, height, 1);
            for (size_t i = 0; i < size; ++i) file.push_back(static_cast<unsigned char>(random()));
            DDSImage plain = load(file);
            DDSImage flipped = load(file);
            plain.decompress();
            // Flipping has to come before decompressing, or the test would exercise the flip of
            // plain pixels and not that of the blocks.
            flipped.flipVertical();
            flipped.decompress();
            EXPECT_EQ(level(flipped, 0), flipRows(level(plain, 0), 8, height, c.bpp));
        }
    }
    // The 4 x 2 level and its 2 x 1 and 1 x 1 mips.
    test::captureOutput();
    DDSImage plain = DDSImage::load((seedDir("dds") + "bc1_4x2.dds").c_str());
    DDSImage flipped = DDSImage::load((seedDir("dds") + "bc1_4x2.dds").c_str());
    test::capturedOutput();
    ASSERT_EQ(flipped.getMipmaps(), 2);
    plain.decompress();
    flipped.flipVertical();
    flipped.decompress();
    const Bytes red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
    Bytes blueAboveRed;
    // Each entry is one pixel, so this is a row of four blue pixels above a row of four red ones.
    // The unflipped level has red on top.
    for (const Bytes* row : {&blue, &blue, &blue, &blue, &red, &red, &red, &red})
        blueAboveRed.insert(blueAboveRed.end(), row->begin(), row->end());
    EXPECT_EQ(level(flipped, 0), blueAboveRed);
    // The smaller mips have one row each, so the flip must leave them as they were: two green
    // pixels and one white.
    EXPECT_EQ(level(flipped, 1), Bytes({0, 255, 0, 255, 0, 255, 0, 255}));
    EXPECT_EQ(level(flipped, 2), Bytes({255, 255, 255, 255}));
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(level(flipped, l),
                  flipRows(level(plain, l), plain.getLevelWidth(l), plain.getLevelHeight(l), 4));
    DDSImage rgb = load(makeDDS({3, 3, 0, 2, 0x40, nullptr, 24}, 27 + 3));
    const Bytes top = level(rgb, 0);
    rgb.flipVertical();
    EXPECT_EQ(level(rgb, 0), flipRows(top, 3, 3, 3));
}

TEST(DDS, FlipVerticalSwapsTheCubesYFaces) {
    DDSImage cube = load(makeDDS({2, 2, 0, 2, 0x41, nullptr, 32, 0x200}, 6 * 20));
    std::vector<Bytes> faces;
    // Taken at level 1, where each face is a single pixel. Mirroring rows cannot change such a
    // level, so any difference comes from the exchange of faces 2 and 3.
    for (int f = 0; f < 6; ++f) faces.push_back(level(cube, 1, f));
    cube.flipVertical();
    const int order[] = {0, 1, 3, 2, 4, 5};
    for (int f = 0; f < 6; ++f) EXPECT_EQ(level(cube, 1, f), faces[order[f]]) << f; // 1x1 levels
}

TEST(DDS, FuzzSeedsLoad) {
    // The list is kept by hand, without extensions; a new seed that should load is checked only
    // once its name is added.
    const char* names[] = {
        "bc1_mips", "bc2",         "bc3_mips", "bc4",  "bc5",   "rgb",   "rgba_cube",
        "bc1_cube", "rgba_volume", "r8",       "bgr8", "bgra8", "bgrx8", "bc1_three_colour",
        "bc1_4x2"};
    for (const char* name : names) {
        const std::string path = seedDir("dds") + name + ".dds";
        test::captureOutput();
        const DDSImage image = DDSImage::load(path.c_str());
        test::capturedOutput();
        EXPECT_NE(image.getFormat(), Texture::NONE) << path;
    }
}

TEST(DDS, UncompressedPixelsFollowTheirMasks) {
    struct Case {
        const char* name;
        Texture::Format format;
        Bytes pixels;
    };
    // The expected pixels are in the order red, green, blue, although the files store blue first.
    // Each file holds two pixels.
    const Case cases[] = {
        {"bgr8.dds", Texture::RGB8, {30, 20, 10, 60, 50, 40}},
        {"bgra8.dds", Texture::RGBA8, {30, 20, 10, 40, 70, 60, 50, 80}},
        {"bgrx8.dds", Texture::RGBA8, {30, 20, 10, 255, 70, 60, 50, 255}}, // padding is no alpha
    };
    const std::string path = tempPath("dds_masks.dds");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DDSImage image = loadSeed(c.name);
        ASSERT_EQ(image.getFormat(), c.format);
        EXPECT_EQ(level(image, 0), c.pixels);
        // Saved files store their pixels in the order of the masks they declare.
        ASSERT_TRUE(image.save(path.c_str()));
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Larger than the 134 or 136 bytes expected, so a file with extra data would be noticed by
        // the size check below rather than cut to fit.
        Bytes file(256);
        file.resize(fread(file.data(), 1, file.size(), f));
        fclose(f);
        ASSERT_EQ(file.size(), 128 + c.pixels.size());
        // The step uses the enum value as the number of bytes per pixel, so it relies on RGB8
        // being 3 and RGBA8 being 4.
        for (size_t i = 0; i < c.pixels.size(); i += c.format)
            EXPECT_EQ(file[128 + i], c.pixels[i + 2]) << "blue first";
        EXPECT_EQ(level(load(file), 0), c.pixels);
    }
    remove(path.c_str());

    // Without masks the bytes are red, green, blue, and alpha only with the alpha flag.
    const DDSImage noAlpha = load(makeDDS({1, 1, 0, 0, 0x40, nullptr, 32}, 4, 1));
    // With seed 1 the payload is 1, 32, 63, 94. The fourth byte is replaced by 255 here and kept
    // as alpha in the next check.
    EXPECT_EQ(level(noAlpha, 0), Bytes({1, 32, 63, 255}));
    const DDSImage withAlpha = load(makeDDS({1, 1, 0, 0, 0x41, nullptr, 32}, 4, 1));
    EXPECT_EQ(level(withAlpha, 0), Bytes({1, 32, 63, 94}));
}

TEST(DDS, FormatsItCannotReadAreRefused) {
    // Builds a 2x2 file with channel masks written from 4 + 88 on, in the order red, green, blue,
    // alpha. Masks left out stay zero. The 64 payload bytes are more than the 16 needed at most,
    // so a refusal cannot come from missing data.
    auto withMasks = [](uint32_t bits, uint32_t flags, std::initializer_list<uint32_t> masks) {
        Bytes file = makeDDS({2, 2, 0, 0, flags, nullptr, bits}, 64);
        size_t at = 4 + 88;
        for (uint32_t m : masks) put32(file, at, m), at += 4;
        return file;
    };
    Bytes tenBit, dx10;
    {
        FILE* f = fopen((seedDir("dds") + "a2b10g10r10.dds").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        tenBit.resize(4096);
        // Shrinks the buffer to what was read; the size must be right because it is passed on to
        // the loader.
        tenBit.resize(fread(tenBit.data(), 1, tenBit.size(), f));
        fclose(f);
        f = fopen((seedDir("dds") + "dx10.dds").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        dx10.resize(4096);
        dx10.resize(fread(dx10.data(), 1, dx10.size(), f));
        fclose(f);
    }
    const struct {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"10-bit channels", tenBit,
         "Error: Invalid DDS image: unsupported channel masks 000003ff 000ffc00 3ff00000 c0000000\n"},
        {"16-bit channels", withMasks(32, 0x40, {0xFFFF, 0xFFFF0000u, 0xFF}),
         "Error: Invalid DDS image: unsupported channel masks 0000ffff ffff0000 000000ff 00000000\n"},
        {"no blue", withMasks(24, 0x40, {0xFF, 0xFF00, 0}),
         "Error: Invalid DDS image: unsupported channel masks 000000ff 0000ff00 00000000 00000000\n"},
        {"a mask past the pixel", withMasks(24, 0x40, {0xFF, 0xFF00, 0xFF000000u}),
         "Error: Invalid DDS image: unsupported channel masks 000000ff 0000ff00 ff000000 00000000\n"},
        {"DX10 header", dx10, "Error: Invalid DDS image: DX10 format 98 is not supported\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::captureOutput();
        const DDSImage image = DDSImage::load(c.file.data(), c.file.size());
        // The whole text is compared, with the masks as eight hex digits each, so a change to the
        // loader's wording has to be made here too.
        EXPECT_EQ(test::capturedOutput(), c.message);
        EXPECT_EQ(image.getFormat(), Texture::NONE);
    }
    // Read from a file, the message names it.
    const std::string path = seedDir("dds") + "dx10.dds";
    test::captureOutput();
    EXPECT_EQ(DDSImage::load(path.c_str()).getFormat(), Texture::NONE);
    EXPECT_EQ(test::capturedOutput(),
              "Error: Invalid DDS image " + path + ": DX10 format 98 is not supported\n");
}

TEST(DDS, BC1ColoursRoundAndThreeColourBlocks) {
    // Colour 0 below colour 1: red, white, their mean, then transparent black, which keeps
    // its alpha.
    DDSImage three = loadSeed("bc1_three_colour.dds");
    ASSERT_EQ(three.getFormat(), Texture::BC1);
    three.decompress();
    ASSERT_EQ(three.getFormat(), Texture::RGBA8);
    // One entry per row, as each row uses a single index. The mean of red and white has green and
    // blue at 127.5, which must round up to 128.
    const Bytes rows[4] = {{255, 0, 0, 255}, {255, 255, 255, 255}, {255, 128, 128, 255}, {0, 0, 0, 0}};
    Bytes expected;
    for (const Bytes& row : rows)
        for (int x = 0; x < 4; ++x) expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(level(three, 0), expected);

    // Red 3 of 31 widens to 25, green 11 of 63 to 45; the colours between round too.
    DDSImage four = oneBlock("DXT1", {0x60, 0x19, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4});
    four.decompress();
    // 3 * 255 / 31 is 24.68 and 11 * 255 / 63 is 44.52; repeating the high bits would give 24 and
    // 44 instead. The colours between are worked out from the widened values: 2 * 25 / 3 is 16.67
    // and rounds to 17, and 25 / 3 rounds to 8.
    const Bytes first = {25, 45, 0, 255, 0, 0, 0, 255, 17, 30, 0, 255, 8, 15, 0, 255};
    const Bytes fourOut = level(four, 0);
    EXPECT_EQ(Bytes(fourOut.begin(), fourOut.begin() + 16), first);

    // The colour halves of BC2 and BC3 have four colours whatever the endpoint order.
    Bytes bc3Block = {255, 255, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};
    // Blue, 0x001F, is the lower endpoint and comes first, which in BC1 would select three colours
    // and make index 3 black. Here index 3 must still be one third blue and two thirds red: 170,
    // 0, 85.
    DDSImage bc3 = oneBlock("DXT5", bc3Block);
    bc3.decompress();
    const Bytes bc3Out = level(bc3, 0);
    EXPECT_EQ(Bytes(bc3Out.begin(), bc3Out.begin() + 4), Bytes({170, 0, 85, 255}));
}
