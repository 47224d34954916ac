#pragma once

// Animated objects that walk by their animations' root motion, slide along walls, keep to
// the ground, hold a tool, take damage and follow one of seven AI modes; and the player, the
// character steered with the input actions.

#include <game/object.h>
#include <game/world.h>

class Tool;

class Character : public Object {
public:
    enum AI { NONE, STATIC, WANDER, FOLLOW, FLEE, TALK, ATTACK, AI_COUNT };

    // Active, with the definition's "model" (animated, with root motion) and "ai" data;
    // "health", "position" and "goal" of the data are bound to the fields.
    explicit Character(const script::Value& definition);
    ~Character() override;

    // Set by the level beside the object's level link; null leaves the character alone in
    // the world: no rays hit, no player, no talk and no sounds.
    void setWorld(World* world) { m_world = world; }
    World* getWorld() const { return m_world; }

    void addedToLevel() override;
    void update(float dt) override;
    bool damage(float amount, Object* attacker) override;
    void setTalkTarget(Object* partner) override;
    // Rays pass through characters: their intersectRay is Object's.
    Reach getReach(BoundingBox&) override { return Reach::NOWHERE; }

    // A mode name; null does nothing, an unknown name prints "Invalid AI %s".
    void setAI(const char* name);
    // Back to the definition's mode.
    void resetAI();
    // Replaces the held tool by one of this model, at the bone "tool"; null only drops it.
    void equip(const char* model);

    // True once within tolerance of the target in the XZ plane; else turns towards it and
    // sets the animation speed. Uses the step of the running update.
    bool moveTowards(const vec3& target, float speed, float turnRate, float tolerance);
    // Turns towards the direction in the XZ plane by at most maxAngle radians.
    void face(const vec3& direction, float maxAngle);

    int getAI() const { return m_ai; }
    Object* getTarget() const { return m_target; }
    void setTarget(Object* target) { m_target = target; }
    Tool* getTool() const { return m_tool; }
    float getHealth() const { return m_health; }
    const vec3& getGoal() const { return m_goal; }
    void setGoal(const vec3& goal) { m_goal = goal; }
    // Whether the last update's move was blocked.
    bool wasBlocked() const { return m_blocked; }

    static const char* getAIName(int mode);
    // −1 for a name that is not a mode.
    static int findAI(const char* name);
    // A new offset of the wander goal on one axis, uniform in [−3, 3].
    static float wanderOffset();

protected:
    void setSpeed(float speed);
    bool hasAnimation(const char* name) const;
    void playSound(const char* item);
    RaycastResult castRay(const vec3& origin, const vec3& direction, float radius, float maxDistance);
    // The nearest hit of the body moved along the direction, within maxDistance.
    RaycastResult sweepBody(const vec3& direction, float maxDistance);
    // The body moved along the direction against the edge of the terrain's walk area, as if
    // it were a wall: a hit on the terrain, within maxDistance, with the normal pointing in.
    RaycastResult sweepEdge(const vec3& direction, float maxDistance);
    // Back onto the walk area, along x and z.
    void keepInside();
    void move(const vec3& d);
    void updateAI();

    Object* m_target = nullptr; // not owned
    Tool* m_tool = nullptr;     // a child node of this one, which owns it
    vec3 m_goal;
    vec3 m_facing;
    float m_health = 50;
    int m_ai = STATIC;
    bool m_hit = false;
    float m_footHeight[2] = {0, 0};
    World* m_world = nullptr; // not owned
    float m_step = 0;         // dt of the running update
    bool m_blocked = false;
};

class Player : public Character {
public:
    explicit Player(const script::Value& definition);

    void update(float dt) override;
    // The object just in front, or the one a short ray forward meets; null for none.
    Object* findTarget();
};
