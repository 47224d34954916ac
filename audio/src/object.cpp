/*
 * Plays an object's sounds on OpenAL sources and tracks them in voice slots. play follows an item
 * through its groups to one sound, takes a slot whose sound is null, starts the source and
 * schedules the end; onEnd later prolongs a counted loop or frees the slot. Mixers and timed
 * events refer to voices by slot number, so a live voice must not change its slot.
 */
#include "object_local.h"
#include "system_local.h"
#include <audio/audio.h>
#include <base/print.h>

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <cstdio>

namespace audio {

// Removing handles reads the system's mixers, so an object with live voices must be destroyed
// before they are.
Object::~Object() {
    stopAll();
}

namespace {

const char* nameOf(const AudioSystem& system, int id) {
    const char* name = system.findItemName(id);
    return name ? name : "";
}

// Fills the gap with the last handle, so the order of a mixer's voices is not kept. Mixer 0 means
// none.
void removeHandle(AudioSystem& system, int mixer, VoiceHandle handle) {
    if (mixer <= 0 || static_cast<size_t>(mixer) >= system.m_mixers.size()) return;
    std::vector<VoiceHandle>& voices = system.m_mixers[static_cast<size_t>(mixer)].voices;
    auto it = std::find(voices.begin(), voices.end(), handle);
    if (it == voices.end()) return;
    *it = voices.back();
    voices.pop_back();
}

// Longest chain of groups that play resolves.
constexpr int maxGroupSteps = 32;

} // namespace

// Returns 0 once started, -1 on failure and -2 for a basic group, which cannot be played itself.
int Object::play(unsigned itemId) {
    Item* item = m_system.getItem(static_cast<int>(itemId));
    if (!item) return -1;
    int current = static_cast<int>(itemId);
    for (int steps = 0; item->type != SOUND; ++steps) {
        // References can make groups contain each other, so the search gives up at the 33rd group.
        if (steps == maxGroupSteps) {
            base::print("Error: Group %s nests more than %d groups\n",
                        nameOf(m_system, static_cast<int>(itemId)), maxGroupSteps);
            return -1;
        }
        const auto* group = static_cast<const Group*>(item);
        if (group->type == BASIC_GROUP) return -2;
        const int count = static_cast<int>(group->members.size());
        if (count == 0) {
            base::print("Error: Group %s is empty\n", nameOf(m_system, current));
            return -1;
        }
        int index = 0;
        if (group->type == RANDOM_GROUP) {
            index = static_cast<int>(random(static_cast<unsigned>(count)));
        } else if (group->type == SWITCH_GROUP) {
            const auto set = std::find_if(switches.begin(), switches.end(), [group](const Switch& s) {
                return s.enumIndex == group->enumIndex;
            });
            const size_t e = static_cast<size_t>(group->enumIndex);
            // The object's own switch value wins over the enum's default.
            if (set != switches.end())
                index = set->value;
            else
                index = e < m_system.m_enums.size() ? m_system.m_enums[e].defaultValue : 0;
            if (index < 0 || index >= count) {
                base::print("Error: Switch value %d outside group %s\n", index, nameOf(m_system, current));
                return -1;
            }
        }
        current = group->members[static_cast<size_t>(index)];
        item = m_system.getItem(current);
        if (!item) {
            base::print("Error: Sound %s not defined\n", nameOf(m_system, current));
            return -1;
        }
    }

    auto* sound = static_cast<Sound*>(item);
    if (!sound->source) {
        base::print("Error: Sound %s not loaded\n", sound->file.c_str());
        return -1;
    }

    size_t slot = 0;
    while (slot < voices.size() && voices[slot].sound) ++slot;
    if (slot == voices.size()) voices.emplace_back();
    // Taken only after the table may have grown, since growing moves the voices.
    Voice& voice = voices[slot];
    if (!voice.source) {
        // Without a device (said once when it failed to open) nothing plays, quietly.
        if (!alcGetCurrentContext()) return -1;
        // Past the device's sources the voice would stay silent.
        alGetError();
        ALuint made = 0;
        alGenSources(1, &made);
        // The slot stays free on failure, because its sound is still null.
        if (alGetError() != AL_NO_ERROR || made == 0) {
            base::print("Error: No sound source left for %s\n", nameOf(m_system, static_cast<int>(itemId)));
            return -1;
        }
        voice.source = made;
    }

    float gain = 1;
    if (sound->mixer > 0 && static_cast<size_t>(sound->mixer) < m_system.m_mixers.size()) {
        Mixer& mixer = m_system.m_mixers[static_cast<size_t>(sound->mixer)];
        // Nothing below returns early, so each handle added here belongs to a voice that
        // releaseVoice will later take off the mixer.
        mixer.voices.push_back({static_cast<int>(slot), id});
        gain = mixer.getGain(m_system);
    }
    const ALuint source = voice.source;
    alSourcei(source, AL_BUFFER, static_cast<ALint>(sound->source->buffer));
    alSourcef(source, AL_GAIN, gain);
    alSourcef(source, AL_PITCH, 1.f);
    alSource3f(source, AL_POSITION, position.x, position.y, position.z);
    alSource3f(source, AL_VELOCITY, velocity.x, velocity.y, velocity.z);
    alSourcei(source, AL_LOOPING, (sound->flags & LOOP) ? AL_TRUE : AL_FALSE);
    alSourcePlay(source);

    voice.sound = sound;
    voice.loops = sound->loopCount;
    // Keeps the requested id, not that of the sound a group chose, so stop works with the group's
    // id.
    voice.item = static_cast<int>(itemId);
    voice.endTime = getTime() + sound->source->duration;
    // An endless loop gets no end event and plays until it is stopped.
    if (!((sound->flags & LOOP) && sound->loopCount == 0)) scheduleEnd(static_cast<int>(slot));
    return 0;
}

// Keeping the source lets the next play in this slot reuse it. End events already scheduled are
// not removed; onEnd sorts them out.
void Object::releaseVoice(int slot, bool deleteSource) {
    Voice& voice = voices[static_cast<size_t>(slot)];
    if (voice.source) {
        alSourceStop(voice.source);
        if (deleteSource) {
            alDeleteSources(1, &voice.source);
            voice.source = 0;
        } else {
            alSourcei(voice.source, AL_BUFFER, 0);
        }
    }
    // Must come before sound is cleared, as the mixer is read from it.
    if (voice.sound) removeHandle(m_system, voice.sound->mixer, {slot, id});
    voice.sound = nullptr;
    voice.item = -1;
    voice.loops = 0;
}

// Stops only the first match; an item played twice needs two calls.
void Object::stop(int itemId) {
    for (size_t slot = 0; slot < voices.size(); ++slot) {
        if (voices[slot].sound && voices[slot].item == itemId) {
            releaseVoice(static_cast<int>(slot), true);
            return;
        }
    }
}

void Object::stopAll() {
    for (size_t slot = 0; slot < voices.size(); ++slot) releaseVoice(static_cast<int>(slot), true);
    voices.clear();
}

// The position is also kept for sounds started later.
void Object::setPosition(const vec3& p) {
    position = p;
    for (const Voice& v : voices) {
        if (v.sound) alSource3f(v.source, AL_POSITION, p.x, p.y, p.z);
    }
}

void Object::setVariable(int variable, float value) {
    for (Value& v : variables) {
        if (v.variable == variable) {
            v.value = value;
            return;
        }
    }
    variables.push_back({variable, value});
}

// Affects the next play; sounds already playing go on.
void Object::setSwitch(int enumIndex, int value) {
    for (Switch& s : switches) {
        if (s.enumIndex == enumIndex) {
            s.value = value;
            return;
        }
    }
    switches.push_back({enumIndex, value});
}

void Object::scheduleEnd(int slot) {
    const TimedEvent event{voices[static_cast<size_t>(slot)].endTime, this, slot};
    // Keeps the list sorted by time, with equal times in the order scheduled: 150 goes between 100
    // and 200, another 200 after the first.
    auto at = std::upper_bound(m_system.m_timed.begin(), m_system.m_timed.end(), event,
                               [](const TimedEvent& a, const TimedEvent& b) { return a.time < b.time; });
    m_system.m_timed.insert(at, event);
}

void Object::onEnd(const TimedEvent& event) {
    if (event.voice < 0 || static_cast<size_t>(event.voice) >= voices.size()) return;
    Voice& voice = voices[static_cast<size_t>(event.voice)];
    // Skips events left from an earlier use of the slot: if a voice due at 100 was stopped and the
    // slot now ends at 250, the event for 100 does nothing.
    if (!voice.sound || voice.endTime > event.time) return;
    if (voice.loops > 0) {
        base::print("Finished loop %s\n", voice.sound->file.c_str());
        // One pass remains, so the source may now stop by itself.
        if (voice.loops == 1) alSourcei(voice.source, AL_LOOPING, AL_FALSE);
        // Added to the planned end rather than to the current time, so late handling does not add
        // up over the loops.
        voice.endTime += voice.sound->source ? voice.sound->source->duration : 0;
        // The event is not read after this, as the insertion may move the list's elements.
        scheduleEnd(event.voice);
        --voice.loops;
        return;
    }
    releaseVoice(event.voice, false);
}

} // namespace audio
