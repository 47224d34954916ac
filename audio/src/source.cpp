/*
 * Turns the bytes of wav and ogg files into mono or stereo PCM and hands that to an OpenAL buffer.
 * Each load passes its own decode to loadDecoded, which reads the file whole, lets decode fill a
 * PcmData and then calls upload. The wav decoder walks the chunks and points into the file's own
 * bytes; the ogg decoder runs libvorbisfile over the same kind of memory block and collects its
 * output in the PcmData. A failed read or decode returns false before upload is reached, so the
 * source's duration and buffer stay as they were.
 */
#include <audio/source.h>

#include <base/file.h>
#include <base/print.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace audio {

// The order of the table must match the formatIndex the decoders build: channels - 1, plus 2 for
// 16-bit samples. An index outside it gives 0, which is no OpenAL format.
int getFormat(int formatIndex) {
    static const int formats[4] = {AL_FORMAT_MONO8, AL_FORMAT_STEREO8, AL_FORMAT_MONO16, AL_FORMAT_STEREO16};
    return formatIndex >= 0 && formatIndex < 4 ? formats[formatIndex] : 0;
}

Source::~Source() {
    // Zero is OpenAL's name for no buffer, so a source that was not uploaded has nothing to
    // delete.
    if (buffer) alDeleteBuffers(1, &buffer);
}

bool Source::openStream(const char*) {
    base::print("Streaming not supported by format\n");
    return false;
}

void Source::setData(size_t size, int formatIndex, int frequency, const void* data) {
    // ALsizei is a signed int, so a larger size is clamped to keep the cast from turning negative.
    alBufferData(buffer, getFormat(formatIndex), data, static_cast<ALsizei>(std::min<size_t>(size, INT_MAX)),
                 frequency);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) base::print("OpenAL Error %x\n", error);
}

bool Source::createBuffer() {
    alGetError();
    alGenBuffers(1, &buffer);
    return alGetError() != AL_NO_ERROR;
}

// The samples need to live only for this call, since alBufferData copies them.
void Source::upload(const PcmData& pcm) {
    duration = pcm.duration;
    // Without a device the sound is decoded but kept nowhere: it plays as silence.
    if (!alcGetCurrentContext()) return;
    createBuffer();
    setData(pcm.size, pcm.formatIndex, pcm.frequency, pcm.data);
}

namespace {

uint32_t le32(const unsigned char* p) {
    // The top byte is widened to unsigned before the shift: as an int, a value of 0x80 or more
    // moved up 24 bits would run into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The chunks the reader looks for.
bool knownChunkAt(const unsigned char* bytes, size_t size, size_t at) {
    // Eight bytes are the chunk's id and length. The bound is tested first, so memcmp stays within
    // the file.
    return at + 8 <= size && (memcmp(bytes + at, "data", 4) == 0 || memcmp(bytes + at, "fmt ", 4) == 0);
}

// A chunk can start there: a letter, then letters, digits or spaces, and a body within
// the file (the samples may be cut short).
bool chunkAt(const unsigned char* bytes, size_t size, size_t at) {
    if (at + 8 > size) return false;
    if (knownChunkAt(bytes, size, at)) return true;
    if (!isalpha(bytes[at])) return false;
    for (int i = 1; i < 4; ++i) {
        if (!isalnum(bytes[at + i]) && bytes[at + i] != ' ') return false;
    }
    // The subtraction cannot wrap, because the first test has put at + 8 within size.
    return le32(bytes + at + 4) <= size - at - 8;
}

// The sub-format of WAVE_FORMAT_EXTENSIBLE that means PCM.
const unsigned char pcmSubFormat[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

// The file whole, through the core's reader.
bool readWhole(const char* path, base::File& file) {
    return file.open(path, base::File::DATA) && file.getData();
}

} // namespace

bool Source::loadDecoded(const char* path, bool (*decode)(const void*, size_t, PcmData&)) {
    // Must outlive the upload: after a wav decode, pcm.data points into this file's bytes.
    base::File file;
    if (!readWhole(path, file)) return false;
    PcmData pcm;
    if (!decode(file.getData(), file.getSize(), pcm)) return false;
    upload(pcm);
    return true;
}

bool WaveSource::decode(const void* data, size_t size, PcmData& out) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Twelve bytes hold "RIFF", the length and "WAVE". The RIFF length itself is not used; the
    // walk is bounded by the real size.
    if (!bytes || size < 12 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;

    // Walk the chunks: the format chunk and the samples may be preceded or separated by
    // others (LIST, fact, ...), which are skipped.
    const unsigned char* format = nullptr;
    uint64_t formatLength = 0;
    const unsigned char* samples = nullptr;
    uint64_t sampleBytes = 0;
    bool cut = false;
    size_t at = 12;
    // Stops as soon as both chunks are found, so whatever follows them is not examined. Their
    // order does not matter.
    while (at + 8 <= size && !(format && samples)) {
        const unsigned char* chunk = bytes + at;
        const uint64_t length = le32(chunk + 4);
        const size_t body = at + 8;
        if (memcmp(chunk, "fmt ", 4) == 0 && !format) {
            // The fields read below take up the first 16 bytes, so these must be both declared and
            // present.
            if (length < 16 || body + 16 > size) return false;
            format = bytes + body;
            // Limited to the bytes present, so the extensible test below can rely on it before
            // reading up to offset 40.
            formatLength = std::min<uint64_t>(length, size - body);
        } else if (memcmp(chunk, "data", 4) == 0 && !samples) {
            samples = bytes + body;
            sampleBytes = length;
            // A declared length beyond the end of the file is reduced to what is there; the sound
            // is then played short instead of being refused.
            if (body + sampleBytes > size) {
                sampleBytes = size - body;
                cut = true;
            }
        }
        // Chunks are padded to even sizes; some writers leave the pad byte out.
        const size_t next = body + length;
        // Where size_t has 32 bits, a huge length can wrap the sum to a smaller offset; going on
        // from there could loop for ever.
        if (next < body) break;
        at = next + (length & 1);
        // For an odd length the padded offset is tried first. With a body at 20 and a length of 5,
        // the next chunk should be at 26; if a known id is at 25 and none at 26, the walk goes on
        // from 25. Unknown ids decide only when 26 does not look like a chunk and 25 does.
        if ((length & 1) && !knownChunkAt(bytes, size, at) &&
            (knownChunkAt(bytes, size, next) || (!chunkAt(bytes, size, at) && chunkAt(bytes, size, next))))
            at = next;
    }
    if (!format) return false;

    int audioFormat = le16(format);
    // The sub-format takes bytes 24 to 39 of the format chunk, hence the minimum of 40.
    if (audioFormat == 0xFFFE && formatLength >= 40 && memcmp(format + 24, pcmSubFormat, 16) == 0)
        audioFormat = 1;
    const int channels = le16(format + 2);
    const uint32_t rate = le32(format + 4);
    const int bits = le16(format + 14);
    if (audioFormat != 1) return false;
    if (channels != 1 && channels != 2) return false;
    if (bits > 16) base::print("%d bit wav files unsupported\n", bits);
    if (bits != 8 && bits != 16) return false;
    if (rate == 0 || rate > INT_MAX) {
        base::print("Error: Invalid sample rate %u\n", rate);
        return false;
    }
    const int frame = channels * bits / 8;
    // Drops an incomplete last frame: 16-bit stereo has frames of 4 bytes, so 1003 bytes become
    // 1000.
    sampleBytes -= sampleBytes % frame;
    if (!samples || sampleBytes == 0) {
        base::print("Error: No sample data\n");
        return false;
    }
    if (sampleBytes > maxSoundBytes) {
        base::print("Error: Sound data too large\n");
        return false;
    }
    if (cut)
        base::print("Warning: Sample data cut to %llu bytes\n", static_cast<unsigned long long>(sampleBytes));

    out.decoded.clear();
    // No copy is made: the caller must keep the input alive for as long as it uses out.data.
    out.data = reinterpret_cast<const char*>(samples);
    out.size = static_cast<size_t>(sampleBytes);
    out.formatIndex = (channels - 1) + 2 * (bits / 16);
    out.frequency = static_cast<int>(rate);
    // Microseconds, in 64-bit arithmetic: 88200 bytes of 16-bit stereo at 44100 Hz are 22050
    // frames, which gives 500000.
    out.duration = sampleBytes * 1000000 / static_cast<uint64_t>(frame) / rate;
    return true;
}

bool WaveSource::load(const char* path) {
    return loadDecoded(path, decode);
}

namespace {

// libvorbisfile reads from memory through these.
struct Memory {
    const unsigned char* data;
    size_t size;
    size_t at;
};

size_t memoryRead(void* out, size_t size, size_t count, void* source) {
    auto* m = static_cast<Memory*>(source);
    if (size == 0) return 0;
    // Counts whole items only: with 10 bytes left and items of 4 bytes, at most 2 are copied and 2
    // bytes remain. The early return for size 0 avoids a division by zero.
    const size_t items = std::min(count, (m->size - m->at) / size);
    memcpy(out, m->data + m->at, items * size);
    m->at += items * size;
    return items;
}

int memorySeek(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(source);
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<ogg_int64_t>(m->at);
    else if (whence == SEEK_END)
        base = static_cast<ogg_int64_t>(m->size);
    else if (whence != SEEK_SET)
        return -1;
    // Compared before adding, so the sum cannot overflow and the position stays between 0 and
    // size, which memoryRead needs for its subtraction. A refused seek leaves the position alone.
    if (offset < -base || offset > static_cast<ogg_int64_t>(m->size) - base) return -1;
    m->at = static_cast<size_t>(base + offset);
    return 0;
}

long memoryTell(void* source) {
    return static_cast<long>(static_cast<Memory*>(source)->at);
}

} // namespace

bool OggSource::decode(const void* data, size_t size, PcmData& out) {
    if (!data) return false;
    Memory memory{static_cast<const unsigned char*>(data), size, 0};
    // No close callback is given, because the memory belongs to the caller. Once the open has
    // succeeded, each way out has to call ov_clear.
    const ov_callbacks callbacks{memoryRead, memorySeek, nullptr, memoryTell};
    OggVorbis_File vf;
    if (ov_open_callbacks(&memory, &vf, nullptr, 0, callbacks) < 0) return false;

    const vorbis_info* info = ov_info(&vf, -1);
    const int channels = info ? info->channels : 0;
    const long rate = info ? info->rate : 0;
    if (channels < 1 || channels > 2) {
        base::print("Error: %d channel ogg files unsupported\n", channels);
        ov_clear(&vf);
        return false;
    }
    if (rate <= 0 || rate > INT_MAX) {
        base::print("Error: Invalid sample rate %ld\n", rate);
        ov_clear(&vf);
        return false;
    }
    // One buffer has one rate: the links of a chain must agree.
    for (long link = 1; link < ov_streams(&vf); ++link) {
        const vorbis_info* other = ov_info(&vf, static_cast<int>(link));
        if (!other || other->channels != channels || other->rate != rate) {
            base::print("Error: Chained ogg links differ in rate or channels\n");
            ov_clear(&vf);
            return false;
        }
    }
    // Frames over the whole chain of links; a negative result is an error code and is refused
    // along with an empty stream.
    const ogg_int64_t frames = ov_pcm_total(&vf, -1);
    if (frames <= 0) {
        ov_clear(&vf);
        return false;
    }
    // Divides the limit instead of multiplying the frames, so a huge frame count cannot overflow
    // the test.
    if (static_cast<uint64_t>(frames) > maxSoundBytes / (2 * channels)) {
        base::print("Error: Sound data too large\n");
        ov_clear(&vf);
        return false;
    }
    const size_t expected = static_cast<size_t>(frames) * channels * 2;

    // Grown as the stream decodes, so that a length the stream does not hold costs nothing.
    std::vector<char>& block = out.decoded;
    block.clear();
    block.reserve(std::min<size_t>(expected, size_t(4) << 20));
    size_t got = 0;
    int section = 0;
    char chunk[8192];
    bool reported = false;
    int failures = 0;
    while (got < expected) {
        const int want = static_cast<int>(std::min<size_t>(sizeof chunk, expected - got));
        // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples. The result is a
        // count of bytes, and section receives the link they came from.
        const long n = ov_read(&vf, chunk, want, 0, 2, 1, &section);
        if (n == 0) break;
        if (n < 0) {
            // A hole or a bad page: the decoder goes on at the next good page.
            if (!reported) base::print("Warning: truncated\n");
            reported = true;
            // Only holes are skipped, and at most 1024 in the whole stream; another error ends the
            // loop. What was decoded so far is kept.
            if (n != OV_HOLE || ++failures > 1024) break;
            continue;
        }
        const vorbis_info* sectionInfo = ov_info(&vf, section);
        if (!sectionInfo || sectionInfo->channels != channels) {
            if (!reported) base::print("Warning: truncated\n");
            break;
        }
        block.insert(block.end(), chunk, chunk + n);
        got += static_cast<size_t>(n);
    }
    ov_clear(&vf);
    block.resize(got - got % (2 * channels));
    if (block.empty()) return false;
    // Taken after the last resize, since growing the vector may move its storage.
    out.data = block.data();
    out.size = block.size();

    out.formatIndex = channels == 1 ? 2 : 3;
    out.frequency = static_cast<int>(rate);
    out.duration = static_cast<uint64_t>(expected) * 1000000 / (channels * 2) / static_cast<uint64_t>(rate);
    return true;
}

bool OggSource::load(const char* path) {
    return loadDecoded(path, decode);
}

} // namespace audio
