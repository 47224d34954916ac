#pragma once

// What characters and the player need of the level they live in: ray queries against its
// objects, the player, conversations, the keys and the sounds on sound object 0. The level
// implements it; tests use a small stand-in.

#include <base/bounds.h>
#include <base/vec.h>

#include <vector>

namespace base {
class Input;
}

class Object;
class Player;
class Terrain;

struct RaycastResult {
    Object* object = nullptr; // null when nothing was hit
    float distance = 0;       // along the ray; the maximum distance when nothing was hit
    vec3 normal{0, 1, 0};     // normalised on a hit
};

class World {
public:
    virtual ~World() = default;

    // The nearest hit among the objects within maxDistance.
    virtual RaycastResult raycast(const Ray& ray, float radius, float maxDistance) = 0;
    virtual Player* getPlayer() = 0;
    virtual const std::vector<Object*>& getObjects() = 0;
    // False when a conversation runs already or the npc has no dialogue.
    virtual bool startTalk(Player* player, Object* npc) = 0;
    // The dialogue, the GUI or the console has the keys this step.
    virtual bool isKeyboardTaken() = 0;
    // Null without input.
    virtual const base::Input* getInput() = 0;
    // Plays a sound bank item on sound object 0.
    virtual void playSound(const char* item) = 0;
    // The ground whose walk area characters keep inside; null for none, and no edge.
    virtual Terrain* getTerrain() { return nullptr; }
};
