/*
 * Builds WAV and Ogg Vorbis files as byte vectors in memory, so a caller can alter a stream before
 * writeFile puts it on disk. WAV output passes through one header writer: makeWav turns floats
 * into sample bytes and hands them to makeWavBytes, and the extensible and unpadded variants
 * splice extra bytes into that result and then rewrite the RIFF size. The Ogg helpers that drop or
 * damage a page take an index into the offsets found by oggPages. No state is kept between calls.
 */
#include "soundgen.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace soundgen {

namespace {

// Shifting out the low byte first gives the little-endian order RIFF needs, whatever the host's
// byte order.
void put16(std::vector<char>& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::vector<char>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void putTag(std::vector<char>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(tag[i]); // insert() of 4 bytes warns under -O3
}

} // namespace

std::vector<char> makeWavBytes(const WavFormat& f, const std::vector<char>& data) {
    std::vector<char> out;
    putTag(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36.
    put32(out, static_cast<uint32_t>(36 + data.size()));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, static_cast<uint32_t>(f.format));
    put16(out, static_cast<uint32_t>(f.channels));
    put32(out, static_cast<uint32_t>(f.rate));
    // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
    put32(out, static_cast<uint32_t>(f.rate * f.channels * f.bits / 8));
    put16(out, static_cast<uint32_t>(f.channels * f.bits / 8));
    put16(out, static_cast<uint32_t>(f.bits));
    putTag(out, "data");
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<char> makeWav(const WavFormat& f, const Signal& samples) {
    std::vector<char> data;
    const int bytes = f.bits / 8;
    for (float s : samples) {
        const float c = std::clamp(s, -1.f, 1.f);
        if (bytes == 1) {
            // 8-bit samples are centred on 128, so -1, 0 and 1 become 1, 128 and 255.
            data.push_back(static_cast<char>(static_cast<uint8_t>(std::lround(c * 127.f) + 128)));
            continue;
        }
        // The largest positive value, 32767 for 16 bits. Full scale is symmetric, so -1 gives
        // -32767 and 1 can't overflow.
        const double scale = std::ldexp(1.0, f.bits - 1) - 1;
        auto v = static_cast<int64_t>(std::llround(c * scale));
        for (int i = 0; i < bytes; ++i) data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    return makeWavBytes(f, data);
}

std::vector<char> encodeOgg(int channels, int rate, const Signal& samples, float quality, int serial) {
    std::vector<char> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // On settings the encoder refuses, the result is an empty vector; only vi has been set up by
    // then.
    if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);

    // A page points into memory owned by the stream state, so its bytes are copied out before the
    // next libogg call.
    const auto emit = [&out](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    ogg_packet header, comments, codebooks;
    // The three header packets must come first, and flushing them makes the audio begin on a fresh
    // page, as Vorbis in Ogg requires.
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) emit(page);

    // Samples left over after the last whole frame are dropped.
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    size_t done = 0;
    bool ended = false;
    while (!ended) {
        // 2500 frames go in as 1024, 1024 and 452; the next pass gets 0, which tells the encoder
        // that the input has ended.
        const size_t n = std::min<size_t>(1024, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i) {
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] =
                        samples[(done + i) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            }
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            // No packet is taken here because the bitrate manager hands out the finished ones
            // below.
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) {
                    emit(page);
                    if (ogg_page_eos(&page)) ended = true;
                }
            }
        }
        // After the end of input, whatever is still buffered is flushed and the loop stops, even
        // if no end-of-stream page came out.
        if (n == 0 && !ended) {
            while (ogg_stream_flush(&os, &page)) emit(page);
            ended = true;
        }
    }
    // Torn down in reverse order of setup, since the block refers to the dsp state and that refers
    // to vi.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

std::vector<size_t> oggPages(const std::vector<char>& stream) {
    std::vector<size_t> pages;
    // Adding 4 to i, rather than subtracting it from the unsigned size, keeps streams shorter than
    // 4 bytes from wrapping around.
    for (size_t i = 0; i + 4 <= stream.size(); ++i) {
        if (memcmp(stream.data() + i, "OggS", 4) == 0) pages.push_back(i);
    }
    return pages;
}

std::vector<char> withoutOggPage(const std::vector<char>& stream, size_t page) {
    const std::vector<size_t> pages = oggPages(stream);
    // An index past the last page returns the stream unchanged.
    if (page >= pages.size()) return stream;
    const size_t end = page + 1 < pages.size() ? pages[page + 1] : stream.size();
    std::vector<char> out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(pages[page]));
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(end), stream.end());
    return out;
}

std::vector<char> withDamagedOggPage(const std::vector<char>& stream, size_t page) {
    const std::vector<size_t> pages = oggPages(stream);
    std::vector<char> out = stream;
    if (page >= pages.size()) return out;
    const size_t end = page + 1 < pages.size() ? pages[page + 1] : stream.size();
    // Past the 27-byte header and its segment table.
    const size_t segments = static_cast<unsigned char>(stream[pages[page] + 26]);
    // Inverts at most 40 body bytes, stopping at the page's end. With 30 segments the body starts
    // at byte 57 of the page. The header stays intact, so the page is still found and keeps its
    // length.
    for (size_t i = pages[page] + 27 + segments; i < end && i < pages[page] + 27 + segments + 40; ++i)
        out[i] = static_cast<char>(~out[i]);
    return out;
}

std::vector<char> makeExtensibleWav(const WavFormat& f, const Signal& samples) {
    const std::vector<char> plain = makeWav(f, samples);
    // The first 36 bytes are the RIFF header and the whole format chunk, so the extension lands
    // right before "data".
    std::vector<char> out(plain.begin(), plain.begin() + 36);
    out[16] = 40; // format chunk size
    out[20] = static_cast<char>(0xFE);
    out[21] = static_cast<char>(0xFF);
    // Counts the bytes after this field: 2 valid bits, 4 mask and 16 sub-format. With the field
    // itself that is 24, growing the chunk from 16 to 40.
    put16(out, 22);                            // extension size
    put16(out, static_cast<uint32_t>(f.bits)); // valid bits
    put32(out, f.channels == 2 ? 3 : 4);       // speaker mask
    const unsigned char pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    out.insert(out.end(), pcm, pcm + 16);
    out.insert(out.end(), plain.begin() + 36, plain.end());
    const auto riff = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
    return out;
}

std::vector<char> makeUnpaddedWav(const WavFormat& f, const Signal& samples) {
    const std::vector<char> plain = makeWav(f, samples);
    std::vector<char> out(plain.begin(), plain.begin() + 36);
    // The chunk declares 5 bytes, "INFO" and one more, so "data" starts at the odd offset 49. A
    // reader that skips a pad byte there misses the first letter of the tag.
    const char list[] = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x'};
    out.insert(out.end(), list, list + sizeof list);
    out.insert(out.end(), plain.begin() + 36, plain.end());
    const auto riff = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
    return out;
}

bool writeFile(const std::string& path, const std::vector<char>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even after a short write, and its result counts because buffered bytes may only
    // fail to reach the disk then.
    return fclose(f) == 0 && ok;
}

Signal sine(int rate, float seconds, float frequency, float amplitude) {
    // Rounded to the nearest sample: half a second at 44100 Hz gives 22050.
    const auto n = static_cast<size_t>(std::lround(seconds * static_cast<float>(rate)));
    Signal s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
    return s;
}

Signal interleave(const Signal& left, const Signal& right) {
    Signal s;
    s.reserve(left.size() * 2);
    // Stops at the shorter signal, so lengths 3 and 5 give 6 samples.
    for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
        s.push_back(left[i]);
        s.push_back(right[i]);
    }
    return s;
}

} // namespace soundgen
