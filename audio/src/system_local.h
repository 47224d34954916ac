#pragma once

// The sound system's record: banks of sounds and groups, mixers, attenuations,
// variables, enums, events, sound objects with their voices, and the queue of timed end
// events. Everything here runs on the worker thread (or on the thread that processes the
// queue when there is none); the game thread only creates and destroys objects, under the
// objects lock.

#include "object_local.h"

#include <audio/source.h>
#include <audio/system.h>
#include <base/hashmap.h>
#include <base/thread.h>
#include <base/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace base {
class XMLElement;
}

namespace audio {

struct Parameter {
    float value = 0;
    int variable = 0; // index into the variables, 0 none
    float variance = 0;
};

struct Item {
    explicit Item(int type) : type(type) {}
    virtual ~Item() = default;
    int type;
};

struct Sound : Item {
    Sound() : Item(SOUND) {}
    // A copy of the settings; the decoded source is not shared.
    Sound(const Sound& o);
    Sound& operator=(const Sound&) = delete;

    int loopCount = 0; // extra passes of a counted loop; 0 with LOOP loops endlessly
    std::unique_ptr<Source> source;
    std::string file;
    int attenuation = 0;
    int mixer = 0;
    Parameter gain, pitch;
    int flags = 0;
    float fadeIn = 0, fadeOut = 0;
};

struct Group : Item {
    explicit Group(int type) : Item(type) {}
    int enumIndex = 0;
    std::vector<int> members; // item ids in document order
};

struct Bank {
    std::string name;
    std::vector<std::unique_ptr<Item>> items; // element i is slot i; null when empty
    int index = 0;
};

struct Attenuation {
    float falloff = 0, distance = 0;
};
struct Variable {
    float value = 0, min = 0, max = 0;
};
struct Enum {
    int defaultValue = 0;
    base::HashMap<int> members;
};
struct EventAction {
    enum { PLAY = 1, STOP = 2 };
    int action = 0;
    int item = -1;
};
struct Event {
    std::vector<EventAction> actions;
};

struct Mixer {
    int index = 0;
    int parent = 0; // 0: the chain ends here
    Parameter volume;
    std::vector<VoiceHandle> voices;

    // The volume times the parents' volumes, up to the first mixer without a parent.
    float getGain(const AudioSystem& system) const;
    // A volume that follows the variable takes the value; the voices of this mixer and of
    // the mixers below it get the new gain.
    void setVariable(AudioSystem& system, int variable, float value);
};

class AudioSystem {
public:
    AudioSystem();
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Reads a bank file and decodes its sounds; false when the file has no elements.
    bool loadBank(const char* path);
    // Reads a bank from a document; the name is the bank's path.
    bool loadBank(const base::XMLElement& root, const char* name, bool loadSources = true);
    bool unloadBank(const char* name);
    // Stops the voices of the bank's sounds, then deletes its items; names stay.
    void unloadItems(Bank& bank);
    void unloadAll();

    // Id of a named item, reserving a slot for a new name (or for no name). A name of
    // another bank is shared by a reference and taken over by a definition.
    int getItemId(Bank& bank, const char* name, bool definition);
    const char* findItemName(int id) const;
    Item* getItem(int id) const;

    int registerMixer(const char* name);
    int registerAttenuation(const char* name);
    int registerVariable(const char* name);
    int registerEnum(const char* name);
    int registerEvent(const char* name);

    bool loadSource(Sound* sound);
    void unloadSource(Sound* sound);

    // The live object with that id, or null.
    Object* findObject(int id) const;
    // Fires the end events due by now.
    void fireTimedEvents(uint64_t now);
    // Deletes the destroyed objects.
    void deletePending();

    std::vector<std::unique_ptr<Bank>> m_banks;
    std::vector<Attenuation> m_attenuations;
    std::vector<Mixer> m_mixers;
    std::vector<Variable> m_variables;
    std::vector<Enum> m_enums;
    std::vector<Event> m_events;
    base::HashMap<int> m_itemNames{8};
    base::HashMap<int> m_attenuationNames{8}, m_mixerNames{8}, m_variableNames{8}, m_enumNames{8},
        m_eventNames{8};
    std::vector<std::unique_ptr<Object>> m_objects;
    std::vector<std::unique_ptr<Object>> m_pending;
    std::vector<TimedEvent> m_timed;

    // Held by the worker around each command and timed pass, and by the game thread
    // while it creates or destroys an object.
    base::Mutex m_objectsLock;
    // Guards m_pending.
    base::Mutex m_pendingLock;

private:
    void readElements(Bank& bank, Group* group, const std::string& scope, const base::XMLElement& element,
                      Sound tmpl, std::vector<std::unique_ptr<Item>>& retired);
    // One element of each kind in a bank (or group) being read.
    void readSound(Bank& bank, Group* group, const std::string& scope, const base::XMLElement& e,
                   const Sound& tmpl, std::vector<std::unique_ptr<Item>>& retired);
    void readGroup(Bank& bank, Group* group, const std::string& scope, const base::XMLElement& e,
                   const Sound& tmpl, std::vector<std::unique_ptr<Item>>& retired);
    void readMixer(const std::string& scope, const base::XMLElement& e);
    void readAttenuation(const std::string& scope, const base::XMLElement& e);
    void readEnum(const std::string& scope, const base::XMLElement& e);
    void readVariable(const std::string& scope, const base::XMLElement& e);
    void readEvent(Bank& bank, const std::string& scope, const base::XMLElement& e);
    // The index of the element's name, in the scope, in one of the tables; 0, with an error
    // line naming the kind, for an element without a name.
    int registerScoped(int (AudioSystem::*registerIn)(const char*), const std::string& scope,
                       const base::XMLElement& e, const char* kind);
    // The mixer's parent, unless the parent's chain leads back to it.
    void setMixerParent(int index, const std::string& full, const char* parentName);
    // A value with its variable and variance.
    void readParameter(const base::XMLElement& e, Parameter& p, float defaultValue);
    void applySettings(const base::XMLElement& element, Sound& sound);
    void placeItem(Bank& bank, int id, std::unique_ptr<Item> item, const char* kind, const std::string& name,
                   std::vector<std::unique_ptr<Item>>& retired);
    void stopVoicesOf(const Bank& bank);
};

} // namespace audio
