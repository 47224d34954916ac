// Texture colour names and shader part names are built from data files: parse arbitrary
// bytes as both and check what the parsers promise.

#include <base/resources.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exactly sized copy, so that any read past the terminator is caught.
    char* name = static_cast<char*>(malloc(size + 1));
    memcpy(name, data, size);
    name[size] = 0;

    unsigned char rgba[4];
    int channels = 0;
    if (base::parseColourName(name, rgba, channels)) {
        const size_t digits = strlen(name) - 1;
        if (name[0] != '#' || digits < 1 || digits > 8 ||
            strspn(name + 1, "0123456789abcdefABCDEF") != digits)
            abort();
        if (channels != (digits > 6 ? 4 : 3)) abort();
    }

    base::ShaderPartName part;
    if (base::parseShaderPartName(name, part)) {
        if (part.stage < 0 || part.stage > 2) abort();
        if (part.file.size() > strlen(name)) abort();
        if (part.hasDefines != (strchr(name, '|') != nullptr)) abort();
    }
    base::TextureLoader::isNormalMapName(name);
    free(name);
    return 0;
}
