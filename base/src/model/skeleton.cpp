/*
 * Keeps a tree of bones, poses it from animation keys and turns the result into skinning matrices.
 * Bones hold rotation, position and scale beside their matrices, and the setters only record which
 * of these changed. applyAnimation and applyToBone both write poses through applyKeys;
 * updateMatrices then rebuilds the local and model-space matrices and multiplies them by the
 * inverse bind pose. A parent always has a lower index than its children, so one forward pass
 * settles the tree. Pose changes reach the skinning matrices only at the next updateMatrices.
 */
#include <base/animation.h>
#include <base/print.h>
#include <base/skeleton.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace base {

namespace {

// Lives as long as the program, so the bind accessors can return a reference to it when there is
// no bind pose.
const Matrix identityMatrix;

// Rigid inverse: transposed rotation, translation −Rᵀ·t.
Matrix rigidInverse(const Matrix& m) {
    // Only the 3×3 part and the translation are written below, so the bottom row comes from the
    // default Matrix, which has to be an identity. The transpose is the inverse only while the
    // matrix carries no scale.
    Matrix r;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) r.m[4 * c + row] = m.m[4 * row + c];
    vec3 t = m.unrotate(vec3(m.m[12], m.m[13], m.m[14]));
    r.m[12] = -t.x;
    r.m[13] = -t.y;
    r.m[14] = -t.z;
    return r;
}

// Columns 0 to 2 multiplied by s.x, s.y, s.z.
Matrix scaleColumns(const Matrix& m, const vec3& s) {
    Matrix r = m;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 4; ++row) r.m[4 * c + row] *= s[c];
    return r;
}

// Atomic, so poses captured on different threads still get distinct serials. The first one is 1.
std::atomic<int> bindPoseSerial{0};

} // namespace

// --- Bone ---

void Bone::setPosition(const vec3& p) {
    // The position is an offset in the frame of the bind transform, so (0, 0, 0) is the bind
    // position itself. Assigning m_state as a whole also drops the UPDATED flag, which makes
    // updateMatrices visit the bone again.
    m_position = p;
    m_state = POSE_CHANGED;
}

void Bone::move(const vec3& d) {
    m_position += d;
    m_state = POSE_CHANGED;
}

void Bone::setScale(float s) {
    m_scale.set(s, s, s);
    m_state = POSE_CHANGED;
}

void Bone::setScale(const vec3& s) {
    m_scale = s;
    m_state = POSE_CHANGED;
}

void Bone::setOrientation(const Quaternion& q) {
    m_rotation = q;
    m_state = POSE_CHANGED;
}

void Bone::rotate(const Quaternion& q) {
    // The new rotation goes on the right, so it turns the bone about its own, already rotated
    // axes.
    m_rotation = m_rotation * q;
    m_state = POSE_CHANGED;
}

void Bone::setEulerAngles(const vec3& a) {
    float cx = std::cos(a.x * 0.5f), sx = std::sin(a.x * 0.5f);
    float cy = std::cos(a.y * 0.5f), sy = std::sin(a.y * 0.5f);
    float cz = std::cos(a.z * 0.5f), sz = std::sin(a.z * 0.5f);
    // Angles are in radians. This is yaw (y) times pitch (x) times roll (z), so roll acts first
    // and yaw last. getEulerAngles takes the quaternion apart in the same order.
    m_rotation.set(cy * cx * cz + sy * sx * sz, cy * sx * cz + sy * cx * sz, sy * cx * cz - cy * sx * sz,
                   cy * cx * sz - sy * sx * cz);
    m_state = POSE_CHANGED;
}

vec3 Bone::getEulerAngles() const {
    const float pi = 3.14159265f;
    const Quaternion& q = m_rotation;
    // e, f and g are the third column of the rotation matrix: sin yaw · cos pitch, cos yaw · cos
    // pitch and −sin pitch. That makes c the absolute cosine of the pitch.
    float e = 2 * (q.x * q.z + q.w * q.y);
    float f = 1 - 2 * (q.x * q.x + q.y * q.y);
    float g = 2 * (q.y * q.z - q.w * q.x);
    float c = std::sqrt(e * e + f * f);
    float pitch = -std::atan2(g, c);
    if (c < 1e-4f) {
        // Pitch at ±90°: yaw and roll turn about the same axis, so the roll takes both.
        float sign = pitch > 0 ? 1.0f : -1.0f;
        float roll = std::atan2(sign * 2 * (q.x * q.z - q.w * q.y), 1 - 2 * (q.y * q.y + q.z * q.z));
        return vec3(pitch, 0, roll);
    }
    float yaw = std::atan2(e, f);
    // A negative value means a roll beyond ±90°, which asin cannot return. The equivalent triple,
    // with yaw and pitch moved by half a turn, brings the roll back into range. A pure half turn
    // about z comes out as pitch −π, yaw −π, roll 0.
    if (1 - 2 * (q.x * q.x + q.z * q.z) < 0) {
        yaw -= pi;
        pitch = -pi - pitch;
    }
    float s = 2 * (q.x * q.y + q.w * q.z) / std::cos(pitch);
    float roll = std::asin(std::clamp(s, -1.0f, 1.0f));
    return vec3(pitch, yaw, roll);
}

void Bone::setLocalMatrix(const float* m16) {
    std::memcpy(m_local.m, m16, sizeof m_local.m);
    // The last setter wins: a pose setter called after this one makes updateLocal rebuild m_local
    // from the pose fields, and the matrix given here is lost.
    m_state = LOCAL_CHANGED;
}

void Bone::setAbsoluteMatrix(const float* m16) {
    std::memcpy(m_absolute.m, m16, sizeof m_absolute.m);
    // Counts only in MANUAL_ABSOLUTE mode; in other modes updateMatrices overwrites the matrix
    // from the local one. The state must still be exactly this value when updateMatrices runs, so
    // call setScale before this method, not after it.
    m_state = ABSOLUTE_CHANGED;
}

// Brings m_local and the pose fields into agreement, in the direction the low three bits of
// m_state ask for. UPDATED is kept apart from those bits and is cleared here along with them.
void Bone::updateLocal() {
    const Matrix& bind = m_skeleton ? m_skeleton->bindLocal(m_index) : identityMatrix;
    switch (m_state & 7) {
    case POSE_CHANGED: {
        Quaternion qb(bind);
        Matrix r;
        (qb * m_rotation).toMatrix(r);
        for (int c = 0; c < 3; ++c) {
            for (int row = 0; row < 3; ++row) m_local.m[4 * c + row] = r.m[4 * c + row];
            m_local.m[4 * c + 3] = 0;
        }
        // With a bind translation of (0, 5, 0), no bind rotation and a position of (1, 0, 0), the
        // local translation is (1, 5, 0).
        m_local.setTranslation(bind * m_position);
        m_state = IN_SYNC;
        break;
    }
    case LOCAL_CHANGED: {
        // The inverse of the pose composition above: relative to the whole bind transform.
        Matrix unit = m_local;
        for (int c = 0; c < 3; ++c) {
            vec3 column(m_local.m[4 * c], m_local.m[4 * c + 1], m_local.m[4 * c + 2]);
            float len = column.length();
            m_scale[c] = len;
            // A column of length zero stays as it is, which avoids dividing by zero.
            if (len > 0)
                for (int row = 0; row < 3; ++row) unit.m[4 * c + row] /= len;
        }
        m_rotation = Quaternion(bind).conjugated() * Quaternion(unit);
        vec3 t(m_local.m[12], m_local.m[13], m_local.m[14]);
        m_position = bind.untransform(t);
        m_state = IN_SYNC;
        break;
    }
    default: break;
    }
}

// --- Bind pose ---

Skeleton::BindPose::BindPose(const Skeleton& s) : m_boneCount(s.m_count), m_serial(++bindPoseSerial) {
    m_local.reserve(m_boneCount);
    m_rotation.reserve(m_boneCount);
    m_scale.reserve(m_boneCount);
    m_inverse.reserve(m_boneCount);
    for (const auto& b : s.m_bones) {
        m_local.push_back(b->m_local);
        m_rotation.push_back(b->m_rotation);
        m_scale.push_back(b->m_scale);
        m_inverse.push_back(rigidInverse(b->m_absolute));
    }
}

int Skeleton::BindPose::release() {
    int left = --m_refCount;
    if (left <= 0) {
        // The object is gone after this, so a caller that receives 0 must not touch it again.
        delete this;
        return 0;
    }
    return left;
}

// --- Skeleton ---

Skeleton::Skeleton(const Skeleton& s)
    : m_count(s.m_count), m_hints(s.m_hints.size(), 0), m_scratch(s.m_scratch.size(), 0), m_skin(s.m_skin),
      m_bindPose(s.m_bindPose) {
    m_bones.reserve(s.m_bones.size());
    for (const auto& src : s.m_bones) {
        Bone* b = m_bones.emplace_back(new Bone).get();
        // Only the back pointer has to name the new skeleton. Parents are stored as indexes and
        // stay right in the copy, and the bind pose is shared rather than duplicated.
        b->m_skeleton = this;
        b->m_index = src->m_index;
        b->m_parent = src->m_parent;
        b->m_name = src->m_name;
        b->m_length = src->m_length;
        b->m_mode = src->m_mode;
        b->m_state = src->m_state;
        b->m_local = src->m_local;
        b->m_absolute = src->m_absolute;
        b->m_position = src->m_position;
        b->m_scale = src->m_scale;
        b->m_derivedScale = src->m_derivedScale;
        b->m_rotation = src->m_rotation;
    }
}

Skeleton::~Skeleton() = default;

Bone* Skeleton::addBone(Bone* parent, const char* name, const float* matrix16, float length) {
    if (!name) name = "";
    // An index from another skeleton would mean nothing here, so such a bone becomes a root.
    if (parent && parent->m_skeleton != this) {
        base::print("Warning: Parent '%s' for bone '%s' is invalid\n", parent->getName(), name);
        parent = nullptr;
    }
    Bone* b = m_bones.emplace_back(new Bone).get();
    b->m_skeleton = this;
    b->m_index = m_count;
    b->m_parent = parent ? parent->m_index : -1;
    b->m_length = length;
    b->m_name = name;
    if (matrix16) std::memcpy(b->m_local.m, matrix16, sizeof b->m_local.m);
    b->m_absolute = parent ? parent->m_absolute * b->m_local : b->m_local;
    ++m_count;
    // Three hints per bone: rotation, position and scale. The old bind pose has no entry for the
    // new bone, so it is released below and has to be captured again once the bones are complete.
    m_hints.assign(3 * m_count, 0);
    m_scratch.assign(m_count, 0);
    m_skin.clear();
    releaseBindPose();
    return b;
}

// BindPose copies m_local and m_absolute as they stand and refreshes neither, so run
// updateMatrices first if bones were posed. addBone fills in both by itself.
void Skeleton::captureBindPose() {
    releaseBindPose();
    m_bindPose.adopt(new BindPose(*this));
}

void Skeleton::releaseBindPose() {
    m_bindPose.reset();
}

int Skeleton::getBindPoseKey() const {
    // Captured poses have keys from 1 upwards. Without one the key is negative and depends on the
    // bone count alone: 20 bones give −21. Skeletons sharing a bind pose share its key.
    return m_bindPose ? m_bindPose->getSerial() : -1 - m_count;
}

int Skeleton::findBone(const char* name) const {
    // With duplicate names the lowest index is returned.
    for (int i = 0; i < m_count; ++i)
        if (m_bones[i]->m_name == name) return i;
    return -1;
}

int Skeleton::getBoneIndex(const char* name) const {
    // Unnamed bones are stored under an empty name, so an empty request would otherwise find the
    // first of them.
    if (!name || !name[0]) return -1;
    return findBone(name);
}

Bone* Skeleton::getBone(const char* name) const {
    int i = getBoneIndex(name);
    return i < 0 ? nullptr : m_bones[i].get();
}

void Skeleton::setBoneModes(int mode) {
    for (const auto& b : m_bones) b->m_mode = mode;
}

// The reference may point into the bind pose and must not be kept past its release. Only the upper
// bound is tested, so i must not be negative.
const Matrix& Skeleton::bindLocal(int i) const {
    return m_bindPose && i < m_bindPose->getBoneCount() ? m_bindPose->getLocal(i) : identityMatrix;
}

Quaternion Skeleton::bindRotation(int i) const {
    return m_bindPose && i < m_bindPose->getBoneCount() ? m_bindPose->getRotation(i) : Quaternion();
}

vec3 Skeleton::bindScale(int i) const {
    return m_bindPose && i < m_bindPose->getBoneCount() ? m_bindPose->getScale(i) : vec3(1, 1, 1);
}

const Matrix& Skeleton::inverseBind(int i) const {
    return m_bindPose && i < m_bindPose->getBoneCount() ? m_bindPose->getInverse(i) : identityMatrix;
}

void Skeleton::resetBone(int i) {
    if (i < 0 || i >= m_count || !m_bindPose || i >= m_bindPose->getBoneCount()) return;
    Bone* b = m_bones[i].get();
    if (b->m_mode == Bone::MANUAL || b->m_mode == Bone::MANUAL_ABSOLUTE) return;
    b->m_local = m_bindPose->getLocal(i);
    b->m_rotation = m_bindPose->getRotation(i);
    b->m_scale = m_bindPose->getScale(i);
    b->m_position.set(0, 0, 0);
    // m_local already is the bind matrix, so updateLocal has nothing to do. Since UPDATED is
    // cleared too, updateMatrices still rebuilds the model-space matrix.
    b->m_state = Bone::IN_SYNC;
}

void Skeleton::resetToBindPose() {
    for (int i = 0; i < m_count; ++i) resetBone(i);
}

int Skeleton::applyAnimation(Animation* animation, float frame, int start, int mode, float weight,
                             const signed char* boneMap) {
    if (!animation) return 0;
    // With no weight these two modes leave the pose unchanged. Other modes go on, because there a
    // weight of 0 means the bind pose.
    if (weight == 0 && (mode == 1 || mode == 2)) return 0;
    if (!boneMap) boneMap = animation->getBoneMap(*this);
    int first = std::max(start, 0);
    std::fill(m_scratch.begin(), m_scratch.end(), 0);
    int written = 0;
    for (int i = first; i < m_count; ++i) {
        Bone* b = m_bones[i].get();
        // 1 means the bone belongs to the chosen subtree, or to the whole skeleton if start is
        // negative; 2 means a shield lies above it. Take start −1 and a chain ANIMATED, SHIELD,
        // ANIMATED, ANIMATED_ALWAYS: the marks are 1, 2, 3, 3, so the first and last bones are
        // written.
        uint8_t mark = (i == start || start < 0) ? 1 : 0;
        if (b->m_parent >= 0) mark |= m_scratch[b->m_parent];
        bool write = false;
        switch (b->m_mode) {
        case Bone::ANIMATED_ALWAYS: write = mark != 0; break;
        case Bone::SHIELD:
            // A shield that is itself the start bone does not block, so its subtree can still be
            // animated on purpose.
            if (i != start && mark) mark = 2;
            break;
        case Bone::ANIMATED: write = mark == 1; break;
        default: break;
        }
        m_scratch[i] = mark;
        if (write && boneMap[i] >= 0) {
            applyKeys(b, animation, boneMap[i], frame, mode, weight);
            ++written;
        }
    }
    return written;
}

bool Skeleton::applyKeys(Bone* bone, Animation* animation, int keyset, float frame, int mode, float weight) {
    if (!bone || !animation || bone->m_skeleton != this) return false;
    int i = bone->m_index;
    uint16_t* hint = &m_hints[3 * i];
    Quaternion r;
    vec3 p, s;
    // The returned hints are kept per bone and passed in again at the next sample, whichever
    // animation that uses.
    hint[0] = static_cast<uint16_t>(animation->sampleRotation(keyset, frame, hint[0], &r));
    hint[1] = static_cast<uint16_t>(animation->samplePosition(keyset, frame, hint[1], &p));
    hint[2] = static_cast<uint16_t>(animation->sampleScale(keyset, frame, hint[2], &s));
    if (weight != 1) {
        if (mode == 1) {
            // After setLocalMatrix the pose fields are stale and have to be derived from the
            // matrix before anything is blended with them.
            if ((bone->m_state & 7) == Bone::LOCAL_CHANGED) bone->updateLocal();
            r = blendRotation(bone->m_rotation, r, weight);
            p = bone->m_position + (p - bone->m_position) * weight;
            s = bone->m_scale + (s - bone->m_scale) * weight;
        } else {
            // Here the key is blended from the bind pose, whose position offset is zero, hence the
            // plain p * weight. With a bind scale of 1, a key scale of 3 and a weight of 0.25, s
            // becomes 1.5.
            vec3 bs = bindScale(i);
            r = blendRotation(bindRotation(i), r, weight);
            s = bs + (s - bs) * weight;
            p = p * weight;
        }
    }
    if (mode == 2) {
        // Mode 2 adds the weighted key on top of the current pose, which therefore has to be
        // current.
        if ((bone->m_state & 7) == Bone::LOCAL_CHANGED) bone->updateLocal();
        r = bone->m_rotation * r;
        p = bone->m_position + p;
        s = bone->m_scale * s;
    }
    bone->m_rotation = r;
    bone->m_position = p;
    bone->m_scale = s;
    bone->m_state = Bone::POSE_CHANGED;
    return true;
}

bool Skeleton::applyToBone(Bone* bone, Animation* animation, int keyset, float frame, int mode,
                           float weight) {
    // Manual and shield bones are refused. The keyset is not checked, whereas applyAnimation
    // filters out negative ones beforehand.
    if (!bone || (bone->m_mode != Bone::ANIMATED && bone->m_mode != Bone::ANIMATED_ALWAYS)) return false;
    return applyKeys(bone, animation, keyset, frame, mode, weight);
}

bool Skeleton::updateMatrices() {
    std::fill(m_scratch.begin(), m_scratch.end(), 0);
    if (m_skin.size() != m_bones.size()) m_skin.assign(m_bones.size(), Matrix());
    bool any = false;
    for (int i = 0; i < m_count; ++i) {
        Bone* b = m_bones[i].get();
        if (b->m_mode == Bone::MANUAL_ABSOLUTE) {
            // A model-space transform of its own: its scale does not come from the parents.
            if (b->m_state == Bone::ABSOLUTE_CHANGED) {
                // Tells the children to rebuild even if they did not change themselves.
                m_scratch[i] = 1;
                any = true;
                b->m_derivedScale = b->m_scale;
                m_skin[i] = scaleColumns(b->m_absolute, b->m_scale) * inverseBind(i);
            }
            b->m_state |= Bone::UPDATED;
            continue;
        }
        bool parentFlagged = b->m_parent >= 0 && m_scratch[b->m_parent];
        // An unchanged bone is skipped unless its parent was rebuilt in this pass; the mark
        // travels down because parents come first.
        if ((b->m_state & Bone::UPDATED) && !parentFlagged) continue;
        m_scratch[i] = 1;
        any = true;
        if ((b->m_state & 7) == Bone::POSE_CHANGED) b->updateLocal();
        const Bone* parent = b->m_parent >= 0 ? m_bones[b->m_parent].get() : nullptr;
        // Scale stays out of m_absolute and travels separately; the parent's share only stretches
        // the child's offset. With a parent scale of 2, a child scale of 3 and an offset of 1, the
        // offset becomes 2 and the derived scale 6.
        vec3 ps = parent ? parent->m_derivedScale : vec3(1, 1, 1);
        b->m_derivedScale = ps * b->m_scale;
        Matrix local = b->m_local;
        local.m[12] *= ps.x;
        local.m[13] *= ps.y;
        local.m[14] *= ps.z;
        b->m_absolute = parent ? parent->m_absolute * local : local;
        m_skin[i] = scaleColumns(b->m_absolute, b->m_derivedScale) * inverseBind(i);
        b->m_state |= Bone::UPDATED;
    }
    return any;
}

} // namespace base
