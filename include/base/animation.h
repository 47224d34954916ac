#pragma once

// Keyframe clips: per bone, sorted rotation, position and scale tracks whose values are
// offsets from the bind pose.

#include <base/matrix.h>
#include <base/vec.h>

#include <memory>
#include <string>
#include <vector>

namespace base {

class Skeleton;

class Animation {
public:
    struct RotationKey {
        int frame;
        Quaternion value;
    };
    struct VectorKey {
        int frame;
        vec3 value;
    };
    struct Keyset {
        char target[64] = {}; // bone name, cut to 63 characters
        std::vector<RotationKey> rotation;
        std::vector<VectorKey> position;
        std::vector<VectorKey> scale;
    };

    Animation() = default;
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;
    ~Animation();

    const char* getName() const { return m_name.c_str(); }
    void setName(const char* name) { m_name = name ? name : ""; }
    // Highest key frame in any track.
    int getLength() const { return m_length; }
    float getRate() const { return m_rate; }
    void setRate(float rate) { m_rate = rate; }
    bool getLoop() const { return m_loop; }
    void setLoop(bool loop) { m_loop = loop; }

    int addKeyset(const char* target);
    int findKeyset(const char* target) const;
    int getKeysetCount() const { return static_cast<int>(m_keysets.size()); }
    // Null for an index out of range.
    const Keyset* getKeyset(int index) const;

    // Sorted inserts; a key at an existing frame replaces its value. Keyset indices out of
    // range are ignored.
    void addRotationKey(int keyset, int frame, const Quaternion& q);
    void addPositionKey(int keyset, int frame, const vec3& v);
    void addScaleKey(int keyset, int frame, const vec3& v);
    // Removes the key at exactly that frame; false when there is none. The length stays.
    bool removeRotationKey(int keyset, int frame);
    bool removePositionKey(int keyset, int frame);
    bool removeScaleKey(int keyset, int frame);

    // Value at a fractional frame. hint is the index returned by the previous call on the
    // same track (any value is safe); the new one is returned. Empty tracks and keyset
    // indices out of range give the identity rotation, zero position and unit scale.
    int sampleRotation(int keyset, float frame, int hint, Quaternion* out) const;
    int samplePosition(int keyset, float frame, int hint, vec3* out) const;
    int sampleScale(int keyset, float frame, int hint, vec3* out) const;

    // One entry per bone of the skeleton: the keyset driving it, or −1. Only keysets 0 to
    // 127 can drive bones. Built once per bind pose and kept until the clip is destroyed.
    const signed char* getBoneMap(const Skeleton& skeleton);

    // A new clip of the frames first to last, renumbered from 0 (owned by the caller).
    Animation* cut(int first, int last) const;
    // Product over the keysets of how well the rotations at frame 0 and at the length agree:
    // 1 for a clip that ends where it starts.
    float getLoopMatch() const;

private:
    struct BoneMap {
        std::unique_ptr<signed char[]> map;
        int boneCount;
        int key;
    };

    void insertRotationKey(std::vector<RotationKey>& keys, int frame, const Quaternion& q);
    void insertVectorKey(std::vector<VectorKey>& keys, int frame, const vec3& v);
    static bool removeVectorKey(std::vector<VectorKey>& keys, int frame);
    Keyset* keyset(int index) const;

    std::vector<std::unique_ptr<Keyset>> m_keysets; // behind stable pointers
    std::string m_name;
    int m_length = 0;
    float m_rate = 0;
    bool m_loop = true;
    std::vector<BoneMap> m_boneMaps;
};

} // namespace base
