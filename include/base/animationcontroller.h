#pragma once

// Animates one object: a copy of its model's skeleton with layers over it, arranged as a
// stack of a base (idle) animation, a main animation from play, movement animations chosen
// by speed and overlays above them; cross-fades, end-of-clip actions and root motion.
// Main thread only.

#include <base/animationbank.h>
#include <base/matrix.h>
#include <base/vec.h>

#include <memory>
#include <vector>

namespace base {

class AnimationLayers;
class Model;
class Skeleton;

class AnimationController {
public:
    enum PlayState {
        BASE = 0,          // base animation
        MAIN = 1,          // main animation from play
        MOVEMENT = 2,      // movement animation from setSpeed
        POSED_OVERLAY = 3, // overlay held at a position
        OVERLAY = 4,       // overlay, fading in
        OVERLAY_OUT = 5,   // overlay fading out
    };
    // What a slot that does not loop does at its end.
    enum EndMode {
        HOLD = 0,
        LOOP = 1,
        STOP = 2,
        PING_PONG = 3,
        THERE_AND_BACK = 4,
        THERE_AND_BACK_HOLD = 5,
    };

    struct SlotRecord {
        AnimationBank::Entry* entry = nullptr;
        int playState = MAIN;
        int endMode = HOLD;
        vec3 lastRootPosition;
        Quaternion lastRootRotation;
    };

    AnimationController();
    AnimationController(const AnimationController&) = delete;
    AnimationController& operator=(const AnimationController&) = delete;
    ~AnimationController();

    // The bank is not owned and may be null (no variants). A model without skeleton leaves
    // the controller without layers: then every call does nothing.
    void setModel(Model* model, AnimationBank* bank, bool rootMotion = true);
    void setBank(AnimationBank* bank);
    Skeleton* getSkeleton() const { return m_skeleton.get(); }
    AnimationBank* getBank() const { return m_bank; }
    // Seconds of a full cross-fade or overlay fade; 0 switches at once.
    void setBlendTime(float seconds) { m_blendTime = seconds; }
    void setState(int bit);

    void setBaseAnimation(const AnimationID& id);
    void setSpeed(float speed);
    void play(const AnimationID& id, int endMode = HOLD, float speed = 1, bool fadeIn = true);
    void playOverlay(const AnimationID& id, int endMode = STOP, bool fadeIn = true, bool additive = false);
    void poseOverlay(const AnimationID& id, int slotOffset, float position, float weight,
                     bool additive = false);
    void stop(const AnimationID& id, bool fadeOut = true);
    void stopOverlays(bool fadeOut = true);
    int findOverlay(const AnimationID& id) const;
    bool isPlaying(const AnimationID& id) const { return findOverlay(id) >= 0; }
    float getAnimationPosition(const AnimationID& id) const;

    // 0 no main slot, 1 main id unregistered, 2 playing, 3 finished.
    int getMainState() const;
    void setMainPosition(float position);
    void setMainWeight(float weight);
    void setMainSpeed(float speed);
    const AnimationID& getMainAnimationID() const { return m_mainID; }
    const AnimationID& getBaseAnimationID() const { return m_baseID; }
    float getPlayedPosition() const;
    float getPlayedWeight() const;
    float getMovementSpeed() const;
    // The main slot's record (null without one); a main slot that is not a movement slot
    // stops being the main slot.
    const SlotRecord* getMainRecord();
    void reset();
    void syncRootMotion(bool accumulate);

    void update(float dt, bool updateMatrices = true);
    // Translation and rotation of the root during the last update, in model space.
    const vec3& getRootMotion() const { return m_rootMotion; }
    const Quaternion& getRootRotation() const { return m_rootRotation; }

    // The slots, for inspection.
    const AnimationLayers* getLayers() const { return m_layers.get(); }
    const SlotRecord* getRecord(int slot) const;
    int getBaseSlot() const { return m_baseSlot; }
    int getMainSlot() const { return m_mainSlot; }
    int getPlayedSlot() const { return m_playedSlot; }
    int getMainStackSize() const { return m_mainStackSize; }

private:
    void setRecord(int slot, AnimationBank::Entry* entry, int playState, int endMode);
    SlotRecord& record(int slot);
    void resetRecord(int slot);
    int allocateMainSlot();
    void resizeMainStack(int size);
    void updateRootMotion(bool accumulate);
    // The steps of an update after time moves on: the end actions of finished slots; the
    // cross-fade of the main stack towards the main slot, else the base slot (the last slot
    // it faded out, -1 for none); the overlays' fades; the pose; the faded main-stack slots
    // freed as the stack closes up, and the faded-out overlays freed (true when a freed slot
    // moved the root).
    void runEndActions(int count);
    int crossFade(int count, float step);
    void fadeOverlays(int cleared, int count, float step);
    void applyPose(bool updateMatrices);
    bool closeUpMainStack(int cleared);
    bool freeFadedOverlays(int cleared, int count);
    AnimationBank::Entry* pick(const AnimationID& id) const;
    bool plays(int slot, const AnimationBank::Entry* entry) const;
    int playState(int slot) const;
    bool isOverlay(int slot, const AnimationID& id) const;
    float fadeStep(float dt) const;
    bool hasRootKeys(int slot) const;
    // Frees a slot and resets its record; true when it moved the root.
    bool freeSlot(int slot);

    std::unique_ptr<AnimationLayers> m_layers;
    std::unique_ptr<Skeleton> m_skeleton;
    AnimationBank* m_bank = nullptr;
    bool m_rootMotionOn = true;
    int m_stateBit = 0;
    AnimationID m_baseID;
    AnimationID m_mainID;
    float m_speed = 0;
    int m_baseSlot = -1;
    int m_mainSlot = -1;
    int m_mainStackSize = 2;
    int m_playedSlot = -1;
    float m_blendTime = 0.3f;
    int m_rootBone = 0;
    vec3 m_rootMotion;
    Quaternion m_rootRotation;
    Quaternion m_rootBindRotation;
    Quaternion m_rootInverseBindRotation;
    std::vector<SlotRecord> m_records;
};

} // namespace base
