// Reads the input as a sound bank (twice, as a reload does) without decoding its sounds,
// then plays every item on an object: groups resolve without a device.
#include "system_local.h"
#include <audio/audio.h>
#include <base/xml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Parses the input as XML, loads it into a fresh audio system under two bank names, then drives
// switches, items, variables and mixers through the system's own members. Nothing is compared: a
// run fails only by crashing or by what a sanitizer catches.
void audio::log(const char*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = 0;
    base::XMLDocument doc;
    doc.parseText(text);
    // Freed before the document is read, so the document must not point into this buffer.
    free(text);

    audio::AudioSystem system;
    system.loadBank(doc, "fuzz", false);
    system.loadBank(doc, "fuzz", false);
    system.loadBank(doc, "other", false);
    auto& objects = system.m_objects;
    objects.push_back(std::make_unique<audio::Object>(system, 0));
    audio::Object& object = *objects[0];
    // Values start one below the enum's index: enum 0 gets -1, enum 1 gets 0.
    for (size_t e = 0; e < system.m_enums.size(); ++e)
        object.setSwitch(static_cast<int>(e), static_cast<int>(e) - 1);
    for (const auto& bank : system.m_banks) {
        for (size_t slot = 0; slot < bank->items.size(); ++slot)
            object.play(static_cast<unsigned>(audio::makeItemId(bank->index, static_cast<int>(slot))));
    }
    for (size_t v = 0; v < system.m_variables.size(); ++v) {
        for (auto& mixer : system.m_mixers) mixer.setVariable(system, static_cast<int>(v), 0.5f);
    }
    for (const auto& mixer : system.m_mixers) (void)mixer.getGain(system);
    // The bank named "other" is still loaded when the system is destroyed.
    system.unloadBank("fuzz");
    return 0;
}
