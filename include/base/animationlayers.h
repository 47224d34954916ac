#pragma once

// Playback state of one skeleton: slots, each playing one clip with its own blend mode,
// start bone, weight, speed, frame and loop flag, advanced in time and applied in slot order.
// Slot indices are stable: only swap moves contents. Main thread only.

#include <cstdint>
#include <vector>

namespace base {

class Animation;
class Skeleton;

class AnimationLayers {
public:
    struct Layer {
        Animation* animation = nullptr; // null marks a free slot
        int mode = 0;                   // 0 replace, 1 blend over earlier slots, 2 additive
        int startBone = -1;             // −1: the whole skeleton
        float weight = 0;
        float speed = 0;
        float frame = 0;
        uint8_t loop = 0;
        uint8_t changed = 0;                  // weight or frame changed since the last advance
        int loopCount = 0;                    // whole lengths wrapped in the last advance
        const signed char* boneMap = nullptr; // the clip's map for the skeleton
    };

    // The skeleton is not owned; it may be null (nothing is then applied).
    explicit AnimationLayers(Skeleton* skeleton);
    AnimationLayers(const AnimationLayers&) = delete;
    AnimationLayers& operator=(const AnimationLayers&) = delete;
    ~AnimationLayers();

    // A negative loop takes the clip's own flag. A negative slot takes allocate(). Returns
    // the slot, −1 for a null clip.
    int play(Animation* animation, float speed = 1, int mode = 0, float weight = 1, signed char loop = -1,
             int startBone = -1, int slot = -1);
    int allocate();
    void reserve(int slot);
    // The slot count when every slot is used.
    int firstFree() const;
    int findLayer(const Animation* animation, int startBone = -1) const;
    // The first used slot after `after` (−1 starts at 0), −1 when none.
    int next(int after) const;
    void stop(int slot);
    void clear();
    void swap(int a, int b);

    int getSlotCount() const { return static_cast<int>(m_layers.size()); }
    Skeleton* getSkeleton() const { return m_skeleton; }

    // Accessors of slots out of range, or free, do nothing and answer 0 or null.
    Animation* getAnimation(int slot) const;
    void setWeight(float weight, int slot);
    float getWeight(int slot) const;
    void setSpeed(float speed, int slot);
    float getSpeed(int slot) const;
    void setFrame(float frame, int slot);
    float getFrame(int slot) const;
    // Normalised position: frame / (length − 1); 0 for a clip of length 0 or 1.
    void setPosition(float position, int slot);
    float getPosition(int slot) const;
    void setLoop(bool loop, int slot);
    bool getLoop(int slot) const;
    int getMode(int slot) const;
    int getLoopCount(int slot) const;
    const signed char* getBoneMap(int slot) const;

    // True while the weight has not reached 1 (0 for fadeOut).
    bool fadeIn(float step, int slot);
    bool fadeOut(float step, int slot);
    // True for a free or missing slot, or one that has run to its end in its direction.
    bool isFinished(int slot) const;

    // Steps every used slot by dt seconds; whether any slot changed, or with apply (and any
    // change) the result of apply(true).
    bool advance(float dt, bool apply = true);
    // Moves the frame by frames, wrapped or clamped; the loop count and changed flag stay.
    void step(float frames, int slot);
    // Poses the skeleton from the used slots in order; with updateMatrices the result of
    // the skeleton's matrix update, else whether any bone was written.
    bool apply(bool updateMatrices = true);

private:
    Layer* used(int slot);
    const Layer* used(int slot) const;
    static void wrapOrClamp(Layer& layer);

    std::vector<Layer> m_layers;
    Skeleton* m_skeleton;
};

} // namespace base
