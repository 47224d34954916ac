/*
 * Moves and animates characters, picks what they do by an AI mode, and lets the player steer one
 * by input. Movement comes from the animation: setSpeed and face only set up the next update,
 * which turns root motion into a step, stops or slides it at walls and the terrain's edge, and
 * puts the feet on the ground. The AI runs after that and reads m_blocked from the same step.
 * Player::update runs this first and then reads the keys. The AI and the player's attack share
 * m_hit, which lets a swing land once.
 */
#include <base/animationbank.h>
#include <base/animationcontroller.h>
#include <base/input.h>
#include <base/print.h>
#include <game/action.h>
#include <game/character.h>
#include <game/floatingtext.h>
#include <game/terrain.h>
#include <game/tool.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

// Indexed by mode number, so the order must match the modes of Character. The names are also what
// setAI accepts from data and scripts.
const char* const AI_NAMES[Character::AI_COUNT] = {"none", "static", "wander", "follow",
                                                   "flee", "talk",   "attack"};

// Built on the first call and reused, so the checks made every frame do not construct the id
// again.
const base::AnimationID& attackID() {
    static const base::AnimationID id("Attack");
    return id;
}

// The body a character keeps out of walls: spheres of this radius at these heights above its
// feet, close enough to overlap, from the shins to the head. A low thing on the ground, below
// the lowest sphere, is walked over.
constexpr float BODY_RADIUS = 0.25f;
// Centres 0.25 apart with radius 0.25 cover heights from 0.2 to 1.7. Halfway between two centres
// the body is still about 0.22 wide to each side.
constexpr float BODY_HEIGHTS[] = {0.45f, 0.7f, 0.95f, 1.2f, 1.45f};

// Squared, so limits are squared too: 16 means 4 units, 64 means 8 and 400 means 20.
float distance2(const Object* a, const Object* b) {
    return a->getPosition().distance2(b->getPosition());
}

// The nearer of two hits; one without an object never wins.
RaycastResult nearer(const RaycastResult& a, const RaycastResult& b) {
    if (!b.object) return a;
    return !a.object || b.distance < a.distance ? b : a;
}

} // namespace

Character::Character(const script::Value& definition) : Object(definition) {
    setActive(true);
    if (const char* model = definition.get("model").getString()) loadModel(model, ANIMATED, 1);
    if (m_animation) m_animation->setBlendTime(0.1f);
    m_data["ai"] = definition.get("ai");
    m_data["health"].bind(&m_health);
    m_data["goal"].bind(&m_goal);
    m_health = 50;
}

Character::~Character() {
    // The bindings point into this object.
    m_data["health"].unbind();
    m_data["goal"].unbind();
}

const char* Character::getAIName(int mode) {
    return mode >= 0 && mode < AI_COUNT ? AI_NAMES[mode] : nullptr;
}

int Character::findAI(const char* name) {
    for (int i = 0; name && i < AI_COUNT; ++i)
        if (strcmp(name, AI_NAMES[i]) == 0) return i;
    return -1;
}

// Maps 0.75 from the generator to 1.5. One generator with a fixed seed serves all characters, so
// the offsets depend on the order in which they ask.
float Character::wanderOffset() {
    static RNG rng(1);
    return rng.nextFloat() * 6 - 3;
}

// The place and facing at this moment become the post that STATIC returns to and the start of a
// WANDER path.
void Character::addedToLevel() {
    m_goal = getPosition();
    m_facing = getOrientation().zAxis();
    resetAI();
    equip(m_data.find("data.equip").getString());
}

// A null or unknown name leaves the mode as it is. Asking for the current mode changes nothing,
// not even the target; entering TALK aims at the player, and other modes keep the target they
// find.
void Character::setAI(const char* name) {
    if (!name) return;
    const int mode = findAI(name);
    if (mode < 0) {
        base::print("Invalid AI %s\n", name);
        return;
    }
    if (mode == m_ai) return;
    m_ai = mode;
    if (mode == TALK) m_target = m_world ? static_cast<Object*>(m_world->getPlayer()) : nullptr;
}

void Character::resetAI() {
    setAI(m_data.find("data.ai").getString());
}

void Character::equip(const char* model) {
    // The name may live in this object's data, which the changes below may move.
    const std::string name = model ? model : "";
    if (m_tool) {
        // The children give the tool back; it goes at the end of this block.
        removeChild(m_tool);
        // Takes over the old tool once it is no longer a child and destroys it at the end of the
        // block, with m_tool already null.
        const std::unique_ptr<Tool> dropped(std::exchange(m_tool, nullptr));
        m_data["tool"] = script::Value();
    }
    if (!model) return;
    auto tool = std::make_unique<Tool>(name.c_str());
    // Kept only for access; the tool itself is handed over to the children below.
    m_tool = tool.get();
    m_tool->attach(this, "tool");
    m_data["tool"] = name.c_str();
    addChild(tool.release());
}

void Character::setTalkTarget(Object* partner) {
    // A null partner clears the target only in STATIC and WANDER. In other modes the target may be
    // someone being followed, fled from or fought, and it stays.
    if (partner || m_ai == STATIC || m_ai == WANDER) m_target = partner;
    if (m_data.has("equip")) {
        // Copied before the entry is removed, as the text belongs to that entry. The request is
        // used up here, and an empty name puts the current tool away without a new one.
        const std::string model = m_data.get("equip").getString() ? m_data.get("equip").getString() : "";
        m_data.remove("equip");
        equip(model.empty() ? nullptr : model.c_str());
    }
    setAI(m_data.get("ai").getString());
    setSpeed(0);
}

void Character::setSpeed(float speed) {
    if (m_animation) m_animation->setSpeed(speed);
}

bool Character::hasAnimation(const char* name) const {
    base::AnimationBank* bank = m_animation ? m_animation->getBank() : nullptr;
    return bank && bank->pick(base::AnimationID(name), 0);
}

void Character::playSound(const char* item) {
    if (m_world) m_world->playSound(item);
}

RaycastResult Character::castRay(const vec3& origin, const vec3& direction, float radius, float maxDistance) {
    if (m_world) return m_world->raycast(Ray(origin, direction), radius, maxDistance);
    RaycastResult none;
    none.distance = maxDistance;
    return none;
}

// Returns true when the health is used up, which an attacker takes as the sign to drop its target.
// From 50, the player's blows of 10 with a tool kill in five, and those of 2 without one in
// twenty-five.
bool Character::damage(float amount, Object* attacker) {
    if (m_ai == WANDER || m_ai == FOLLOW) {
        m_ai = FLEE;
        m_target = attacker;
    }
    m_health -= amount;
    if (m_health <= 0) {
        if (m_animation)
            m_animation->play(base::AnimationID("Die"), base::AnimationController::HOLD, 1, false);
        // The player's Use key starts a talk only with something that has dialogue, so this ends
        // talks begun that way.
        m_data.remove("dialogue");
        m_ai = NONE;
        return true;
    }
    if (m_animation)
        m_animation->playOverlay(base::AnimationID("Flinch"), base::AnimationController::STOP, true);
    FloatingText::add("Ouch", 0xFF8000, getPosition() + vec3(0, 2, 0));
    // Checked after the switch to FLEE, so it wins: a wanderer at 25 that takes 10 drops to 15 and
    // fights back if it has an attack animation.
    if (m_health < 20 && hasAnimation("Attack")) {
        m_target = attacker;
        m_ai = ATTACK;
    }
    return false;
}

// Turns about the vertical only, by at most maxAngle. A direction without a horizontal part keeps
// the present orientation.
void Character::face(const vec3& direction, float maxAngle) {
    const vec3 flat(direction.x, 0, direction.z);
    if (flat.isZero()) return;
    const Quaternion wanted = Quaternion::fromTwoVectors(vec3(0, 0, 1), flat);
    const float angle = m_orientation.getAngle(wanted);
    // Also covers an angle of 0, which must not reach the division below. With 0.1 allowed of 0.4
    // to go, slerp covers a quarter of the turn.
    if (maxAngle >= angle)
        m_orientation = wanted;
    else
        m_orientation = slerp(m_orientation, wanted, maxAngle / angle).normalise();
    changed();
}

// Does not move the character itself: it turns it and sets the animation speed, whose root motion
// carries it in the next update. Arrival is judged on x and z alone, so a height difference cannot
// prevent it.
bool Character::moveTowards(const vec3& target, float speed, float turnRate, float tolerance) {
    const float dx = target.x - m_position.x, dz = target.z - m_position.z;
    if (dx * dx + dz * dz < tolerance * tolerance) {
        setSpeed(0);
        return true;
    }
    face(target - m_position, m_step * turnRate);
    setSpeed(speed);
    return false;
}

// Each sphere is cast only as far as the nearest hit so far, so any later hit that is reported
// replaces it.
RaycastResult Character::sweepBody(const vec3& direction, float maxDistance) {
    RaycastResult nearest;
    nearest.distance = maxDistance;
    for (const float height : BODY_HEIGHTS) {
        const RaycastResult r =
            castRay(m_position + vec3(0, height, 0), direction, BODY_RADIUS, nearest.distance);
        if (r.object) nearest = r;
    }
    return nearest;
}

// Treats the sides of the walk area as walls facing inward, so move can slide along them. Without
// a terrain or a valid area there is no hit.
RaycastResult Character::sweepEdge(const vec3& direction, float maxDistance) {
    RaycastResult nearest;
    nearest.distance = maxDistance;
    Terrain* terrain = m_world ? m_world->getTerrain() : nullptr;
    const BoundingBox area = terrain ? terrain->getWalkArea() : BoundingBox().invalidate();
    if (!area.isValid()) return nearest;
    const vec3 u = direction.normalised();
    // One axis: where the position reaches the side it heads for; at once when already past it.
    const auto side = [&](float at, float along, float low, float high, const vec3& inwardFromLow) {
        if (along == 0) return;
        // At x = 98 with the side at 100 and u.x = 0.5 the distance is 4. From 101, still heading
        // out, it would be -2 and becomes 0; heading back in, the opposite side is measured
        // instead.
        const float distance = std::max(0.0f, ((along < 0 ? low : high) - at) / along);
        if (distance < nearest.distance) {
            nearest.object = terrain;
            nearest.distance = distance;
            nearest.normal = along < 0 ? inwardFromLow : -inwardFromLow;
        }
    };
    side(m_position.x, u.x, area.min.x, area.max.x, vec3(1, 0, 0));
    side(m_position.z, u.z, area.min.z, area.max.z, vec3(0, 0, 1));
    return nearest;
}

void Character::keepInside() {
    Terrain* terrain = m_world ? m_world->getTerrain() : nullptr;
    if (!terrain) return;
    const BoundingBox area = terrain->getWalkArea();
    if (!area.isValid()) return;
    // std::clamp needs the lower limit not to exceed the upper one, hence the validity check
    // before it.
    m_position.x = std::clamp(m_position.x, area.min.x, area.max.x);
    m_position.z = std::clamp(m_position.z, area.min.z, area.max.z);
}

void Character::move(const vec3& d) {
    const vec3 start = m_position;
    const float length = d.length();
    // The terrain's edge stops the body as a wall does.
    RaycastResult hit = nearer(sweepBody(d, length), sweepEdge(d, length));
    if (!hit.object || hit.distance >= length) {
        m_position += d;
    } else {
        m_position += d.normalised() * hit.distance;
        // Slide along the wall by what the step had along it.
        vec3 s = hit.normal.cross(vec3(0, 1, 0));
        // The cross product may point either way along the wall; the flip picks the way the step
        // was going. A floor or ceiling hit gives a zero vector and no slide.
        if (s.dot(d) < 0) s = -s;
        if (!s.isZero()) {
            s.normalise();
            // A step of (0.3, 0, 0.4) into a wall with normal (0, 0, -1) slides up to 0.3 along x.
            // The slide is swept as well, so it cannot run through a second wall.
            const float along = s.dot(d);
            RaycastResult slide = nearer(sweepBody(s, along), sweepEdge(s, along));
            const float step = slide.object && slide.distance < along ? slide.distance : along;
            m_position += s * step;
            // A slide that gets nowhere is nudged a thousandth off whatever stopped it, so the
            // body does not stay pressed against it.
            if (step == 0) m_position += slide.normal * 0.001f;
        }
    }
    m_blocked = m_position == start;

    // Footsteps near the player: a foot that comes down through 0.1.
    const Object* player = m_world ? static_cast<const Object*>(m_world->getPlayer()) : nullptr;
    if (player && distance2(this, player) < 16) {
        const char* feet[2] = {"foot.L", "foot.R"};
        for (int i = 0; i < 2; ++i) {
            const float y = getBoneTransform(feet[i]).m[13];
            // Sounds only on the way down: heights of 0.14 and then 0.08 give one step, and a
            // following 0.05 gives none.
            if (y <= 0.1f && m_footHeight[i] > 0.1f) playSound("step");
            m_footHeight[i] = y;
        }
    }
}

void Character::update(float dt) {
    // Without a controller there is nothing to move or animate the character.
    if (!m_animation) return;
    m_step = dt;
    m_blocked = false;

    m_animation->update(dt);
    // Root motion is in the character's own frame, so it is turned by the orientation held before
    // this frame's root rotation is added.
    const vec3 d = m_orientation * m_animation->getRootMotion();
    m_orientation = (m_orientation * m_animation->getRootRotation()).normalise();
    if (!d.isZero()) move(d);

    RaycastResult ground = castRay(m_position + vec3(0, 1, 0), vec3(0, -1, 0), 0, 100000000.0f);
    if (ground.object) {
        // The ray starts 1 above the feet, so a ground distance of 0.8 lifts the character by 0.2
        // and one of 1.3 lowers it by 0.3 at once. Without a hit the height stays.
        m_position = m_position + vec3(0, 1 - ground.distance, 0);
        // A normal with y below 0.8 means a slope steeper than about 37 degrees, which pushes the
        // character outward along the normal's horizontal part.
        if (ground.normal.y < 0.8f) m_position += vec3(ground.normal.x, 0, ground.normal.z) * (dt * 10);
    }
    // Neither a slope's push nor a place outside it takes a character off the ground.
    keepInside();

    // Runs last so that it sees the final position and whether the step was blocked; the speed it
    // sets counts from the next update.
    updateAI();
    changed();
}

void Character::updateAI() {
    const float dt = m_step;
    // Uses m_target unchecked, so a mode may call it only after testing the target.
    auto reach = [&] { return moveTowards(m_target->getPosition(), 3, 6, 1.0f); };
    switch (m_ai) {
    case STATIC:
        if (m_target)
            face(m_target->getPosition() - m_position, dt * 6);
        else if (moveTowards(m_goal, 2, 6, 0.1f))
            face(m_facing, dt * 6);
        // Giving up the way to the post turns the character into a wanderer, whose goal starts
        // from that post.
        if (m_blocked) m_ai = WANDER;
        break;
    case WANDER:
        if (moveTowards(m_goal, 1, 3, 1.0f) || m_blocked) {
            // The offset is added to the old goal, not to the position, and being blocked also
            // moves the goal, so a wanderer does not push at one wall forever.
            m_goal.x += wanderOffset();
            m_goal.z += wanderOffset();
        }
        break;
    case FOLLOW:
        // Losing the target this way falls back to the mode from the data at once; losing it by
        // distance does so at the next update.
        if (m_blocked) m_target = nullptr;
        if (!m_target)
            resetAI();
        else if (distance2(this, m_target) >= 64)
            m_target = nullptr;
        else if (reach())
            face(m_target->getPosition() - m_position, dt * 6);
        break;
    case FLEE:
        if (!m_target) {
            resetAI();
            break;
        }
        face(m_position - m_target->getPosition(), dt * 8);
        if (distance2(this, m_target) > 64) m_target = nullptr;
        setSpeed(3);
        break;
    case TALK:
        if (!m_target) {
            resetAI();
        } else if (distance2(this, m_target) >= 64) {
            // Too far away, it waits but keeps the target, and walks over once the player is
            // within 8 units again.
            setSpeed(0);
        } else if (reach()) {
            face(m_target->getPosition() - m_position, dt * 6);
            // Only the player talks.
            if (auto* player = dynamic_cast<Player*>(m_target); player && m_world)
                m_world->startTalk(player, this);
        }
        break;
    case ATTACK:
        if (m_blocked) m_target = nullptr;
        if (!m_target) {
            resetAI();
            break;
        }
        if (reach()) {
            // One swing at a time: m_hit is cleared when it starts and set when it lands past the
            // halfway point, so later frames of the same swing do no more damage.
            if (!m_animation->isPlaying(attackID())) {
                m_animation->playOverlay(attackID(), base::AnimationController::STOP, false);
                m_hit = false;
            } else if (!m_hit && m_animation->getAnimationPosition(attackID()) > 0.5f) {
                if (m_target->damage(m_tool ? 10.0f : 5.0f, this)) m_target = nullptr;
                m_hit = true;
            }
        }
        // The blow above may have killed the target and cleared it, so it is tested again.
        if (m_target && distance2(this, m_target) > 400) m_target = nullptr;
        break;
    default: break;
    }
}

// The player

Player::Player(const script::Value& definition) : Character(definition) {
    m_ai = NONE;
}

void Player::update(float dt) {
    Character::update(dt);
    if (!m_animation || !m_world || m_world->isKeyboardTaken() || m_health <= 0) return;
    const base::Input* input = m_world->getInput();
    if (!input) return;

    // Opposite keys cancel out and count as standing still. Only the direction is used, so a
    // diagonal is no faster than a straight walk.
    vec3 v;
    if (input->isDown(Action::Up)) v.z -= 1;
    if (input->isDown(Action::Down)) v.z += 1;
    if (input->isDown(Action::Left)) v.x -= 1;
    if (input->isDown(Action::Right)) v.x += 1;
    if (v.x != 0 || v.z != 0) {
        m_target = nullptr;
        face(v, dt * 16);
        setSpeed(6);
    } else {
        setSpeed(0);
    }

    if (input->isPressed(Action::Use)) {
        Object* t = findTarget();
        if (t && t->getData().get("dialogue").toBool()) m_world->startTalk(this, t);
    }
    if (input->isPressed(Action::Attack)) {
        // A new press cuts off a running swing, so the position tested below starts over with the
        // new one.
        if (m_animation->isPlaying(attackID())) m_animation->stop(attackID(), false);
        m_animation->playOverlay(attackID(), base::AnimationController::STOP, false);
        playSound("swing");
        m_hit = false;
    }
    if (!m_hit && m_animation->getAnimationPosition(attackID()) > 0.5f) {
        Object* t = findTarget();
        // Set whether or not something was there, so a swing that meets nothing at its halfway
        // point is spent.
        m_hit = true;
        if (t) {
            t->damage(m_tool ? 10.0f : 2.0f, this);
            playSound("hit");
        }
    }
}

// Looks first for an object whose position lies within 1 unit of the point one step ahead, and
// takes the closest. Failing that, a thin sweep forward at height 1 finds things whose surface is
// near though their position is not.
Object* Player::findTarget() {
    if (!m_world) return nullptr;
    const vec3 forward = m_orientation.zAxis();
    const vec3 p = m_position + forward;
    Object* nearest = nullptr;
    float best = 1;
    for (Object* o : m_world->getObjects()) {
        if (o == this) continue;
        const float d = o->getPosition().distance2(p);
        if (d < best) {
            best = d;
            nearest = o;
        }
    }
    if (nearest) return nearest;
    return castRay(m_position + vec3(0, 1, 0), forward, 0.2f, 1).object;
}
