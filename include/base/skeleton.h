#pragma once

// Bone hierarchies of skinned models. Poses are offsets from the bind (rest) pose, which all
// copies of one skeleton share by reference count.

#include <base/matrix.h>
#include <base/ref.h>
#include <base/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace base {

class Animation;
class Skeleton;

class Bone {
public:
    // How animation and resets treat a bone.
    enum ControlMode {
        ANIMATED = 0,        // animated inside the start bone's subtree, stopped by a SHIELD
        ANIMATED_ALWAYS = 1, // animated inside the start bone's subtree, also below a SHIELD
        SHIELD = 2,          // never animated; shields mode-0 descendants
        MANUAL = 3,          // never animated or reset
        MANUAL_ABSOLUTE = 4, // never animated or reset; skinned from its absolute matrix
    };
    // Which representation changed; updateMatrices adds UPDATED.
    enum DirtyState {
        FRESH = 0,
        POSE_CHANGED = 1,
        LOCAL_CHANGED = 2,
        IN_SYNC = 3,
        ABSOLUTE_CHANGED = 4,
        UPDATED = 8,
    };

    Bone() = default;
    Bone(const Bone&) = delete;
    Bone& operator=(const Bone&) = delete;

    void setPosition(const vec3& p);
    void move(const vec3& d);
    void setScale(float s);
    void setScale(const vec3& s);
    void setOrientation(const Quaternion& q);
    void rotate(const Quaternion& q);
    // Rotation Ry(a.y)·Rx(a.x)·Rz(a.z).
    void setEulerAngles(const vec3& a);
    // The inverse of setEulerAngles; finite for every unit rotation, yaw 0 at ±90° pitch.
    vec3 getEulerAngles() const;
    void setLocalMatrix(const float* m16);
    void setAbsoluteMatrix(const float* m16);
    // Brings the pose fields and the local matrix into agreement.
    void updateLocal();

    const Matrix& getTransform() const { return m_absolute; }
    const Matrix& getLocalMatrix() const { return m_local; }
    const vec3& getPosition() const { return m_position; }
    const vec3& getScale() const { return m_scale; }
    const vec3& getDerivedScale() const { return m_derivedScale; }
    const Quaternion& getOrientation() const { return m_rotation; }
    Skeleton* getSkeleton() const { return m_skeleton; }
    int getIndex() const { return m_index; }
    int getParent() const { return m_parent; }
    const char* getName() const { return m_name.c_str(); }
    float getLength() const { return m_length; }
    int getMode() const { return m_mode; }
    void setMode(int mode) { m_mode = mode; }
    int getState() const { return m_state; }

private:
    friend class Skeleton;

    Skeleton* m_skeleton = nullptr;
    int m_index = 0;
    int m_parent = -1;
    std::string m_name;
    float m_length = 1;
    int m_mode = ANIMATED;
    int m_state = FRESH;
    Matrix m_local;
    Matrix m_absolute;
    vec3 m_position;
    vec3 m_scale{1, 1, 1};
    vec3 m_derivedScale;
    Quaternion m_rotation;
};

class Skeleton {
public:
    // The frozen rest pose, shared by a skeleton and its copies.
    class BindPose {
    public:
        explicit BindPose(const Skeleton& s);
        BindPose(const BindPose&) = delete;
        BindPose& operator=(const BindPose&) = delete;

        void addRef() { ++m_refCount; }
        // Destroys the pose at the last reference; returns the remaining count.
        int release();

        int getRefCount() const { return m_refCount; }
        int getBoneCount() const { return m_boneCount; }
        // Unique among every bind pose the process has made.
        int getSerial() const { return m_serial; }
        const Matrix& getLocal(int i) const { return m_local[i]; }
        const Quaternion& getRotation(int i) const { return m_rotation[i]; }
        const vec3& getScale(int i) const { return m_scale[i]; }
        const Matrix& getInverse(int i) const { return m_inverse[i]; }

    private:
        ~BindPose() = default;

        int m_refCount = 1;
        int m_boneCount = 0;
        int m_serial = 0;
        std::vector<Matrix> m_local;
        std::vector<Quaternion> m_rotation;
        std::vector<vec3> m_scale;
        std::vector<Matrix> m_inverse;
    };

    Skeleton() = default;
    Skeleton(const Skeleton& s);
    Skeleton& operator=(const Skeleton&) = delete;
    ~Skeleton();

    // Appends a bone below parent (null for a root); matrix16 is the local transform
    // (identity when null).
    Bone* addBone(Bone* parent, const char* name, const float* matrix16 = nullptr, float length = 1);
    void captureBindPose();
    void releaseBindPose();
    const BindPose* getBindPose() const { return m_bindPose.get(); }
    // Identifies the bind pose for cached bone maps. Keys of skeletons without a bind pose
    // are negative and never equal a bind pose's.
    int getBindPoseKey() const;

    unsigned getBoneCount() const { return static_cast<unsigned>(m_count); }
    Bone* getBone(int index) const { return index >= 0 && index < m_count ? m_bones[index].get() : nullptr; }
    int findBone(const char* name) const;
    int getBoneIndex(const char* name) const;
    Bone* getBone(const char* name) const;
    void setBoneModes(int mode);
    void resetBone(int index);
    void resetToBindPose();

    // Poses the start bone's subtree (every bone when start < 0) from the clip; mode 0
    // replaces, 1 blends over the current pose, 2 adds to it. Returns the bones written.
    int applyAnimation(Animation* animation, float frame, int startBone = -1, int mode = 0, float weight = 1,
                       const signed char* boneMap = nullptr);
    // Poses one bone from one keyset; false only for a bone of another skeleton or no clip.
    bool applyKeys(Bone* bone, Animation* animation, int keyset, float frame, int mode, float weight);
    // applyKeys for bones of control mode 0 or 1; false for the others.
    bool applyToBone(Bone* bone, Animation* animation, int keyset, float frame, int mode, float weight);
    // Recomputes absolute and skin matrices of the bones that changed; true when any did.
    bool updateMatrices();

    // One per bone, null before the first updateMatrices after a bone was added.
    const Matrix* getSkinMatrices() const { return m_skin.empty() ? nullptr : m_skin.data(); }

private:
    friend class Bone;

    // The bone's bind values, or the identity when there is no bind pose for it.
    const Matrix& bindLocal(int i) const;
    Quaternion bindRotation(int i) const;
    vec3 bindScale(int i) const;
    const Matrix& inverseBind(int i) const;

    std::vector<std::unique_ptr<Bone>> m_bones;
    int m_count = 0;
    std::vector<uint16_t> m_hints;  // rotation, position, scale per bone
    std::vector<uint8_t> m_scratch; // subtree marks, recomputed flags
    std::vector<Matrix> m_skin;
    Ref<BindPose> m_bindPose;
};

} // namespace base
