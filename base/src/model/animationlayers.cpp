/*
 * Keeps a row of layers, each holding an animation with its frame, weight, speed and loop state,
 * and applies them in slot order to one skeleton. A slot without an animation is free: setters
 * ignore it and getters answer with neutral values. advance() moves the frames, wraps or clamps
 * them and leaves a loop count for that step, and apply() writes the result to the skeleton. The
 * skeleton is held by a bare pointer, so it has to outlive the use made of it here.
 */
#include <base/animation.h>
#include <base/animationlayers.h>
#include <base/skeleton.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace base {

AnimationLayers::AnimationLayers(Skeleton* skeleton) : m_skeleton(skeleton) {}

AnimationLayers::~AnimationLayers() = default;

// Gives null for a negative slot, one past the end and a free one, so callers may pass any number,
// -1 included. The pointer may go stale once the row grows.
AnimationLayers::Layer* AnimationLayers::used(int slot) {
    if (slot < 0 || slot >= getSlotCount() || !m_layers[slot].animation) return nullptr;
    return &m_layers[slot];
}

const AnimationLayers::Layer* AnimationLayers::used(int slot) const {
    if (slot < 0 || slot >= getSlotCount() || !m_layers[slot].animation) return nullptr;
    return &m_layers[slot];
}

// A negative slot takes the first free one; a given slot is overwritten whatever plays there. The
// frame starts at 0 even for a negative speed, so a backward player has to set its position
// afterwards.
int AnimationLayers::play(Animation* animation, float speed, int mode, float weight, signed char loop,
                          int startBone, int slot) {
    if (!animation) return -1;
    if (slot < 0)
        slot = allocate();
    else
        reserve(slot);
    Layer& l = m_layers[slot];
    l.startBone = startBone;
    l.animation = animation;
    l.mode = mode;
    l.frame = 0;
    l.weight = weight;
    l.speed = speed;
    // A negative loop falls back on the animation's own setting.
    l.loop = loop < 0 ? animation->getLoop() : loop != 0;
    l.loopCount = 0;
    // Makes the next advance() report a change even if the frame doesn't move.
    l.changed = 1;
    l.boneMap = m_skeleton ? animation->getBoneMap(*m_skeleton) : nullptr;
    return slot;
}

int AnimationLayers::allocate() {
    int s = firstFree();
    // firstFree() answers the slot count when all are taken, and growing by one creates just that
    // slot.
    if (s == getSlotCount()) m_layers.emplace_back();
    return s;
}

void AnimationLayers::reserve(int slot) {
    if (slot >= getSlotCount()) m_layers.resize(static_cast<size_t>(slot) + 1);
}

int AnimationLayers::firstFree() const {
    int n = getSlotCount();
    for (int i = 0; i < n; ++i)
        if (!m_layers[i].animation) return i;
    return n;
}

int AnimationLayers::findLayer(const Animation* animation, int startBone) const {
    if (!animation) return -1;
    for (int i = 0; i < getSlotCount(); ++i)
        if (m_layers[i].animation == animation && m_layers[i].startBone == startBone) return i;
    return -1;
}

// Begin with -1 and pass in the last result; -1 ends the walk. The current slot may be stopped on
// the way, as the others don't shift.
int AnimationLayers::next(int after) const {
    for (int i = std::max(after + 1, 0); i < getSlotCount(); ++i)
        if (m_layers[i].animation) return i;
    return -1;
}

// Blanks the slot instead of erasing it, so the numbers of the other slots still hold.
void AnimationLayers::stop(int slot) {
    if (slot >= 0 && slot < getSlotCount()) m_layers[slot] = Layer();
}

void AnimationLayers::clear() {
    m_layers.clear();
}

void AnimationLayers::swap(int a, int b) {
    if (a == b || a < 0 || b < 0) return;
    // A layer may be moved past the end, which creates the slots in between as free ones.
    reserve(std::max(a, b));
    std::swap(m_layers[a], m_layers[b]);
}

Animation* AnimationLayers::getAnimation(int slot) const {
    const Layer* l = used(slot);
    return l ? l->animation : nullptr;
}

void AnimationLayers::setWeight(float weight, int slot) {
    if (Layer* l = used(slot)) {
        if (l->weight != weight) l->changed = 1;
        l->weight = weight;
    }
}

float AnimationLayers::getWeight(int slot) const {
    const Layer* l = used(slot);
    return l ? l->weight : 0;
}

void AnimationLayers::setSpeed(float speed, int slot) {
    if (Layer* l = used(slot)) l->speed = speed;
}

float AnimationLayers::getSpeed(int slot) const {
    const Layer* l = used(slot);
    return l ? l->speed : 0;
}

void AnimationLayers::setFrame(float frame, int slot) {
    if (Layer* l = used(slot)) {
        if (l->frame != frame) l->changed = 1;
        l->frame = frame;
    }
}

float AnimationLayers::getFrame(int slot) const {
    const Layer* l = used(slot);
    return l ? l->frame : 0;
}

// Positions 0 to 1 span frames 0 to length - 1: at length 41, 0.5 is frame 20. A clip that has run
// to its end stands at frame 41 and so reads as 1.025.
void AnimationLayers::setPosition(float position, int slot) {
    if (Layer* l = used(slot)) {
        int length = l->animation->getLength();
        l->frame = length > 1 ? static_cast<float>(length - 1) * position : 0;
    }
}

float AnimationLayers::getPosition(int slot) const {
    const Layer* l = used(slot);
    if (!l) return 0;
    int length = l->animation->getLength();
    return length > 1 ? l->frame / static_cast<float>(length - 1) : 0;
}

void AnimationLayers::setLoop(bool loop, int slot) {
    if (Layer* l = used(slot)) l->loop = loop;
}

bool AnimationLayers::getLoop(int slot) const {
    const Layer* l = used(slot);
    return l && l->loop;
}

int AnimationLayers::getMode(int slot) const {
    const Layer* l = used(slot);
    return l ? l->mode : 0;
}

int AnimationLayers::getLoopCount(int slot) const {
    const Layer* l = used(slot);
    return l ? l->loopCount : 0;
}

const signed char* AnimationLayers::getBoneMap(int slot) const {
    const Layer* l = used(slot);
    return l ? l->boneMap : nullptr;
}

// Returns true while there is more to fade. A free slot counts as done.
bool AnimationLayers::fadeIn(float step, int slot) {
    Layer* l = used(slot);
    if (!l) return false;
    float target = l->weight + step;
    float w = std::min(target, 1.0f);
    if (w != l->weight) l->changed = 1;
    l->weight = w;
    return target < 1;
}

bool AnimationLayers::fadeOut(float step, int slot) {
    Layer* l = used(slot);
    if (!l) return false;
    float target = l->weight - step;
    float w = std::max(target, 0.0f);
    if (w != l->weight) l->changed = 1;
    l->weight = w;
    return target > 0;
}

// Comparing exactly works because wrapOrClamp() puts the frame right on 0 or the length. The sign
// of the speed decides which end counts, so a layer just reversed at its end is running again. A
// free slot counts as finished.
bool AnimationLayers::isFinished(int slot) const {
    const Layer* l = used(slot);
    if (!l) return true;
    if (l->loop) return false;
    float length = static_cast<float>(l->animation->getLength());
    if (l->frame == length && l->speed > 0) return true;
    return l->frame == 0 && l->speed < 0;
}

// Into [0, length) when looping, with the whole lengths crossed as the loop count; else
// clamped to [0, length].
void AnimationLayers::wrapOrClamp(Layer& l) {
    const int length = l.animation->getLength();
    if (l.loop && length != 0) {
        double f = l.frame;
        // Length 10 and frame 23 give q = 2 and frame 3; frame -1 gives q = -1 and frame 9.
        double q = std::floor(f / length);
        // An infinite or not-a-number frame starts over at 0. Like a value out of range, which the
        // clamp below catches, it couldn't be cast to int with a defined result.
        if (!std::isfinite(q)) {
            l.loopCount = 0;
            l.frame = 0;
            return;
        }
        l.loopCount = static_cast<int>(std::clamp(q, double(INT_MIN), double(INT_MAX)));
        f -= length * q;
        // Rounding can leave the frame a hair outside the length.
        if (f < 0 || f >= length) f = 0;
        l.frame = static_cast<float>(f);
        // Narrowing to float can round a value just below the length up to the length itself.
        if (l.frame >= static_cast<float>(length)) l.frame = 0;
    } else {
        l.frame = std::clamp(l.frame, 0.0f, static_cast<float>(length));
    }
}

// Tells whether a layer moved or was marked as changed since the last call, or, when applying,
// what apply() returns.
bool AnimationLayers::advance(float dt, bool applyLayers) {
    bool any = false;
    for (Layer& l : m_layers) {
        if (!l.animation) continue;
        const float before = l.frame;
        if (l.speed == 0) {
            // The count belongs to one step. If it stayed, root motion would add the loop's travel
            // again in each frame.
            l.loopCount = 0;
        } else {
            // The rate is in frames per unit of dt: rate 30 at speed 0.5 and dt 0.1 moves 1.5
            // frames.
            l.frame += l.speed * l.animation->getRate() * dt;
            // The clamping branch of wrapOrClamp() doesn't touch the count, so it is cleared here.
            l.loopCount = 0;
            wrapOrClamp(l);
        }
        if (l.frame != before) l.changed = 1;
        if (l.changed) any = true;
        l.changed = 0;
    }
    if (any && applyLayers) return apply(true);
    return any;
}

void AnimationLayers::step(float frames, int slot) {
    Layer* l = used(slot);
    if (!l) return;
    const int count = l->loopCount;
    l->frame += frames;
    wrapOrClamp(*l);
    // Restores the count from the last advance(), so a wrap caused by this extra move isn't taken
    // for a loop played.
    l->loopCount = count;
}

bool AnimationLayers::apply(bool updateMatrices) {
    if (m_layers.empty() || !m_skeleton) return false;
    int written = 0;
    for (const Layer& l : m_layers) {
        // Weight 0 skips a layer except in mode 0, which is applied whatever its weight.
        if (!l.animation || (l.weight == 0 && l.mode != 0)) continue;
        written += m_skeleton->applyAnimation(l.animation, l.frame, l.startBone, l.mode, l.weight, l.boneMap);
    }
    if (!updateMatrices) return written > 0;
    // The matrices are rebuilt only if a layer wrote something.
    return written > 0 && m_skeleton->updateMatrices();
}

} // namespace base
