// Reads any bytes as a DDS image from memory, then flips and decodes what loaded.
#include <base/ddsimage.h>
#include <base/texture.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::DDSImage image = base::DDSImage::load(data, size);
    if (image.getFormat() == base::Texture::NONE) return 0;
    // Volatile, so the compiler has to keep the reads that feed it; otherwise the loops could be
    // dropped and touch no image memory.
    volatile unsigned sum = 0;
    for (int face = 0; face < image.getFaces(); ++face) {
        // Inclusive, because level 0 is not counted as a mipmap: a count of 2 means levels 0 to 2.
        for (int level = 0; level <= image.getMipmaps(); ++level) {
            const unsigned char* p = image.getData(level, face);
            for (size_t i = 0; i < image.getLevelSize(level); ++i) sum = sum + p[i];
        }
    }
    image.flipVertical();
    image.decompress();
    // The size is asked for again, since decoding can change it.
    for (size_t i = 0; i < image.getLevelSize(0); ++i) sum = sum + image.getData(0)[i];
    return 0;
}
