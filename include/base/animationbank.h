#pragma once

// Animation names as small ids in one process-wide registry, and per model the variants of
// each id: which clip, for which character states, with which random weight, and how far
// and fast the clip moves its root. Main thread only.

#include <base/matrix.h>
#include <base/vec.h>

#include <memory>
#include <vector>

namespace base {

class Animation;

class AnimationID {
public:
    AnimationID(const char* name) : m_id(lookup(name)) {}
    AnimationID(int id = -1) : m_id(id) {}

    // The id of the name, registering it on first sight; −1 for null or "".
    static int lookup(const char* name);
    // Null for an id that was never given.
    static const char* getName(unsigned id);
    // Number of registered names: ids run from 0 to one less.
    static unsigned getCount();

    int getID() const { return m_id; }
    operator int() const { return m_id; }
    // Whether the id names a registered animation.
    bool isRegistered() const { return m_id >= 0 && static_cast<unsigned>(m_id) < getCount(); }

private:
    int m_id;
};

class AnimationBank {
public:
    struct Entry {
        int id = -1;
        Animation* animation = nullptr; // not owned
        float speed = 0;                // along the bank's axis, units per second
        float weight = 1;               // in the random choice among variants
        int stateMask = -1;             // bit n: serves state n
        vec3 rootStart;                 // root position at frame 0
        vec3 rootTravel;                // root position at the last frame − rootStart
        Quaternion rootStartRotation;
        Quaternion rootTurn;   // last rotation × conjugate of the start rotation
        Entry* next = nullptr; // next variant of the same id

        // A negative bit serves every state.
        bool servesState(int stateBit) const {
            return stateBit < 0 || (static_cast<unsigned>(stateMask) >> (stateBit % 32) & 1u) != 0;
        }
    };

    // The root bone name is copied; null stays null (nothing is then measured).
    AnimationBank(const char* rootBone, const vec3& axis);
    AnimationBank(const AnimationBank&) = delete;
    AnimationBank& operator=(const AnimationBank&) = delete;
    ~AnimationBank();

    // Appends a variant of the id (after the earlier ones); a null clip or negative id is
    // ignored.
    void add(const AnimationID& id, Animation* animation, int stateMask = -1, float weight = 1,
             bool inSpeedList = false);
    // Root start, travel, rotations and speed from the clip's keyset of that bone.
    void measureEntry(Entry* entry, const char* rootBone) const;

    // A variant of the id serving the state, chosen at random by weight among several;
    // null when there is none.
    Entry* pick(const AnimationID& id, int stateBit) const;
    // The movement variant nearest to the speed (midpoint ties to the faster); null for speed 0.
    Entry* findBySpeed(float speed, int stateBit) const;
    // The largest speed among movement variants serving the state, at least 0.
    float getMaxSpeed(int stateBit) const;
    // Whether the clip moves its root straight along the axis and ends its other rotation
    // tracks where they start.
    bool isStraightCycle(const Animation* animation) const;

    const char* getRootBone() const { return m_rootBone.get(); }
    const vec3& getAxis() const { return m_axis; }
    const std::vector<Entry*>& getSpeedList() const { return m_speedList; }

private:
    std::vector<Entry*> m_chains;    // head per id
    std::vector<Entry*> m_speedList; // ascending by speed
    std::unique_ptr<char[]> m_rootBone;
    vec3 m_axis;
    std::vector<std::unique_ptr<Entry>> m_entries; // owns every variant
};

} // namespace base
