#pragma once

// Sound objects with their voices, and the timed end events of those voices: part of the
// sound system's record (system_local.h), on the same threads.

#include <base/vec.h>

#include <cstdint>
#include <vector>

namespace audio {

class AudioSystem;
struct Sound;

// A voice of an object, as a mixer lists it.
struct VoiceHandle {
    int slot;
    unsigned object;
    bool operator==(const VoiceHandle& o) const { return slot == o.slot && object == o.object; }
};

struct Voice {
    Sound* sound = nullptr; // null: free slot
    unsigned source = 0;    // kept when freed, for the next voice in the slot
    int loops = 0;          // extra passes still to play
    int item = -1;
    uint64_t endTime = 0; // microseconds: end of the current pass
};

class Object;

struct TimedEvent {
    uint64_t time;
    Object* object; // null once the object is destroyed
    int voice;
};

class Object {
public:
    Object(AudioSystem& system, unsigned id) : m_system(system), id(id) {}
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // 0 when a voice started; -1 when the item is missing or cannot be played; -2 for a
    // basic group.
    int play(unsigned itemId);
    void stop(int itemId);
    void stopAll();
    void setPosition(const vec3& p);
    void setVariable(int variable, float value);
    void setSwitch(int enumIndex, int value);
    void scheduleEnd(int voice);
    void onEnd(const TimedEvent& event);
    // Stops a voice, removes it from its mixer and frees it; the source is deleted or kept.
    void releaseVoice(int slot, bool deleteSource);

private:
    AudioSystem& m_system;

public:
    unsigned id;
    vec3 position;
    vec3 velocity;
    struct Switch {
        int enumIndex;
        int value;
    };
    struct Value {
        int variable;
        float value;
    };
    std::vector<Switch> switches;
    std::vector<Value> variables;
    std::vector<Voice> voices;
};

} // namespace audio
