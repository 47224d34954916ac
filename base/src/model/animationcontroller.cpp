/*
 * Drives its own copy of a model's skeleton through a stack of animation layers. The low slots, up
 * to m_mainStackSize, hold the base, movement and main animations, which cross-fade towards one
 * target; overlays lie above them and fade by themselves. A table of records runs parallel to the
 * layers and tells which bank entry a slot plays, in what role and what happens at its end, so
 * layers and records must be moved and cleared together. The play calls fill slots and hand out
 * roles; update() then advances the frames, runs end actions, fades, poses the skeleton and frees
 * faded slots. With root motion on, the root bone's movement is taken out of the pose and
 * collected separately.
 */
#include <base/animation.h>
#include <base/animationcontroller.h>
#include <base/animationlayers.h>
#include <base/model.h>
#include <base/print.h>
#include <base/skeleton.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace base {

AnimationController::AnimationController() = default;

AnimationController::~AnimationController() = default;

// Without a model or skeleton the controller is left empty, which the other methods recognise by a
// null m_layers.
void AnimationController::setModel(Model* model, AnimationBank* bank, bool rootMotion) {
    m_bank = bank;
    // The layers hold a bare pointer to the skeleton, so they are dropped before it.
    m_layers.reset();
    m_skeleton.reset();
    // The slots of the previous skeleton mean nothing to a new one.
    m_records.clear();
    m_baseSlot = m_mainSlot = m_playedSlot = -1;
    m_mainStackSize = 2;
    m_mainID = AnimationID();
    m_speed = 0;
    m_rootMotion = vec3();
    m_rootRotation = Quaternion();
    Skeleton* source = model ? model->getSkeleton() : nullptr;
    if (!source) return;
    m_skeleton = std::make_unique<Skeleton>(*source);
    m_layers = std::make_unique<AnimationLayers>(m_skeleton.get());
    // Set before setBank(), which takes the first root samples only if this is on.
    m_rootMotionOn = rootMotion;
    setBank(bank);
}

// Slots that are already playing keep entry pointers into the former bank, so that bank has to
// stay alive as long as they play. A root bone that isn't found falls back to bone 0.
void AnimationController::setBank(AnimationBank* bank) {
    m_bank = bank;
    if (!m_layers || !m_skeleton) return;
    const int bone = m_skeleton->getBoneIndex(bank ? bank->getRootBone() : nullptr);
    m_rootBone = bone < 0 ? 0 : bone;
    // These stay in force when there is no bind pose for the root, so root motion then passes
    // through without conversion.
    m_rootBindRotation = Quaternion();
    m_rootInverseBindRotation = Quaternion();
    const Skeleton::BindPose* bind = m_skeleton->getBindPose();
    if (bind && m_rootBone < bind->getBoneCount()) {
        m_rootBindRotation = Quaternion(bind->getLocal(m_rootBone)).normalise();
        m_rootInverseBindRotation = Quaternion(bind->getInverse(m_rootBone)).normalise();
    }
    if (m_rootMotionOn) updateRootMotion(false);
}

// Just the base animation is chosen anew, and only if its variant doesn't serve the new state.
// Main animations and overlays play on; the new state counts at their next pick.
void AnimationController::setState(int bit) {
    m_stateBit = bit;
    if (!m_layers) return;
    const SlotRecord* base = getRecord(m_baseSlot);
    if (!base || !base->entry || !base->entry->servesState(bit)) setBaseAnimation(m_baseID);
}

// --- records and slots ---

const AnimationController::SlotRecord* AnimationController::getRecord(int slot) const {
    return slot >= 0 && slot < static_cast<int>(m_records.size()) ? &m_records[slot] : nullptr;
}

// Grows the table on demand, which may move the records, so a reference from an earlier call can
// go stale. The slot must not be negative.
AnimationController::SlotRecord& AnimationController::record(int slot) {
    if (slot >= static_cast<int>(m_records.size())) m_records.resize(static_cast<size_t>(slot) + 1);
    return m_records[slot];
}

void AnimationController::setRecord(int slot, AnimationBank::Entry* entry, int state, int endMode) {
    SlotRecord& r = record(slot);
    r.entry = entry;
    r.playState = state;
    r.endMode = endMode;
}

void AnimationController::resetRecord(int slot) {
    if (slot >= 0 && slot < static_cast<int>(m_records.size())) m_records[slot] = SlotRecord();
}

// The bone map gives the keyset for a bone, or a negative number when the clip has no keys for it.
bool AnimationController::hasRootKeys(int slot) const {
    const signed char* map = m_layers->getBoneMap(slot);
    return map && m_rootBone < static_cast<int>(m_skeleton->getBoneCount()) && map[m_rootBone] >= 0;
}

// Answers whether the slot drove the root bone. That has to be read first, because stopping the
// layer wipes its bone map.
bool AnimationController::freeSlot(int slot) {
    const bool root = hasRootKeys(slot);
    m_layers->stop(slot);
    resetRecord(slot);
    return root;
}

AnimationBank::Entry* AnimationController::pick(const AnimationID& id) const {
    return m_bank ? m_bank->pick(id, m_stateBit) : nullptr;
}

// The bank refuses null animations, so an empty slot or a slot of -1 can't match an entry.
bool AnimationController::plays(int slot, const AnimationBank::Entry* entry) const {
    return entry && m_layers->getAnimation(slot) == entry->animation;
}

int AnimationController::playState(int slot) const {
    const SlotRecord* r = getRecord(slot);
    return r ? r->playState : MAIN;
}

// Relies on the order of the play states: values from POSED_OVERLAY up are overlays.
bool AnimationController::isOverlay(int slot, const AnimationID& id) const {
    if (!m_layers->getAnimation(slot)) return false;
    const SlotRecord* r = getRecord(slot);
    return r && r->playState >= POSED_OVERLAY && r->entry && r->entry->id == id.getID();
}

// The weight change for one frame: dt 0.05 with a blend time of 0.2 gives 0.25, so a whole fade
// takes four such frames.
float AnimationController::fadeStep(float dt) const {
    // Without a blend time every fade completes at once.
    if (!(m_blendTime > 0)) return std::numeric_limits<float>::infinity();
    return dt / m_blendTime;
}

// When the main stack is full it grows by one at the old boundary. With size 2, both slots taken
// and an overlay in slot 2, the overlay moves to 3 and slot 2 is returned.
int AnimationController::allocateMainSlot() {
    const int s = m_layers->firstFree();
    if (s < m_mainStackSize) return s;
    const int old = m_mainStackSize;
    resizeMainStack(old + 1);
    return old;
}

// Shifts the slots above the boundary by the change in size, so overlays stay on top of the main
// stack. Only the base, main and played roles follow the move; any other slot number held across
// this call may point at the wrong layer.
void AnimationController::resizeMainStack(int size) {
    const int old = m_mainStackSize;
    const int d = size - old;
    int j = 0;
    for (int k = static_cast<int>(m_records.size()) - 1; k >= 0; --k)
        if (m_records[k].entry) {
            j = k;
            break;
        }
    // Slots from the old boundary up to j move by d, keeping their roles.
    auto follow = [&](int& role) {
        if (role >= old && role <= j) role += d;
    };
    if (d > 0 && j >= old) {
        // Makes room first, as the loop below writes up to j + d.
        record(j + d);
        // Goes from the top down so that no record is overwritten before it has moved; shrinking
        // goes from the bottom up for the same reason.
        for (int k = j; k >= old; --k) {
            m_records[k + d] = m_records[k];
            m_layers->swap(k, k + d);
        }
        for (int k = old; k < old + d; ++k) resetRecord(k);
        follow(m_baseSlot);
        follow(m_mainSlot);
        follow(m_playedSlot);
    } else if (d < 0 && j >= old) {
        for (int k = old; k <= j; ++k) {
            m_records[k + d] = m_records[k];
            m_layers->swap(k, k + d);
        }
        // Clears the records left over at the top: moving slots 3 and 4 down by one leaves 4 to
        // reset.
        for (int k = j + d + 1; k <= j; ++k) resetRecord(k);
        follow(m_baseSlot);
        follow(m_mainSlot);
        follow(m_playedSlot);
    }
    m_mainStackSize = size;
}

// --- the stack ---

void AnimationController::setBaseAnimation(const AnimationID& id) {
    if (!m_layers) return;
    // Kept even when no variant is found, so setState() can try the id again for another state.
    m_baseID = id;
    AnimationBank::Entry* e = pick(id);
    if (!e) {
        m_baseSlot = -1;
        return;
    }
    if (plays(m_baseSlot, e)) return;
    const int s = allocateMainSlot();
    // With no base there is nothing to fade from, so the first one starts at full weight. A later
    // one starts at 0 and is raised by crossFade(). Must be worked out before m_baseSlot changes.
    const float weight = m_baseSlot < 0 ? 1.0f : 0.0f;
    m_baseSlot = s;
    m_layers->play(e->animation, 1, 2, weight, 1, -1, s);
    setRecord(s, e, BASE, LOOP);
}

// An unchanged speed returns at once, so play() and reset() put m_speed back to 0 to let the next
// non-zero speed through.
void AnimationController::setSpeed(float speed) {
    if (!m_layers || speed == m_speed) return;
    m_speed = speed;
    AnimationBank::Entry* e = m_bank ? m_bank->findBySpeed(speed, m_stateBit) : nullptr;
    if (e) {
        if (!plays(m_mainSlot, e)) {
            bool found = false;
            float p = 0;
            // A gait that is still fading out is taken up again instead of being started twice. If
            // none matches, p ends up as the position of the last movement slot seen.
            for (int i = 0; i < static_cast<int>(m_records.size()); ++i) {
                if (m_records[i].playState != MOVEMENT || !m_layers->getAnimation(i)) continue;
                if (m_records[i].entry == e) {
                    m_mainSlot = i;
                    found = true;
                    break;
                }
                p = m_layers->getPosition(i);
            }
            if (!found && p >= 0) {
                // A movement slot still at weight 0 hasn't shown yet, so it is freed at once.
                // Otherwise quick changes of speed would pile up slots in the main stack.
                if (playState(m_mainSlot) == MOVEMENT && m_layers->getAnimation(m_mainSlot) &&
                    m_layers->getWeight(m_mainSlot) == 0)
                    freeSlot(m_mainSlot);
                const int s = allocateMainSlot();
                m_mainSlot = s;
                m_layers->play(e->animation, 1, 2, 0, 1, -1, s);
                // The new gait starts in step with the old one.
                if (p > 0) m_layers->setPosition(p, s);
                setRecord(s, e, MOVEMENT, LOOP);
                // Records where the new clip's root starts, so the next update measures from there
                // and not from a blank record.
                if (m_rootMotionOn) updateRootMotion(false);
            }
        }
    } else if (m_mainSlot >= 0 && playState(m_mainSlot) == MOVEMENT) {
        // With no main slot, crossFade() turns to the base animation.
        m_mainSlot = -1;
    }
    // An unregistered id makes getMainState() answer 1 rather than 2 or 3.
    m_mainID = AnimationID();
    // Fading gaits are adjusted as well, so their steps keep matching the ground: a clip measured
    // at speed 2 plays at 1.5 when 3 is asked for. A measured speed of 0 is skipped, as it can't
    // be a divisor.
    for (int i = 0; i < static_cast<int>(m_records.size()); ++i) {
        const SlotRecord& r = m_records[i];
        if (r.playState == MOVEMENT && r.entry && r.entry->speed != 0 && m_layers->getAnimation(i))
            m_layers->setSpeed(speed / r.entry->speed, i);
    }
}

// If the chosen variant already holds the main slot, it carries on from its current frame and just
// takes the new speed and end mode.
void AnimationController::play(const AnimationID& id, int endMode, float speed, bool fadeIn) {
    if (!m_layers) return;
    AnimationBank::Entry* e = pick(id);
    if (e) {
        if (plays(m_mainSlot, e)) {
            record(m_mainSlot).endMode = endMode;
            m_layers->setLoop(endMode == LOOP, m_mainSlot);
            m_layers->setSpeed(speed, m_mainSlot);
        } else {
            const int s = allocateMainSlot();
            m_mainSlot = s;
            m_layers->play(e->animation, speed, 2, fadeIn ? 0.0f : 1.0f, endMode == LOOP, -1, s);
            m_playedSlot = s;
            setRecord(s, e, MAIN, endMode);
            if (speed < 0) m_layers->setPosition(1, s); // from the end
            // Comes after the position is set, so the root sample belongs to the frame the clip
            // really starts from.
            if (m_rootMotionOn) updateRootMotion(false);
        }
        m_speed = 0;
        m_mainID = id;
        return;
    }
    if (id.isRegistered()) base::print("Missing animation %s\n", AnimationID::getName(id.getID()));
    // With nothing to play, the former main animation gives up its role and crossFade() heads for
    // the base; movement goes on undisturbed.
    if (m_mainSlot >= 0 && playState(m_mainSlot) != MOVEMENT) m_mainSlot = -1;
}

// Takes the first free slot on each call, so playing the same id twice gives two overlays.
void AnimationController::playOverlay(const AnimationID& id, int endMode, bool fadeIn, bool additive) {
    if (!m_layers) return;
    AnimationBank::Entry* e = pick(id);
    if (!e) return;
    const int s =
        m_layers->play(e->animation, 1, additive ? 2 : 1, fadeIn ? 0.0f : 1.0f, endMode == LOOP, -1);
    setRecord(s, e, OVERLAY, endMode);
    // An overlay that landed in a free slot of the main stack pulls the boundary down to itself.
    // With size 2 and only slot 0 in use, it goes to slot 1 and the size becomes 1.
    if (s < m_mainStackSize) m_mainStackSize = s;
}

// Slots are counted from the top of the main stack. As resizeMainStack() moves overlays along with
// that boundary, an offset still reaches the same overlay after the stack has grown.
void AnimationController::poseOverlay(const AnimationID& id, int slotOffset, float position, float weight,
                                      bool additive) {
    if (!m_layers) return;
    const int s = m_mainStackSize + slotOffset;
    if (s < 0) return;
    // An occupied slot just gets the new position and weight; the id isn't compared with what
    // plays there.
    if (m_layers->getAnimation(s)) {
        m_layers->setPosition(position, s);
        m_layers->setWeight(weight, s);
        return;
    }
    AnimationBank::Entry* e = pick(id);
    if (!e) return;
    // Speed 0 keeps advance() from moving the frame, and fadeOverlays() passes over posed
    // overlays, so position and weight stay as given here.
    m_layers->play(e->animation, 0, additive ? 2 : 1, weight, 0, -1, s);
    m_layers->setPosition(position, s);
    setRecord(s, e, POSED_OVERLAY, HOLD);
}

// Nothing is freed here. The overlay is marked as leaving, and update() frees its slot once the
// weight is 0, which without a fade is at the next update.
void AnimationController::stop(const AnimationID& id, bool fadeOut) {
    if (!m_layers || !id.isRegistered()) return;
    for (int i = 0; i < m_layers->getSlotCount(); ++i) {
        if (!isOverlay(i, id)) continue;
        m_records[i].playState = OVERLAY_OUT;
        if (!fadeOut) m_layers->setWeight(0, i);
    }
}

void AnimationController::stopOverlays(bool fadeOut) {
    if (!m_layers) return;
    for (int i = 0; i < m_layers->getSlotCount(); ++i) {
        if (!m_layers->getAnimation(i) || playState(i) < POSED_OVERLAY) continue;
        m_records[i].playState = OVERLAY_OUT;
        if (!fadeOut) m_layers->setWeight(0, i);
    }
}

int AnimationController::findOverlay(const AnimationID& id) const {
    if (!m_layers || !id.isRegistered()) return -1;
    for (int i = 0; i < m_layers->getSlotCount(); ++i)
        if (isOverlay(i, id)) return i;
    return -1;
}

// 0 can mean the start of the animation as well as no such overlay.
float AnimationController::getAnimationPosition(const AnimationID& id) const {
    const int s = findOverlay(id);
    return s >= 0 ? m_layers->getPosition(s) : 0;
}

// 0 means no main slot, 1 a main slot without a registered id, such as movement or the base after
// reset(), 2 a main animation under way and 3 one that has reached its end.
int AnimationController::getMainState() const {
    if (!m_layers || m_mainSlot < 0) return 0;
    if (!m_mainID.isRegistered()) return 1;
    if (m_layers->isFinished(m_mainSlot)) return 3;
    return 2;
}

void AnimationController::setMainPosition(float position) {
    if (getMainState() != 2) return;
    m_layers->setPosition(position, m_mainSlot);
    // Counts the jump as root motion, replacing what the last update collected.
    if (m_rootMotionOn) updateRootMotion(true);
}

void AnimationController::setMainWeight(float weight) {
    if (getMainState() == 2) m_layers->setWeight(weight, m_mainSlot);
}

void AnimationController::setMainSpeed(float speed) {
    if (getMainState() == 2) m_layers->setSpeed(speed, m_mainSlot);
}

float AnimationController::getPlayedPosition() const {
    return m_layers && m_playedSlot >= 0 ? m_layers->getPosition(m_playedSlot) : 0;
}

float AnimationController::getPlayedWeight() const {
    return m_layers && m_playedSlot >= 0 ? m_layers->getWeight(m_playedSlot) : 0;
}

// Scales the speed by the share that movement has in the blend: at speed 4, with movement faded in
// to 0.25, the answer is 1.
float AnimationController::getMovementSpeed() const {
    if (!m_layers) return 0;
    const int n = std::min(m_mainStackSize, static_cast<int>(m_records.size()));
    float sum = 0;
    for (int i = 0; i < n; ++i)
        if (m_records[i].playState == MOVEMENT && m_layers->getAnimation(i)) sum += m_layers->getWeight(i);
    return sum * m_speed;
}

// Reading the record also gives up the main slot unless it holds movement, so a second call
// returns null and the animation starts to fade. The pointer holds only until the record table
// next changes.
const AnimationController::SlotRecord* AnimationController::getMainRecord() {
    if (!m_layers || m_mainSlot < 0) return nullptr;
    const SlotRecord* r = &record(m_mainSlot);
    if (r->playState != MOVEMENT) m_mainSlot = -1;
    return r;
}

void AnimationController::reset() {
    if (!m_layers) return;
    for (int i = m_layers->next(-1); i >= 0; i = m_layers->next(i))
        if (i != m_baseSlot) freeSlot(i);
    if (m_playedSlot != m_baseSlot) m_playedSlot = -1;
    // Without a base slot this has no effect, as the layers ignore slot -1.
    m_layers->setWeight(1, m_baseSlot);
    m_mainSlot = m_baseSlot;
    m_mainID = AnimationID();
    m_speed = 0;
    if (m_rootMotionOn) updateRootMotion(false);
}

void AnimationController::syncRootMotion(bool accumulate) {
    if (m_layers && m_rootMotionOn) updateRootMotion(accumulate);
}

// --- the frame ---

void AnimationController::update(float dt, bool updateMatrices) {
    if (!m_layers) return;
    const int count = m_layers->getSlotCount();
    if (count > 0) record(count - 1); // every slot has its record
    const float step = fadeStep(dt);

    // Doesn't apply the layers yet, because the fades below have to settle the weights first.
    m_layers->advance(dt, false);
    runEndActions(count);
    // The highest main slot faded to 0 in this frame, or -1. Closing up covers the slots up to it,
    // and the overlay passes begin just above it.
    const int cleared = crossFade(count, step);
    fadeOverlays(cleared, count, step);
    applyPose(updateMatrices);
    bool rootFreed = closeUpMainStack(cleared);
    rootFreed |= freeFadedOverlays(cleared, count);
    // Renews the root samples but leaves the totals alone, so the caller can still read this
    // frame's motion.
    if (rootFreed && m_rootMotionOn) updateRootMotion(false);
}

void AnimationController::runEndActions(int count) {
    AnimationLayers& layers = *m_layers;
    for (int i = 0; i < count; ++i) {
        if (!layers.getAnimation(i) || !layers.isFinished(i)) continue;
        SlotRecord& r = m_records[i];
        switch (r.endMode) {
        // Reached when the layer isn't looping yet, since a looping layer never counts as
        // finished.
        case LOOP: layers.setLoop(true, i); break;
        case STOP:
            // An overlay begins to fade out, while a main animation loses the main slot and is
            // faded by crossFade(). Both hold their last frame meanwhile.
            if (r.playState == OVERLAY) r.playState = OVERLAY_OUT;
            if (i == m_mainSlot && r.playState != MOVEMENT) m_mainSlot = -1;
            break;
        case PING_PONG: layers.setSpeed(-layers.getSpeed(i), i); break;
        case THERE_AND_BACK:
            // Once reversed, the layer isn't finished until it reaches the other end, where the
            // new end mode applies.
            layers.setSpeed(-layers.getSpeed(i), i);
            r.endMode = STOP;
            break;
        case THERE_AND_BACK_HOLD:
            layers.setSpeed(-layers.getSpeed(i), i);
            r.endMode = HOLD;
            break;
        default: break;
        }
    }
}

// Raises the target's weight by one step and scales the others so that the weights of the main
// stack add up to 1. The target is the main slot or, failing that, the base.
int AnimationController::crossFade(int count, float step) {
    AnimationLayers& layers = *m_layers;
    int cleared = -1;
    const int n = m_mainSlot >= 0 ? m_mainSlot : m_baseSlot;
    if (n < 0) return cleared;
    float c, e;
    const float w = layers.getWeight(n) + step;
    if (w > 1) {
        layers.setWeight(1, n);
        c = 1;
        e = -1;
    } else {
        layers.setWeight(w, n);
        c = w;
        // Starts at minus the target's weight, so that the sum over all main slots below leaves
        // just the weight of the others.
        e = -w;
    }
    for (int i = 0; i < count; ++i) {
        if (!layers.getAnimation(i)) continue;
        // Overlays lie above the main stack, so the first one ends the walk.
        if (m_records[i].playState >= POSED_OVERLAY) break;
        e += layers.getWeight(i);
    }
    const bool full = !(c < 1);
    // With weights 0.2, 0.6 and 0.2, the first being the target, and a step of 0.3, c is 0.5 and e
    // is 0.8. The factor 0.625 turns the others into 0.375 and 0.125, and the total is 1 again.
    const float f = full || e == 0 ? 0 : (1 - c) / e;
    for (int i = 0; i < count; ++i) {
        if (!layers.getAnimation(i)) continue;
        if (m_records[i].playState >= POSED_OVERLAY) break;
        if (i == n) continue;
        // The base also drops to weight 0, through the branch below, but isn't reported as
        // cleared: its slot is kept to fall back on.
        if (full && i != m_baseSlot) {
            layers.setWeight(0, i);
            cleared = i;
            if (i == m_playedSlot) {
                m_playedSlot = -1;
                m_mainID = AnimationID();
            }
        } else if (e != 0) {
            layers.setWeight(layers.getWeight(i) * f, i);
        }
    }
    return cleared;
}

void AnimationController::fadeOverlays(int cleared, int count, float step) {
    AnimationLayers& layers = *m_layers;
    for (int i = cleared + 1; i < count; ++i) {
        if (!layers.getAnimation(i)) continue;
        if (m_records[i].playState == OVERLAY)
            layers.fadeIn(step, i);
        else if (m_records[i].playState == OVERLAY_OUT)
            layers.fadeOut(step, i);
    }
}

void AnimationController::applyPose(bool updateMatrices) {
    // Bones that no layer writes in this frame would otherwise keep the last frame's pose.
    m_skeleton->resetToBindPose();
    if (!m_rootMotionOn) {
        m_layers->apply(updateMatrices);
        return;
    }
    // With root motion the root stays in its bind transform.
    updateRootMotion(true);
    // The matrices have to wait until the root has been put back below.
    m_layers->apply(false);
    if (Bone* root = m_skeleton->getBone(m_rootBone)) {
        root->setPosition(vec3());
        root->setOrientation(Quaternion());
    }
    if (updateMatrices) m_skeleton->updateMatrices();
}

// Frees faded slots and lets the next main slot drop into the gap, which so travels upwards. With
// the base in 0, a faded clip in 1 and the main one in 2, the main animation ends up in 1 and slot
// 2 is empty.
bool AnimationController::closeUpMainStack(int cleared) {
    AnimationLayers& layers = *m_layers;
    bool rootFreed = false;
    for (int i = 0; i <= cleared; ++i) {
        if (i == m_baseSlot) continue;
        if (i != m_mainSlot && layers.getAnimation(i) && layers.getWeight(i) == 0) rootFreed |= freeSlot(i);
        // Past the last layer getAnimation() gives null, so the record of i + 1 is read only for a
        // slot in use.
        if (!layers.getAnimation(i) && layers.getAnimation(i + 1) && m_records[i + 1].playState <= MOVEMENT) {
            layers.swap(i, i + 1);
            m_records[i] = m_records[i + 1];
            resetRecord(i + 1);
            // The former holder of slot i is gone, so its role is dropped before the roles of i +
            // 1 move down. In the other order a played role that had just moved would be lost.
            if (m_playedSlot == i) m_playedSlot = -1;
            if (m_mainSlot == i + 1) m_mainSlot = i;
            if (m_playedSlot == i + 1) m_playedSlot = i;
            if (m_baseSlot == i + 1) m_baseSlot = i;
        }
    }
    return rootFreed;
}

bool AnimationController::freeFadedOverlays(int cleared, int count) {
    AnimationLayers& layers = *m_layers;
    bool rootFreed = false;
    // fadeOut() clamps to exactly 0, so comparing for equality is enough.
    for (int i = cleared + 1; i < count; ++i)
        if (layers.getAnimation(i) && m_records[i].playState == OVERLAY_OUT && layers.getWeight(i) == 0)
            rootFreed |= freeSlot(i);
    return rootFreed;
}

// Compares the root bone's sample in each slot with the one stored by the previous call. With
// accumulate, new totals are started and the differences added; without it the samples are just
// renewed, so a fresh clip or a moved slot doesn't count as movement.
void AnimationController::updateRootMotion(bool accumulate) {
    if (accumulate) {
        m_rootMotion = vec3();
        m_rootRotation = Quaternion();
    }
    const AnimationLayers& layers = *m_layers;
    for (int i = layers.next(-1); i >= 0; i = layers.next(i)) {
        if (!hasRootKeys(i)) continue;
        Animation* clip = layers.getAnimation(i);
        const int k = layers.getBoneMap(i)[m_rootBone];
        const float frame = layers.getFrame(i);
        vec3 p;
        Quaternion q;
        clip->samplePosition(k, frame, 0, &p);
        clip->sampleRotation(k, frame, 0, &q);
        SlotRecord& r = record(i);
        if (accumulate) {
            const float w = layers.getWeight(i);
            vec3 dp = p - r.lastRootPosition;
            Quaternion dq = q * r.lastRootRotation.conjugated();
            // A MAIN animation moves the root in full even while it fades; other states count by
            // their weight.
            if (r.playState != MAIN) {
                dp = dp * w;
                if (dq.w < 1) dq = slerp(Quaternion(), dq, w);
            }
            const int loops = layers.getLoopCount(i);
            if (loops != 0 && r.entry) {
                // After a wrap the plain difference runs backwards, and the clip's whole travel
                // per loop makes up for it. Going from 9 to 1 in a clip that travels 10 gives -8 +
                // 10 = 2 at full weight.
                dp += r.entry->rootTravel * (w * static_cast<float>(loops));
                if (std::fabs(r.entry->rootTurn.w) < 1)
                    for (int t = 0; t < loops; ++t) dq = dq * r.entry->rootTurn;
            }
            // Undoes the root's current rotation, so the step is relative to the way the root
            // faces, and then brings it into the bind orientation.
            m_rootMotion += (m_rootBindRotation * q.conjugated()) * dp;
            m_rootRotation = m_rootRotation * dq;
        }
        // Stored in both modes, as the next call measures from here.
        r.lastRootPosition = p;
        r.lastRootRotation = q;
    }
    // Placed between the bind rotation and its inverse, the turn is expressed outside the root's
    // bind frame, and no turn remains no turn.
    if (accumulate) m_rootRotation = m_rootBindRotation * m_rootRotation * m_rootInverseBindRotation;
}

} // namespace base
