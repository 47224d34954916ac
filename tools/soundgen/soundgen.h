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

// An Ogg Vorbis stream at a variable-bitrate quality from -0.1 to 1. Streams of different
// serial numbers one after another make a chained file.
std::vector<char> encodeOgg(int channels, int rate, const Signal& samples, float quality = 0.2f,
                            int serial = 1);

// Byte offsets of the Ogg pages of a stream ("OggS" captures), in order.
std::vector<size_t> oggPages(const std::vector<char>& stream);
// The stream without its page of that index: a hole in the data.
std::vector<char> withoutOggPage(const std::vector<char>& stream, size_t page);
// The stream with bytes of that page's body inverted, so that its checksum fails.
std::vector<char> withDamagedOggPage(const std::vector<char>& stream, size_t page);

// A WAVE_FORMAT_EXTENSIBLE file (a 40-byte format chunk) whose sub-format is PCM.
std::vector<char> makeExtensibleWav(const WavFormat& format, const Signal& samples);
// A file with an odd-sized chunk before the samples, written without its pad byte.
std::vector<char> makeUnpaddedWav(const WavFormat& format, const Signal& samples);

bool writeFile(const std::string& path, const std::vector<char>& bytes);

// Mono signals of a length in seconds.
Signal sine(int rate, float seconds, float frequency, float amplitude);
// Interleaves mono signals of equal length.
Signal interleave(const Signal& left, const Signal& right);

} // namespace soundgen
