#pragma once

// Writing sound files: PCM WAV files and Ogg Vorbis streams through libvorbisenc, and a
// few synthesised signals. Used by the content generator and by the tests.

#include <cstdint>
#include <string>
#include <vector>

namespace soundgen {

// Samples are floats in [-1, 1], channels interleaved.
using Signal = std::vector<float>;

struct WavFormat {
    int format = 1; // 1 PCM, 3 float
    int channels = 1;
    int rate = 44100;
    int bits = 16;
};

// A canonical file: "RIFF", "WAVE", a 16-byte "fmt " chunk, then "data". 8-bit samples
// are unsigned, 16-bit signed little-endian, wider ones signed little-endian too.
std::vector<char> makeWav(const WavFormat& format, const Signal& samples);
// The same with raw sample bytes.
std::vector<char> makeWavBytes(const WavFormat& format, const std::vector<char>& data);

// An Ogg Vorbis stream at a variable-bitrate quality from -0.1 to 1.
std::vector<char> encodeOgg(int channels, int rate, const Signal& samples, float quality = 0.2f);

// Byte offsets of the Ogg pages of a stream ("OggS" captures), in order.
std::vector<size_t> oggPages(const std::vector<char>& stream);

bool writeFile(const std::string& path, const std::vector<char>& bytes);

// Mono signals of a length in seconds.
Signal sine(int rate, float seconds, float frequency, float amplitude);
// Interleaves mono signals of equal length.
Signal interleave(const Signal& left, const Signal& right);

} // namespace soundgen
