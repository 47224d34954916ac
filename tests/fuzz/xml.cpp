// Parses the input as a NUL-terminated text, from the caller's buffer and from a copy the
// document keeps, writes both documents (which must give the same bytes, also once their
// attribute maps are built, and from an element copied out of a destroyed document) and
// parses the result.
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

namespace {

void buildMaps(const base::XMLElement& e) {
    e.getAttributes();
    for (const base::XMLElement& c : e) buildMaps(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = 0;
    base::XMLElement copied(base::XMLElement::ELEMENT);
    {
        const base::XMLDocument kept = base::XMLDocument::parse(text);
        copied = kept;
    }
    base::XMLDocument doc;
    doc.parseText(text);
    free(text);

    char* written = doc.toText();
    base::XMLDocument fromCopy;
    fromCopy = copied;
    char* writtenCopy = fromCopy.toText();
    if (strcmp(written, writtenCopy) != 0) abort();
    buildMaps(fromCopy);
    free(writtenCopy);
    writtenCopy = fromCopy.toText();
    if (strcmp(written, writtenCopy) != 0) abort();
    free(writtenCopy);

    const base::XMLDocument again = base::XMLDocument::parse(written);
    free(written);
    (void)again.getChild("a").getInt("b", 0);
    return 0;
}
