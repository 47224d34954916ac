// The calls of audio.h: the command queue the game fills and the worker drains, the device
// and the clock.
#include "system_local.h"
#include <audio/audio.h>

#include <base/print.h>
#include <base/thread.h>

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>

namespace audio {

namespace {

// Command stores these as a plain int, and execute ignores a number without a case, such as the
// unused 7 and 10.
enum Code {
    LOAD_BANK = 0,
    UNLOAD_BANK = 1,
    LOAD_SOUND = 2,
    SET_GLOBAL_VARIABLE = 3,
    SET_VARIABLE = 4,
    SET_SWITCH = 5,
    SET_POSITION = 6,
    PLAY = 8,
    SET_LISTENER_POSITION = 9,
    STOP = 11,
    STOP_ALL = 12,
    TRIGGER_EVENT = 13,
    SHUTDOWN = 14,
};

// One call of the API as data. Strings are copied in, so the caller's pointers need not outlive
// the call. For play and stop, hasName chooses between name and the item id in value; for
// set-switch, byName chooses between member and the number in value.
struct Command {
    int code = 0;
    int object = 0;
    int value = 0;
    bool hasName = false;
    std::string name;
    bool byName = false;
    std::string member; // set-switch by name
    float number = 0;   // variables
    vec3 position;
};

struct Globals {
    std::deque<Command> commands;
    base::Mutex commandLock;
    // Held while the system is made or taken down, and by the game thread's calls that
    // reach into it (before the objects lock).
    base::Mutex lifeLock;
    base::Thread worker;
    bool notThreaded = false;
    std::unique_ptr<AudioSystem> system;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;

    // A worker still running at exit is stopped and waited for: destroying the thread
    // object would otherwise wait for it forever.
    ~Globals() {
        if (system && worker.isRunning()) shutdown();
    }
};

Globals globals;

// Takes just the command lock, so a caller does not wait for a bank to load or a command to run.
// Commands queued before init stay here and run once a system exists.
void queue(Command&& command) {
    base::MutexLock lock(globals.commandLock);
    globals.commands.push_back(std::move(command));
}

Command make(int code, int object = 0) {
    Command c;
    c.code = code;
    c.object = object;
    return c;
}

// An empty string still counts as a name. The calls below turn null into one, so play and stop
// then look up the name rather than fall back to the id in value.
Command named(int code, int object, const char* name) {
    Command c = make(code, object);
    c.hasName = name != nullptr;
    if (name) c.name = name;
    return c;
}

// The live object a command names, or null after the error line.
Object* objectOf(AudioSystem& system, const Command& c) {
    Object* object = system.findObject(c.object);
    if (!object) base::print("Error: Object %d does not exist\n", c.object);
    return object;
}

// Gives -1 for an unknown name. That differs from 0, the index registration returns for an empty
// name.
int lookup(const base::HashMap<int>& names, const std::string& name) {
    return names.get(name.c_str(), -1);
}

// Runs with the objects lock held by process. Errors are printed and the command is dropped,
// because the call that queued it has already returned.
void execute(AudioSystem& system, const Command& c) {
    switch (c.code) {
    case LOAD_BANK: system.loadBank(c.name.c_str()); break;
    case UNLOAD_BANK: system.unloadBank(c.name.c_str()); break;
    case LOAD_SOUND: base::print("LOAD_SOUND not implemented\n"); break;
    case SET_GLOBAL_VARIABLE: {
        const int variable = lookup(system.m_variableNames, c.name);
        if (variable < 0) {
            base::print("Error: variable %s not found\n", c.name.c_str());
            break;
        }
        system.m_variables[static_cast<size_t>(variable)].value = c.number;
        // A mixer's volume can be tied to a variable, so each mixer is told of the new value.
        for (size_t i = 0; i < system.m_mixers.size(); ++i)
            system.m_mixers[i].setVariable(system, variable, c.number);
        break;
    }
    case SET_VARIABLE: {
        Object* object = objectOf(system, c);
        if (!object) break;
        const int variable = lookup(system.m_variableNames, c.name);
        if (variable < 0)
            base::print("Error: variable %s not found\n", c.name.c_str());
        else
            object->setVariable(variable, c.number);
        break;
    }
    case SET_SWITCH: {
        Object* object = objectOf(system, c);
        if (!object) break;
        const int index = lookup(system.m_enumNames, c.name);
        if (index < 0) {
            base::print("Error: variable %s not found\n", c.name.c_str());
            break;
        }
        // A number given directly is not checked here; play compares it with the size of the
        // switch group it meets.
        int value = c.value;
        if (c.byName) {
            value = system.m_enums[static_cast<size_t>(index)].members.get(c.member.c_str(), -1);
            if (value < 0) {
                base::print("Error: Enum %s has no member %s\n", c.name.c_str(), c.member.c_str());
                break;
            }
        }
        object->setSwitch(index, value);
        break;
    }
    case SET_POSITION:
        if (Object* object = objectOf(system, c)) object->setPosition(c.position);
        break;
    case PLAY: {
        Object* object = objectOf(system, c);
        if (!object) break;
        const int id = c.hasName ? lookup(system.m_itemNames, c.name) : c.value;
        if (id < 0)
            base::print("Error: Sound %s not found\n", c.hasName ? c.name.c_str() : "");
        else
            object->play(static_cast<unsigned>(id));
        break;
    }
    case SET_LISTENER_POSITION: alListener3f(AL_POSITION, c.position.x, c.position.y, c.position.z); break;
    case STOP: {
        Object* object = objectOf(system, c);
        if (!object) break;
        const int id = c.hasName ? lookup(system.m_itemNames, c.name) : c.value;
        // Matches the id that was played: a sound started through a group is stopped by the
        // group's id.
        if (id >= 0) object->stop(id);
        break;
    }
    case STOP_ALL:
        if (Object* object = objectOf(system, c)) object->stopAll();
        break;
    case TRIGGER_EVENT: {
        Object* object = objectOf(system, c);
        if (!object) break;
        const int event = lookup(system.m_eventNames, c.name);
        // Both an unknown name (-1) and the entry for no name (0) are ignored without a message.
        if (event <= 0) break;
        // Copied: playing may not change the event table, but the copy costs little.
        const std::vector<EventAction> actions = system.m_events[static_cast<size_t>(event)].actions;
        for (const EventAction& a : actions) {
            if (a.action == EventAction::PLAY)
                object->play(static_cast<unsigned>(a.item));
            else if (a.action == EventAction::STOP)
                object->stop(a.item);
        }
        break;
    }
    case SHUTDOWN:
        // Unloading stops the voices and empties the banks; stopAll then deletes the sources the
        // objects still keep, which must happen before the device is closed.
        system.unloadAll();
        for (auto& object : system.m_objects) {
            if (object) object->stopAll();
        }
        break;
    default: break;
    }
}

} // namespace

// Monotonic time in microseconds: 2 s and 500000000 ns give 2500000. Voice end times are built on
// it, so a change of the wall clock does not move them.
uint64_t getTime() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// A multiply-with-carry generator: the low 16 bits times 36969, plus the high 16 bits. With z =
// 65537 both halves are 1, so z becomes 36970 and random(3) gives 1. For n = 0 the result is 0,
// which avoids a division by zero. The first call seeds from rand(), so an earlier srand() decides
// the sequence.
unsigned random(unsigned n) {
    static bool seeded = false;
    static uint32_t z = 0;
    if (!seeded) {
        z = static_cast<uint32_t>(rand());
        seeded = true;
    }
    z = 36969u * (z & 0xFFFFu) + (z >> 16);
    return n ? z % n : 0;
}

AudioSystem* getSystem() {
    return globals.system.get();
}

// Returns -1 if a system or worker already exists. A result of 0 does not say that the device
// opened: openDevice just logs a failure, and play then does nothing.
int init(bool threaded) {
    base::MutexLock life(globals.lifeLock);
    if (globals.system || globals.worker.isRunning()) return -1;
    // Must exist before the worker starts, because process returns false without a system and the
    // worker would end at once.
    globals.system = std::make_unique<AudioSystem>();
    globals.notThreaded = !threaded;
    if (threaded)
        globals.worker.start(&threadMain, 0);
    else
        openDevice();
    log("Audio systems initialised\n");
    return 0;
}

// Keeps lifeLock while it waits for the worker, so code that runs on the worker must not take that
// lock or both would wait forever.
void shutdown() {
    base::MutexLock life(globals.lifeLock);
    if (!globals.system) return;
    queue(make(SHUTDOWN));
    if (globals.notThreaded) {
        while (process()) {}
    } else {
        while (globals.worker.isRunning()) base::Thread::sleep(10);
    }
    globals.system.reset();
    {
        // Commands that arrived too late would otherwise run against the system of the next init.
        base::MutexLock lock(globals.commandLock);
        globals.commands.clear();
    }
    // Comes after the reset, since destroying objects may still delete sources, which needs the
    // context. A worker closes the device itself.
    if (globals.notThreaded) closeDevice();
    log("Audio systems shut down\n");
}

// Works at once rather than through the queue, so the id can be used in commands straight away.
// The lowest free id from 1 up is reused: with three entries and entry 2 empty, the result is 2;
// with none empty it is 3.
int createObject() {
    base::MutexLock life(globals.lifeLock);
    AudioSystem* system = globals.system.get();
    if (!system) return -1;
    base::MutexLock lock(system->m_objectsLock);
    auto& objects = system->m_objects;
    size_t id = 1;
    while (id < objects.size() && objects[id]) ++id;
    // With an empty table the search stops at 1, past the end; the id must equal the size for
    // push_back to land on it.
    if (id >= objects.size()) id = objects.size();
    auto object = std::make_unique<Object>(*system, static_cast<unsigned>(id));
    if (id == objects.size())
        objects.push_back(std::move(object));
    else
        objects[id] = std::move(object);
    base::print("Created object %u\n", static_cast<unsigned>(id));
    return static_cast<int>(id);
}

// Stops the sounds now but leaves the deletion to process. Moving the pointer out empties the
// entry, so createObject can give the id out again.
void destroyObject(unsigned id) {
    base::MutexLock life(globals.lifeLock);
    AudioSystem* system = globals.system.get();
    if (!system) return;
    base::MutexLock lock(system->m_objectsLock);
    auto& objects = system->m_objects;
    if (id >= objects.size() || !objects[id]) return;
    base::print("Destroyed object %u\n", id);
    objects[id]->stopAll();
    // Taken inside the objects lock, the same order as in stopVoicesOf; the reverse order could
    // deadlock.
    base::MutexLock pending(system->m_pendingLock);
    system->m_pending.push_back(std::move(objects[id]));
}

// This call and those down to setListenerPosition only queue. A wrong name or object id therefore
// shows up as a printed error when the command runs, not as a result here.
void loadSoundbank(const char* path) {
    queue(named(LOAD_BANK, 0, path ? path : ""));
}
void unloadSoundbank(const char* name) {
    queue(named(UNLOAD_BANK, 0, name ? name : ""));
}
void setGlobalVariable(const char* name, float value) {
    Command c = named(SET_GLOBAL_VARIABLE, 0, name ? name : "");
    c.number = value;
    queue(std::move(c));
}
void setVariable(int object, const char* name, float value) {
    Command c = named(SET_VARIABLE, object, name ? name : "");
    c.number = value;
    queue(std::move(c));
}
void setSwitch(int object, const char* enumName, const char* member) {
    Command c = named(SET_SWITCH, object, enumName ? enumName : "");
    c.byName = true;
    c.member = member ? member : "";
    queue(std::move(c));
}
void setSwitch(int object, const char* enumName, int value) {
    Command c = named(SET_SWITCH, object, enumName ? enumName : "");
    c.value = value;
    queue(std::move(c));
}
void setPosition(int object, const vec3& position) {
    Command c = make(SET_POSITION, object);
    c.position = position;
    queue(std::move(c));
}
void play(int object, const char* item) {
    queue(named(PLAY, object, item ? item : ""));
}
void play(int object, int itemId) {
    Command c = make(PLAY, object);
    c.value = itemId;
    queue(std::move(c));
}
void stop(int object, const char* item) {
    queue(named(STOP, object, item ? item : ""));
}
void stop(int object, int itemId) {
    Command c = make(STOP, object);
    c.value = itemId;
    queue(std::move(c));
}
void stopAll(int object) {
    queue(make(STOP_ALL, object));
}
void triggerEvent(int object, const char* event) {
    queue(named(TRIGGER_EVENT, object, event ? event : ""));
}
void setListenerPosition(const vec3& position) {
    Command c = make(SET_LISTENER_POSITION);
    c.position = position;
    queue(std::move(c));
    // Without a worker, this call also runs the commands queued so far, on the caller's thread.
    if (globals.notThreaded && globals.system) process();
}

// Drains the queue, then ends voices that are due and deletes destroyed objects. Returns false
// without a system or once SHUTDOWN has run, which ends the loops in threadMain and shutdown.
bool process() {
    AudioSystem* system = globals.system.get();
    if (!system) return false;
    bool running = true;
    for (;;) {
        Command command;
        {
            // Held just to take one command out, so the game can go on queueing while the command
            // runs.
            base::MutexLock lock(globals.commandLock);
            if (globals.commands.empty()) break;
            command = std::move(globals.commands.front());
            globals.commands.pop_front();
        }
        if (command.code == LOAD_BANK) {
            system->loadBank(command.name.c_str()); // locks the objects itself, not while decoding
        } else {
            base::MutexLock lock(system->m_objectsLock);
            execute(*system, command);
        }
        // The loop still goes on until the queue is empty, so commands behind SHUTDOWN are run
        // too.
        if (command.code == SHUTDOWN) running = false;
    }
    base::MutexLock lock(system->m_objectsLock);
    system->fireTimedEvents(getTime());
    system->deletePending();
    return running;
}

void threadMain(int) {
    openDevice();
    while (process()) base::Thread::sleep(1);
    closeDevice();
}

// Each failure undoes the earlier steps and leaves both pointers null, so closeDevice has nothing
// to do and play finds no current context.
void openDevice() {
    globals.device = alcOpenDevice(nullptr);
    if (!globals.device) {
        log("Failed to open audio device\n");
        return;
    }
    globals.context = alcCreateContext(globals.device, nullptr);
    if (!globals.context) {
        log("Failed to create context\n");
        alcCloseDevice(globals.device);
        globals.device = nullptr;
        return;
    }
    if (!alcMakeContextCurrent(globals.context)) {
        alcDestroyContext(globals.context);
        alcCloseDevice(globals.device);
        globals.context = nullptr;
        globals.device = nullptr;
        log("Failed to initialise audio\n");
        return;
    }
    base::print("E: %#x\n", alGetError());
    // Forward is +z and up is +y; OpenAL's own default looks along -z.
    const ALfloat orientation[6] = {0, 0, 1, 0, 1, 0};
    alListener3f(AL_POSITION, 0, 0, 0);
    alListenerfv(AL_ORIENTATION, orientation);
    alListener3f(AL_VELOCITY, 0, 0, 0);
}

void closeDevice() {
    if (globals.context) {
        // A context must not be current when it is destroyed, and a device can be closed only
        // after its contexts are gone.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(globals.context);
    }
    if (globals.device) alcCloseDevice(globals.device);
    globals.context = nullptr;
    globals.device = nullptr;
}

} // namespace audio
