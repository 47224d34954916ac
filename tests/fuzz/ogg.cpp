// Decodes the input as an Ogg Vorbis file in memory.
#include <audio/audio.h>
#include <audio/source.h>

#include <cstdint>
#include <cstdio>

// Decodes each input once and traps if a result reported as good breaks the rules for its size,
// buffer or frequency.
void audio::log(const char*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audio::PcmData pcm;
    if (audio::OggSource::decode(data, size, pcm)) {
        // Format 3 takes 4 bytes a frame, others 2; no partial frame may remain.
        const size_t frame = pcm.formatIndex == 3 ? 4 : 2;
        if (pcm.size == 0 || pcm.size % frame != 0 || pcm.data != pcm.decoded.data() || pcm.frequency <= 0)
            __builtin_trap();
    }
    return 0;
}
