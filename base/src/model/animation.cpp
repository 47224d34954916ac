/*
 * Stores keyframed rotation, position and scale tracks per named target and samples them at
 * fractional frames. Keys enter through insertKey, which keeps each track sorted with unique
 * frames, and the sampling search and its division depend on that. The sample methods take the
 * index returned by the previous call as a hint and hand back the next one. getBoneMap caches
 * which keyset drives each bone, so keysets should be in place before its first call for a
 * skeleton.
 */
#include <base/animation.h>
#include <base/skeleton.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace base {

namespace {

// Guards every clip's bone-map list.
std::mutex& boneMapMutex() {
    // Created on first use, so it is ready even if a clip is used during static initialisation.
    static std::mutex mutex;
    return mutex;
}

Quaternion interpolate(const Quaternion& a, const Quaternion& b, float t) {
    return blendRotation(a, b, t);
}

vec3 interpolate(const vec3& a, const vec3& b, float t) {
    return a + (b - a) * t;
}

// The search shared by the three tracks; returns the index of the interval's upper key,
// 0 before the first key and n at or after the last.
template <class Key, class Value>
int sampleTrack(const std::vector<Key>& keys, float x, int h, Value& out, const Value& fallback) {
    int n = static_cast<int>(keys.size());
    if (n == 0) {
        out = fallback;
        return 0;
    }
    if (n == 1) {
        out = keys[0].value;
        return 0;
    }
    // The hint h is kept if x still lies in its interval, which spares the scan during steady
    // playback. An out-of-range hint such as -1 fails all three tests and forces a search.
    bool fits = (h == 0 && x <= keys[0].frame) ||
                (h >= 1 && h <= n - 1 && keys[h - 1].frame <= x && x <= keys[h].frame) ||
                (h == n && x >= keys[n - 1].frame);
    if (!fits) {
        if (x >= keys[n - 1].frame) {
            h = n;
        } else {
            h = 0;
            while (h < n && !(keys[h].frame > x)) ++h; // a NaN frame runs to the end
        }
    }
    if (h == 0) {
        out = keys[0].value;
        return 0;
    }
    if (h >= n) {
        out = keys[n - 1].value;
        return n;
    }
    const Key& k0 = keys[h - 1];
    const Key& k1 = keys[h];
    // Frames strictly increase, so the divisor is not zero. With keys at 0, 10 and 20 and x = 15,
    // h is 2 and t is (15 - 10) / 10 = 0.5.
    float t = (x - static_cast<float>(k0.frame)) / static_cast<float>(k1.frame - k0.frame);
    out = interpolate(k0.value, k1.value, t);
    return h;
}

template <class Key, class Value>
void insertKey(std::vector<Key>& keys, int frame, const Value& v) {
    if (keys.empty() || keys.back().frame < frame) {
        keys.push_back(Key{frame, v});
        return;
    }
    // The last key is at or after frame here, so lower_bound cannot return end() and it may be
    // dereferenced. An equal frame has its value replaced, which keeps frames unique.
    auto it =
        std::lower_bound(keys.begin(), keys.end(), frame, [](const Key& k, int f) { return k.frame < f; });
    if (it->frame == frame)
        it->value = v;
    else
        keys.insert(it, Key{frame, v});
}

template <class Key>
bool removeKey(std::vector<Key>& keys, int frame) {
    auto it =
        std::lower_bound(keys.begin(), keys.end(), frame, [](const Key& k, int f) { return k.frame < f; });
    if (it == keys.end() || it->frame != frame) return false;
    keys.erase(it);
    return true;
}

const Quaternion identityRotation;
const vec3 zeroPosition;
const vec3 unitScale(1, 1, 1);

} // namespace

Animation::~Animation() {
    for (Keyset* k : m_keysets) delete k;
}

int Animation::addKeyset(const char* target) {
    Keyset* k = new Keyset;
    // A name that does not fit is cut short, and findKeyset then no longer matches it by its full
    // text.
    if (target) std::strncpy(k->target, target, sizeof k->target - 1);
    m_keysets.push_back(k);
    return static_cast<int>(m_keysets.size()) - 1;
}

int Animation::findKeyset(const char* target) const {
    if (!target) return -1;
    for (size_t i = 0; i < m_keysets.size(); ++i)
        if (std::strcmp(m_keysets[i]->target, target) == 0) return static_cast<int>(i);
    return -1;
}

// Turns a bad index, including the -1 from findKeyset or a bone map, into null. The add and remove
// methods then do nothing, and the sample methods return the neutral value.
Animation::Keyset* Animation::keyset(int index) const {
    return index >= 0 && index < static_cast<int>(m_keysets.size()) ? m_keysets[index] : nullptr;
}

const Animation::Keyset* Animation::getKeyset(int index) const {
    return keyset(index);
}

void Animation::insertRotationKey(std::vector<RotationKey>& keys, int frame, const Quaternion& q) {
    insertKey(keys, frame, q);
    // The length only grows here; removing the last key later does not shorten the clip.
    m_length = std::max(m_length, frame);
}

void Animation::insertVectorKey(std::vector<VectorKey>& keys, int frame, const vec3& v) {
    insertKey(keys, frame, v);
    m_length = std::max(m_length, frame);
}

bool Animation::removeVectorKey(std::vector<VectorKey>& keys, int frame) {
    return removeKey(keys, frame);
}

void Animation::addRotationKey(int index, int frame, const Quaternion& q) {
    if (Keyset* k = keyset(index)) insertRotationKey(k->rotation, frame, q);
}

void Animation::addPositionKey(int index, int frame, const vec3& v) {
    if (Keyset* k = keyset(index)) insertVectorKey(k->position, frame, v);
}

void Animation::addScaleKey(int index, int frame, const vec3& v) {
    if (Keyset* k = keyset(index)) insertVectorKey(k->scale, frame, v);
}

bool Animation::removeRotationKey(int index, int frame) {
    Keyset* k = keyset(index);
    return k && removeKey(k->rotation, frame);
}

bool Animation::removePositionKey(int index, int frame) {
    Keyset* k = keyset(index);
    return k && removeVectorKey(k->position, frame);
}

bool Animation::removeScaleKey(int index, int frame) {
    Keyset* k = keyset(index);
    return k && removeVectorKey(k->scale, frame);
}

int Animation::sampleRotation(int index, float frame, int hint, Quaternion* out) const {
    const Keyset* k = keyset(index);
    if (!k) {
        *out = identityRotation;
        return 0;
    }
    return sampleTrack(k->rotation, frame, hint, *out, identityRotation);
}

int Animation::samplePosition(int index, float frame, int hint, vec3* out) const {
    const Keyset* k = keyset(index);
    if (!k) {
        *out = zeroPosition;
        return 0;
    }
    return sampleTrack(k->position, frame, hint, *out, zeroPosition);
}

int Animation::sampleScale(int index, float frame, int hint, vec3* out) const {
    const Keyset* k = keyset(index);
    if (!k) {
        *out = unitScale;
        return 0;
    }
    return sampleTrack(k->scale, frame, hint, *out, unitScale);
}

// Returns one entry per bone: the index of the keyset named after it, or -1. The array belongs to
// the clip and stays at its address when m_boneMaps grows, because each map is a separate heap
// block.
const signed char* Animation::getBoneMap(const Skeleton& skeleton) {
    int key = skeleton.getBindPoseKey();
    int count = static_cast<int>(skeleton.getBoneCount());
    std::lock_guard<std::mutex> lock(boneMapMutex());
    for (const BoneMap& m : m_boneMaps)
        if (m.key == key && m.boneCount == count) return m.map.get();
    BoneMap entry{std::make_unique<signed char[]>(std::max(count, 1)), count, key};
    for (int i = 0; i < count; ++i) {
        int k = findKeyset(skeleton.getBone(i)->getName());
        // A signed char holds indices up to 127, so a bone matched to keyset 130 is stored as -1,
        // the same as no match.
        entry.map[i] = static_cast<signed char>(k >= 0 && k < 128 ? k : -1);
    }
    m_boneMaps.push_back(std::move(entry));
    return m_boneMaps.back().map.get();
}

// Copies the keys from first to last, both included, into a new clip the caller must delete.
// Frames are rebased: cut(10, 20) moves a key at 15 to 5.
Animation* Animation::cut(int first, int last) const {
    Animation* a = new Animation;
    a->m_rate = m_rate;
    for (size_t i = 0; i < m_keysets.size(); ++i) {
        const Keyset* src = m_keysets[i];
        Keyset* dst = a->m_keysets[a->addKeyset(src->target)];
        int index = static_cast<int>(i);
        for (const RotationKey& k : src->rotation)
            if (k.frame >= first && k.frame <= last)
                a->insertRotationKey(dst->rotation, k.frame - first, k.value);
        for (const VectorKey& k : src->position)
            if (k.frame >= first && k.frame <= last)
                a->insertVectorKey(dst->position, k.frame - first, k.value);
        for (const VectorKey& k : src->scale)
            if (k.frame >= first && k.frame <= last) a->insertVectorKey(dst->scale, k.frame - first, k.value);
        // A track with no key in the range gets one at frame 0 holding the source's value at
        // first. With keys at 0 and 40 and first = 10, that is the blend at t = 0.25.
        if (dst->rotation.empty()) {
            Quaternion q;
            sampleRotation(index, static_cast<float>(first), -1, &q);
            a->insertRotationKey(dst->rotation, 0, q);
        }
        if (dst->position.empty()) {
            vec3 v;
            samplePosition(index, static_cast<float>(first), -1, &v);
            a->insertVectorKey(dst->position, 0, v);
        }
        if (dst->scale.empty()) {
            vec3 v;
            sampleScale(index, static_cast<float>(first), -1, &v);
            a->insertVectorKey(dst->scale, 0, v);
        }
    }
    // Set after the inserts, which only raised the length to the last copied key; the cut keeps
    // its full span even if no key sits at its end.
    a->m_length = std::max(last - first, 0);
    return a;
}

// Multiplies, over the keysets, the dot product of the normalised rotations at frame 0 and at the
// clip's end. Matching ends give 1, and two keysets at 0.9 and 0.8 give 0.72. Position and scale
// do not count, and a clip without keysets gives 1.
float Animation::getLoopMatch() const {
    float match = 1;
    for (int i = 0; i < getKeysetCount(); ++i) {
        Quaternion a, b;
        sampleRotation(i, 0, 0, &a);
        sampleRotation(i, static_cast<float>(m_length), 0, &b);
        match *= a.normalise().dot(b.normalise());
    }
    return match;
}

} // namespace base
