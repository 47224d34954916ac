/*
 * Tests a shared registry that turns animation names into ids, and banks that file clips under
 * those ids and choose among them by state, weight or speed. The registry outlives each test, so
 * names carry a prefix and counts are compared with an earlier reading. Adding a clip to a bank
 * measures the motion of its root keyset, and the speed lookups rest on that measurement. The
 * tests own the clips and keep them alive while a bank is queried, since entries hold plain
 * pointers to them.
 */
#include "expect_math.h"

#include <base/animation.h>
#include <base/animationbank.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using base::Animation;
using base::AnimationBank;
using base::AnimationID;

namespace {

// The root moves from `from` to `to` over `length` frames at rate 10.
std::unique_ptr<Animation> moving(const vec3& from, const vec3& to, int length = 20) {
    auto a = std::make_unique<Animation>();
    a->setRate(10);
    // The target must equal the root name given to the bank, or no motion is measured.
    const int k = a->addKeyset("root");
    a->addPositionKey(k, 0, from);
    a->addPositionKey(k, length, to);
    return a;
}

TEST(AnimationID, NamesGetDenseIdsOnce) {
    // Other tests in the same process may have registered names already, so the count need not
    // start at 0.
    const unsigned before = AnimationID::getCount();
    const int attack = AnimationID::lookup("IdTest.Attack");
    EXPECT_EQ(attack, static_cast<int>(before));
    EXPECT_EQ(AnimationID::lookup("IdTest.Attack"), attack);
    // Constructing from a name registers it just as lookup does, and it gets the next free id.
    EXPECT_EQ(AnimationID("IdTest.Flinch").getID(), attack + 1);
    EXPECT_EQ(AnimationID::getCount(), before + 2);
    std::string temporary = "IdTest.Attack";
    EXPECT_EQ(AnimationID(temporary.c_str()).getID(), attack) << "names are copied";
    temporary = "changed";
    EXPECT_STREQ(AnimationID::getName(attack), "IdTest.Attack");
    // Null and empty names give -1 and register nothing, so the count below is unchanged.
    EXPECT_EQ(AnimationID::lookup(nullptr), -1);
    EXPECT_EQ(AnimationID::lookup(""), -1);
    EXPECT_EQ(AnimationID::getCount(), before + 2);
    // Ids run from 0 to the count minus 1, which makes the count itself the first id without a
    // name.
    EXPECT_EQ(AnimationID::getName(AnimationID::getCount()), nullptr);
    // A number is taken as it is. Whether it is registered depends on the count, not on how the
    // object was made.
    EXPECT_EQ(AnimationID(7).getID(), 7);
    EXPECT_FALSE(AnimationID().isRegistered());
    EXPECT_FALSE(AnimationID(static_cast<int>(AnimationID::getCount())).isRegistered());
    EXPECT_TRUE(AnimationID(attack).isRegistered());
}

TEST(AnimationID, ManyNamesKeepTheirIdsAsTheMapGrows) {
    std::vector<int> ids;
    for (int i = 0; i < 200; ++i)
        ids.push_back(AnimationID::lookup(("IdTest.many" + std::to_string(i)).c_str()));
    // This second pass starts after all the names are in, so early entries are looked up again
    // once the map has grown.
    for (int i = 0; i < 200; ++i) {
        const std::string name = "IdTest.many" + std::to_string(i);
        ASSERT_EQ(AnimationID::lookup(name.c_str()), ids[i]);
        ASSERT_STREQ(AnimationID::getName(ids[i]), name.c_str());
    }
}

TEST(AnimationBank, PickServesTheStatesOfTheMask) {
    Animation clip;
    AnimationBank bank("root", vec3(0, -1, 0));
    const AnimationID all("BankTest.all"), first("BankTest.first"), none("BankTest.none");
    // Bit n of the mask serves state n: -1 has every bit set, while 1 serves state 0 alone.
    bank.add(all, &clip, -1, 1);
    bank.add(first, &clip, 1, 1);
    bank.add(AnimationID(), &clip); // no id: ignored
    bank.add(none, nullptr);        // no clip: ignored
    // The temporary ids in the rows live as long as the array because the braces bind them to the
    // reference directly. A constructor on Case would leave those references dangling.
    struct Case {
        const AnimationID& id;
        int state;
        bool found;
    };
    // State 32 falls on bit 0, since 32 modulo 32 is 0, so mask 1 serves it. State 1 needs mask
    // value 2, which `first` lacks.
    const Case cases[] = {
        {all, 0, true},
        {all, 5, true},
        {all, 31, true},
        {all, -1, true},
        {first, 0, true},
        {first, 1, false},
        {first, 32, true} /* state bits wrap at 32 */,
        {first, -3, true} /* a negative bit serves every state */,
        {none, 0, false},
        {AnimationID(), 0, false},
        {AnimationID(100000), 0, false},
    };
    for (const Case& c : cases) {
        AnimationBank::Entry* e = bank.pick(c.id, c.state);
        EXPECT_EQ(e != nullptr, c.found) << AnimationID::getName(c.id.getID()) << " in state " << c.state;
        if (e) {
            EXPECT_EQ(e->animation, &clip);
            EXPECT_EQ(e->id, c.id.getID());
        }
    }
}

TEST(AnimationBank, WeightedPickFollowsTheWeights) {
    Animation a, b, c;
    AnimationBank bank("root", vec3(0, -1, 0));
    const AnimationID id("BankTest.variants");
    bank.add(id, &a, -1, 1);
    bank.add(id, &b, 1, 3); // state 0 only
    // A fixed seed makes draws from std::rand repeat from run to run with the same C library.
    std::srand(1234);
    int countA = 0, countB = 0, none = 0;
    for (int i = 0; i < 10000; ++i) {
        AnimationBank::Entry* e = bank.pick(id, 0);
        if (!e)
            ++none;
        else
            (e->animation == &a ? countA : countB)++;
    }
    EXPECT_EQ(none, 0) << "a fraction in [0, 1] always lands on a variant";
    // Weights 1 and 3 give about 2500 and 7500 picks. The ratio varies by roughly 0.07 as a
    // standard deviation, so 0.3 leaves a wide margin. The cast avoids integer division.
    EXPECT_NEAR(static_cast<double>(countB) / countA, 3.0, 0.3);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bank.pick(id, 1)->animation, &a) << "b does not serve state 1";

    // Variants of weight 0 are never chosen; a chain without weight gives none.
    const AnimationID weightless("BankTest.weightless");
    bank.add(weightless, &a, -1, 0);
    bank.add(weightless, &b, -1, 0);
    EXPECT_EQ(bank.pick(weightless, 0), nullptr);
    // The new variant joins the same chain and holds its whole weight, so it must win every draw.
    bank.add(weightless, &c, -1, 2);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bank.pick(weightless, 0)->animation, &c);
}

// Lookup ignores the id and looks only at variants added with the last argument true. Speed is
// travel along the bank's direction times rate over length, so 12 units in 20 frames at rate 10
// give 6.
TEST(AnimationBank, FindBySpeedTakesTheNearestMidpointsGoingUp) {
    AnimationBank bank("root", vec3(0, -1, 0));
    // Speeds 6, 1, 3 added out of order: the list is sorted.
    auto run = moving(vec3(), vec3(0, -12, 0)), slow = moving(vec3(), vec3(0, -2, 0)),
         walk = moving(vec3(), vec3(0, -6, 0));
    const AnimationID id("BankTest.gait");
    bank.add(id, run.get(), -1, 1, true);
    bank.add(id, slow.get(), -1, 1, true);
    bank.add(id, walk.get(), 2, 1, true); // state 1 only
    ASSERT_EQ(bank.getSpeedList().size(), 3u);
    EXPECT_NEAR(bank.getSpeedList()[0]->speed, 1, 1e-5f);
    EXPECT_NEAR(bank.getSpeedList()[2]->speed, 6, 1e-5f);
    struct Case {
        float speed;
        int state;
        const Animation* expected;
    };
    // In state 1 the speeds 1, 3 and 6 switch at the midpoints 2 and 4.5, and a midpoint itself
    // goes to the faster clip. Without the walk, state 0 has one switch at 3.5, so 2 stays slow
    // and 3.6 runs. Speed 0 gives nothing, while a negative speed gets the slowest clip.
    const Case cases[] = {
        {1.9f, 1, slow.get()},
        {2, 1, walk.get()},
        {4.4f, 1, walk.get()},
        {10, 1, run.get()},
        {0, 1, nullptr},
        {-5, 1, slow.get()},
        {2, 0, slow.get()} /* the walk does not serve state 0 */,
        {3.6f, 0, run.get()},
        {4.4f, -1, walk.get()} /* every variant */,
    };
    for (const Case& c : cases) {
        AnimationBank::Entry* e = bank.findBySpeed(c.speed, c.state);
        EXPECT_EQ(e ? e->animation : nullptr, c.expected) << c.speed << " in state " << c.state;
    }
    EXPECT_NEAR(bank.getMaxSpeed(1), 6, 1e-5f);
    EXPECT_NEAR(bank.getMaxSpeed(-1), 6, 1e-5f);

    AnimationBank only("root", vec3(0, -1, 0));
    only.add(id, walk.get(), 2, 1, true);
    // The only variant serves state 1, so state 0 has no clip and a top speed of 0.
    EXPECT_EQ(only.findBySpeed(3, 0), nullptr);
    EXPECT_EQ(only.findBySpeed(100, 1)->animation, walk.get());
    EXPECT_EQ(only.getMaxSpeed(0), 0);
    EXPECT_NEAR(only.getMaxSpeed(1), 3, 1e-5f);
    AnimationBank backwards("root", vec3(0, -1, 0));
    // This clip travels against the bank's direction and so cannot raise the top speed above 0.
    auto back = moving(vec3(), vec3(0, 4, 0));
    backwards.add(id, back.get(), -1, 1, true);
    EXPECT_EQ(backwards.getMaxSpeed(0), 0) << "at least 0";
}

TEST(AnimationBank, MeasuresTheRootOfEachVariant) {
    auto straight = moving(vec3(), vec3(0, -20, 0));
    const int k = straight->findKeyset("root");
    straight->addRotationKey(k, 0, Quaternion());
    straight->addRotationKey(k, 20, Quaternion(vec3(0, 1, 0), 0.5f));
    AnimationBank bank("root", vec3(0, -1, 0));
    const AnimationID id("BankTest.measured");
    bank.add(id, straight.get());
    AnimationBank::Entry* e = bank.pick(id, 0);
    ASSERT_TRUE(e);
    // 20 units along the direction, times rate 10, over 20 frames.
    EXPECT_NEAR(e->speed, 10, 1e-5f);
    expectNear(e->rootStart, vec3());
    expectNear(e->rootTravel, vec3(0, -20, 0));
    expectSameRotation(e->rootTurn, Quaternion(vec3(0, 1, 0), 0.5f));
    // The speed is measured for each clip, but only those added with the last argument true enter
    // the speed list.
    EXPECT_EQ(bank.getSpeedList().size(), 0u);

    // No root keyset, no keys or no root name: nothing measured.
    Animation empty;
    // This clip does move, so a measured speed of 0 can only come from the missing root name.
    auto other = moving(vec3(), vec3(0, -20, 0));
    AnimationBank unnamed(nullptr, vec3(0, -1, 0));
    EXPECT_EQ(unnamed.getRootBone(), nullptr);
    unnamed.add(id, other.get());
    bank.add(AnimationID("BankTest.empty"), &empty);
    // Clips without a measurement are still served by pick, with zero speed and travel.
    for (AnimationBank::Entry* m : {unnamed.pick(id, 0), bank.pick(AnimationID("BankTest.empty"), 0)}) {
        ASSERT_TRUE(m);
        EXPECT_EQ(m->speed, 0);
        expectNear(m->rootTravel, vec3());
    }
}

// A straight cycle moves its root along the bank's direction alone, and its other tracks end as
// they began. The clips are not added to the bank, which only lends its root name and direction.
TEST(AnimationBank, StraightCycles) {
    AnimationBank bank("root", vec3(0, -1, 0));
    auto straight = moving(vec3(), vec3(0, -20, 0));
    // Three units off the axis are enough to fail.
    auto sideways = moving(vec3(), vec3(3, -20, 0));
    auto still = moving(vec3(), vec3());
    auto swinging = moving(vec3(), vec3(0, -20, 0));
    const int arm = swinging->addKeyset("arm");
    swinging->addRotationKey(arm, 0, Quaternion());
    // The arm ends 0.3 radians from where it began, so the pose would jump on repeat.
    swinging->addRotationKey(arm, 20, Quaternion(vec3(1, 0, 0), 0.3f));
    auto cycling = moving(vec3(), vec3(0, -20, 0));
    const int leg = cycling->addKeyset("leg");
    cycling->addRotationKey(leg, 0, Quaternion());
    // The leg turns midway but is back at frame 20. Only the ends matter, so this clip passes.
    cycling->addRotationKey(leg, 10, Quaternion(vec3(1, 0, 0), 0.3f));
    cycling->addRotationKey(leg, 20, Quaternion());
    Animation none;
    EXPECT_TRUE(bank.isStraightCycle(straight.get()));
    EXPECT_TRUE(bank.isStraightCycle(cycling.get()));
    EXPECT_FALSE(bank.isStraightCycle(sideways.get()));
    EXPECT_FALSE(bank.isStraightCycle(still.get()));
    EXPECT_FALSE(bank.isStraightCycle(swinging.get()));
    EXPECT_FALSE(bank.isStraightCycle(&none));
    EXPECT_FALSE(bank.isStraightCycle(nullptr));
}

} // namespace
