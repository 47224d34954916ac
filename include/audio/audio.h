#pragma once

// The sound system's calls for the game. Normally a worker thread opens the audio device
// and executes what these calls queue; without a thread the queue is executed whenever
// the listener position is set. Sound objects are addressed by integer id, items (sounds
// and groups) by name or id.

#include <base/vec.h>

#include <cstdint>

namespace audio {

// Status lines ("Audio systems initialised\n", ...). Supplied by the application.
void log(const char* message);

// -1 while the system is already initialised; else 0. Threaded: a worker thread opens
// the device and runs the queue; otherwise the device is opened here.
int init(bool threaded);
// Queues the end of the worker, waits for it and releases everything. Not threaded, the
// queued commands are executed first.
void shutdown();

// A sound object at the origin; its id is the first free slot above 0 or a new slot, so
// the first object ever created is 0. -1 before init.
int createObject();
// Stops the object's voices; the worker deletes it after its next pass.
void destroyObject(unsigned id);

// Queued calls, executed in order by the worker.
void loadSoundbank(const char* path);
void unloadSoundbank(const char* name);
void setGlobalVariable(const char* name, float value);
void setVariable(int object, const char* name, float value);
void setSwitch(int object, const char* enumName, const char* member);
void setSwitch(int object, const char* enumName, int value);
void setPosition(int object, const vec3& position);
void play(int object, const char* item);
void play(int object, int itemId);
void stop(int object, const char* item);
void stop(int object, int itemId);
void stopAll(int object);
void triggerEvent(int object, const char* event);
// Also runs the queue at once when the system has no thread.
void setListenerPosition(const vec3& position);

// One pass of the worker: the queued commands, the due timed events, the destroyed
// objects. False once the shut-down command has been executed.
bool process();
// The worker's body: opens the device, then processes with a 1 ms sleep until shut down.
void threadMain(int);
void openDevice();
void closeDevice();

// Microseconds of a monotonic clock.
uint64_t getTime();
// A number below n (0 when n is 0), from a multiply-with-carry generator.
unsigned random(unsigned n);

class AudioSystem;
// The system record, or null before init and after shutdown.
AudioSystem* getSystem();

} // namespace audio
