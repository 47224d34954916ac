// Parses the bytes as INI text, writes the document, loads it back and checks that the
// second document holds the same sections and entries.

#include <base/ini.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char* scratchFile() {
    static std::string path = [] {
        char pattern[] = "/tmp/fuzz_ini_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) abort();
        close(fd);
        unlink(pattern); // only the unique name is kept; each run removes its file
        return std::string(pattern);
    }();
    return path.c_str();
}

bool sameText(const char* a, const char* b) {
    return (!a && !b) || (a && b && strcmp(a, b) == 0);
}

bool sameSection(const IniFile::Section& a, const IniFile::Section& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (!sameText(x->key, y->key) || !sameText(x->value.getText(), y->value.getText())) return false;
    }
    return true;
}

void convert(const IniFile& ini) {
    volatile double sink = 0;
    for (const auto& node : ini.getSections()) {
        for (const auto& e : *node.value) {
            sink = sink + e.value.toDouble() + e.value.toInt() + e.value.toUnsigned() + e.value.toBool();
            if (e.key) sink = sink + ini.getSection(node.key).get(e.key).toFloat();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser reports malformed lines on standard output.
    if (!freopen("/dev/null", "w", stdout)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const IniFile first = IniFile::parse(text.c_str());
    convert(first);
    if (!first.write(scratchFile())) abort();
    IniFile second;
    const bool loaded = second.load(scratchFile());
    unlink(scratchFile());
    if (!loaded) abort();

    if (first.getSections().size() != second.getSections().size()) abort();
    for (const auto& node : first.getSections()) {
        if (!second.hasSection(node.key)) abort();
        if (!sameSection(*node.value, second.getSection(node.key))) abort();
    }
    IniFile copy(first);
    copy = second;
    return 0;
}
