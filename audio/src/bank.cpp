/*
 * Builds soundbanks from XML and takes them down again. Sounds and groups go into the bank's own
 * item table, while mixers, attenuations, enums, variables, events and item names go into tables
 * shared by the whole system. loadBank reads the tree under the objects lock, decodes audio
 * without it, then takes the lock again to put the finished bank in place. Reading is recursive:
 * readElements hands each nested group its name scope and a Sound template with the settings
 * inherited so far. Voices point straight at a bank's sounds, so unloading stops those voices
 * before it frees the items.
 */
#include "system_local.h"

#include <base/print.h>
#include <base/xml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace audio {

namespace {

// Returns the index of a known name, or appends a default entry for a new one, so a name may be
// used before the element that defines it is read. No name gives 0, which callers treat as none;
// the table must therefore hold an entry 0 before the first name is added. Appending can move the
// entries, so references into the table do not survive a call.
template <class T>
int registerName(base::HashMap<int>& names, std::vector<T>& table, const char* name) {
    if (!name || !*name) return 0;
    auto it = names.find(name);
    if (it != names.end()) return it->value;
    const int index = static_cast<int>(table.size());
    table.emplace_back();
    names[name] = index;
    return index;
}

// Scope "music" and name "intro" give "music.intro"; at the top level the name stays "intro".
std::string scoped(const std::string& scope, const char* name) {
    return scope.empty() ? std::string(name) : scope + "." + name;
}

bool isElement(const base::XMLElement& e, const char* name) {
    return e.getKind() == base::XMLElement::ELEMENT && e == name;
}

// The group type a type attribute names; basic for none, with a warning for an unknown one.
int groupType(const char* typeName) {
    if (strcmp(typeName, "random") == 0) return RANDOM_GROUP;
    if (strcmp(typeName, "sequence") == 0) return SEQUENCE_GROUP;
    if (strcmp(typeName, "switch") == 0) return SWITCH_GROUP;
    if (*typeName) base::print("Warning: Undefined group type '%s'\n", typeName);
    return BASIC_GROUP;
}

} // namespace

// Looks the name up first so that a new mixer, and only a new one, gets its own index written into
// its entry. A null or empty name skips the lookup and ends as 0.
int AudioSystem::registerMixer(const char* name) {
    auto it = name && *name ? m_mixerNames.find(name) : m_mixerNames.end();
    if (it != m_mixerNames.end()) return it->value;
    const int index = registerName(m_mixerNames, m_mixers, name);
    if (index) m_mixers[index].index = index;
    return index;
}
int AudioSystem::registerAttenuation(const char* name) {
    return registerName(m_attenuationNames, m_attenuations, name);
}
int AudioSystem::registerVariable(const char* name) {
    return registerName(m_variableNames, m_variables, name);
}
int AudioSystem::registerEnum(const char* name) {
    return registerName(m_enumNames, m_enums, name);
}
int AudioSystem::registerEvent(const char* name) {
    return registerName(m_eventNames, m_events, name);
}

// Finds or reserves the id of an item as seen from this bank. An unnamed item gets a fresh slot
// each time. An unknown name gets a slot here even when it is only referenced, and a later
// definition in this bank fills that slot. Returns -1 when the bank is full.
int AudioSystem::getItemId(Bank& bank, const char* name, bool definition) {
    const auto newSlot = [&bank] {
        // A slot past the range would read as an item of the next bank.
        if (bank.items.size() > static_cast<size_t>(itemSlotMask)) {
            base::print("Error: Bank %s holds at most %d items\n", bank.name.c_str(), itemSlotMask + 1);
            return -1;
        }
        bank.items.emplace_back();
        return makeItemId(bank.index, static_cast<int>(bank.items.size()) - 1);
    };
    if (!name || !*name) return newSlot();
    auto it = m_itemNames.find(name);
    if (it == m_itemNames.end()) {
        const int id = newSlot();
        if (id >= 0) m_itemNames[name] = id;
        return id;
    }
    const int id = it->value;
    // The high bits of an id are the bank's number and the low itemSlotBits the slot. The name is
    // already this bank's, from an earlier load or from earlier in the file, so its id is kept;
    // the table grows if needed, because placeItem indexes it directly.
    if ((id >> itemSlotBits) == bank.index) {
        const size_t slot = static_cast<size_t>(id & itemSlotMask);
        if (bank.items.size() <= slot) bank.items.resize(slot + 1);
        return id;
    }
    // A reference to another bank's item keeps that bank's id. Only a definition takes the name
    // over.
    if (!definition) return id;
    // From here on the name leads to this bank. Ids already stored in groups and events still lead
    // to the old bank's slot.
    const int slot = newSlot();
    if (slot >= 0) it->value = slot;
    return slot;
}

// Searches the whole name table, so it suits messages rather than frequent calls. Unnamed groups
// give null, as does an id whose name another bank has taken over.
const char* AudioSystem::findItemName(int id) const {
    for (const auto& entry : m_itemNames) {
        if (entry.value == id) return entry.key;
    }
    return nullptr;
}

// Gives null for a negative id, an unknown bank, a slot past the end, and also for a slot that was
// reserved by a reference but never defined or has been unloaded. The bank keeps ownership.
Item* AudioSystem::getItem(int id) const {
    if (id < 0) return nullptr;
    const size_t bank = static_cast<size_t>(id >> itemSlotBits);
    const size_t slot = static_cast<size_t>(id & itemSlotMask);
    if (bank >= m_banks.size() || !m_banks[bank] || slot >= m_banks[bank]->items.size()) return nullptr;
    return m_banks[bank]->items[slot].get();
}

// Without a variable attribute the empty name registers as 0, so the parameter follows no
// variable.
void AudioSystem::readParameter(const base::XMLElement& e, Parameter& p, float defaultValue) {
    p.value = e.getFloat("value", defaultValue);
    p.variable = registerVariable(e.getAttribute("variable", ""));
    p.variance = e.getFloat("variance", 0.f);
}

// Changes only what the child elements mention, so everything else keeps the inherited value. The
// flags are only ever added: an element cannot switch off a loop or stream setting it inherited.
void AudioSystem::applySettings(const base::XMLElement& element, Sound& sound) {
    for (const base::XMLElement& e : element) {
        if (e.getKind() != base::XMLElement::ELEMENT) continue;
        if (e == "source") {
            sound.file = e.getAttribute("file", "");
            if (e.getInt("stream", 0) != 0) sound.flags |= STREAM;
        } else if (e == "target") {
            sound.mixer = registerMixer(e.getAttribute("mixer", ""));
        } else if (e == "gain" || e == "pitch") {
            readParameter(e, e == "gain" ? sound.gain : sound.pitch, 1.f);
        } else if (e == "loop") {
            sound.flags |= LOOP;
            // A count of 0 loops until stopped; otherwise it is the number of repeats, so a count
            // of 2 plays the sound three times.
            sound.loopCount = e.getInt("count", 0);
        } else if (e == "attenuation") {
            sound.attenuation = registerAttenuation(e.getAttribute("ref", ""));
        } else if (e == "transition") {
            sound.fadeIn = e.getFloat("fadein", 0.f);
            sound.fadeOut = e.getFloat("fadeout", 0.f);
        }
    }
}

// Uses only the slot part of the id, so the id must belong to this bank. Ids from getItemId with
// definition set do.
void AudioSystem::placeItem(Bank& bank, int id, std::unique_ptr<Item> item, const char* kind,
                            const std::string& name, std::vector<std::unique_ptr<Item>>& retired) {
    std::unique_ptr<Item>& slot = bank.items[static_cast<size_t>(id & itemSlotMask)];
    if (slot) {
        base::print("Warning: %s %s already exists\n", kind, name.c_str());
        // Kept until the whole file is read: a group being read may be the old item.
        retired.push_back(std::move(slot));
    }
    slot = std::move(item);
}

// The template is passed by value, so settings reach the elements nested inside this one but not
// its siblings. With a gain of 0.5 on a group, a sound inside it gets 0.5 unless it has a gain
// element of its own. The group is null at the top level of a bank.
void AudioSystem::readElements(Bank& bank, Group* group, const std::string& scope,
                               const base::XMLElement& element, Sound tmpl,
                               std::vector<std::unique_ptr<Item>>& retired) {
    // Done before the children are read, so a setting applies to them even if it stands after them
    // in the file.
    applySettings(element, tmpl);
    for (const base::XMLElement& e : element) {
        if (e.getKind() != base::XMLElement::ELEMENT) continue;
        if (e == "sound")
            readSound(bank, group, scope, e, tmpl, retired);
        else if (e == "group")
            readGroup(bank, group, scope, e, tmpl, retired);
        else if (e == "mixer")
            readMixer(scope, e);
        else if (e == "attenuation")
            readAttenuation(scope, e);
        else if (e == "enum")
            readEnum(scope, e);
        else if (e == "variable")
            readVariable(scope, e);
        else if (e == "event")
            readEvent(bank, scope, e);
    }
}

// Handles two forms: with ref it adds an existing or later item to the group, otherwise it defines
// a new sound. The ref is looked up as written, without the scope, so it has to be the full name.
void AudioSystem::readSound(Bank& bank, Group* group, const std::string& scope, const base::XMLElement& e,
                            const Sound& tmpl, std::vector<std::unique_ptr<Item>>& retired) {
    const char* name = e.getAttribute("name", "");
    if (e.hasAttribute("ref")) {
        const char* ref = e.getAttribute("ref", "");
        if (group) {
            base::print("Sound '%s' referenced from '%s'\n", ref, scope.c_str());
            const int id = getItemId(bank, ref, false);
            if (id >= 0) group->members.push_back(id);
        } else {
            base::print("Error: Referenced sound outside group\n");
        }
        return;
    }
    if (!*name) {
        base::print("Error: Sound must have a name\n");
        return;
    }
    const std::string full = scoped(scope, name);
    const int id = getItemId(bank, full.c_str(), true);
    if (id < 0) return;
    base::print("Creating sound '%s' as %d\n", full.c_str(), id);
    auto sound = std::make_unique<Sound>(tmpl);
    // Stays valid after the move below, since the slot takes over the same object.
    Sound* s = sound.get();
    placeItem(bank, id, std::move(sound), "sound", full, retired);
    if (group) group->members.push_back(id);
    // Applied last, so the sound's own settings win over the copied template.
    applySettings(e, *s);
}

// An unnamed group gets an id but adds nothing to the scope: inside "music", a sound "a" in an
// unnamed group is still "music.a".
void AudioSystem::readGroup(Bank& bank, Group* group, const std::string& scope, const base::XMLElement& e,
                            const Sound& tmpl, std::vector<std::unique_ptr<Item>>& retired) {
    const char* name = e.getAttribute("name", "");
    const int type = groupType(e.getAttribute("type", ""));
    auto created = std::make_unique<Group>(type);
    if (type == SWITCH_GROUP) created->enumIndex = registerEnum(e.getAttribute("enum", ""));
    Group* g = created.get();
    static const char* const kinds[] = {"basic", "random", "sequence", "switch"};
    const std::string full = *name ? scoped(scope, name) : std::string();
    const int id = getItemId(bank, *name ? full.c_str() : nullptr, true);
    if (id < 0) return;
    // Members keep the order of the file, which switch groups rely on: value 2 picks the third
    // child.
    if (group) group->members.push_back(id);
    placeItem(bank, id, std::move(created), "group", full, retired);
    // The index works only while the four group types are consecutive, starting at BASIC_GROUP and
    // in the order of kinds.
    base::print("Creating %s group '%s' as %d\n", kinds[type - BASIC_GROUP], full.c_str(), id);
    readElements(bank, g, *name ? full : scope, e, tmpl, retired);
}

// A mixer that was only named as a target so far is filled in here under the same index. Elements
// that are absent leave the earlier volume or parent as it was.
void AudioSystem::readMixer(const std::string& scope, const base::XMLElement& e) {
    const char* name = e.getAttribute("name", "");
    if (!*name) return;
    const std::string full = scoped(scope, name);
    const int index = registerMixer(full.c_str());
    if (index == 0) {
        base::print("Error: Mixer must be named\n");
        return;
    }
    base::print("Creating mixer '%s' as %d\n", full.c_str(), index);
    for (const base::XMLElement& c : e) {
        if (isElement(c, "volume"))
            readParameter(c, m_mixers[index].volume, 1.f);
        else if (isElement(c, "target"))
            setMixerParent(index, full, c.getAttribute("mixer", ""));
    }
}

// The parent's name is taken as written, without the scope. An empty name gives parent 0, which
// ends the chain; a refused parent leaves the old one in place.
void AudioSystem::setMixerParent(int index, const std::string& full, const char* parentName) {
    const int parent = registerMixer(parentName);
    // A parent chain that comes back to this mixer would never end.
    int up = parent;
    // If mixer 5 already has parent 3, giving 3 the parent 5 walks 5, then 3, and is refused. The
    // step limit ends the walk even on a loop that does not pass through this mixer.
    for (size_t steps = 0; up && up != index && steps < m_mixers.size(); ++steps) up = m_mixers[up].parent;
    if (up == index && parent) {
        base::print("Error: Mixer %s cannot target %s\n", full.c_str(), parentName);
        return;
    }
    // Indexed afresh, because registering the parent may have moved the table.
    m_mixers[index].parent = parent;
}

// Shared by the readers below, which pass the register method for their table and skip the element
// on 0.
int AudioSystem::registerScoped(int (AudioSystem::*registerIn)(const char*), const std::string& scope,
                                const base::XMLElement& e, const char* kind) {
    const char* name = e.getAttribute("name", "");
    if (!*name) {
        base::print("Invalid %s name\n", kind);
        return 0;
    }
    return (this->*registerIn)(scoped(scope, name).c_str());
}

void AudioSystem::readAttenuation(const std::string& scope, const base::XMLElement& e) {
    const int index = registerScoped(&AudioSystem::registerAttenuation, scope, e, "attenuation");
    if (index == 0) return;
    m_attenuations[index].falloff = e.getFloat("fallloff", 0.f);
    m_attenuations[index].distance = e.getFloat("distance", 0.f);
}

// Numbers the members from 0 in file order. Duplicates and empty names use up no number: low,
// high, low, max become 0, 1 and 2. These numbers are the positions that a switch group's members
// are picked by.
void AudioSystem::readEnum(const std::string& scope, const base::XMLElement& e) {
    const int index = registerScoped(&AudioSystem::registerEnum, scope, e, "enum");
    if (index == 0) return;
    Enum& en = m_enums[index];
    en.defaultValue = e.getInt("default", 0);
    en.members.clear();
    int number = 0;
    for (const base::XMLElement& m : e) {
        if (m.getKind() != base::XMLElement::ELEMENT) continue;
        const char* text = m.getText();
        const char* member = text && *text ? text : m.getAttribute("name", "");
        if (!*member || en.members.contains(member)) continue;
        en.members[member] = number++;
    }
}

void AudioSystem::readVariable(const std::string& scope, const base::XMLElement& e) {
    const int index = registerScoped(&AudioSystem::registerVariable, scope, e, "variable");
    if (index == 0) return;
    // Replaces the whole entry, so loading a bank again puts the variable back to the value in the
    // file.
    m_variables[index] = {e.getFloat("value", 0.f), e.getFloat("min", 0.f), e.getFloat("max", 0.f)};
}

// The sound attribute is a full name and counts as a reference, so the item may be defined later
// or in another bank. Clearing first keeps a reload from doubling the actions.
void AudioSystem::readEvent(Bank& bank, const std::string& scope, const base::XMLElement& e) {
    const int index = registerScoped(&AudioSystem::registerEvent, scope, e, "event");
    if (index == 0) return;
    m_events[index].actions.clear();
    for (const base::XMLElement& a : e) {
        const bool isPlay = isElement(a, "play");
        if (!isPlay && !isElement(a, "stop")) continue;
        const int item = getItemId(bank, a.getAttribute("sound", ""), false);
        if (item < 0) continue;
        m_events[index].actions.push_back({isPlay ? EventAction::PLAY : EventAction::STOP, item});
    }
}

// The path also becomes the bank's name, so unloadBank needs the same string.
bool AudioSystem::loadBank(const char* path) {
    if (!path) return false;
    const base::XMLDocument doc = base::XMLDocument::load(path);
    return loadBank(doc, path, true);
}

// Returns true even if some audio fails to load; play reports such a sound when it is asked for.
// The bank number chosen under the first lock is used again under the second, so two loads must
// not overlap.
bool AudioSystem::loadBank(const base::XMLElement& root, const char* name, bool loadSources) {
    // A document is its own root element, whatever its name; one without child elements
    // (a missing, empty or unreadable file) is no bank.
    const bool hasElements = std::any_of(root.begin(), root.end(), [](const base::XMLElement& e) {
        return e.getKind() == base::XMLElement::ELEMENT;
    });
    if (!hasElements) return false;

    auto bank = std::make_unique<Bank>();
    bank->name = name ? name : "";
    std::vector<std::unique_ptr<Item>> retired;
    {
        base::MutexLock lock(m_objectsLock);
        bank->index = static_cast<int>(m_banks.size());
        // An unloaded bank keeps its entry and name, so loading it again reuses its number and its
        // item ids.
        for (size_t i = 0; i < m_banks.size(); ++i) {
            if (m_banks[i] && m_banks[i]->name == bank->name) {
                bank->index = static_cast<int>(i);
                // Slots of the earlier load keep their names: new names go after them.
                bank->items.resize(m_banks[i]->items.size());
                break;
            }
        }
        base::print("Loading '%s' as soundbank %u\n", bank->name.c_str(), static_cast<unsigned>(bank->index));
        readElements(*bank, nullptr, std::string(), root, Sound(), retired);
    }
    // Nothing can refer to the replaced items any more, as the new bank is not in the table yet.
    retired.clear();

    // Decoding touches only the new bank, which nothing reaches yet.
    if (loadSources) {
        base::print("Loading audio data\n");
        for (auto& item : bank->items) {
            if (item && item->type == SOUND) loadSource(static_cast<Sound*>(item.get()));
        }
    }

    base::MutexLock lock(m_objectsLock);
    const size_t index = static_cast<size_t>(bank->index);
    if (index < m_banks.size()) {
        // The earlier load stays playable until this point; its voices are stopped here before its
        // items go.
        if (m_banks[index]) unloadItems(*m_banks[index]);
        m_banks[index] = std::move(bank);
    } else {
        m_banks.push_back(std::move(bank));
    }
    return true;
}

// Voices are released without deleting their sources, but the buffer is detached, as OpenAL
// refuses to delete a buffer still attached to a source. Free voices have a null sound, which is
// never in the set.
void AudioSystem::stopVoicesOf(const Bank& bank) {
    std::unordered_set<const Sound*> sounds;
    for (const auto& item : bank.items) {
        if (item && item->type == SOUND) sounds.insert(static_cast<const Sound*>(item.get()));
    }
    if (sounds.empty()) return;
    const auto stopIn = [&sounds](Object& object) {
        for (size_t slot = 0; slot < object.voices.size(); ++slot) {
            if (sounds.count(object.voices[slot].sound)) object.releaseVoice(static_cast<int>(slot), false);
        }
    };
    for (auto& object : m_objects) {
        if (object) stopIn(*object);
    }
    base::MutexLock lock(m_pendingLock);
    for (auto& object : m_pending) stopIn(*object);
}

// Callers already hold the objects lock, so it has to be one that the same thread can take again.
// The item table keeps its length, so the ids stay reserved for a reload.
void AudioSystem::unloadItems(Bank& bank) {
    base::MutexLock lock(m_objectsLock);
    stopVoicesOf(bank);
    for (auto& item : bank.items) {
        if (item && item->type == SOUND) unloadSource(static_cast<Sound*>(item.get()));
        item.reset();
    }
}

void AudioSystem::unloadAll() {
    for (auto& bank : m_banks) {
        if (bank) unloadItems(*bank);
    }
}

// The emptied bank stays in the table, so a second call with the same name returns true as well.
bool AudioSystem::unloadBank(const char* name) {
    for (auto& bank : m_banks) {
        if (bank && name && bank->name == name) {
            unloadItems(*bank);
            return true;
        }
    }
    return false;
}

bool AudioSystem::loadSource(Sound* sound) {
    if (!sound || sound->file.empty()) return false;
    if (sound->source) return true;
    const char* file = sound->file.c_str();
    base::print("Load %s\n", file);
    const size_t length = sound->file.size();
    // Takes the last four characters: "step.wav" gives ".wav". The comparison is case-sensitive,
    // and a shorter name matches nothing.
    const char* extension = length >= 4 ? file + length - 4 : "";
    if (strcmp(extension, ".wav") == 0)
        sound->source = std::make_unique<WaveSource>();
    else if (strcmp(extension, ".ogg") == 0)
        sound->source = std::make_unique<OggSource>();
    else {
        base::print("No plugin for source '%s'\n", file);
        return false;
    }
    if (sound->source->load(file)) return true;
    base::print("Failed to load sound '%s'\n", file);
    // A null source is how play recognises a sound that is not loaded.
    sound->source.reset();
    return false;
}

void AudioSystem::unloadSource(Sound* sound) {
    if (sound) sound->source.reset();
}

} // namespace audio
