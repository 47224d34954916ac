// Parses the input as a NUL-terminated text, writes the document and parses the result.
#include <base/xml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser's messages would fill the log; they are still formatted.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = 0;
    base::XMLDocument doc;
    doc.parseText(text);
    free(text);

    char* written = doc.toText();
    const base::XMLDocument again = base::XMLDocument::parse(written);
    free(written);
    (void)again.getChild("a").getInt("b", 0);
    return 0;
}
