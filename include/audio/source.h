#pragma once

// Decoded sounds: one OpenAL buffer holding a whole file. WAV files are read here, Ogg
// Vorbis through libvorbisfile; both decode from memory, the file being read whole first.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

// Samples ready for a buffer: data and size. WAV samples point into the file's bytes,
// which must outlive them; decoded Ogg samples are held in decoded.
struct PcmData {
    const char* data = nullptr;
    size_t size = 0;
    std::vector<char> decoded;
    // (channels - 1) + 2 * (bits / 16): 0 mono 8, 1 stereo 8, 2 mono 16, 3 stereo 16.
    int formatIndex = 0;
    int frequency = 0;
    uint64_t duration = 0; // microseconds
};

// The OpenAL format of a format index (AL_FORMAT_MONO8 ... AL_FORMAT_STEREO16), 0 outside.
int getFormat(int formatIndex);

class Source {
public:
    virtual ~Source();
    // Decodes the file into the buffer.
    virtual bool load(const char* path) = 0;
    virtual bool openStream(const char* path);
    virtual void streamUpdate() {}
    virtual void streamClose() {}

    // Fills the buffer; an OpenAL error afterwards prints its code.
    void setData(size_t size, int formatIndex, int frequency, const void* data);
    // Generates the buffer; true when an OpenAL error was pending.
    bool createBuffer();
    // Generates the buffer and fills it with decoded samples.
    void upload(const PcmData& pcm);

    unsigned buffer = 0;
    uint64_t duration = 0;

protected:
    // load() with the decoder of a kind of file: the file read whole, decoded and uploaded.
    bool loadDecoded(const char* path, bool (*decode)(const void* data, size_t size, PcmData& out));
};

class WaveSource : public Source {
public:
    bool load(const char* path) override;
    // PCM (format 1, or extensible with the PCM sub-format), 1 or 2 channels of 8 or 16
    // bits. The RIFF chunks are walked; the samples are cut to the file and to whole frames.
    static bool decode(const void* data, size_t size, PcmData& out);
};

class OggSource : public Source {
public:
    bool load(const char* path) override;
    // One or two channels, decoded to 16-bit samples. A hole or a bad page in the stream is
    // reported once ("Warning: truncated") and decoding goes on after it. The links of a
    // chained file must share rate and channels.
    static bool decode(const void* data, size_t size, PcmData& out);
};

// Samples more than this are refused.
constexpr size_t maxSoundBytes = size_t(256) << 20;

} // namespace audio
