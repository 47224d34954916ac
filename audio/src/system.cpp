// The system record: the mixers' gain, the objects and what waits to be deleted.
#include "system_local.h"

#include <base/print.h>

#include <AL/al.h>

namespace audio {

Sound::Sound(const Sound& o)
    : Item(SOUND), loopCount(o.loopCount), file(o.file), attenuation(o.attenuation), mixer(o.mixer),
      gain(o.gain), pitch(o.pitch), flags(o.flags), fadeIn(o.fadeIn), fadeOut(o.fadeOut) {}

float Mixer::getGain(const AudioSystem& system) const {
    float gain = volume.value;
    int up = parent;
    // The chain is free of cycles; the step limit only guards the walk.
    for (size_t steps = 0; up > 0 && static_cast<size_t>(up) < system.m_mixers.size(); ++steps) {
        if (steps > system.m_mixers.size()) break;
        gain *= system.m_mixers[static_cast<size_t>(up)].volume.value;
        up = system.m_mixers[static_cast<size_t>(up)].parent;
    }
    return gain;
}

void Mixer::setVariable(AudioSystem& system, int variable, float value) {
    if (variable == 0 || volume.variable != variable || volume.value == value) return;
    volume.value = value;
    // The voices of this mixer and of every mixer whose chain passes through it.
    for (const Mixer& m : system.m_mixers) {
        bool below = false;
        int up = m.index;
        for (size_t steps = 0; up > 0 && steps <= system.m_mixers.size(); ++steps) {
            if (up == index) {
                below = true;
                break;
            }
            up = system.m_mixers[static_cast<size_t>(up)].parent;
        }
        if (!below) continue;
        const float gain = m.getGain(system);
        for (const VoiceHandle& h : m.voices) {
            Object* object = system.findObject(static_cast<int>(h.object));
            if (object && static_cast<size_t>(h.slot) < object->voices.size())
                alSourcef(object->voices[static_cast<size_t>(h.slot)].source, AL_GAIN, gain);
        }
    }
}

AudioSystem::AudioSystem() {
    // Entry 0 of each table is reserved: "no attenuation", "no variable", ...; mixer 0
    // is "master" with volume 1.
    m_attenuations.emplace_back();
    Mixer master;
    master.volume.value = 1;
    m_mixers.push_back(master);
    m_mixerNames["master"] = 0;
    m_variables.emplace_back();
    m_enums.emplace_back();
    m_events.emplace_back();
}

AudioSystem::~AudioSystem() {
    // Objects first: their voices name sounds and mixers.
    m_timed.clear();
    m_pending.clear();
    m_objects.clear();
    unloadAll();
}

Object* AudioSystem::findObject(int id) const {
    if (id < 0 || static_cast<size_t>(id) >= m_objects.size()) return nullptr;
    return m_objects[static_cast<size_t>(id)].get();
}

void AudioSystem::fireTimedEvents(uint64_t now) {
    while (!m_timed.empty() && m_timed.front().time <= now) {
        const TimedEvent event = m_timed.front();
        m_timed.erase(m_timed.begin());
        if (event.object) event.object->onEnd(event);
    }
}

void AudioSystem::deletePending() {
    std::vector<std::unique_ptr<Object>> doomed;
    {
        base::MutexLock lock(m_pendingLock);
        doomed.swap(m_pending);
    }
    if (doomed.empty()) return;
    for (TimedEvent& event : m_timed) {
        for (const auto& object : doomed) {
            if (event.object == object.get()) event.object = nullptr;
        }
    }
    doomed.clear();
}
} // namespace audio
