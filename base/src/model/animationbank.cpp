/*
 * Turns animation names into small integer ids and keeps, per id, a chain of weighted variants
 * from which one is drawn at random for a given state. Adding a variant also measures how far and
 * how fast its root bone travels, and variants flagged for it enter a second list sorted by that
 * speed. The random draw walks a chain, while the lookup by speed walks the sorted list. Ids come
 * from one registry shared by all banks, so the same id indexes the chains of any bank. m_entries
 * owns the variants; the chains and the speed list hold bare pointers to them.
 */
#include <base/animation.h>
#include <base/animationbank.h>
#include <base/hashmap.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace base {

namespace {

// Names to ids, and the names by id (pointing at the map's key copies, which never move).
struct NameRegistry {
    HashMap<unsigned> ids{8};
    std::vector<const char*> names;
};

NameRegistry& registry() {
    static NameRegistry r;
    return r;
}

} // namespace

// An unknown name is registered on first sight, so ids count up from 0 without gaps. A null or
// empty name gives -1 and registers nothing.
int AnimationID::lookup(const char* name) {
    if (!name || !name[0]) return -1;
    NameRegistry& r = registry();
    auto it = r.ids.find(name);
    if (it != r.ids.end()) return static_cast<int>(it->value);
    const unsigned id = static_cast<unsigned>(r.names.size());
    r.ids.insert(name, id);
    // The second find fetches the map's own copy of the key, since the caller's string may be gone
    // after this call.
    r.names.push_back(r.ids.find(name)->key);
    return static_cast<int>(id);
}

const char* AnimationID::getName(unsigned id) {
    const NameRegistry& r = registry();
    return id < r.names.size() ? r.names[id] : nullptr;
}

unsigned AnimationID::getCount() {
    return static_cast<unsigned>(registry().names.size());
}

AnimationBank::AnimationBank(const char* rootBone, const vec3& axis) : m_axis(axis) {
    if (rootBone) {
        const size_t n = std::strlen(rootBone) + 1;
        m_rootBone = std::make_unique<char[]>(n);
        std::memcpy(m_rootBone.get(), rootBone, n);
    }
}

AnimationBank::~AnimationBank() = default;

void AnimationBank::add(const AnimationID& id, Animation* animation, int stateMask, float weight,
                        bool inSpeedList) {
    if (!animation || id.getID() < 0) return;
    const size_t index = static_cast<size_t>(id.getID());
    // The id is the index, so adding id 5 to an empty bank makes six chains, of which 0 to 4 stay
    // empty.
    if (m_chains.size() <= index) m_chains.resize(index + 1, nullptr);
    Entry* e = m_entries.emplace_back(std::make_unique<Entry>()).get();
    e->id = id.getID();
    e->animation = animation;
    e->weight = weight;
    e->stateMask = stateMask;
    Entry** tail = &m_chains[index];
    while (*tail) tail = &(*tail)->next;
    *tail = e;
    // Has to run before the insertion below, which sorts by the speed measured here.
    measureEntry(e, m_rootBone.get());
    if (inSpeedList) {
        // Kept sorted by speed: the new entry goes after those as fast as it.
        const auto at = std::upper_bound(m_speedList.begin(), m_speedList.end(), e,
                                         [](const Entry* a, const Entry* b) { return a->speed < b->speed; });
        m_speedList.insert(at, e);
    }
}

// Without a root bone, a keyset for it or any length, the measures keep their initial values. The
// length is also the divisor for the speed.
void AnimationBank::measureEntry(Entry* e, const char* rootBone) const {
    if (!e || !e->animation || !rootBone) return;
    const Animation* a = e->animation;
    const int length = a->getLength();
    const int k = a->findKeyset(rootBone);
    if (length == 0 || k < 0) return;
    const float last = static_cast<float>(length);
    vec3 end;
    Quaternion endRotation;
    a->samplePosition(k, 0, 0, &e->rootStart);
    a->samplePosition(k, last, length, &end);
    a->sampleRotation(k, 0, 0, &e->rootStartRotation);
    a->sampleRotation(k, last, length, &endRotation);
    e->rootTravel = end - e->rootStart;
    e->rootTurn = endRotation * e->rootStartRotation.conjugated();
    // Travel along the axis per frame, times the frame rate: 2 units over 40 frames at rate 20
    // give 2 / 40 * 20 = 1. Travel against the axis gives a negative speed.
    e->speed = e->rootTravel.dot(m_axis) / last * a->getRate();
}

// A lone variant is returned without a draw and whatever its weight. In a longer chain the weights
// decide, and a sum of zero or less yields null.
AnimationBank::Entry* AnimationBank::pick(const AnimationID& id, int stateBit) const {
    const int index = id.getID();
    if (index < 0 || static_cast<size_t>(index) >= m_chains.size() || !m_chains[index]) return nullptr;
    Entry* head = m_chains[index];
    if (!head->next) return head->servesState(stateBit) ? head : nullptr;
    float sum = 0;
    for (Entry* e = head; e; e = e->next)
        if (e->servesState(stateBit)) sum += e->weight;
    if (sum <= 0) return nullptr;
    // A uniform fraction in [0, 1], whatever the generator's range.
    const double u = static_cast<double>(std::rand()) / RAND_MAX;
    // With weights 1 and 3 and u = 0.5, r starts at 2; the first variant leaves 1 and the second
    // -2, so the second is chosen.
    float r = static_cast<float>(u * sum);
    Entry* last = nullptr;
    for (Entry* e = head; e; e = e->next) {
        if (!e->servesState(stateBit)) continue;
        r -= e->weight;
        if (r <= 0) return e;
        if (e->weight > 0) last = e;
    }
    // Rounding can leave a crumb of r past the last variant.
    return last;
}

// Picks the nearest speed by comparing with the midpoint of neighbours, which relies on the list
// being sorted. With speeds 1 and 3, asking for 1.9 gives the first and 2 the second, as a tie
// goes to the faster. Speed 0 finds nothing, which setSpeed() takes as standing still.
AnimationBank::Entry* AnimationBank::findBySpeed(float speed, int stateBit) const {
    if (speed == 0) return nullptr;
    size_t i = 0;
    while (i < m_speedList.size() && !m_speedList[i]->servesState(stateBit)) ++i;
    if (i == m_speedList.size()) return nullptr;
    Entry* c = m_speedList[i];
    for (++i; i < m_speedList.size(); ++i) {
        Entry* e = m_speedList[i];
        if (!e->servesState(stateBit)) continue;
        if ((c->speed + e->speed) / 2 > speed) break;
        c = e;
    }
    return c;
}

// Starts from 0, so a list with only backward entries reports 0.
float AnimationBank::getMaxSpeed(int stateBit) const {
    float best = 0;
    for (const Entry* e : m_speedList)
        if (e->servesState(stateBit)) best = std::max(best, e->speed);
    return best;
}

// Accepts a clip whose root moves along the axis, in either direction, while the other keysets end
// with the rotation they began with.
bool AnimationBank::isStraightCycle(const Animation* a) const {
    if (!a || a->getLength() == 0) return false;
    const int root = a->findKeyset(m_rootBone.get());
    if (root < 0) return false;
    const float end = static_cast<float>(a->getLength() + 1);
    vec3 p0, p1;
    a->samplePosition(root, 0, 0, &p0);
    a->samplePosition(root, end, 0, &p1);
    // A root that stays in place has no direction to normalise, so it is ruled out first.
    if (p0 == p1) return false;
    const vec3 d = (p0 - p1).normalised();
    if (std::fabs(d.dot(m_axis)) < 0.999f) return false;
    for (int k = 0; k < a->getKeysetCount(); ++k) {
        if (k == root) continue;
        Quaternion q0, q1;
        a->sampleRotation(k, 0, 0, &q0);
        a->sampleRotation(k, end, 0, &q1);
        if (std::fabs(q0.dot(q1) - 1) > 0.001f) return false;
    }
    return true;
}

} // namespace base
